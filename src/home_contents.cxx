// What an installation would delete at its home, told before it starts.
#include "home_contents.h"

#include <dirent.h>
#include <sys/stat.h>

#include <set>

// Reads the names in home, if it is a directory, and sorts out what they are.
Home_Contents home_contents(const std::string &home) {
  struct stat st;
  if (lstat(home.c_str(), &st) != 0)
    return {Home_Contents::kNothing, 0};
  if (!S_ISDIR(st.st_mode))
    return {Home_Contents::kNotDirectory, 0};
  DIR *dir = opendir(home.c_str());
  if (!dir)
    return {Home_Contents::kEntries, -1};
  std::set<std::string> names;
  while (dirent *e = readdir(dir))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
      names.insert(e->d_name);
  closedir(dir);
  const std::set<std::string> earlier = {"k", "public", "system", "update"};
  if (names.empty() || names == earlier)
    return {Home_Contents::kNothing, 0};
  return {Home_Contents::kEntries, long(names.size())};
}
