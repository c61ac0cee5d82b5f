// Writing a whole buffer to a descriptor, as a short write or a signal may
// split it.
#ifndef KORVELIN_WRITE_WHOLE_H
#define KORVELIN_WRITE_WHOLE_H

#include <unistd.h>

#include <cerrno>
#include <cstddef>

// Writes size bytes of data to fd, going on after short writes and calls
// that a signal broke off; false with errno set on failure.
inline bool write_whole(int fd, const void *data, size_t size) {
  const char *at = static_cast<const char *>(data);
  while (size > 0) {
    ssize_t n = write(fd, at, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return n == 0 ? (errno = EIO, false) : false;
    at += n;
    size -= size_t(n);
  }
  return true;
}

#endif
