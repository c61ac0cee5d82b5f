// What an installation would delete at its home, told before it starts.
#ifndef KORVELIN_HOME_CONTENTS_H
#define KORVELIN_HOME_CONTENTS_H

#include <cstdint>
#include <string>

#include "survey.h"

// What is at a home: no entry, which the installation makes, an empty
// directory, an earlier installation, which the new one replaces, a
// directory with entries, an entry that is not a directory and goes as a
// whole, or a symbolic link, which goes alone while what it leads to stays:
// a directory, another entry, or nothing.
struct Home_Contents {
  enum Kind {
    kNothing,
    kEmpty,
    kEarlierInstallation,
    kEntries,
    kNotDirectory,
    kLinkToDirectory,
    kLinkToOther,
    kLinkToNothing
  } kind;
  long entries; // of kEntries; -1 when the directory cannot be read
  // Of kEntries: the files, folders and links at every depth below the
  // home, and their data bytes, as the walk counted them, no name kept.
  uint64_t in_all = 0, bytes = 0;
};

// What the walk of a home found there.
Home_Contents home_contents(const Home_Walk &home);

// Looks at home as its removal takes it: the entry of its last name in its
// parent, never followed, whatever slashes end the path; one walk.
Home_Contents home_contents(const std::string &home);

#endif
