// Where an installation's parts are: the staged entries in the working
// directory, where each goes in the home, and the home's path.
#ifndef KORVELIN_LAYOUT_H
#define KORVELIN_LAYOUT_H

#include <cstddef>
#include <string>
#include <vector>

// A staged entry of the working directory, the name it takes in the home,
// and what moving it there does, in the user's words.
struct Payload_Entry {
  const char *staged, *destination, *step;
};
// The staged payload, in the order the installation brings it in.
constexpr int kPayloadSize = 3;
extern const Payload_Entry kPayload[kPayloadSize];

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

// An entry of a home as a listing tells it: its name, and whether it is a
// regular file (never a link followed).
struct Home_Entry {
  std::string name;
  bool regular_file;
};

// The most entries an earlier installation holds.
constexpr size_t kEarlierInstallationEntries = 5;

// Whether a home whose entries are these is certainly an earlier
// installation, as an installation leaves it and its launcher keeps it: the
// payload's destinations, of whatever kind the staged entries were, the
// launcher k, a regular file, and at most the program korvelin, a regular
// file that the launcher moved in; nothing else.
bool is_earlier_installation(const std::vector<Home_Entry> &entries);

// The n-th free name the new home may take in the home's parent while it
// is made: ".<name>.installing", then with "-2", "-3" and so on; for a name
// too long for that, ".korvelin.installing" and so on.
std::string new_home_name(const Home_Path &home, int n);

// Whether entry is one of the names new_home_name gives for home.
bool is_new_home_name(const std::string &entry, const Home_Path &home);

#endif
