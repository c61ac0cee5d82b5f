// File-system calls that the kernel's own workers run through io_uring, so
// that many wait on the disk at once while the program keeps its one thread.
// Where io_uring is missing or forbidden (an old kernel,
// kernel.io_uring_disabled, a seccomp filter, no memory for a ring) there is
// no ring, and the same calls run one at a time.
#ifndef KORVELIN_RING_H
#define KORVELIN_RING_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Whether calls can go through io_uring in this process; asked once.
bool ring_available();

// Unlinks of files, started one by one and completed later, many in flight
// at once. Each is told to done when it completes, with the tag and name it
// was started with and 0 or the system's error. Without a ring an unlink runs
// when started and is told at once. One Unlinks at a time uses the ring.
class Unlinks {
public:
  using Done = std::function<void(void *tag, const std::string &name, int error)>;
  explicit Unlinks(Done done);
  ~Unlinks(); // waits for every unlink in flight
  Unlinks(const Unlinks &) = delete;
  Unlinks &operator=(const Unlinks &) = delete;

  // Starts unlinking name in the open directory dir, which must stay open
  // until that unlink is told; first waits for one to complete when the
  // ring is full.
  void start(int dir, const std::string &name, void *tag);
  // Waits for one unlink in flight to complete and tells it; false when
  // none is in flight.
  bool finish_one();
  size_t in_flight() const { return in_flight_; }

private:
  struct Slot {
    std::string name;
    void *tag;
  };
  Done done_;
  std::vector<Slot> slots_;  // the unlinks in flight, by the index they carry
  std::vector<size_t> free_; // slots not in flight
  size_t in_flight_ = 0;
};

#endif
