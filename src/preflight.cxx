// The checks an installation passes before it touches anything. Locations
// are compared as real paths, so no spelling of a path slips through.
#include "preflight.h"

#include "tree.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

const char *const kStaged[3] = {"_0", "_1", "_2"};
const char *const kDestinations[3] = {"system", "public", "update"};

namespace {

// The longest home path whose composed paths and messages fit 1024 bytes.
const size_t kMaxHome = 956;

// The real path of an existing entry, following every link; "" if none.
std::string real_path(const std::string &path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) ? real : "";
}

// Where removing path acts: its parent's real path and its last name, since
// a last name that is a symbolic link is removed itself. "." and ".." name
// the directory they lead to. "" when the parent does not exist.
std::string removal_location(const std::string &path) {
  auto [parent, name] = split_path(path); // as the removal itself splits it
  if (name.empty() || name == "." || name == "..")
    return real_path(path);
  std::string real_parent = real_path(parent);
  if (real_parent.empty())
    return "";
  return (real_parent == "/" ? "" : real_parent) + "/" + name;
}

// Whether place is dir itself or lies above it.
bool at_or_above(const std::string &place, const std::string &dir) {
  return place == dir || place == "/" ||
         (dir.size() > place.size() && dir.compare(0, place.size(), place) == 0 &&
          dir[place.size()] == '/');
}

std::string refuse(const std::string &home, const std::string &why) {
  return "The installation home " + home + " " + why + "\n\nPlease choose another home.";
}

// Why the staged payload is not whole, or "".
std::string missing_payload(const std::string &cwd) {
  for (const char *entry : kStaged) {
    struct stat st;
    if (lstat(entry, &st) != 0)
      return "The staged payload is not whole: " + cwd + "/" + entry + ": " +
             std::strerror(errno) +
             ".\n\nStart the installer in the directory that holds _0, _1 and _2.";
  }
  return "";
}

} // namespace

std::string install_refusal(const std::string &home) {
  if (home.size() > kMaxHome)
    return "The installation home path is " + std::to_string(home.size()) +
           " characters long; it may have at most " + std::to_string(kMaxHome) +
           ".\n\nPlease choose a shorter path.";
  std::string cwd = real_path(".");
  if (std::string missing = missing_payload(cwd); !missing.empty())
    return missing;
  std::string target = removal_location(home);
  if (target.empty())
    return ""; // nothing is there to remove; creating the home will tell
  if (target == "/")
    return refuse(home, "is the root directory.");
  if (at_or_above(target, cwd))
    return refuse(home, "is the working directory " + cwd +
                            " or lies above it: replacing it would destroy the staged payload.");
  for (const char *entry : kStaged) {
    std::string staged = cwd + "/" + entry, real = real_path(staged);
    if (at_or_above(staged, target) || (!real.empty() && at_or_above(real, target)))
      return refuse(home, "lies in the staged entry " + staged +
                              ": replacing it would destroy the staged payload.");
  }
  const char *user_home = std::getenv("HOME");
  std::string real_home = user_home ? real_path(user_home) : "";
  if (!real_home.empty() && at_or_above(target, real_home))
    return refuse(home, "is your home directory " + real_home + " or lies above it.");
  return "";
}
