// One installation at a time per working directory and per home's parent,
// and none inside another's places. Only lock files in the places an
// installation writes in are locked: no other user can open them, so no
// lock of theirs refuses an installation, and no directory above needs to
// be readable.
#include "lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "fd.h"
#include "identity.h"
#include "layout.h"
#include "shown_path.h"
#include "visible_text.h"

const char *const kLockName = ".korvelin-install.lock";

namespace {

// Times a lock file is opened and locked anew when its name was unlinked or
// replaced meanwhile (by the installation that held it, as it ended).
const int kLockAttempts = 5;

// Where the open directory fd is, for messages; unknown where that cannot be
// told (no /proc).
std::string path_of(int fd, const char *unknown) {
  char real[PATH_MAX];
  ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), real, sizeof real);
  return n > 0 && n < ssize_t(sizeof real) ? std::string(real, n) : unknown;
}

// Paths in these messages show their control bytes as escapes, a line feed
// too, as every message names paths.
std::string running(const std::string &where) {
  return "Another installation of KORVELIN is running in " + visible_text(where) +
         ".\n\nPlease wait until it has ended.";
}

// Why the lock at path, as shown, was not had: another installation holds
// it, or the system's reason.
std::string refused(const std::string &path, int error) {
  if (error == EWOULDBLOCK)
    return running(path);
  return "Locking " + visible_text(path) + " for the installation failed: " +
         std::strerror(error) + ".";
}

// The path of the lock file in the directory at dir, for messages.
std::string lock_path(const std::string &dir) {
  std::string real = shown_path(dir, dir);
  return real + (real.back() == '/' ? "" : "/") + kLockName;
}

bool same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the lock file name of the place still leads to the file it holds.
bool still_named(const Lock_File &place) {
  struct stat named, held;
  return fstatat(place.dir.fd, kLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstat(place.file.fd, &held) == 0 && same_file(named, held);
}

// Whether the open directory dir cannot be written in by this user, which
// the checks refuse.
bool unwritable(int dir, int error) {
  return (error == EACCES || error == EPERM || error == EROFS) &&
         faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0;
}

// Whether the open directory dir is a staged entry of the working directory
// or lies in one (what each leads to, as the checks see it), walking up by
// "..". The checks refuse a home there, and no lock file is made in the
// payload.
bool in_payload(int dir) {
  std::vector<Identity> staged;
  for (const Payload_Entry &entry : kPayload)
    if (struct stat st; stat(entry.staged, &st) == 0 && S_ISDIR(st.st_mode))
      staged.emplace_back(st.st_dev, st.st_ino);
  for (Fd here(dup(dir)); here.fd >= 0;) {
    Identity id = identity(here.fd);
    if (std::find(staged.begin(), staged.end(), id) != staged.end())
      return true;
    Fd up(openat(here.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (up.fd < 0 || identity(up.fd) == id) // the root, or no way up
      return false;
    std::swap(here.fd, up.fd);
  }
  return false;
}

// What becomes of a place that the checks refuse to make the home in (this
// user may not write in it, or it lies in the payload): it is locked like
// any other, or only kept open, unlocked, for the checks to refuse.
enum class Refused_Place { kLocked, kKeptOpen };

// Locks the lock file of the directory open as dir, at path, into *into:
// the one old holds of that very directory if its name still leads to it,
// else the file opened or made there anew; "" or why not. A directory that
// the checks refuse to make the home in is locked or only kept open, as
// refused_place says.
std::string lock_place(Fd dir, const std::string &path, Install_Lock *old, Lock_File *into,
                       Refused_Place refused_place) {
  bool may_skip = refused_place == Refused_Place::kKeptOpen;
  for (Lock_File *held : {&old->cwd, &old->parent})
    if (held->file.fd >= 0 && identity(held->dir.fd) == identity(dir.fd) && still_named(*held)) {
      *into = std::move(*held);
      return "";
    }
  if (may_skip && in_payload(dir.fd)) {
    std::swap(into->dir.fd, dir.fd);
    return "";
  }
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    Fd file(openat(dir.fd, kLockName, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                   0600));
    // A read-only working directory (a payload on a CD, an image, a share)
    // is only read from, so nothing there needs a lock.
    int error = errno;
    if (file.fd < 0 && (error == EROFS || (may_skip && unwritable(dir.fd, error)))) {
      std::swap(into->dir.fd, dir.fd);
      return "";
    }
    struct stat st;
    if (file.fd < 0 || fstat(file.fd, &st) != 0)
      return refused(lock_path(path), file.fd < 0 ? error : errno);
    if (!S_ISREG(st.st_mode))
      return "Locking " + lock_path(path) + " for the installation failed: it is not a regular "
             "file.";
    if (st.st_uid != geteuid() && st.st_uid != 0) { // another user's, where all may write
      std::swap(into->dir.fd, dir.fd);               // refuses nothing, and is not ours to lock
      return "";
    }
    if (flock(file.fd, LOCK_EX | LOCK_NB) != 0)
      return refused(shown_path(path, path), errno);
    struct stat named;
    if (fstatat(dir.fd, kLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(named, st)) {
      std::swap(into->dir.fd, dir.fd);
      std::swap(into->file.fd, file.fd);
      return "";
    }
  }
  return "Locking " + lock_path(path) + " for the installation failed: it was replaced again "
         "and again.";
}

// Whose lock files count as another installation's.
enum class Whose { kOwn, kAnyUser };

// Whether another installation holds the lock file in the open directory
// dir: a lock of how (shared or exclusive) on it is refused. Only a file of
// the users whose names counts. 0 when none is (no such file, or none this
// user may open), EWOULDBLOCK when one is, or the reason it could not be
// told.
int held_in(int dir, int how, Whose whose) {
  Fd file(openat(dir, kLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.fd < 0)
    return errno == EMFILE || errno == ENFILE || errno == ENOMEM ? errno : 0;
  struct stat st;
  if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      (whose == Whose::kOwn && st.st_uid != geteuid()))
    return 0;
  return flock(file.fd, how | LOCK_NB) == 0 || errno != EWOULDBLOCK ? 0 : EWOULDBLOCK;
}

} // namespace

Lock_File &Lock_File::operator=(Lock_File &&other) noexcept {
  if (this != &other) {
    Lock_File old(std::move(*this)); // released as it goes
    std::swap(dir.fd, other.dir.fd);
    std::swap(file.fd, other.file.fd);
  }
  return *this;
}

Lock_File::~Lock_File() {
  if (file.fd >= 0 && dir.fd >= 0 && still_named(*this))
    unlinkat(dir.fd, kLockName, 0);
}

std::string lock_installation(const Home_Path &home, Install_Lock *lock) {
  Install_Lock now; // taken before the old locks go, so none lapses
  Fd cwd(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (cwd.fd < 0)
    return "Opening the working directory failed: " + std::string(std::strerror(errno)) + ".";
  if (std::string refusal =
          lock_place(std::move(cwd), ".", lock, &now.cwd, Refused_Place::kLocked);
      !refusal.empty())
    return refusal;
  bool made_in_parent = home.made_in_parent(); // else refused, or fails
  Fd dir(made_in_parent ? open(home.parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1);
  if (!made_in_parent)
    errno = ENOENT;
  if (dir.fd < 0 && errno != ENOENT && errno != ENOTDIR)
    return "Opening " + home.parent + " to lock it for the installation failed: " +
           std::strerror(errno) + ".";
  if (dir.fd >= 0 && identity(dir.fd) == identity(now.cwd.dir.fd)) { // one lock holds both
    std::swap(now.parent.dir.fd, dir.fd);
  } else if (dir.fd >= 0) {
    if (std::string refusal = lock_place(std::move(dir), home.parent, lock, &now.parent,
                                         Refused_Place::kKeptOpen);
        !refusal.empty())
      return refusal;
  }
  now.since = lock->since;
  if (now.since.tv_sec == 0)
    clock_gettime(CLOCK_REALTIME_COARSE, &now.since);
  *lock = std::move(now);
  return another_running_above(*lock);
}

std::string lock_place_of(int dir, const std::string &path, Lock_File *into) {
  Install_Lock none;
  return lock_place(Fd(dup(dir)), path, &none, into, Refused_Place::kLocked);
}

std::string another_running_above(const Install_Lock &lock) {
  std::vector<Identity> seen; // its own places, which it holds itself, and those looked at
  for (const Lock_File *place : {&lock.cwd, &lock.parent})
    if (place->dir.fd >= 0)
      seen.push_back(identity(place->dir.fd));
  for (const Lock_File *place : {&lock.cwd, &lock.parent}) {
    if (place->dir.fd < 0)
      continue;
    for (Fd here(dup(place->dir.fd));;) {
      Fd up(openat(here.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (up.fd < 0 && errno == EACCES) // nothing above to be told
        break;
      if (up.fd < 0)
        return refused(path_of(here.fd, "a directory above it") + "/..", errno);
      Identity id = identity(up.fd);
      if (id == identity(here.fd)) // the root
        break;
      if (std::find(seen.begin(), seen.end(), id) == seen.end()) {
        seen.push_back(id);
        // Another user's file is not looked at: that user may write above
        // this installation's places, not in them, and a lock of theirs
        // must not refuse it.
        if (int error = held_in(up.fd, LOCK_SH, Whose::kOwn); error == EWOULDBLOCK)
          return running(path_of(up.fd, "a directory above it"));
        else if (error)
          return refused(path_of(up.fd, "a directory above it") + "/" + kLockName, error);
      }
      std::swap(here.fd, up.fd);
    }
  }
  return "";
}

std::function<int(int dir, const char *name, const std::string &path, bool is_dir)>
keep_running_installations(std::string *where) {
  return [where](int dir, const char *name, const std::string &, bool is_dir) {
    if (!is_dir && std::strcmp(name, kLockName) != 0)
      return 0; // a file beside it is no other installation's
    int error = held_in(dir, LOCK_EX, Whose::kAnyUser); // in the old home, any user's counts
    if (error == EWOULDBLOCK && where->empty())
      *where = path_of(dir, "a directory inside it");
    return error == EWOULDBLOCK ? EBUSY : error;
  };
}
