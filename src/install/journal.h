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
// before it is whole, and the file beside it that tells what each copy
// holds as copied.
extern const char *const kJournalName;
extern const char *const kPartialJournalName;
extern const char *const kCopiedName;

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

// Writes beside the journal of the open directory dir what each copy holds
// as copied, one for each staged entry in the payload's order (none where
// it was not copied), unflushed: the flush of the whole new home before it
// takes the home's place puts it on disk. False with why set if not.
bool write_copied(int dir, const Copied *const (&copied)[kPayloadSize], std::string *why);

// Reads what write_copied wrote in the open directory dir, one for each
// staged entry; false where it is missing or not whole.
bool read_copied(int dir, Copied (&copied)[kPayloadSize]);

#endif
