// Where an installation's parts are.
#include "layout.h"

#include <climits>
#include <tuple>

#include "path.h"

// Names the staged entries and their destinations, splits a home's path, and makes and recognises
// the names a new home takes while it is made. Both naming functions build on one stem, so they
// agree on the fallback for long names. A listing is judged against the same payload table.
const Payload_Entry kPayload[kPayloadSize] = {
    {"_0", "system", "Installing the program files"},
    {"_1", "public", "Installing the public files"},
    {"_2", "update", "Installing the update files"},
};

Home_Path::Home_Path(const std::string &home) : path(home) {
  std::tie(parent, name) = split_path(home);
}

namespace {

// The new home's first name for home.
std::string new_home_stem(const Home_Path &home) {
  std::string stem = "." + home.name + ".installing";
  // Four bytes are kept for a suffix up to "-999": with a NAME_MAX of 255, a name of 239 bytes
  // still fits.
  return stem.size() + 4 <= NAME_MAX ? stem : ".korvelin.installing";
}

} // namespace

std::string new_home_name(const Home_Path &home, int n) {
  std::string stem = new_home_stem(home);
  return n < 2 ? stem : stem + "-" + std::to_string(n);
}

bool is_new_home_name(const std::string &entry, const Home_Path &home) {
  std::string stem = new_home_stem(home);
  if (entry == stem)
    return true;
  // The size check demands a digit after the dash, as the search would also find nothing wrong in
  // an empty rest.
  return entry.size() > stem.size() + 1 && entry.compare(0, stem.size() + 1, stem + "-") == 0 &&
         entry.find_first_not_of("0123456789", stem.size() + 1) == std::string::npos;
}

bool is_earlier_installation(const std::vector<Home_Entry> &entries) {
  unsigned seen = 0; // a bit for the launcher, and one for each destination
  for (const Home_Entry &entry : entries) {
    unsigned bit = entry.name == "k" && entry.regular_file ? 1 : 0;
    for (int i = 0; i < kPayloadSize; ++i)
      if (entry.name == kPayload[i].destination)
        bit = 2u << i;
    if (!bit && !(entry.name == "korvelin" && entry.regular_file))
      return false;
    seen |= bit;
  }
  // Launcher 1 and destinations 2, 4 and 8 must make 15; korvelin adds no bit, so it may be
  // absent.
  return seen == (2u << kPayloadSize) - 1;
}
