// The record an installation keeps inside the new home it makes, so that a
// later run can put back what a stopped one had changed, or finish it.
#ifndef KORVELIN_JOURNAL_H
#define KORVELIN_JOURNAL_H

#include <time.h>

#include <string>

#include "copied.h"
#include "lasting_identity.h"
#include "layout.h"

// The journal's name inside the new home, the name it is written under
// before it is whole, and the record beside it of what the removals after
// the exchange may take.
extern const char *const kJournalName;
extern const char *const kPartialJournalName;
extern const char *const kHeldName;

// What the journal records of one staged entry: the entry itself where the
// installation renames it into the new home, recorded before the rename,
// or the source of its copy, which goes once the new home has the home's
// place; the other none.
struct Journal_Entry {
  Lasting_Identity renamed, copied;
};

// What an installation changes, by lasting identity: the home's parent, the
// working directory, the new home, the old home (none when there was none),
// and each staged entry, in the payload's order.
struct Journal {
  Lasting_Identity parent, cwd, fresh, old;
  Journal_Entry entries[kPayloadSize];
  std::string home_name; // the home's name in its parent
  std::string cwd_path;  // where the payload was staged, for messages
  struct timespec written {}; // when it was written, as read back (its file's time)
};

// The source of the staged entry i where the installation copied it: the
// one recorded as copied, or the one recorded for a rename that the file
// system refused (then it was copied); none for neither.
inline const Lasting_Identity &copy_source(const Journal &journal, int i) {
  const Journal_Entry &entry = journal.entries[i];
  return entry.copied.none() ? entry.renamed : entry.copied;
}

// Writes journal as the journal of the open directory dir, whole or not at
// all, and flushes it and its name to disk; false with why set to the
// system's reason if not.
bool write_journal(int dir, const Journal &journal, std::string *why);

// Reads the journal of the open directory dir; false where it has none,
// or none whole.
bool read_journal(int dir, Journal *journal);

// What the removals after the exchange may take: of each staged entry's
// source, what its copy holds as copied (nothing for an entry renamed in),
// and of the old home, what it held just before the exchange; a later run
// that finishes a stopped installation removes only that.
struct Held {
  Copied copies[kPayloadSize];
  Copied old_home;
};

// Writes held beside the journal of the open directory dir, and flushes
// it and its name to disk; copies holds one for each staged entry, none
// where it was not copied. False with why set if not.
bool write_held(int dir, const Copied *const (&copies)[kPayloadSize], const Copied &old_home,
                std::string *why);

// Reads what write_held wrote in the open directory dir; false where it is
// missing or not whole.
bool read_held(int dir, Held *held);

#endif
