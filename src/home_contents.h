// What an installation would delete at its home, told before it starts.
#ifndef KORVELIN_HOME_CONTENTS_H
#define KORVELIN_HOME_CONTENTS_H

#include <string>

// What is at a home: nothing to lose (no entry, an empty directory or an
// earlier installation), a directory with entries, or an entry that is not
// a directory and goes as a whole.
struct Home_Contents {
  enum Kind { kNothing, kEntries, kNotDirectory } kind;
  long entries; // of kEntries; -1 when the directory cannot be read
};

// Looks at home without following a final link.
Home_Contents home_contents(const std::string &home);

#endif
