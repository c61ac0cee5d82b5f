// One installation at a time per working directory and per home: exclusive
// locks on the working directory and on the directory the home is made in.
#ifndef KORVELIN_LOCK_H
#define KORVELIN_LOCK_H

#include <string>

#include "fd.h"

// The locks one installation holds; they are released when it is destroyed.
struct Install_Lock {
  Fd cwd{-1}, parent{-1};
};

// Locks, without waiting, the working directory and the parent directory of
// home, keeping what lock already holds of these very directories and
// releasing the rest; "" once both are held, or why not. A parent that does
// not exist holds nothing to lose and is not locked.
std::string lock_installation(const std::string &home, Install_Lock *lock);

#endif
