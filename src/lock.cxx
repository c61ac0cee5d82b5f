// One installation at a time per working directory and per home, and none
// inside another's places.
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

// Why the lock on the directory at path was not had: another installation
// holds it, or the system's reason.
std::string refused(const std::string &path, int error) {
  if (error == EWOULDBLOCK)
    return "Another installation of KORVELIN is running in " + shown(path) +
           ".\n\nPlease wait until it has ended.";
  return "Locking " + shown(path) + " for the installation failed: " + std::strerror(error) + ".";
}

// Locks the directory open as fd (exclusively or shared) into held, or
// keeps held when it is open on that very directory already; "" or why not.
std::string lock_dir(Fd fd, const std::string &path, int how, Fd *held) {
  if (held->fd >= 0 && identity(held->fd) == identity(fd.fd))
    return "";
  if (flock(fd.fd, how | LOCK_NB) != 0)
    return refused(path, errno);
  std::swap(held->fd, fd.fd); // what was held before is released as fd closes
  return "";
}

// Opens the directory at path for locking.
Fd open_dir(const std::string &path) {
  return Fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Releases a lock held, if any.
void release(Fd *held) {
  Fd gone(-1);
  std::swap(held->fd, gone.fd);
}

// Whether the directory open as fd is one that lock holds exclusively.
bool held_exclusively(const Install_Lock &lock, int fd) {
  for (const Fd *held : {&lock.cwd, &lock.parent})
    if (held->fd >= 0 && identity(held->fd) == identity(fd))
      return true;
  return false;
}

// Where the open directory fd is, for messages.
std::string path_of(int fd) {
  char real[PATH_MAX];
  ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), real, sizeof real);
  return n > 0 && n < ssize_t(sizeof real) ? std::string(real, n) : "a directory above it";
}

// Takes shared locks on every directory above the open directories dirs,
// walking up by ".." to the root, into *above; "" or why not.
std::string lock_above(const Install_Lock &lock, const std::vector<int> &dirs,
                       std::vector<Fd> *above) {
  for (int dir : dirs) {
    for (Fd here(dup(dir));;) {
      Fd up(openat(here.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (up.fd < 0)
        return refused(path_of(here.fd) + "/..", errno);
      if (identity(up.fd) == identity(here.fd)) // the root
        break;
      bool taken = held_exclusively(lock, up.fd);
      for (const Fd &other : *above)
        taken = taken || identity(other.fd) == identity(up.fd);
      if (!taken && flock(up.fd, LOCK_SH | LOCK_NB) != 0)
        return refused(path_of(up.fd), errno);
      Fd next(taken ? up.fd : dup(up.fd));
      if (taken)
        up.fd = -1;
      else
        above->push_back(std::move(up));
      std::swap(here.fd, next.fd);
    }
  }
  return "";
}

} // namespace

std::string lock_installation(const std::string &home, Install_Lock *lock) {
  Fd cwd = open_dir(".");
  if (cwd.fd < 0)
    return "Opening the working directory failed: " + std::string(std::strerror(errno)) + ".";
  if (std::string refusal = lock_dir(std::move(cwd), ".", LOCK_EX, &lock->cwd); !refusal.empty())
    return refusal;
  auto [parent, name] = split_path(home);
  bool made_in_parent = !name.empty() && name != "." && name != ".."; // else refused, or fails
  Fd dir(made_in_parent ? open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
  if (!made_in_parent)
    errno = ENOENT;
  if (dir.fd < 0 && errno != ENOENT && errno != ENOTDIR)
    return "Opening " + parent + " to lock it for the installation failed: " +
           std::strerror(errno) + ".";
  if (dir.fd < 0) {
    release(&lock->parent);
  } else if (identity(dir.fd) == identity(lock->cwd.fd)) { // one lock holds both
    release(&lock->parent);
    lock->parent.fd = dup(lock->cwd.fd);
  } else if (std::string refusal = lock_dir(std::move(dir), parent, LOCK_EX, &lock->parent);
             !refusal.empty()) {
    return refusal;
  }
  std::vector<Fd> above; // taken anew before the old ones go, so none lapses
  std::vector<int> below = {lock->cwd.fd};
  if (lock->parent.fd >= 0)
    below.push_back(lock->parent.fd);
  std::string refusal = lock_above(*lock, below, &above);
  std::swap(lock->above, above);
  return refusal;
}
