// The file-system steps of an installation, undone where they fail.
#ifndef KORVELIN_INSTALL_H
#define KORVELIN_INSTALL_H

#include <string>

#include "layout.h"
#include "lock.h"
#include "progress.h"
#include "survey.h"

// The order of an installation: the new home made beside the old one, which
// goes once the new one has its place; or, where the disk has no room for
// both, the old home removed first.
enum class Order { kBesideOld, kOldHomeFirst };

// The step of the checks before anything is touched, on the home's path.
inline constexpr char kCheckingStep[] = "Checking the installation home";

// Replaces home with a fresh directory holding the staged payload and the
// launcher, as one step: the new home is made beside the old one under a
// name of its own, filled (the staged entries renamed in, or copied where
// they lie on another file system), put on disk, and then exchanged with
// the old home, which is removed last with the copies' sources. First it
// holds the locks of the installation, taking over those of lock, and runs
// the checks again; if either refuses, it touches nothing. When a step
// fails before the exchange, when progress asks it to stop, or before a
// step another installation has begun in a directory above its places, it
// puts everything back as it was and says in message why (nothing, for a
// stop asked). Once installed, message tells what could not be removed
// afterwards, or is empty. Progress hears of the checks and of the counting
// of the work as steps, then of the whole work, then of each further step
// and its work. The locks are released when it returns. The checks' survey
// stands where nothing it walked has changed; it walks what has, or all
// where none was taken.
bool install_payload(const Home_Path &home, std::string *message,
                     const Progress &progress = {}, Install_Lock lock = {},
                     Order order = Order::kBesideOld, Survey survey = {});

#endif
