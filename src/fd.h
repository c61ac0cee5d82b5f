// What the file-system modules share: descriptors that close themselves and
// the record of the first failure.
#ifndef KORVELIN_FD_H
#define KORVELIN_FD_H

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

// A file descriptor that closes itself.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0)
      close(fd);
  }
  Fd(Fd &&other) noexcept : fd(other.fd) { other.fd = -1; }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
};

// Records the first failure, the path and the system's reason; always false.
inline bool failed(std::string *why, const std::string &path, int error = errno) {
  if (why->empty())
    *why = path + ": " + std::strerror(error);
  return false;
}

#endif
