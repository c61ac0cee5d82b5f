// Removing whole directory trees, as rm -rf does. Work goes through directory
// descriptors (the *at calls), so a symbolic link met on the way is never
// followed, however the path is spelled.
#include "remove.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "fd.h"
#include "tree.h"

namespace {

// One removal: where failures go and whom to tell of each entry removed.
struct Removal {
  std::string *why;
  const Advance &advance;

  // Removes one entry of dir, a directory with all it holds.
  bool entry(int dir, const std::string &name, const std::string &path, bool is_dir) {
    bool ok = true;
    if (!is_dir) {
      ok = unlinkat(dir, name.c_str(), 0) == 0 || failed(why, path);
    } else {
      Fd sub(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      ok = sub.fd < 0 ? failed(why, path) : contents(sub.fd, path);
      ok = (unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || failed(why, path)) && ok;
    }
    if (ok && advance)
      advance(kEntryUnits);
    return ok;
  }

  // Removes everything inside the open directory dir; goes on past failures.
  bool contents(int dir, const std::string &path) {
    DIR *stream = open_stream(dir);
    if (!stream)
      return failed(why, path);
    bool ok = true;
    errno = 0;
    while (dirent *e = readdir(stream)) {
      std::string name = e->d_name;
      if (name == "." || name == "..")
        continue;
      bool is_dir = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat st;
        is_dir = fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      ok = entry(dir, name, path + "/" + name, is_dir) && ok;
      errno = 0;
    }
    if (errno != 0)
      ok = failed(why, path);
    closedir(stream);
    return ok;
  }
};

} // namespace

bool remove_tree(const std::string &path, std::string *why, const Advance &advance) {
  auto [parent, name] = split_path(path);
  if (name.empty())
    return failed(why, path, EBUSY); // the root directory: never
  if (name == "." || name == "..")
    return failed(why, path, EINVAL);
  Fd dir(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0)
    return errno == ENOENT || failed(why, parent);
  struct stat st;
  if (fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT || failed(why, path);
  return Removal{why, advance}.entry(dir.fd, name, path, S_ISDIR(st.st_mode));
}
