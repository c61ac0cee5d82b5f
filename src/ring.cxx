// Batches of file-system calls through io_uring, with the plain calls where
// there is no ring.
#include "ring.h"

#include <fcntl.h>
#include <liburing.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Calls in flight at once, and the kernel workers allowed to wait on them:
// io-wq would otherwise cap the workers at four a CPU, and so the depth.
const unsigned kDepth = 128;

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

// Takes one completion, waiting for it, and tells done of the name it was
// for. A call in flight reads its name and directory when it runs, so no
// failure to wait may leave one behind: the process ends instead.
void reap(io_uring *ring, const std::vector<std::string> &names,
          const std::function<void(const std::string &, int)> &done) {
  io_uring_cqe *cqe;
  int error;
  while ((error = io_uring_wait_cqe(ring, &cqe)) == -EINTR || error == -EAGAIN) {
  }
  if (error != 0)
    std::abort();
  size_t index = io_uring_cqe_get_data64(cqe);
  int result = cqe->res;
  io_uring_cqe_seen(ring, cqe);
  done(names[index], result < 0 ? -result : 0);
}

} // namespace

bool ring_available() { return shared_ring() != nullptr; }

void unlink_batch(int dir, const std::vector<std::string> &names,
                  const std::function<void(const std::string &, int)> &done) {
  io_uring *ring = broken ? nullptr : shared_ring();
  size_t next = 0, in_flight = 0;
  for (; ring && next < names.size(); ++next) {
    if (in_flight == kDepth) {
      reap(ring, names, done);
      --in_flight;
    }
    io_uring_sqe *sqe = io_uring_get_sqe(ring);
    if (!sqe)
      break;
    io_uring_prep_unlinkat(sqe, dir, names[next].c_str(), 0);
    io_uring_sqe_set_data64(sqe, next);
    if (!submit(ring)) { // never to be sent with a name that may be gone
      io_uring_prep_nop(sqe);
      broken = true;
      break;
    }
    ++in_flight;
  }
  // The directory may be closed once this returns: wait for every call in it.
  for (; in_flight > 0; --in_flight)
    reap(ring, names, done);
  for (; next < names.size(); ++next) // no ring: one at a time
    done(names[next], unlinkat(dir, names[next].c_str(), 0) == 0 ? 0 : errno);
}
