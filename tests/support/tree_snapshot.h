// A comparable description of a directory tree: every entry with its type,
// mode, owner, size, content digest, link target, times, hard-link group and
// whether it has holes, so two trees can be checked to be the same.
#ifndef KORVELIN_TREE_SNAPSHOT_H
#define KORVELIN_TREE_SNAPSHOT_H

#include <string>
#include <vector>

// One line an entry, sorted by path relative to root ("." for root itself).
std::vector<std::string> tree_snapshot(const std::string &root);

// Builds a tree with every kind of entry a move must keep: modes with the
// set-user-ID, set-group-ID and sticky bits, a read-only file and directory,
// foreign ownership (as root), nanosecond times, relative, absolute and
// dangling symbolic links, hard links across directories, a FIFO, empty
// directories and a sparse file. The same call always builds the same tree.
void build_fixture_tree(const std::string &root);

// The staged payload _0, _1, _2 in dir, entry by entry, each snapshot after
// a line that names its entry.
std::vector<std::string> payload_snapshot(const std::string &dir);

// The installation in home told as payload_snapshot tells the staged
// payload: system, public and update under the names they were staged as.
std::vector<std::string> installed_snapshot(const std::string &home);

// Every extended attribute of every entry below root, as
// "path name=hex value" lines, sorted.
std::vector<std::string> xattr_snapshot(const std::string &root);

#endif
