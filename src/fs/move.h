// Moving whole directory trees, as mv does.
#ifndef KORVELIN_MOVE_H
#define KORVELIN_MOVE_H

#include <functional>
#include <string>
#include <utility>

#include "copied.h"
#include "links.h"
#include "path.h"
#include "progress.h"

// What a move leaves of its source when it cannot remove all of it once the
// copy is whole: the source set aside, and whether it holds entries that the
// copy does not have (added or changed while it was copied), which were kept.
struct Leftover {
  std::string path;
  bool holds_uncopied = false;
};

// What a move needs besides its two ends: where its first failure goes,
// whom it tells of its progress, where it tells what it left of its source,
// the links it shares with other moves into the same directory, and whom
// a copy asks before each entry whether to stop (then it fails with
// ECANCELED, and what it copied goes).
struct Move {
  std::string *why;
  Advance advance = {};
  Leftover *leftover = nullptr; // none: what is left goes untold
  Links *links = nullptr;       // none: links are kept within this tree only
  std::function<bool()> stopped = {};
};

// Moves the entry at from to to, which must not exist: a rename, or across
// file systems a copy that keeps modes, ownership where permitted, times,
// symbolic and hard links, special files and holes, followed by removal of
// the source. A failed copy is removed again and leaves the source untouched.
// A whole copy is kept: the source is renamed aside to a free name,
// ".<name>.moved-away" or ".<name>.moved-away-<n>", and then removed; if it
// cannot be set aside, the copy goes and the move fails. The removal takes
// only the entries the copy holds as they were copied; if anything is left,
// the move fails and move.leftover tells what is left. A copy advances as it goes,
// and so does the source's removal. Moves into one directory that share
// links keep hard links between their trees.
bool move_tree(const std::string &from, const std::string &to, const Move &move);

// Renames from to to, entries of open directories, never over an entry at
// to; where the file system cannot refuse that itself, to is looked for
// first. 0, or -1 with errno set.
int rename_new(const At &from, const At &to);

// The first half of a move that keeps its source until the caller no longer
// needs it: a rename where from and to lie on one file system (then renamed
// is set), or else a whole copy at to, of what copied then tells, with the
// source untouched. A failed copy is removed again.
bool rename_or_copy_at(const At &from, const At &to, const Move &move, Copied *copied,
                       bool *renamed);

// The second half, once the copy is safe: sets the source at from aside and
// removes what copied holds of it, as move_tree does. A source that cannot be
// set aside is left whole, and left_whole is set: on a read-only file system,
// or one the user may not change (a directory they may not write in, an
// immutable entry), that is no failure; for any other reason it is.
bool remove_copied_source(const At &from, const Copied &copied, const Move &move,
                          bool *left_whole);

// The same for a source that a run which stopped had set aside already, at
// aside: what copied holds of it goes, and what is left is told.
bool remove_set_aside_source(const At &aside, const Copied &copied, const Move &move);

// Whether name is one that a move gives what it leaves of the entry entry:
// a source set aside, or a copy not yet whole (as earlier installations
// made them beside their sources).
bool is_move_leftover(const std::string &name, const std::string &entry);

// What a move recorded on an entry it left: nothing (then it is not a
// move's, whatever its name: another may have made it), spare (a source set
// aside or a partial copy, not needed once a whole copy is elsewhere),
// removing (a source whose removal began and did not end: it may hold what
// was added while it was copied), or uncopied (a source that holds what no
// copy has). The record is an extended attribute; where the file system
// keeps none, nothing is recorded.
enum class Recorded { kNothing, kSpare, kRemoving, kUncopied };
Recorded move_record(int dir, const std::string &name);

#endif
