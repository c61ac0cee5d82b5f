// The descriptor budget of a walk: how many more this process may open, and
// how many directory levels a walk may therefore keep open.
#ifndef KORVELIN_DESCRIPTORS_H
#define KORVELIN_DESCRIPTORS_H

#include <cstddef>

// Directory levels a tree walk keeps open at most; below them it holds a few
// descriptors whatever the depth, entering by name and leaving by "..".
const int kOpenLevels = 16;

// The most descriptors this process may hold open (its soft limit), SIZE_MAX
// where it has none.
size_t descriptor_limit();

// How many more descriptors this process may open: the free numbers below
// its limit; SIZE_MAX without a limit, none when that cannot be told.
size_t spare_descriptors();

// The directory levels a walk may keep open on its way down, kOpenLevels at
// most, when each takes per_level descriptors and it needs working more
// besides: what the descriptors still free leave room for, or all of them
// where that cannot be told.
int open_levels(size_t per_level, size_t working);

#endif
