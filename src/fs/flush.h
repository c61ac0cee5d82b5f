// Making what an installation wrote durable: the data and entries of a file
// system, and the entries of one directory.
#ifndef KORVELIN_FLUSH_H
#define KORVELIN_FLUSH_H

#include <string>

// Writes out everything written on the file system that holds the open
// directory dir_fd (a place only, O_PATH, will do), so that it survives a
// power cut: one syncfs, which on the disks measured costs less than
// flushing each file as it closes. False with why = "<what>: <reason>" where
// the system refuses; a read-only file system has nothing to write out.
bool flush_file_system(int dir_fd, std::string *why);

// Makes the entries of the open directory dir_fd durable (its fsync), so a
// name made, renamed or removed there stays so after a power cut. A place
// this user may not read cannot be opened to be flushed, and is left as it
// is. False with why as above.
bool flush_dir(int dir_fd, std::string *why);

#endif
