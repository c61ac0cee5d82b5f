// Paths split into their parent directory and last name, and the entries of
// open directories that the file-system work names.
#ifndef KORVELIN_PATH_H
#define KORVELIN_PATH_H

#include <string>
#include <utility>

// Splits path into its parent directory and last name, ignoring trailing
// slashes, so "a/link/" names the link itself. The name is empty for "/".
std::pair<std::string, std::string> split_path(std::string path);

// An entry name of the open directory dir, whose path dir_path is for messages.
struct At {
  int dir;
  std::string dir_path, name;
  // dir_path/name, or name alone in ".".
  std::string path() const;
};

#endif
