// Reading the entries of an open directory: the one listing loop.
#ifndef KORVELIN_DIR_H
#define KORVELIN_DIR_H

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

// Whether name is "." or "..".
inline bool dot_or_dot_dot(const char *name) {
  return name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]));
}

// Whether the entry name of the open directory dir, of type type as a
// listing tells it, is a directory (never a link followed); a file system
// that does not tell the type is asked.
inline bool is_directory(int dir, const char *name, unsigned char type) {
  if (type != DT_UNKNOWN)
    return type == DT_DIR;
  struct stat st;
  return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Whether the entry name of the open directory dir, of type type as a
// listing tells it, is a regular file; a file system that does not tell
// the type is asked.
inline bool is_regular_file(int dir, const char *name, unsigned char type) {
  if (type != DT_UNKNOWN)
    return type == DT_REG;
  struct stat st;
  return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// A plain function that every listing of a directory calls on the thread
// that lists, after each directory and every kPulseEntries entries of a
// large one, so that a program that waits for the file-system work (its
// walks, copies and removals) can keep its windows served; none at first.
using Listing_Pulse = void (*)();
void set_listing_pulse(Listing_Pulse pulse);
const int kPulseEntries = 256;

// Calls the listings' pulse, if one is set.
void listing_pulse();

// A directory stream over a duplicate of the open directory dir, or null
// with errno set (running out of descriptors shows as such, not as EBADF).
DIR *open_stream(int dir);

// Calls each(name, type) for every entry of the open directory dir but "."
// and "..", in the order read, type as the listing tells it; each returns
// false to stop. 0 once the listing is read or stopped, or the system's error
// in opening or reading it.
template <class Each> int list_dir(int dir, Each &&each) {
  DIR *stream = open_stream(dir);
  if (!stream)
    return errno;
  int error = 0, read = 0;
  for (;;) {
    errno = 0;
    dirent *e = readdir(stream);
    if (!e) {
      error = errno;
      break;
    }
    if (!dot_or_dot_dot(e->d_name) && !each(e->d_name, e->d_type))
      break;
    if (++read % kPulseEntries == 0)
      listing_pulse();
  }
  closedir(stream);
  listing_pulse();
  return error;
}

// Adds the names in the open directory dir, but for "." and "..", to names,
// read whole and the listing closed again, so that a walk may open files
// there with the descriptor the listing took; 0, or the system's error.
int read_names(int dir, std::vector<std::string> *names);

#endif
