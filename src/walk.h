// A walk down a directory tree that holds a few descriptors however deep the
// tree goes.
#ifndef KORVELIN_WALK_H
#define KORVELIN_WALK_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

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

// Adds the names in the open directory dir, but for "." and "..", to names,
// read whole and the listing closed again, so that a walk may open files
// there with the descriptor the listing took; 0, or the system's error.
int read_names(int dir, std::vector<std::string> *names);

// How many more descriptors this process may open: the free numbers below
// its limit; SIZE_MAX without a limit, none when that cannot be told.
size_t spare_descriptors();

// The directory levels a walk may keep open on its way down, kOpenLevels at
// most, when each takes per_level descriptors and it needs working more
// besides: what the descriptors still free leave room for, or all of them
// where that cannot be told. Below them a walk holds a few descriptors
// whatever the depth, entering by name and leaving by "..".
int open_levels(size_t per_level, size_t working);

// The levels walk_tree may keep open now: one descriptor each, beside the
// two it works with (a directory, and a subdirectory or a listing).
int walk_levels();

#endif
