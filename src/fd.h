// What the file-system modules share: descriptors that close themselves and
// the record of the first failure.
#ifndef KORVELIN_FD_H
#define KORVELIN_FD_H

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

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

// Directory levels a tree walk keeps open; below them it holds a few
// descriptors whatever the depth, entering by name and leaving by "..".
const int kOpenLevels = 16;

// Which entry a descriptor is open on: device and inode.
using Identity = std::pair<dev_t, ino_t>;
inline Identity identity(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? Identity(st.st_dev, st.st_ino) : Identity();
}

// A directory stream over a duplicate of the open directory dir, or null
// with errno set (running out of descriptors shows as such, not as EBADF).
inline DIR *open_stream(int dir) {
  int copy = dup(dir);
  if (copy < 0)
    return nullptr;
  DIR *stream = fdopendir(copy);
  if (!stream) {
    int error = errno;
    close(copy);
    errno = error;
  }
  return stream;
}

#endif
