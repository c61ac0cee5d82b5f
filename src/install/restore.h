// Putting back what a stopped installation had changed, or finishing it,
// found by its journal.
#ifndef KORVELIN_RESTORE_H
#define KORVELIN_RESTORE_H

#include <string>

#include "layout.h"
#include "lock.h"

// What the restore of a stopped installation did: what it tells the user
// ("" when it found nothing), and whether the installation that has the
// home's place had completed, so that it is whole now.
struct Restored {
  std::string told;
  bool completed = false;
};

// Looks, under lock, for what an installation into home that was stopped
// (killed, or cut off by a power cut) left in the home's parent, and where
// every piece is certainly its own, puts it right: before its new home took
// the home's place, the staged entries it had renamed go back, an old home
// it set aside takes its name again and what it made goes; after, what it
// had left to remove goes (the sources of its copies, as far as copied, and
// the rest of the old home), and the journal. Only what it made or recorded
// is removed: what was written there since it stopped stays, and the words
// say where. Where it cannot be certain (a journal of its places that does
// not match them), it changes nothing and refusal says where each piece is.
Restored restore_stopped(const Home_Path &home, const Install_Lock &lock,
                         std::string *refusal);

#endif
