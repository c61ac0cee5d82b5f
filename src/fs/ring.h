// File-system calls that the kernel's own workers run through io_uring, so
// that many wait on the disk at once while a thread of the program goes on.
// Each thread has a ring of its own.
// Where io_uring is missing or forbidden (an old kernel,
// kernel.io_uring_disabled, a seccomp filter, no memory for a ring) there is
// no ring, and the same calls run one at a time.
#ifndef KORVELIN_RING_H
#define KORVELIN_RING_H

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Whether calls can go through io_uring in this thread; asked once a thread.
bool ring_available();

// Independent calls gathered and then run together, many in flight at once;
// what they name (names, buffers, descriptors) must stay valid until run
// returns. Without a ring, or while an Unlinks is using it, run makes the
// same calls one at a time.
class Calls {
public:
  void open(int dir, const char *name, int flags, mode_t mode = 0);
  void read(int fd, void *data, size_t size, off_t at);
  void write(int fd, const void *data, size_t size, off_t at);
  void close(int fd);
  // Runs every call gathered and forgets them; returns what each returned,
  // in the order they were gathered: a descriptor or a count, 0, or -errno.
  std::vector<int> run();

private:
  enum Kind { kOpen, kRead, kWrite, kClose };
  struct Call {
    Kind kind;
    int fd;
    const char *name;
    int flags;
    mode_t mode;
    void *data;
    size_t size;
    off_t at;
  };
  std::vector<Call> calls_;
  int plain(const Call &call);
};

// Unlinks of files, started one by one and completed later, many in flight
// at once. Started unlinks are sent to the kernel together, in one call a
// batch: once a batch is gathered, when the ring is full, and before waiting.
// Each is told to done when it completes, with the tag and name it was
// started with and 0 or the system's error. Without a ring an unlink runs
// when started and is told at once. One Unlinks at a time uses a thread's ring.
class Unlinks {
public:
  using Done = std::function<void(void *tag, const std::string &name, int error)>;
  explicit Unlinks(Done done);
  ~Unlinks(); // waits for every unlink started
  Unlinks(const Unlinks &) = delete;
  Unlinks &operator=(const Unlinks &) = delete;

  // Starts unlinking name in the open directory dir, which must stay open
  // until that unlink is told; first waits for a batch to complete when the
  // ring is full.
  void start(int dir, const std::string &name, void *tag);
  // Sends what was started, then waits for one unlink to complete and tells
  // it and every other completed by then; false when none is in flight.
  bool finish_one();
  size_t in_flight() const { return in_flight_; }

private:
  struct Slot {
    int dir;
    std::string name;
    void *tag;
  };
  Done done_;
  std::vector<Slot> slots_;    // the unlinks in flight, by the index they carry
  std::vector<size_t> free_;   // slots not in flight
  std::vector<size_t> unsent_; // slots started but not sent yet, in order
  size_t in_flight_ = 0;       // started and not told yet, sent or not
  void send();
  void finish(size_t wanted);
  void tell(size_t index, int error);
};

#endif
