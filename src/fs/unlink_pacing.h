// When a removal unlinks files one at a time and when it sends them through
// the ring: one at a time while unlinks are quick, through the ring once they
// keep waiting on the disk and there are descriptors for the directories
// that then wait open on unlinks in flight.
#ifndef KORVELIN_UNLINK_PACING_H
#define KORVELIN_UNLINK_PACING_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <utility>

// An unlink that takes longer waits on the disk (a file with data on a disk
// that discards what it frees takes about 115 us, an empty file about 8 us).
const auto kSlowUnlink = std::chrono::microseconds(40);

// Directories held open while unlinks in them are in flight, beyond those
// open on the way down; a bound on descriptors, as on the names held.
const size_t kOpenWaiting = 32;

// Descriptors a removal needs besides the directories it holds: a
// directory stream, and the deep walk's directory, subdirectory and stream.
const size_t kWorkingDescriptors = 4;

// Fewer directories than this waiting at once gain little from the ring.
const size_t kFewestWaiting = 4;

// What the pacing asks of the system, and only once unlinks keep waiting:
// whether a ring can be had, and (once) how many descriptors are spare.
struct Unlink_Means {
  std::function<bool()> ring_available;
  std::function<size_t()> spare_descriptors;
};

// The system's own answers: ring_available() and spare_descriptors().
Unlink_Means system_means();

// The pacing of one removal's unlinks, from the times its unlinks took.
class Unlink_Pacing {
public:
  explicit Unlink_Pacing(Unlink_Means means = system_means()) : means_(std::move(means)) {}

  // Counts an unlink done on its own that took took, while open_waiting
  // directories wait open; whether the unlinks from now on go through the
  // ring: they were slow again and again, not once by chance (a journal
  // commit), a ring can be had and enough directories may wait.
  bool through_ring_after(std::chrono::steady_clock::duration took, size_t open_waiting);

  // How many directories may wait open at once: none until the spare
  // descriptors are counted, once unlinks keep waiting.
  size_t waiting_bound() const { return waiting_bound_; }

private:
  // Whether there are descriptors to spare for directories that wait on
  // unlinks in flight; sets how many may wait, counted once.
  bool enough_descriptors(size_t open_waiting);

  Unlink_Means means_;
  int unlinks_ = 0, slow_unlinks_ = 0; // one at a time so far, and how many of them waited
  bool counted_ = false;               // the spare descriptors, once unlinks keep waiting
  size_t waiting_bound_ = 0;
};

#endif
