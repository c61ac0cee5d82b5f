// Copying whole trees across file systems, keeping what mv keeps.
#ifndef KORVELIN_COPY_H
#define KORVELIN_COPY_H

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#include "copied.h"
#include "links.h"
#include "path.h"
#include "progress.h"

// The bytes a copy sends of a regular file: its data, holes left out.
inline uint64_t data_bytes(const struct stat &st) {
  return std::min<uint64_t>(st.st_size, uint64_t(st.st_blocks) * 512);
}

// What a copy needs besides its two ends: where its first failure goes,
// whom it tells of its progress, the links it shares with other copies into
// the same directory, and whom it asks before each entry whether to stop
// (then it fails with ECANCELED).
struct Copying {
  std::string *why;
  Advance advance = {};
  Links *links = nullptr; // none: links are kept within this tree only
  std::function<bool()> stopped = {};
};

// Copies the entry from to the new entry to: modes, ownership where
// permitted, times, symbolic and hard links, special files, holes and
// extended attributes, as copying says. On failure, why names the entry that
// failed, on the side where it failed, and what was copied so far stays.
// It advances by each entry copied and by its data bytes as they are sent,
// a further name of a file with the data of the file. The tree's top
// subdirectories are copied on several threads, one a core (copy_threads.h),
// that end before it returns; advance is called only on the calling thread,
// which may run a window meanwhile. With copied, it tells what it made and
// copied.
bool copy_tree(const At &from, const At &to, const Copying &copying, Copied *copied = nullptr);

#endif
