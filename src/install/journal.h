// The record an installation keeps inside the new home it makes, so that a
// later run can put back what a stopped one had changed.
#ifndef KORVELIN_JOURNAL_H
#define KORVELIN_JOURNAL_H

#include <string>

#include "identity.h"

// The journal's name inside the new home.
extern const char *const kJournalName;

// What an installation has changed, by identity: the home's parent, the
// working directory, the new home, the old home (none when there was
// none), and each staged entry that it renames into the new home, recorded
// before the rename (none for an entry copied, whose source stays).
struct Journal {
  Identity parent, cwd, fresh, old;
  Identity renamed[3];
  std::string home_name; // the home's name in its parent
  std::string cwd_path;  // where the payload was staged, for messages
};

// Writes journal as the journal of the open directory dir, whole or not at
// all, and flushes it and its name to disk; false with why set if not.
bool write_journal(int dir, const Journal &journal, std::string *why);

// Reads the journal of the open directory dir; false where it has none,
// or none whole.
bool read_journal(int dir, Journal *journal);

#endif
