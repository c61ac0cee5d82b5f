// Putting back what a stopped installation had changed, found by its journal.
#ifndef KORVELIN_RESTORE_H
#define KORVELIN_RESTORE_H

#include <string>

#include "layout.h"
#include "lock.h"

// Looks, under lock, for what an installation into home that was stopped
// (killed, or cut off by a power cut) left in the home's parent, and where
// every piece is certainly its own, puts it back: before its new home took
// the home's place, the staged entries it had renamed go back and its new
// home is removed; after, the rest of the old home and the journal go.
// Returns what it did in the user's words, "" when it found nothing; where
// it cannot be certain, it changes nothing and refusal says where each
// piece is.
std::string restore_stopped(const Home_Path &home, const Install_Lock &lock,
                            std::string *refusal);

#endif
