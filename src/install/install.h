// The file-system steps of an installation, undone where they fail.
#ifndef KORVELIN_INSTALL_H
#define KORVELIN_INSTALL_H

#include <string>

#include "layout.h"
#include "lock.h"
#include "progress.h"

// Replaces home with a fresh directory, moves the staged payload into it and
// writes the launcher. First it holds the locks of the installation, taking
// over those of lock, and runs the checks again; if either refuses, it
// touches nothing. When a step fails, or before a step another installation
// has begun in a directory above its places, it stops, moves back what it
// had moved, so the payload is whole again, and says in failure why. Progress
// hears of the whole work first, then of each step and its work. The locks
// are released when it returns.
bool install_payload(const Home_Path &home, std::string *failure,
                     const Progress &progress = {}, Install_Lock lock = {});

#endif
