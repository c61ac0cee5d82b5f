// How much room copies across file systems need, and how much there is: the
// blocks and entries of the trees to copy, measured with the bounded walk,
// against what the file system leaves to ordinary users.
#include "room.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <set>

#include "fd.h"
#include "identity.h"
#include "walk.h"

namespace {

// Adds the entry of status st, and the blocks of a file, once, whichever of
// a file's names is met first.
void add_entry(const struct stat &st, std::set<Identity> *seen, Room *room) {
  if (!S_ISDIR(st.st_mode) && st.st_nlink > 1 && !seen->insert(identity_of(st)).second)
    return;
  ++room->entries;
  if (!S_ISDIR(st.st_mode))
    room->bytes += uint64_t(st.st_blocks) * 512;
}

} // namespace

Room room_taken(const std::vector<std::string> &paths) {
  Room room;
  std::set<Identity> seen;
  for (const std::string &path : paths) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
      continue;
    add_entry(st, &seen, &room);
    Fd dir(S_ISDIR(st.st_mode) ? open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                               : -1);
    if (dir.fd < 0)
      continue;
    Visit visit;
    visit.entry = [&](int parent, const std::string &, const char *name, bool) {
      struct stat entry;
      if (fstatat(parent, name, &entry, AT_SYMLINK_NOFOLLOW) == 0)
        add_entry(entry, &seen, &room);
    };
    walk_tree(dir.fd, path, walk_levels(), visit);
  }
  return room;
}

bool free_room(int dir, Room *room) {
  struct statvfs fs;
  if (fstatvfs(dir, &fs) != 0)
    return false;
  room->bytes = uint64_t(fs.f_bavail) * fs.f_frsize;
  room->entries = fs.f_files == 0 ? kNoEntryLimit : uint64_t(fs.f_favail);
  return true;
}
