// The measure of the work a move or removal will take, before it starts.
#ifndef KORVELIN_MEASURE_H
#define KORVELIN_MEASURE_H

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "identity.h"
#include "progress.h"
#include "room.h"

// What a measured tree will go through: its removal, or its move across
// file systems, a copy with its data and then the removal of the source.
enum class Work_Kind { kRemoval, kMoveAcross };

// The work that the entry at path takes, of kind: one walk that changes
// nothing and follows no link. A missing entry takes none.
Work tree_work(const std::string &path, Work_Kind kind);

// What one walk of a tree tells: all that checks, measures of the work and
// a question about the tree need, each entry looked at once.
struct Tree_Measure {
  bool exists = false;
  struct stat top = {};      // the entry itself
  int error = 0;             // why its top directory could not be opened or read whole
  Work removal, move_across; // as tree_work tells each kind
  Room room;                 // as room_taken tells it of this tree alone
  // Its files of several names, each once, and the bytes of their blocks.
  std::vector<std::pair<Identity, uint64_t>> shared;
  std::vector<Identity> directories; // each directory below the top, sorted
  long listed = 0;                   // the entries of the top directory
  // The first names read there, and whether each is a regular file.
  std::vector<std::pair<std::string, bool>> first;
  bool stopped = false; // the walk was stopped before its end: the rest is not told
};

// Measures the entry name of the open directory dir, at path, in one walk
// that changes nothing: followed where follow is set, else never a link
// followed; keeping the first first_kept names of its top directory. Where
// stopped, asked before each directory is entered, says so, it enters no
// more.
Tree_Measure measure_tree(int dir, const char *name, const std::string &path, bool follow,
                          size_t first_kept = 0, const std::function<bool()> &stopped = {});

// The room that the measured trees take together, a file that several of
// them hold counted once.
Room room_of(const std::vector<const Tree_Measure *> &trees);

#endif
