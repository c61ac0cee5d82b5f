// One installation at a time per working directory and per home's parent,
// and none inside another's places: a lock file in each directory that an
// installation writes in, looked for in every directory above them.
#ifndef KORVELIN_LOCK_H
#define KORVELIN_LOCK_H

#include <time.h>

#include <functional>
#include <string>

#include "fd.h"
#include "layout.h"

// The name of the lock file an installation holds in each of its places.
extern const char *const kLockName;

// A place of an installation: a directory, and in it the lock file held.
// Mode 0600 keeps others from opening the file, and so from locking it; it
// is never written, nor its mode or owner changed. On release the name is
// unlinked, while the file is still locked and only if the name still leads
// to it; then it is closed.
struct Lock_File {
  Fd dir{-1};  // the directory, opened as a place only (O_PATH)
  Fd file{-1}; // the lock file, locked exclusively; -1 when none is held here
  Lock_File() = default;
  Lock_File(Lock_File &&) = default;
  Lock_File &operator=(Lock_File &&other) noexcept;
  ~Lock_File();
};

// The locks one installation holds; released when it is destroyed. When the
// working directory is the home's parent, its one lock file is cwd's.
struct Install_Lock {
  Lock_File cwd, parent;
  struct timespec since {}; // when these places were first locked (the coarse real-time clock)
};

// Locks, without waiting, the working directory and the home's parent of an
// installation into home, keeping what lock already holds of these very
// directories and releasing the rest, and then looks for a lock file that
// another installation holds in any directory above them; "" once all are
// held and none is found, or why not. A parent that does not exist, that
// this user may not write in, or that lies in the staged payload (the checks
// refuse these) is not locked.
std::string lock_installation(const Home_Path &home, Install_Lock *lock);

// Locks, without waiting, the lock file of the directory open as dir, at
// path, into *into, as a place of an installation; "" or why not (another
// installation runs there, or the system's reason). A directory on a
// read-only file system is not locked.
std::string lock_place_of(int dir, const std::string &path, Lock_File *into);

// Why an installation that holds lock must not go on: a directory above its
// places holds a lock file of this user's that another installation holds. Walks up from
// each place by "..", opened as places, which needs no read permission; ""
// when none does.
std::string another_running_above(const Install_Lock &lock);

// What the removal of an old home asks before each entry (Removing::keep):
// a lock file that another running installation holds is kept as busy, and
// so are the directories beside it (its staged entries, its home), with the
// directories that hold them. *where is set to the real path of the first
// directory where one was found.
std::function<int(int dir, const char *name, const std::string &path, bool is_dir)>
keep_running_installations(std::string *where);

#endif
