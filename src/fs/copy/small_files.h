// Small files copied many at once through the ring: their opens, data and
// closes go together, in a few calls for many files. That pays with a cold
// cache, where reads wait on the disk, and with a warm one too, where each
// call's entry into the kernel is most of a small file's cost.
#ifndef KORVELIN_SMALL_FILES_H
#define KORVELIN_SMALL_FILES_H

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "copy_job.h"
#include "copy_step.h"

// A small file of a batch: its name and status, and then its descriptors
// and the bytes read of it.
struct SmallFile {
  std::string name;
  struct stat st;
  int source = -1, copy = -1;
  char *data = nullptr; // its room in the batch's data, size + 1 bytes
  size_t got = 0;
  char beyond = 0; // a byte read past what was read first: the file grew
};

// Small files of one directory gathered to be copied together.
struct Batch {
  std::vector<SmallFile> files;
  size_t bytes = 0;
};

class SmallFiles {
public:
  // Copies the entry of step on its own.
  using OneFile = std::function<bool(CopyStep step)>;
  SmallFiles(const CopyJob &job, OneFile one);

  // Whether small files go in batches: where the ring serves.
  bool batching() const { return most_ > 0; }
  // Whether a file of status st may go in a batch.
  bool fits(const struct stat &st) const;
  // Adds the file name of from, of status st, to batch, whose copies go into
  // to (rel is its path below the copy's parent); copies the batch once full.
  bool add(Batch *batch, int from, int to, const std::string &rel, const std::string &name,
           const struct stat &st);
  // Copies what batch holds and empties it.
  bool copy(Batch *batch, int from, int to, const std::string &rel);
  // Adds the mark of each file copied whole to marks, where the job wants them.
  void mark_into(std::vector<uint64_t> *marks) { marks_ = marks; }

private:
  const CopyJob &job_;
  OneFile one_;
  size_t most_; // files in a batch at most; 0: one at a time
  std::vector<char> data_;         // the data of a batch, reused
  std::vector<uint64_t> *marks_ = nullptr;
  bool small_enough(const struct stat &st) const;
  bool one_at_a_time(Batch *batch, int from, int to, const std::string &rel);
};

#endif
