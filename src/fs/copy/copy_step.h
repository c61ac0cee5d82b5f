// One entry's copy: where it comes from, where it goes, and what it is.
#ifndef KORVELIN_COPY_STEP_H
#define KORVELIN_COPY_STEP_H

#include <sys/stat.h>

#include <string>
#include <utility>

// The copy of the entry from of the open directory from_dir to the new entry
// to of the open directory to_dir, at rel below the copy's parent, and the
// source's status as last taken (once taken). It owns its names, so that it
// may outlive the listing they were read from.
struct CopyStep {
  CopyStep(int from_dir, std::string from, int to_dir, std::string to, std::string rel)
      : from_dir(from_dir), from(std::move(from)), to_dir(to_dir), to(std::move(to)),
        rel(std::move(rel)) {}

  int from_dir;
  std::string from;
  int to_dir;
  std::string to;
  std::string rel;
  struct stat st;
};

#endif
