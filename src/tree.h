// Removing and moving whole directory trees, as rm -rf and mv do.
#ifndef KORVELIN_TREE_H
#define KORVELIN_TREE_H

#include <string>
#include <utility>

// Splits path into its parent directory and last name, ignoring trailing
// slashes, so "a/link/" names the link itself. The name is empty for "/".
std::pair<std::string, std::string> split_path(std::string path);

// Removes the entry at path and, for a directory, everything below it. A
// symbolic link is removed itself, never followed; a missing entry is no
// error; "/" is never removed. An entry that cannot be removed does not stop
// the others. On failure, why says which entry failed first and why.
bool remove_tree(const std::string &path, std::string *why);

// Moves the entry at from to to, which must not exist: a rename, or across
// file systems a copy that keeps modes, ownership where permitted, times,
// symbolic and hard links, special files and holes, followed by removal of
// the source. A failed copy is removed again and leaves the source untouched.
bool move_tree(const std::string &from, const std::string &to, std::string *why);

#endif
