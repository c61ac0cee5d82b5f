// What an installation would delete at its home, told before it starts.
#ifndef KORVELIN_HOME_CONTENTS_H
#define KORVELIN_HOME_CONTENTS_H

#include <string>

// What is at a home: nothing to lose (no entry or an empty directory), an
// earlier installation, which the new one replaces, a directory with
// entries, an entry that is not a directory and goes as a whole, or a
// symbolic link, which goes alone while what it leads to stays: a
// directory, another entry, or nothing.
struct Home_Contents {
  enum Kind {
    kNothing,
    kEarlierInstallation,
    kEntries,
    kNotDirectory,
    kLinkToDirectory,
    kLinkToOther,
    kLinkToNothing
  } kind;
  long entries; // of kEntries; -1 when the directory cannot be read
};

// Looks at home as its removal takes it: the entry of its last name in its
// parent, never followed, whatever slashes end the path.
Home_Contents home_contents(const std::string &home);

#endif
