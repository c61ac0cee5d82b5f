// The measure of the work a move or removal will take, before it starts.
#ifndef KORVELIN_MEASURE_H
#define KORVELIN_MEASURE_H

#include <cstdint>
#include <string>

// The units of work that removing the entry at path takes, or with copy,
// moving it across file systems: a walk that changes nothing and follows no
// link. A missing entry takes none.
uint64_t tree_work(const std::string &path, bool copy);

#endif
