// The checks an installation passes before it touches anything. Places are
// compared by identity (device and inode), walking up from each protected
// place by "..", so no spelling, link or bind mount of a path slips through.
#include "preflight.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "fd.h"
#include "recovery.h"
#include "tree.h"

const char *const kStaged[3] = {"_0", "_1", "_2"};
const char *const kDestinations[3] = {"system", "public", "update"};

namespace {

// The longest home path whose composed paths and messages fit 1024 bytes.
const size_t kMaxHome = 956;

// Which entry a path is: its device and inode.
struct Id {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const Id &o) const { return dev == o.dev && ino == o.ino; }
};

Id id_of(const struct stat &st) { return {st.st_dev, st.st_ino}; }

// What removing the home acts on: the entry itself, never followed, unless
// its last name leads elsewhere ("." or ".."). Missing when nothing is there.
struct Target {
  bool exists = false, is_dir = false;
  Id id;
  Fd parent{-1}; // the directory the home would be made in, if it exists
};

Target removal_target(const std::string &home) {
  Target t;
  auto [parent, name] = split_path(home);
  struct stat st;
  if (name.empty() || name == "." || name == "..") {
    t.exists = stat(home.c_str(), &st) == 0;
  } else {
    t.parent.fd = open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    t.exists = t.parent.fd >= 0 && fstatat(t.parent.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }
  if (t.exists) {
    t.is_dir = S_ISDIR(st.st_mode);
    t.id = id_of(st);
  }
  return t;
}

// Whether the directory open as dir is target or lies below it: walks up by
// ".." to the root. Sets *error when the way up cannot be followed.
bool at_or_below(int dir, const Id &target, int *error) {
  Fd here(dup(dir));
  for (;;) {
    struct stat st, up;
    if (here.fd < 0 || fstat(here.fd, &st) != 0)
      return *error = errno, false;
    if (id_of(st) == target)
      return true;
    Fd parent(openat(here.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (parent.fd < 0 || fstat(parent.fd, &up) != 0)
      return *error = errno, false;
    if (id_of(up) == id_of(st)) // the root
      return false;
    std::swap(here.fd, parent.fd);
  }
}

// The real path of an existing entry for messages; fallback if none.
std::string shown_path(const char *path, const std::string &fallback) {
  char real[PATH_MAX];
  return realpath(path, real) ? real : fallback;
}

std::string refuse(const std::string &home, const std::string &why) {
  return "The installation home " + home + " " + why + "\n\nPlease choose another home.";
}

std::string unresolved(const std::string &home, const std::string &place, int error) {
  return refuse(home, "cannot be checked against " + place + ": " + std::strerror(error) + ".");
}

// Why the staged payload is not whole, and where its whole copy is, or "".
std::string missing_payload(const std::string &cwd, const std::string &home) {
  for (const char *entry : kStaged) {
    struct stat st;
    if (lstat(entry, &st) != 0)
      return "The staged payload is not whole: " + cwd + "/" + entry + ": " +
             std::strerror(errno) + "." + recovery_note(cwd, home) +
             "\n\nStart the installer in the directory that holds _0, _1 and _2.";
  }
  return "";
}

// The directory whose contents hold what the staged entry leads to: the
// entry itself when it is (or leads to) a directory, else the directory that
// holds the file it leads to.
Fd staged_place(const char *entry, const struct stat &real) {
  if (S_ISDIR(real.st_mode))
    return Fd(open(entry, O_PATH | O_DIRECTORY | O_CLOEXEC));
  char file[PATH_MAX];
  if (!realpath(entry, file))
    return Fd(-1);
  return Fd(open(split_path(file).first.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Why replacing the home destroys a staged entry or lies inside one, or "".
std::string staged_refusal(const std::string &home, const Target &t, const std::string &cwd) {
  const std::string loses = ": replacing it would destroy the staged payload.";
  // Where the home is, or would be made: the directory itself or its parent.
  Fd home_place(t.exists && t.is_dir ? open(home.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW |
                                                              O_CLOEXEC)
                                     : dup(t.parent.fd));
  for (const char *entry : kStaged) {
    std::string staged = cwd + "/" + entry;
    struct stat link, real;
    if (lstat(entry, &link) != 0 || stat(entry, &real) != 0)
      return unresolved(home, staged, errno);
    if (t.exists && (id_of(link) == t.id || id_of(real) == t.id))
      return refuse(home, "lies in the staged entry " + staged + loses);
    int error = 0;
    if (t.exists && t.is_dir) {
      Fd place = staged_place(entry, real);
      if (place.fd < 0)
        return unresolved(home, staged, errno);
      if (at_or_below(place.fd, t.id, &error))
        return refuse(home, "holds what the staged entry " + staged + " leads to" + loses);
    }
    if (!error && home_place.fd >= 0 && S_ISDIR(real.st_mode) &&
        at_or_below(home_place.fd, id_of(real), &error))
      return refuse(home, "lies in the staged entry " + staged + loses);
    if (error)
      return unresolved(home, staged, error);
  }
  return "";
}

} // namespace

std::string install_refusal(const std::string &home) {
  if (home.size() > kMaxHome)
    return "The installation home path is " + std::to_string(home.size()) +
           " characters long; it may have at most " + std::to_string(kMaxHome) +
           ".\n\nPlease choose a shorter path.";
  std::string cwd = shown_path(".", "(a path too long to show)");
  if (std::string missing = missing_payload(cwd, home); !missing.empty())
    return missing;
  Target t = removal_target(home);
  if (!t.exists && t.parent.fd < 0)
    return ""; // nothing is there to remove, nor a place to make it; creating the home will tell
  struct stat root;
  if (t.exists && stat("/", &root) == 0 && id_of(root) == t.id)
    return refuse(home, "is the root directory.");
  int error = 0;
  if (t.exists && t.is_dir) {
    Fd here(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (here.fd < 0 || at_or_below(here.fd, t.id, &error))
      return refuse(home, "is the working directory " + cwd +
                              " or lies above it: replacing it would destroy the staged payload.");
    if (error)
      return unresolved(home, "the working directory " + cwd, error);
  }
  if (std::string staged = staged_refusal(home, t, cwd); !staged.empty())
    return staged;
  const char *user_home = std::getenv("HOME");
  Fd mine(user_home && t.exists && t.is_dir ? open(user_home, O_PATH | O_DIRECTORY | O_CLOEXEC)
                                             : -1);
  if (mine.fd >= 0 && at_or_below(mine.fd, t.id, &error))
    return refuse(home, "is your home directory " + shown_path(user_home, user_home) +
                            " or lies above it.");
  if (error)
    return unresolved(home, "your home directory " + std::string(user_home), error);
  return "";
}
