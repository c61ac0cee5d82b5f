// Removing whole directory trees, as rm -rf does.
#ifndef KORVELIN_REMOVE_H
#define KORVELIN_REMOVE_H

#include <string>

#include "progress.h"

// Removes the entry at path and, for a directory, everything below it. A
// symbolic link is removed itself, never followed; a missing entry is no
// error; "/" is never removed. An entry that cannot be removed does not stop
// the others. Unlike rm -rf it never goes into another mounted file system:
// a mount point met on the way is left whole and reported as busy. On failure, why says which entry failed first and why. Each
// entry removed advances by kEntryUnits.
bool remove_tree(const std::string &path, std::string *why, const Advance &advance = {});

// The same for the entry name of the open directory dir, whose path path is
// only for messages: the removal stays in that very directory, whatever is
// renamed meanwhile. With own, the tree is the installation's own making:
// its directories that belong to this user but lack the owner's write or
// search permission are given it, so that what was made can go.
bool remove_at(int dir, const std::string &name, const std::string &path, std::string *why,
               const Advance &advance = {}, bool own = false);

#endif
