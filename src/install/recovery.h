// What the refusal of a staged payload that is not whole tells the user:
// where the whole copy of a missing entry is, and what earlier installations
// left behind.
#ifndef KORVELIN_RECOVERY_H
#define KORVELIN_RECOVERY_H

#include <string>

// Lines that say, for installing into home from the working directory (cwd
// its path for messages), where a missing staged entry is whole in home,
// which leftovers of earlier installations beside the payload and in home
// may be deleted since a whole copy is elsewhere, and which may be all that
// is left of an entry; "" when there is nothing to say.
std::string recovery_note(const std::string &cwd, const std::string &home);

#endif
