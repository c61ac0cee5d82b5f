// The measure of the work a move or removal will take, before it starts.
#include "measure.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "copy.h"
#include "fd.h"
#include "walk.h"

uint64_t tree_work(const std::string &path, Work_Kind kind) {
  bool copy = kind == Work_Kind::kMoveAcross;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return 0;
  uint64_t work = copy ? 2 * kEntryUnits : kEntryUnits;
  if (copy && S_ISREG(st.st_mode))
    work += data_bytes(st);
  if (!S_ISDIR(st.st_mode))
    return work;
  Fd dir(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0)
    return work;
  Visit visit; // each entry is removed once and, with copy, copied once with its data
  visit.entry = [&](int parent, const std::string &, const char *name, bool is_dir) {
    work += copy ? 2 * kEntryUnits : kEntryUnits;
    struct stat entry;
    if (copy && !is_dir && fstatat(parent, name, &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(entry.st_mode))
      work += data_bytes(entry);
  };
  walk_tree(dir.fd, path, walk_levels(), visit);
  return work;
}
