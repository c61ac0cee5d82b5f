// Where file systems are mounted: mount IDs from statx, and the mount points
// from this process's mount table, /proc/self/mountinfo. Bind mounts of one
// file system share a device, so devices alone cannot tell mounts apart.
#include "mounts.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

bool mount_of(int dir, const char *name, uint64_t *mount) {
  struct statx st;
  int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name ? 0 : AT_EMPTY_PATH);
  if (statx(dir, name, flags, STATX_MNT_ID, &st) != 0)
    return false;
  *mount = st.stx_mask & STATX_MNT_ID ? st.stx_mnt_id
                                       : (uint64_t(st.stx_dev_major) << 32 | st.stx_dev_minor);
  return true;
}

namespace {

// A mount point as the table writes it, with its octal escapes (\040 for a
// space, \011, \012, \134) turned back into the bytes they stand for.
std::string unescaped(const std::string &field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 4 <= field.size() &&
        field.substr(i + 1, 3).find_first_not_of("01234567") == std::string::npos) {
      out += char(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// Whether the real path below is path itself or lies under it.
bool at_or_under(const std::string &below, const std::string &path) {
  if (path == "/")
    return true;
  return below.compare(0, path.size(), path) == 0 &&
         (below.size() == path.size() || below[path.size()] == '/');
}

} // namespace

bool mounts_below(const std::string &path, std::vector<std::string> *found) {
  FILE *table = std::fopen("/proc/self/mountinfo", "re");
  if (!table)
    return false;
  char *line = nullptr;
  size_t size = 0;
  // Each line: mount ID, parent ID, major:minor, root, mount point, ...
  while (getline(&line, &size, table) > 0) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (fields >> id >> parent >> device >> root >> point) {
      std::string mounted = unescaped(point);
      if (at_or_under(mounted, path))
        found->push_back(mounted);
    }
  }
  std::free(line);
  std::fclose(table);
  return true;
}
