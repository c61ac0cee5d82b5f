// Where file systems are mounted, so that the installation never replaces a
// mount point or deletes what is mounted below a home.
#ifndef KORVELIN_MOUNTS_H
#define KORVELIN_MOUNTS_H

#include <cstdint>
#include <string>
#include <vector>

// The mount that the entry name of the open directory dir lies in (dir
// itself for ""), never following a link: its mount ID, or its device where
// the kernel gives no mount IDs. False with errno set when it cannot be told.
bool mount_of(int dir, const char *name, uint64_t *mount);

// One line of the mount table /proc/self/mountinfo. The kernel separates its
// fields by single spaces and writes a space, tab, line feed or backslash in
// a name as an octal escape (\040, \011, \012, \134); every other byte, a
// carriage return too, stands as it is.
struct Mount_line {
  uint64_t id = 0, parent = 0;
  std::string device;                // major:minor
  std::string root;                  // the directory of the file system mounted there
  std::string point;                 // where it is mounted
  std::string options;               // the mount's own options
  std::vector<std::string> optional; // shared:N, master:N, ..., as written
  std::string type, source;
  std::string super_options; // the file system's options, as written
};

// The fields of line (without its line feed), root, mount point, type and
// source unescaped; false when line is not one the kernel writes.
bool parse_mount_line(const std::string &line, Mount_line *out);

// The mount points at path or below it, as the mount table lists them; path
// must be a real path (absolute, no links, no "." or ".."). False with errno
// set when the table cannot be read (EBADMSG for a line it cannot parse).
bool mounts_below(const std::string &path, std::vector<std::string> *found);

#endif
