// The real paths of entries, as messages name them.
#include "shown_path.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

std::string shown_path(const std::string &path, const std::string &fallback) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) ? real : fallback;
}

std::string real_cwd() {
  char *path = getcwd(nullptr, 0);
  std::string real = path ? path : "";
  std::free(path);
  return real;
}
