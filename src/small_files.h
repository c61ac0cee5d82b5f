// Small files copied many at once through the ring, once reading them one
// at a time keeps waiting on the disk (a cold cache): their opens, data and
// closes go together. While their data is cached they go one at a time,
// which is then as fast.
#ifndef KORVELIN_SMALL_FILES_H
#define KORVELIN_SMALL_FILES_H

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "copy_job.h"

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
  // Copies the entry name of from to to, at rel, on its own.
  using OneFile =
      std::function<bool(int from, const std::string &name, int to, const std::string &rel)>;
  SmallFiles(const CopyJob &job, OneFile one);

  // Whether reading small files keeps waiting on the disk: they go in batches.
  bool batching() const { return batching_; }
  // Whether a file of status st may go in a batch.
  bool fits(const struct stat &st) const;
  // Hears how long reading a file of status st on its own took.
  void timed(const struct stat &st, std::chrono::steady_clock::duration reading);
  // Adds the file name of from, of status st, to batch, whose copies go into
  // to (rel is its path below the copy's parent); copies the batch once full.
  bool add(Batch *batch, int from, int to, const std::string &rel, const std::string &name,
           const struct stat &st);
  // Copies what batch holds and empties it.
  bool copy(Batch *batch, int from, int to, const std::string &rel);

private:
  const CopyJob &job_;
  OneFile one_;
  size_t most_; // files in a batch at most; 0: one at a time
  bool batching_ = false;
  int reads_ = 0, slow_reads_ = 0; // small files read one at a time, and how many waited
  std::vector<char> data_;         // the data of a batch, reused
  bool small_enough(const struct stat &st) const;
  bool one_at_a_time(Batch *batch, int from, int to, const std::string &rel);
};

#endif
