// Trees and limits that the file-system engine's tests share: deep chains,
// destinations on the second file system, a second user's sources and runs
// under a descriptor limit.
#ifndef KORVELIN_TEST_TREES_H
#define KORVELIN_TEST_TREES_H

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// Whether an entry is at path, not following a link.
bool exists(const std::string &path);

// Runs f in a child process that may open at most limit descriptors.
bool with_descriptors(rlim_t limit, const std::function<bool()> &f);

// A fresh directory that the second user may reach and write in.
std::string second_user_source();

// Each entry of a tree with its mode and owner: what two trees made at
// different times share.
std::vector<std::string> modes(const std::string &root);

// A destination directory on the second file system, or "" without one.
std::string other_fs_dir(const std::string &name, mode_t mode = 0755);

// Fills the second file system until less than room bytes are free.
void fill(const std::string &fs, long room);

// Makes a chain of levels directories named d below root, with a file in
// the deepest, going down by descriptor: the whole path is far too long to use.
void build_deep_tree(const std::string &root, int levels);

// Descriptor limits a deep tree is moved, removed and measured under: a
// small one, and one too small for every level a walk would keep open.
inline constexpr rlim_t kFewDescriptors[] = {64, 16};

#endif
