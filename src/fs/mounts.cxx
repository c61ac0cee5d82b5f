// Where file systems are mounted: mount IDs from statx, and the mount points
// from this process's mount table, /proc/self/mountinfo. Bind mounts of one
// file system share a device, so devices alone cannot tell mounts apart.
#include "mounts.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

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

// The fields of a line split at every single space, as the table separates
// them; other white space (a carriage return, a form feed) belongs to a name.
std::vector<std::string> fields_of(const std::string &line) {
  std::vector<std::string> fields;
  for (size_t start = 0;;) {
    size_t end = line.find(' ', start);
    fields.push_back(line.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos)
      return fields;
    start = end + 1;
  }
}

// A field with its octal escapes turned back into the bytes they stand for;
// false for a backslash that begins no escape, or one of a byte that no name
// holds (NUL, or none at all).
bool unescape(const std::string &field, std::string *out) {
  out->clear();
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      *out += field[i];
      continue;
    }
    int value = 0;
    for (size_t digit = i + 1; digit <= i + 3; ++digit) {
      if (digit >= field.size() || field[digit] < '0' || field[digit] > '7')
        return false;
      value = value * 8 + (field[digit] - '0');
    }
    if (value == 0 || value > 0377)
      return false;
    *out += char(value);
    i += 3;
  }
  return true;
}

bool decimal(const std::string &field, uint64_t *value) {
  if (field.empty() || field.size() > 19 ||
      field.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *value = std::strtoull(field.c_str(), nullptr, 10);
  return true;
}

bool device_number(const std::string &field) {
  size_t colon = field.find(':');
  uint64_t part;
  return colon != std::string::npos && decimal(field.substr(0, colon), &part) &&
         decimal(field.substr(colon + 1), &part);
}

// Whether the real path below is path itself or lies under it.
bool at_or_under(const std::string &below, const std::string &path) {
  if (path == "/")
    return true;
  return below.compare(0, path.size(), path) == 0 &&
         (below.size() == path.size() || below[path.size()] == '/');
}

} // namespace

bool parse_mount_line(const std::string &line, Mount_line *out) {
  // Mount ID, parent ID, major:minor, root, mount point, options, optional
  // fields..., "-", type, source, super options.
  std::vector<std::string> f = fields_of(line);
  if (f.size() < 10)
    return false;
  size_t separator = 6;
  while (separator < f.size() && f[separator] != "-")
    ++separator;
  if (separator + 3 >= f.size())
    return false;
  Mount_line m;
  if (!decimal(f[0], &m.id) || !decimal(f[1], &m.parent) || !device_number(f[2]) ||
      !unescape(f[3], &m.root) || !unescape(f[4], &m.point) || f[5].empty() ||
      !unescape(f[separator + 1], &m.type) || !unescape(f[separator + 2], &m.source))
    return false;
  if (m.root.empty() || m.point.empty() || m.point[0] != '/' || m.type.empty())
    return false;
  m.device = f[2];
  m.options = f[5];
  for (size_t i = 6; i < separator; ++i) {
    if (f[i].empty())
      return false;
    m.optional.push_back(f[i]);
  }
  // The last field is the file system's to write; it is kept whole.
  m.super_options = f[separator + 3];
  for (size_t i = separator + 4; i < f.size(); ++i)
    m.super_options += " " + f[i];
  *out = m;
  return true;
}

bool mounts_below(const std::string &path, std::vector<std::string> *found) {
  FILE *table = std::fopen("/proc/self/mountinfo", "re");
  if (!table)
    return false;
  char *line = nullptr;
  size_t size = 0;
  ssize_t length;
  bool parsed = true;
  while (parsed && (length = getline(&line, &size, table)) > 0) {
    std::string text(line, size_t(length));
    if (text.back() == '\n')
      text.pop_back();
    Mount_line mount;
    parsed = parse_mount_line(text, &mount);
    if (parsed && at_or_under(mount.point, path))
      found->push_back(mount.point);
  }
  int error = !parsed ? EBADMSG : std::ferror(table) ? errno : 0;
  std::free(line);
  std::fclose(table);
  errno = error;
  return error == 0;
}
