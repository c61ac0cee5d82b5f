// Moving whole directory trees, as mv does, and measuring the work a move or
// removal will take.
#ifndef KORVELIN_TREE_H
#define KORVELIN_TREE_H

#include <string>
#include <utility>

#include "copy.h"
#include "progress.h"

// Splits path into its parent directory and last name, ignoring trailing
// slashes, so "a/link/" names the link itself. The name is empty for "/".
std::pair<std::string, std::string> split_path(std::string path);

// Moves the entry at from to to, which must not exist: a rename, or across
// file systems a copy that keeps modes, ownership where permitted, times,
// symbolic and hard links, special files and holes, followed by removal of
// the source. A failed copy is removed again and leaves the source untouched.
// A whole copy is kept: the source is renamed aside to ".<name>.moved-away"
// and then removed; if that removal fails, leftover names what is left of it.
// A copy advances as it goes, and so does the source's removal. Moves into
// one directory that share links keep hard links between their trees.
bool move_tree(const std::string &from, const std::string &to, std::string *why,
               const Advance &advance = {}, std::string *leftover = nullptr,
               Links *links = nullptr);

// The same into the open directory to_dir, whose path is to_dir_path, as
// to_name: the move lands in that very directory, whatever is renamed meanwhile.
bool move_into(const std::string &from, int to_dir, const std::string &to_dir_path,
               const std::string &to_name, std::string *why, const Advance &advance = {},
               std::string *leftover = nullptr, Links *links = nullptr);

// The units of work that removing the entry at path takes, or with copy,
// moving it across file systems: a walk that changes nothing and follows no
// link. A missing entry takes none.
uint64_t tree_work(const std::string &path, bool copy);

#endif
