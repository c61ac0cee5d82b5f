// What the restore of a stopped installation may remove of what it left:
// only what that installation made or recorded. Whatever was written there
// after it stopped stays, and the first such entry is told.
#ifndef KORVELIN_SINCE_THE_STOP_H
#define KORVELIN_SINCE_THE_STOP_H

#include <time.h>

#include <string>

#include "journal.h"
#include "remove.h"

// The removal of the new home at fresh_path that a stopped installation
// was making, once what it renamed in went back: its journal files, the
// launcher and the copies it made of staged entries, with all they hold.
// Any other name in it stays, and so does the new home; the first that
// stays goes to *kept.
Removing made_in_new_home(const std::string &fresh_path, std::string *kept);

// The removal of the rest of an old home whose installation stopped after
// the exchange: what was there when the journal was written, never
// what changed since (a file changed after that time, a directory made
// after it, where the file system tells), nor what another running
// installation holds (running is where). The first entry that stays for
// being newer goes to *kept.
Removing older_than_the_journal(const Journal &journal, std::string *kept, std::string *running);

#endif
