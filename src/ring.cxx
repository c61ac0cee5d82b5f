// File-system calls through io_uring, with the plain calls where there is no
// ring.
#include "ring.h"

#include <fcntl.h>
#include <liburing.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

// Calls in flight at once, and the kernel workers allowed to wait on them:
// io-wq would otherwise cap the workers at four a CPU, and so the depth.
const unsigned kDepth = 128;

// What a call set aside as a no-op carries: its completion tells nothing.
const uint64_t kNoCall = UINT64_MAX;

// The process's ring, made at first use and kept until the process ends;
// null where io_uring cannot be used.
io_uring *shared_ring() {
  static io_uring ring;
  static bool made = [] {
    if (io_uring_queue_init(kDepth, &ring, 0) != 0)
      return false;
    io_uring_probe *probe = io_uring_get_probe_ring(&ring);
    bool unlinks = probe && io_uring_opcode_supported(probe, IORING_OP_UNLINKAT);
    io_uring_free_probe(probe);
    if (!unlinks) {
      io_uring_queue_exit(&ring);
      return false;
    }
    unsigned workers[2] = {kDepth, kDepth};
    io_uring_register_iowq_max_workers(&ring, workers);
    return true;
  }();
  return made ? &ring : nullptr;
}

bool broken; // a submission failed: the ring is not used again

// The ring to start calls on, or null for the plain calls.
io_uring *usable_ring() { return broken ? nullptr : shared_ring(); }

// Submits what is prepared; false when the ring cannot take it.
bool submit(io_uring *ring) {
  for (;;) {
    int submitted = io_uring_submit(ring);
    if (submitted > 0)
      return true;
    if (submitted != -EINTR)
      return false;
  }
}

} // namespace

bool ring_available() { return shared_ring() != nullptr; }

Unlinks::Unlinks(Done done) : done_(std::move(done)), slots_(kDepth) {
  for (size_t i = kDepth; i > 0; --i) free_.push_back(i - 1);
}

Unlinks::~Unlinks() {
  while (finish_one()) {
  }
}

void Unlinks::start(int dir, const std::string &name, void *tag) {
  io_uring *ring = usable_ring();
  if (ring && free_.empty())
    finish_one();
  io_uring_sqe *sqe = ring ? io_uring_get_sqe(ring) : nullptr;
  if (!sqe) { // no ring: now, one at a time
    done_(tag, name, unlinkat(dir, name.c_str(), 0) == 0 ? 0 : errno);
    return;
  }
  size_t index = free_.back();
  slots_[index] = {name, tag};
  io_uring_prep_unlinkat(sqe, dir, slots_[index].name.c_str(), 0);
  io_uring_sqe_set_data64(sqe, index);
  if (!submit(ring)) { // never to be sent later with a name that may be gone
    io_uring_prep_nop(sqe);
    io_uring_sqe_set_data64(sqe, kNoCall);
    broken = true;
    done_(tag, name, unlinkat(dir, name.c_str(), 0) == 0 ? 0 : errno);
    return;
  }
  free_.pop_back();
  ++in_flight_;
}

// A call in flight reads its name and directory when it runs, so no failure
// to wait may leave one behind: the process ends instead.
bool Unlinks::finish_one() {
  while (in_flight_ > 0) {
    io_uring *ring = shared_ring();
    io_uring_cqe *cqe;
    int error;
    while ((error = io_uring_wait_cqe(ring, &cqe)) == -EINTR || error == -EAGAIN) {
    }
    if (error != 0)
      std::abort();
    uint64_t index = io_uring_cqe_get_data64(cqe);
    int result = cqe->res;
    io_uring_cqe_seen(ring, cqe);
    if (index == kNoCall)
      continue;
    Slot slot = std::move(slots_[index]);
    free_.push_back(index);
    --in_flight_;
    done_(slot.tag, slot.name, result < 0 ? -result : 0);
    return true;
  }
  return false;
}
