// One entry's copy that is not a directory: a regular file with its data
// and holes, a symbolic link, a special file; each with its metadata.
#ifndef KORVELIN_COPY_FILE_H
#define KORVELIN_COPY_FILE_H

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "copy_job.h"
#include "copy_step.h"

// How a copy opens a source file: never following a link, and never waiting
// for a writer, should the file have become a FIFO since it was looked at.
// O_NOATIME is added where the owner may ask for it.
const int kSourceFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Copies the regular file of step. It opens the file first and copies what
// it opened, with the owner, mode and times of that very file, whose status
// step then holds; a name that is no longer a regular file when opened fails
// with ESTALE.
bool copy_file(const CopyJob &job, CopyStep *step);

// The bytes of a file from offset start to end (-1: until the file ends).
struct Span {
  off_t start, end;
};

// Sends the bytes span of the open file from to the open copy to's position,
// in pieces that show progress in a large file; reached, if given, is where
// the source ended.
bool send_data(const CopyJob &job, int from, int to, Span span, const std::string &rel,
               off_t *reached = nullptr);

// Takes the status of the open source file from anew into st when it grew
// while copied beyond the size st has: the copy holds what it grew by.
bool restat_grown(const CopyJob &job, int from, off_t reached, const std::string &rel,
                  struct stat *st);

// Copies the symbolic link of step, reading the very link whose status step
// then holds.
bool copy_link(const CopyJob &job, CopyStep *step);

// Makes the new entry of step a special file (a FIFO, a device) like the
// source of the status step holds.
bool copy_special(const CopyJob &job, const CopyStep &step);

#endif
