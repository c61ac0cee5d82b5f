// Reading the entries of an open directory.
#include "dir.h"

#include <unistd.h>

DIR *open_stream(int dir) {
  int copy = dup(dir);
  if (copy < 0)
    return nullptr;
  DIR *stream = fdopendir(copy);
  if (!stream) {
    int error = errno;
    close(copy);
    errno = error;
  }
  return stream;
}

int read_names(int dir, std::vector<std::string> *names) {
  return list_dir(dir, [names](const char *name, unsigned char) {
    names->push_back(name);
    return true;
  });
}
