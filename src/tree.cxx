// Moving whole directory trees, as mv does, and measuring the work a move or
// removal will take.
#include "tree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

#include "copy.h"
#include "fd.h"
#include "remove.h"
#include "walk.h"

std::pair<std::string, std::string> split_path(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return {".", path};
  if (path == "/")
    return {"/", ""};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool move_tree(const std::string &from, const std::string &to, std::string *why,
               const Advance &advance, std::string *leftover, Links *links) {
  auto [to_parent, to_name] = split_path(to);
  Fd to_dir(open(to_parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (to_dir.fd < 0)
    return failed(why, to_parent);
  return move_into(from, to_dir.fd, to_parent, to_name, why, advance, leftover, links);
}

bool move_into(const std::string &from, int to_dir, const std::string &to_dir_path,
               const std::string &to_name, std::string *why, const Advance &advance,
               std::string *leftover, Links *links) {
  std::string to = to_dir_path + "/" + to_name;
  if (renameat(AT_FDCWD, from.c_str(), to_dir, to_name.c_str()) == 0)
    return true;
  if (errno != EXDEV)
    return failed(why, from);
  auto [from_parent, from_name] = split_path(from);
  Fd from_dir(open(from_parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (from_dir.fd < 0)
    return failed(why, from_parent);
  struct stat st;
  if (fstatat(to_dir, to_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return failed(why, to, EEXIST);
  // The source is set aside in one rename before any of it goes, so it never
  // looks whole while part of it is gone, and a later run cannot take it.
  std::string aside_name = "." + from_name + ".moved-away";
  std::string aside = from_parent == "." ? aside_name
                     : (from_parent == "/" ? "" : from_parent) + "/" + aside_name;
  if (!copy_tree(from_dir.fd, from_name, from, to_dir, to_name, to_dir_path, why, advance,
                 links) ||
      (renameat2(from_dir.fd, from_name.c_str(), from_dir.fd, aside_name.c_str(),
                 RENAME_NOREPLACE) != 0 && failed(why, aside))) {
    std::string stuck; // the copy, whole or partial, goes; the source stays whole
    if (!remove_tree(to, &stuck))
      *why += "; the partial copy " + to + " could not be removed: " + stuck;
    return false;
  }
  if (remove_tree(aside, why, advance))
    return true;
  if (leftover)
    *leftover = aside;
  return false;
}

uint64_t tree_work(const std::string &path, bool copy) {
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
  walk_tree(dir.fd, path, kOpenLevels, visit);
  return work;
}
