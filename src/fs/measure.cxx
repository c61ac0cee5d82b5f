// The measure of the work a move or removal will take, before it starts.
#include "measure.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "copy.h"
#include "fd.h"
#include "walk.h"

Work tree_work(const std::string &path, Work_Kind kind) {
  bool copy = kind == Work_Kind::kMoveAcross;
  Work work;
  // Each entry is removed once and, with copy, copied once with its data.
  auto add = [&work, copy](const struct stat *st) {
    ++work.removed;
    if (!copy)
      return;
    ++work.copied;
    if (st && S_ISREG(st->st_mode))
      work.bytes += data_bytes(*st);
  };
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return work;
  add(&st);
  if (!S_ISDIR(st.st_mode))
    return work;
  Fd dir(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0)
    return work;
  Visit visit;
  visit.entry = [&](int parent, const std::string &, const char *name, bool is_dir) {
    struct stat entry;
    add(copy && !is_dir && fstatat(parent, name, &entry, AT_SYMLINK_NOFOLLOW) == 0 ? &entry
                                                                                 : nullptr);
  };
  walk_tree(dir.fd, path, walk_levels(), visit);
  return work;
}
