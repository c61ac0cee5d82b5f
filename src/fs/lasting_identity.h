// Which entry a journal means, told so that it is still known after the disk
// is mounted again on another device number (at the next boot, in another
// order, on another USB port): the file system's own id with the inode.
#ifndef KORVELIN_LASTING_IDENTITY_H
#define KORVELIN_LASTING_IDENTITY_H

#include <cstdint>

// An entry's inode, the device number it had, and the id of its file
// system (statfs's f_fsid: ext4 and btrfs take it from the disk's UUID); an
// id of 0 means the file system gives none (FUSE), and then only the
// device number can tell.
struct Lasting_Identity {
  uint64_t fs = 0, dev = 0, ino = 0;
  bool none() const { return ino == 0 && dev == 0; }
};

// The lasting identity of the entry open as fd; none where it cannot be told.
Lasting_Identity lasting_identity(int fd);

// The lasting identity of the entry name of the open directory dir, never
// a link followed; none where it has no such entry.
Lasting_Identity lasting_identity_at(int dir, const char *name);

// Whether now, read today, is the entry recorded as was: the same inode of
// the same file system, known by its id where both have one, or else by the
// device number. None is never anything.
bool same_entry(const Lasting_Identity &was, const Lasting_Identity &now);

#endif
