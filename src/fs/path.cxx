// Paths split into their parent and name, and entries of open directories.
#include "path.h"

std::pair<std::string, std::string> split_path(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return {".", path};
  if (path == "/")
    return {"/", ""};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string At::path() const {
  return dir_path == "." ? name : (dir_path == "/" ? "" : dir_path) + "/" + name;
}
