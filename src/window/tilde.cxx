// A leading tilde in a typed name, expanded as the shell expands it.
#include "tilde.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

std::string tilde_expanded(const std::string &name, const Tilde_Homes &homes) {
  if (name.empty() || name[0] != '~')
    return name;
  size_t end = name.find('/');
  std::string user = name.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  std::optional<std::string> home;
  if (user.empty() && homes.home_variable && *homes.home_variable)
    home = homes.home_variable;
  else
    home = homes.user_home(user);
  if (!home || home->empty())
    return name;
  return *home + (end == std::string::npos ? "" : name.substr(end));
}

namespace {

// A user's home directory in the password database: of the user named, or
// of the process's own user for an empty name.
std::optional<std::string> password_home(const std::string &user) {
  long most = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(most > 0 ? most : 16384);
  passwd entry, *found = nullptr;
  while (true) {
    int error = user.empty()
                    ? getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)
                    : getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (error != ERANGE)
      break;
    buffer.resize(buffer.size() * 2);
  }
  if (!found)
    return std::nullopt;
  return std::string(found->pw_dir);
}

} // namespace

Tilde_Homes process_homes() { return {std::getenv("HOME"), password_home}; }
