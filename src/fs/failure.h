// The record of the first failure of a piece of work: the path and the
// system's reason, while the rest goes on.
#ifndef KORVELIN_FAILURE_H
#define KORVELIN_FAILURE_H

#include <cerrno>
#include <cstring>
#include <string>

// Records the first failure, the path and the system's reason; always false.
inline bool failed(std::string *why, const std::string &path, int error = errno) {
  if (why->empty())
    *why = path + ": " + std::strerror(error);
  return false;
}

#endif
