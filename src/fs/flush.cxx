// The flushes by the system's own calls; a descriptor opened as a place only
// (O_PATH), on which they refuse to work, is opened again for reading.
#include "flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fd.h"

namespace {

// Runs call on dir_fd, or on the directory opened again where dir_fd is a
// place only; 0 or the system's error.
template <class Call> int on_open_dir(int dir_fd, Call &&call) {
  int flags = fcntl(dir_fd, F_GETFL);
  if (flags < 0)
    return errno;
  if (!(flags & O_PATH))
    return call(dir_fd) == 0 ? 0 : errno;
  Fd dir(openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0)
    return errno;
  return call(dir.fd) == 0 ? 0 : errno;
}

bool done(int error, const char *what, std::string *why) {
  if (error != 0)
    *why = std::string(what) + ": " + std::strerror(error);
  return error == 0;
}

} // namespace

bool flush_file_system(int dir_fd, std::string *why) {
  return done(on_open_dir(dir_fd, syncfs), "cannot write out the file system", why);
}

bool flush_dir(int dir_fd, std::string *why) {
  int error = on_open_dir(dir_fd, fsync);
  return done(error == EACCES ? 0 : error, "cannot write out the directory", why);
}
