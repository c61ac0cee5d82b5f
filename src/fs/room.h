// How much room copies across file systems need, and how much there is.
#ifndef KORVELIN_ROOM_H
#define KORVELIN_ROOM_H

#include <cstdint>
#include <string>
#include <vector>

// Room on a disk: bytes of blocks, and entries (inodes: one for each
// directory, file or link, however small).
struct Room {
  uint64_t bytes = 0, entries = 0;
};

// The entries free on a file system that sets no limit on them (btrfs).
const uint64_t kNoEntryLimit = UINT64_MAX;

// What the trees at paths take on their disks: the blocks of their files,
// and an entry for each directory, file and link, a file with several names
// among them counted once; no link is followed, and a missing tree takes
// none.
Room room_taken(const std::vector<std::string> &paths);

// The room an ordinary user may still take on the file system of the open
// directory dir, entries kNoEntryLimit where it has no fixed number of
// them; false with errno set when that cannot be told.
bool free_room(int dir, Room *room);

#endif
