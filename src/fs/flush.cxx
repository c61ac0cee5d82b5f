// Making what was written durable.
#include "flush.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

bool flush_file_system(int dir, std::string *why) {
  if (syncfs(dir) == 0)
    return true;
  *why = std::string("Writing the copies to disk failed: ") + std::strerror(errno);
  return false;
}

bool flush_dir(int dir, std::string *why) {
  if (fsync(dir) == 0 || errno == EINVAL) // a file system that keeps no directory on disk
    return true;
  *why = std::string("Writing a directory to disk failed: ") + std::strerror(errno);
  return false;
}
