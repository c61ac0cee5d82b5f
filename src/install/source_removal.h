// Removing the source of a copy once the copy has the home's place: what an
// installation does after the exchange, and what a later run does for one
// that stopped there.
#ifndef KORVELIN_SOURCE_REMOVAL_H
#define KORVELIN_SOURCE_REMOVAL_H

#include <string>

#include "copied.h"
#include "path.h"
#include "progress.h"

// Removes what copied holds of the source at source, an entry of the open
// working directory (its path for messages absolute), which is set aside
// first unless set_aside says it was already. Returns what the user should
// know of what is left, each on a line of its own: what they may delete,
// what holds what no copy has and must be kept, or why it could not be set
// aside, left as it is; "" when nothing is left to tell of (a read-only
// source is no news).
std::string remove_source_of_copy(const At &source, const Copied &copied,
                                  const Advance &advance, bool set_aside);

#endif
