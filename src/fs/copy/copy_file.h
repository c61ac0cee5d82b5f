// One entry's copy that is not a directory: a regular file with its data
// and holes, a symbolic link, a special file; each with its metadata.
#ifndef KORVELIN_COPY_FILE_H
#define KORVELIN_COPY_FILE_H

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "copy_job.h"

// How a copy opens a source file: never following a link, and never waiting
// for a writer, should the file have become a FIFO since it was looked at.
// O_NOATIME is added where the owner may ask for it.
const int kSourceFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Copies the regular file from of from_dir to the new entry to of to_dir, at
// rel. It opens the file first and copies what it opened, with the owner,
// mode and times of that very file, which st then holds; a name that is no
// longer a regular file when opened fails with ESTALE.
bool copy_file(const CopyJob &job, int from_dir, const std::string &from, int to_dir,
               const std::string &to, const std::string &rel, struct stat *st);

// Sends the bytes from offset start to end (-1: until the source ends) of
// the open file from to the open copy to's position, in pieces that show
// progress in a large file; reached, if given, is where the source ended.
bool send_data(const CopyJob &job, int from, int to, off_t start, off_t end,
               const std::string &rel, off_t *reached = nullptr);

// Takes the status of the open source file from anew into st when it grew
// while copied beyond the size st has: the copy holds what it grew by.
bool restat_grown(const CopyJob &job, int from, off_t reached, const std::string &rel,
                  struct stat *st);

// Copies the symbolic link from of from_dir to the new entry to of to_dir,
// reading the very link whose status st then holds.
bool copy_link(const CopyJob &job, int from_dir, const std::string &from, int to_dir,
               const std::string &to, const std::string &rel, struct stat *st);

// Makes the new entry name of to_dir a special file (a FIFO, a device) like st.
bool copy_special(const CopyJob &job, int to_dir, const std::string &name,
                  const std::string &rel, const struct stat &st);

#endif
