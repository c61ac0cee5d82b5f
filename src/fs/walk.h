// A walk down a directory tree that holds a few descriptors however deep the
// tree goes.
#ifndef KORVELIN_WALK_H
#define KORVELIN_WALK_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "descriptors.h"

// What a walk does on its way; any member may be left empty.
struct Visit {
  // Each entry of the open directory dir, whose path is path, as it is read;
  // is_dir tells whether it is a directory (never a link followed).
  std::function<void(int dir, const std::string &path, const char *name, bool is_dir)> entry;
  // A subdirectory just opened as sub, at path: false leaves it unentered.
  std::function<bool(int sub, const std::string &path)> enter;
  // The subdirectory name of the open directory dir at path is done with,
  // entered or not.
  std::function<void(int dir, const std::string &path, const std::string &name)> left;
  // Something could not be read or entered: its path and the system's reason.
  std::function<void(const std::string &path, int error)> fail;
};

// Walks everything below the open directory top, whose path is path. Each
// directory is read once, its subdirectories entered after it in the order
// read. The first open_levels levels below top stay open on the way down;
// deeper ones are entered by name and left by "..", which must be the
// directory they were entered from, or the walk stops there.
void walk_tree(int top, const std::string &path, int open_levels, const Visit &visit);

// The levels walk_tree may keep open now: one descriptor each, beside the
// two it works with (a directory, and a subdirectory or a listing).
int walk_levels();

#endif
