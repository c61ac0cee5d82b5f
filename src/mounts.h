// Where file systems are mounted, so that the installation never replaces a
// mount point or deletes what is mounted below a home.
#ifndef KORVELIN_MOUNTS_H
#define KORVELIN_MOUNTS_H

#include <cstdint>
#include <string>
#include <vector>

// The mount that the entry name of the open directory dir lies in (dir
// itself for ""), never following a link: its mount ID, or its device where
// the kernel gives no mount IDs. False with errno set when it cannot be told.
bool mount_of(int dir, const char *name, uint64_t *mount);

// The mount points at path or below it, as the mount table lists them; path
// must be a real path (absolute, no links, no "." or ".."). False with errno
// set when the table cannot be read.
bool mounts_below(const std::string &path, std::vector<std::string> *found);

#endif
