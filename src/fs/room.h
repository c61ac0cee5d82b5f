// How much room copies across file systems need, and how much there is.
#ifndef KORVELIN_ROOM_H
#define KORVELIN_ROOM_H

#include <cstdint>
#include <string>
#include <vector>

// The bytes that the files of the trees at paths take on their disks (their
// blocks), a file with several names among them counted once; no link is
// followed, and a missing tree takes none.
uint64_t data_blocks(const std::vector<std::string> &paths);

// The bytes an ordinary user may still write on the file system of the open
// directory dir; false with errno set when that cannot be told.
bool free_room(int dir, uint64_t *bytes);

#endif
