// What may be removed of what an installation left, when it stopped or
// failed: only what it made or recorded. Whatever was put there otherwise
// stays, and the first such entry is told.
#ifndef KORVELIN_SINCE_THE_STOP_H
#define KORVELIN_SINCE_THE_STOP_H

#include <string>

#include "copied.h"
#include "identity.h"
#include "remove.h"

// Removes the new home name of the open directory parent, at path, of
// identity top, that an installation was making, once what it renamed in
// went back: its records, the launcher and the copies it made of staged
// entries, with all they hold, and its journal last, so that a run stopped
// meanwhile leaves a new home the next run knows. Any other name in it
// stays, and so does the new home: the first that stays goes to *kept.
// False with why set where anything stays.
bool remove_new_home(int parent, const std::string &name, const std::string &path,
                     const Identity &top, std::string *kept, std::string *why);

// The removal of the rest of an old home whose installation stopped after
// the exchange: only what held records it held just before the exchange,
// as it was then; never what another running installation holds (running
// is where). The first entry that stays for not being held goes to *kept.
Removing held_by_old_home(const Copied &held, std::string *kept, std::string *running);

#endif
