// One installation at a time per working directory and per home: exclusive
// locks on the working directory and on the directory the home is made in.
#include "lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "tree.h"

namespace {

// The real path of a directory for messages, or path as it is.
std::string shown(const std::string &path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) ? real : path;
}

// Locks the directory open as fd into held, or keeps held when it is open on
// that very directory already; "" once held, or why not.
std::string lock_dir(Fd fd, const std::string &path, Fd *held) {
  if (held->fd >= 0 && identity(held->fd) == identity(fd.fd))
    return "";
  if (flock(fd.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      return "Another installation of KORVELIN is running in " + shown(path) +
             ".\n\nPlease wait until it has ended.";
    return "Locking " + shown(path) + " for the installation failed: " + std::strerror(errno) +
           ".";
  }
  std::swap(held->fd, fd.fd); // what was held before is released as fd closes
  return "";
}

// Opens the directory at path to lock it; negative, with errno set, when it cannot.
Fd open_dir(const std::string &path) {
  return Fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Releases a lock held, if any.
void release(Fd *held) {
  Fd gone(-1);
  std::swap(held->fd, gone.fd);
}

} // namespace

std::string lock_installation(const std::string &home, Install_Lock *lock) {
  Fd cwd = open_dir(".");
  if (cwd.fd < 0)
    return "Opening the working directory failed: " + std::string(std::strerror(errno)) + ".";
  if (std::string refusal = lock_dir(std::move(cwd), ".", &lock->cwd); !refusal.empty())
    return refusal;
  std::string parent = split_path(home).first;
  Fd dir = open_dir(parent);
  if (dir.fd < 0 && (errno == ENOENT || errno == ENOTDIR))
    return release(&lock->parent), "";
  if (dir.fd < 0)
    return "Opening " + parent + " to lock it for the installation failed: " +
           std::strerror(errno) + ".";
  if (identity(dir.fd) == identity(lock->cwd.fd)) // one lock holds both
    return release(&lock->parent), "";
  return lock_dir(std::move(dir), parent, &lock->parent);
}
