// The copy of what lies below a tree's open levels, with a few descriptors
// however deep it goes.
#ifndef KORVELIN_DEEP_COPY_H
#define KORVELIN_DEEP_COPY_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "copy_job.h"
#include "copy_step.h"
#include "fd.h"

// What the walk of a tree's open levels does for the deep copy it goes on
// with.
class CopyWalk {
public:
  // Copies the entry of step, which is not a directory.
  virtual bool copy(CopyStep step) = 0;
  // Ends the copy of the directory name, copied whole into to at rel: its
  // metadata from the open original from of status st, onto a copy made of
  // mode made; times last, as filling it changes them.
  virtual bool finish_dir(int from, int to, const std::string &name, const std::string &rel,
                          const struct stat &st, mode_t made) = 0;

protected:
  ~CopyWalk() = default;
};

// Copies everything inside the open directory from into the open to, at rel,
// with walk for all but directories: one directory and its copy are open at
// a time, entered by name and left by "..", which must lead back where they
// were entered from; from and to are open on the top again at the end. Each
// directory's listing is read once: its files are copied then and its
// subdirectories' names kept for the descent.
bool deep_copy(const CopyJob &job, Fd *from, Fd *to, const std::string &rel, CopyWalk *walk);

#endif
