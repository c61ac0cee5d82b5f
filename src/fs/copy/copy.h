// Copying whole trees across file systems, keeping what mv keeps.
#ifndef KORVELIN_COPY_H
#define KORVELIN_COPY_H

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "copied.h"
#include "move.h"
#include "path.h"

// The bytes a copy sends of a regular file: its data, holes left out.
inline uint64_t data_bytes(const struct stat &st) {
  return std::min<uint64_t>(st.st_size, uint64_t(st.st_blocks) * 512);
}

// Copies the entry from to the new entry to: modes, ownership where
// permitted, times, symbolic and hard links, special files, holes and
// extended attributes, for move, whose why, advance and links it takes (what
// a move leaves is the move's to tell). On failure, why names the entry that
// failed, on the side where it failed, and what was copied so far stays.
// It advances by each entry copied and by its data bytes as they are sent,
// a further name of a file with the data of the file. The tree's top
// subdirectories are copied on several threads, one a core (copy_threads.h),
// that end before it returns; advance is called only on the calling thread,
// which may run a window meanwhile. With copied, it tells what it made and
// copied.
bool copy_tree(const At &from, const At &to, const Move &move, Copied *copied = nullptr);

#endif
