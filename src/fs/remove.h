// Removing whole directory trees, as rm -rf does.
#ifndef KORVELIN_REMOVE_H
#define KORVELIN_REMOVE_H

#include <functional>
#include <string>

#include "identity.h"
#include "progress.h"

// How a removal treats what it meets; the default removes everything, as
// rm -rf does.
struct Removing {
  // The tree is the installation's own making: its directories that belong
  // to this user but lack the owner's write or search permission are given
  // it, so that what was made can go.
  bool own = false;
  // When set, the top entry must be this very entry (device and inode), or
  // nothing is removed: a name taken over meanwhile is not ours to remove.
  Identity top;
  // Asked before the removal touches the entry name, at path, of the open
  // directory dir (not the top): 0 removes it, an error number leaves it,
  // and so the directories that hold it, recorded as that failure.
  std::function<int(int dir, const char *name, const std::string &path, bool is_dir)> keep;
};

// The removal of a tree the installation made, however its modes are.
inline Removing own_tree(Identity top = {}) {
  Removing how;
  how.own = true;
  how.top = top;
  return how;
}

// Removes the entry at path and, for a directory, everything below it. A
// symbolic link is removed itself, never followed; a missing entry is no
// error; "/" is never removed. An entry that cannot be removed does not stop
// the others. Unlike rm -rf it never goes into another mounted file system:
// a mount point met on the way is left whole and reported as busy. On
// failure, why says which entry failed first and why. Each entry removed
// advances by one removed entry.
bool remove_tree(const std::string &path, std::string *why, const Advance &advance = {});

// The same for the entry name of the open directory dir, whose path path is
// only for messages: the removal stays in that very directory, whatever is
// renamed meanwhile; how says what it may remove.
bool remove_at(int dir, const std::string &name, const std::string &path, std::string *why,
               const Advance &advance = {}, const Removing &how = {});

#endif
