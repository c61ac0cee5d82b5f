// How the file-system work reports its progress, with no tie to any display.
#ifndef KORVELIN_PROGRESS_H
#define KORVELIN_PROGRESS_H

#include <cstdint>
#include <functional>
#include <string>

// An amount of file-system work: the data bytes copied, the entries copied
// (directories, files, links) and the entries removed.
struct Work {
  uint64_t bytes = 0, copied = 0, removed = 0;

  Work &operator+=(const Work &more) {
    bytes += more.bytes;
    copied += more.copied;
    removed += more.removed;
    return *this;
  }
  bool operator==(const Work &other) const {
    return bytes == other.bytes && copied == other.copied && removed == other.removed;
  }
};

// What each part of the work takes, in picoseconds, as the engine did it on
// a 2-core machine with files of 4 KiB and of 256 MB on its disk
// (bench/progress_weights.cxx): a byte's and an entry's copy to the disk,
// each with the flush that puts it there before the sources go, and an
// entry's removal from the disk once it is there (a file that holds data
// takes most of it, a tmpfs a tenth). An estimate starts from them and
// learns the pace of the run at hand (work_estimate.h).
const uint64_t kCopiedBytePs = 2'000, kCopiedEntryPs = 30'000'000, kRemovedEntryPs = 120'000'000;

// The time work takes, weighed as above: a measure that keeps pace with the
// clock however the work is made of data, copies and removals.
inline uint64_t work_time(const Work &work) {
  return work.bytes * kCopiedBytePs + work.copied * kCopiedEntryPs +
         work.removed * kRemovedEntryPs;
}

// Called with the work just done.
using Advance = std::function<void(const Work &done)>;

// Whoever shows an installation's progress; every member may be left empty.
struct Progress {
  // The whole work, measured before the first step that does any.
  std::function<void(const Work &whole)> begin;
  // A phase begins: what it does, in words, and the path it works on.
  std::function<void(const std::string &what, const std::string &path)> step;
  Advance advance;
  // Asked before each entry while the work can still be undone: true once
  // the user asked to stop. It may be asked from the copy's threads.
  std::function<bool()> stopped;
  // The new installation has taken the home's place: from here on the work
  // can no longer be stopped, and stopped is not asked again.
  std::function<void()> committed;
};

#endif
