// Which entry a descriptor or status stands for: device and inode.
#ifndef KORVELIN_IDENTITY_H
#define KORVELIN_IDENTITY_H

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

#endif
