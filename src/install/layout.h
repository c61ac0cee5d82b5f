// Where an installation's parts are: the staged entries in the working
// directory, where each goes in the home, and the home's path.
#ifndef KORVELIN_LAYOUT_H
#define KORVELIN_LAYOUT_H

#include <string>

// A staged entry of the working directory, the name it takes in the home,
// and what moving it there does, in the user's words.
struct Payload_Entry {
  const char *staged, *destination, *step;
};
extern const Payload_Entry kPayload[3];

// The home as the user chose it, split once into the directory it is made
// in and its last name there (as split_path splits it). Any path converts
// to one.
struct Home_Path {
  std::string path, parent, name;
  Home_Path(const std::string &home);
  Home_Path(const char *home) : Home_Path(std::string(home)) {}
  // Whether the home is made in its parent: a last name that is none, "."
  // or ".." leads elsewhere, and the checks refuse it or its removal fails.
  bool made_in_parent() const { return !name.empty() && name != "." && name != ".."; }
};

#endif
