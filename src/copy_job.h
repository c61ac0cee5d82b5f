// What every part of one tree's copy shares: where it goes, whom it tells
// of its progress, where its first failure goes, and the facts about the
// copy's parent that decide how new entries are made.
#ifndef KORVELIN_COPY_JOB_H
#define KORVELIN_COPY_JOB_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "copy.h"

struct CopyJob {
  // A copy of the source at from_path to the entry to_name of the open
  // directory to_root, whose path is to_root_path.
  CopyJob(const std::string &from_path, int to_root, const std::string &to_root_path,
          const std::string &to_name, std::string *why, const Advance &advance, Links &links);

  std::string from_path; // the source's path, which a copy's rel's first name stands for
  int to_root;
  std::string to_root_path, to_name;
  std::string *why;
  const Advance &advance;
  Links &links; // first copies of files with several names, by rel
  uid_t uid;
  gid_t gid;
  bool setgid_dirs;    // new entries take the copy's parent's group
  mode_t umask_bits;   // what the process's umask takes from a new entry's mode
  bool modes_foreseen; // a new file's mode follows from the umask: no default ACL

  // Tells of units of work done.
  void done(uint64_t units) const {
    if (advance)
      advance(units);
  }
  // Records a failure at the copy's entry rel (its path below to_root), or
  // at the source's entry it copies; always false.
  bool fail(const std::string &rel, int error = errno) const;
  bool fail_source(const std::string &rel, int error = errno) const;
};

#endif
