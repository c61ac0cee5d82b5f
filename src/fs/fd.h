// A file descriptor that closes itself.
#ifndef KORVELIN_FD_H
#define KORVELIN_FD_H

#include <unistd.h>

// Owns one descriptor, moved but never copied, so that one owner closes it; a negative fd owns
// nothing.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0)
      close(fd);
  }
  Fd(Fd &&other) noexcept : fd(other.fd) { other.fd = -1; }
  Fd &operator=(Fd &&other) noexcept {
    // Moving onto itself would otherwise close the descriptor.
    if (this != &other) {
      if (fd >= 0)
        close(fd);
      fd = other.fd;
      other.fd = -1;
    }
    return *this;
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
};

#endif
