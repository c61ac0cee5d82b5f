// Where an installation's parts are.
#include "layout.h"

#include <tuple>

#include "path.h"

const Payload_Entry kPayload[3] = {
    {"_0", "system", "Installing the program files"},
    {"_1", "public", "Installing the public files"},
    {"_2", "update", "Installing the update files"},
};

Home_Path::Home_Path(const std::string &home) : path(home) {
  std::tie(parent, name) = split_path(home);
}
