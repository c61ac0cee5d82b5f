// What a copy tells of its work, so that removing its source afterwards can
// leave what the copy does not have.
#ifndef KORVELIN_COPIED_H
#define KORVELIN_COPIED_H

#include <sys/stat.h>

#include <cstdint>
#include <vector>

#include "identity.h"

// The top entry a copy made, if it made one, and a mark of every source
// entry it copied whole.
struct Copied {
  Identity top;
  std::vector<uint64_t> marks; // sorted once the copy has ended
  // Whether the copy holds the source entry name, of status st now, as it is.
  bool has(const char *name, const struct stat &st) const;
};

// The mark of a source entry: its name and inode, and but for a directory,
// which its copying changes, its size and modification time.
uint64_t copy_mark(const char *name, const struct stat &st);

#endif
