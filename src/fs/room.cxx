// How much room copies across file systems need, and how much there is: the
// blocks of the files to copy, measured with the bounded walk, against what
// the file system leaves to ordinary users.
#include "room.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <set>

#include "fd.h"
#include "identity.h"
#include "walk.h"

namespace {

// Adds the blocks of the file st once, whichever of its names is met first.
void add_file(const struct stat &st, std::set<Identity> *seen, uint64_t *bytes) {
  if (S_ISDIR(st.st_mode) || (st.st_nlink > 1 && !seen->insert(identity_of(st)).second))
    return;
  *bytes += uint64_t(st.st_blocks) * 512;
}

} // namespace

uint64_t data_blocks(const std::vector<std::string> &paths) {
  uint64_t bytes = 0;
  std::set<Identity> seen;
  for (const std::string &path : paths) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
      continue;
    add_file(st, &seen, &bytes);
    Fd dir(S_ISDIR(st.st_mode) ? open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                               : -1);
    if (dir.fd < 0)
      continue;
    Visit visit;
    visit.entry = [&](int parent, const std::string &, const char *name, bool is_dir) {
      struct stat entry;
      if (!is_dir && fstatat(parent, name, &entry, AT_SYMLINK_NOFOLLOW) == 0)
        add_file(entry, &seen, &bytes);
    };
    walk_tree(dir.fd, path, walk_levels(), visit);
  }
  return bytes;
}

bool free_room(int dir, uint64_t *bytes) {
  struct statvfs fs;
  if (fstatvfs(dir, &fs) != 0)
    return false;
  *bytes = uint64_t(fs.f_bavail) * fs.f_frsize;
  return true;
}
