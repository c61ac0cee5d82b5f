// Which entry a descriptor or status stands for: device and inode.
#ifndef KORVELIN_IDENTITY_H
#define KORVELIN_IDENTITY_H

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

using Identity = std::pair<dev_t, ino_t>;

// The identity of the entry of status st.
inline Identity identity_of(const struct stat &st) { return Identity(st.st_dev, st.st_ino); }

// The identity of the entry open as fd; none when it cannot be told.
inline Identity identity(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? identity_of(st) : Identity();
}

// The identity of the entry name of the open directory dir, never a link
// followed; none when it has no such entry.
inline Identity identity_at(int dir, const char *name) {
  struct stat st;
  return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? identity_of(st) : Identity();
}

#endif
