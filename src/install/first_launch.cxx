// What the launcher's first start does, done by the installation itself.
#include "first_launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "fd.h"

namespace {

// Moves the waiting program into the home, as the launcher does; true
// where it moved or nothing waits, else why says what failed.
bool take_waiting_program(int home_dir, const std::string &home, std::string *why) {
  Fd update(openat(home_dir, "update", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (update.fd < 0)
    return true; // nothing waits: the launcher starts korvelin as it is
  Fd program(openat(update.fd, "korvelin", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (program.fd < 0 || fstat(program.fd, &st) != 0 || !S_ISREG(st.st_mode))
    return true; // nothing, or what only the launcher may take
  if (st.st_nlink > 1) { // its mode is that of a file elsewhere too
    *why = home + "/update/korvelin has other names, whose mode it would change";
    return false;
  }
  if (renameat2(update.fd, "korvelin", home_dir, "korvelin", RENAME_NOREPLACE) != 0) {
    *why = "moving " + home + "/update/korvelin to " + home + "/korvelin failed: " +
           std::strerror(errno);
    return false;
  }
  // update may be the user's who staged it, who may have put another entry
  // there meanwhile; the home is root's alone, so what was moved stays.
  struct stat moved;
  if (fstatat(home_dir, "korvelin", &moved, AT_SYMLINK_NOFOLLOW) != 0 ||
      moved.st_dev != st.st_dev || moved.st_ino != st.st_ino || moved.st_nlink > 1) {
    renameat2(home_dir, "korvelin", update.fd, "korvelin", RENAME_NOREPLACE);
    *why = home + "/update/korvelin was changed while it was moved";
    return false;
  }
  if (fchmod(program.fd, 0755) != 0) {
    *why = "giving " + home + "/korvelin the mode 755 failed: " + std::strerror(errno);
    return false;
  }
  return true;
}

// Whether a user other than the owner may reach the open directory dir: it
// and every directory above it may be searched by its group or by others.
bool others_may_reach(int dir) {
  Fd here(dup(dir));
  for (;;) {
    struct stat st, up;
    if (here.fd < 0 || fstat(here.fd, &st) != 0 || !(st.st_mode & 011))
      return false;
    Fd parent(openat(here.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (parent.fd < 0 || fstat(parent.fd, &up) != 0)
      return false;
    if (up.st_dev == st.st_dev && up.st_ino == st.st_ino) // the root
      return true;
    std::swap(here.fd, parent.fd);
  }
}

} // namespace

// Whether users who may reach the open home dir may start the program but
// not write in the home, as the launcher's first start must.
bool others_start_it_unwritable(int dir) {
  struct stat st;
  return fstat(dir, &st) == 0 && !(st.st_mode & S_IWOTH) && others_may_reach(dir);
}

std::string ready_for_every_user(int home_dir, const std::string &home) {
  std::string why;
  if (geteuid() != 0 || !others_start_it_unwritable(home_dir) ||
      take_waiting_program(home_dir, home, &why))
    return "";
  return "Other users cannot start KORVELIN until root has started it once: " + why + ".";
}
