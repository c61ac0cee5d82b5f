// One installation at a time per working directory and per home, and none
// inside another's places: locks on the directories an installation works in
// and on every directory above them.
#ifndef KORVELIN_LOCK_H
#define KORVELIN_LOCK_H

#include <string>
#include <vector>

#include "fd.h"

// The locks one installation holds; they are released when it is destroyed.
// Exclusive: the working directory and the home's parent. Shared: every
// directory above them, so that no other installation replaces a directory
// that holds them, nor makes its home inside the one being made.
struct Install_Lock {
  Fd cwd{-1}, parent{-1};
  std::vector<Fd> above;
};

// Locks, without waiting, what an installation into home works in (above),
// keeping what lock already holds of these very directories and releasing
// the rest; "" once all are held, or why not. A parent that does not exist
// holds nothing to lose and is not locked.
std::string lock_installation(const std::string &home, Install_Lock *lock);

#endif
