// The file-system steps of an installation, undone where they fail.
#ifndef KORVELIN_INSTALL_H
#define KORVELIN_INSTALL_H

#include <string>

#include "progress.h"

// Replaces home with a fresh directory, moves the staged payload into it and
// writes the launcher. When a step fails it stops, moves back what it had
// moved, so the payload is whole again, and says in failure what failed.
// Progress hears of the whole work first, then of each step and its work.
bool install_payload(const std::string &home, std::string *failure,
                     const Progress &progress = {});

#endif
