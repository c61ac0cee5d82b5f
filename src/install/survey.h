// The record of one pass over an installation's places: each tree walked
// once for the checks, the question, the order and the progress.
#ifndef KORVELIN_SURVEY_H
#define KORVELIN_SURVEY_H

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "identity.h"
#include "layout.h"
#include "measure.h"

// What an entry was when walked, followed and not, and the mount it lies
// in: where any of it differs later, the walk may no longer hold.
struct Stamp {
  Identity link, real;
  uint64_t mount = 0;
  struct timespec modified = {}, changed = {}; // of what it leads to
  bool operator==(const Stamp &other) const;
  bool operator!=(const Stamp &other) const { return !(*this == other); }
};

// One walk of a home as its removal takes it (its last name in its parent,
// never followed, whatever slashes end the path), and what it leads to
// where it is a link.
struct Home_Walk {
  Tree_Measure tree; // the first names of its top kept, enough to tell an earlier installation
  bool leads_somewhere = false, leads_to_dir = false;
};

// Walks home as Home_Walk tells.
Home_Walk walk_home(const Home_Path &home);

// One walk of the home, as its removal takes it, and of each staged entry,
// with what they were when walked.
struct Survey {
  bool taken = false;
  std::string home_path;
  Stamp home_stamp;
  Home_Walk home;
  Stamp staged_stamp[kPayloadSize];
  Tree_Measure staged[kPayloadSize]; // never followed
  // The directories below what each staged entry leads to, sorted.
  std::vector<Identity> staged_below[kPayloadSize];
  bool stopped = false; // its last renewal was stopped: it tells nothing whole
};

// Walks again what has changed since survey was taken for home, or all of
// it where it was taken for another home or none was; what is unchanged
// stands. Where stopped says so before a directory is entered, the walks
// end there and the survey is stopped, to be taken whole next time.
void renew_survey(const Home_Path &home, Survey *survey,
                  const std::function<bool()> &stopped = {});

#endif
