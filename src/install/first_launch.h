// What the launcher's first start does, done by the installation itself
// where those who start the program may not do it.
#ifndef KORVELIN_FIRST_LAUNCH_H
#define KORVELIN_FIRST_LAUNCH_H

#include <string>

// Where the installation is made by root, in a home that other users may
// reach (it and every directory above it searchable by a group or by
// others) but not write in (not writable by all), so that they may start
// the program but the launcher's first start may not move it in for them,
// does what that first start would do: the waiting program update/korvelin of the open home,
// whose path is home, becomes korvelin in the home with mode 755 (only a
// regular file of one name, never a link followed nor an entry of that
// name replaced).
// What failed, in a sentence for the completion, or "".
std::string ready_for_every_user(int home_dir, const std::string &home);

#endif
