// Copying whole trees across file systems, keeping what mv keeps.
#ifndef KORVELIN_COPY_H
#define KORVELIN_COPY_H

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "identity.h"
#include "links.h"
#include "progress.h"

// The bytes a copy sends of a regular file: its data, holes left out.
inline uint64_t data_bytes(const struct stat &st) {
  return std::min<uint64_t>(st.st_size, uint64_t(st.st_blocks) * 512);
}

// What a copy tells of its work: the top entry it made, if it made one, and
// a mark of every source entry it copied whole, so that removing the source
// afterwards can leave what the copy does not have.
struct Copied {
  Identity top;
  std::vector<uint64_t> marks; // sorted once the copy has ended
  // Whether the copy holds the source entry name, of status st now, as it is.
  bool has(const char *name, const struct stat &st) const;
};

// The mark of a source entry: its name and identity, and but for a
// directory, which its copying changes, its size and modification time.
uint64_t copy_mark(const char *name, const struct stat &st);

// Copies the entry from of the directory from_dir, whose path is from_path,
// to the new entry to of to_dir, whose path is to_dir_path: modes, ownership
// where permitted, times, symbolic and hard links, special files, holes and
// extended attributes. On failure, why names the entry that failed, on the
// side where it failed, and what was copied so far stays. Each entry copied
// advances by kEntryUnits, each byte by one. The tree's top subdirectories are
// copied on several threads, one a core (copy_threads.h), that end before it
// returns; advance is called only on the calling thread, which may run a
// window meanwhile. With copied, it tells what it made and copied.
bool copy_tree(int from_dir, const std::string &from, const std::string &from_path, int to_dir,
               const std::string &to, const std::string &to_dir_path, std::string *why,
               const Advance &advance, Links *links, Copied *copied = nullptr);

#endif
