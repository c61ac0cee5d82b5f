// The measure of the work a move or removal will take, before it starts.
#ifndef KORVELIN_MEASURE_H
#define KORVELIN_MEASURE_H

#include <string>

#include "progress.h"

// What a measured tree will go through: its removal, or its move across
// file systems, a copy with its data and then the removal of the source.
enum class Work_Kind { kRemoval, kMoveAcross };

// The work that the entry at path takes, of kind: one walk that changes
// nothing and follows no link. A missing entry takes none.
Work tree_work(const std::string &path, Work_Kind kind);

#endif
