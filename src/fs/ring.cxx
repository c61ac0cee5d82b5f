// File-system calls through io_uring, with the plain calls where there is no
// ring.
#include "ring.h"

#include <fcntl.h>
#include <liburing.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace {

// Calls in flight at once, and the kernel workers allowed to wait on them:
// io-wq would otherwise cap the workers at four a CPU, and so the depth.
const unsigned kDepth = 128;

#if defined(__SANITIZE_THREAD__)
// liburing maps and unmaps a ring's memory by system calls of its own,
// which ThreadSanitizer does not see: a thread's new ring mapped where an
// ended thread's was would look like a race with that thread's writes to
// it. The kernel unmaps one before it maps the other there, so each ring's
// making is told to come after the ending of those before it.
int ring_memory;
void tell_ring_made() { __tsan_acquire(&ring_memory); }
void tell_ring_ending() { __tsan_release(&ring_memory); }
#else
void tell_ring_made() {}
void tell_ring_ending() {}
#endif

// The calling thread's ring, made at its first use and kept until the
// thread ends; null where io_uring cannot be used. Each thread of a copy has
// its own, so that none waits on another's calls.
struct ThreadRing {
  io_uring ring;
  bool made = false;
  ThreadRing() {
    if (io_uring_queue_init(kDepth, &ring, 0) != 0)
      return;
    tell_ring_made();
    // Unlinks came last of the calls used: where they are, so are the others.
    io_uring_probe *probe = io_uring_get_probe_ring(&ring);
    bool unlinks = probe && io_uring_opcode_supported(probe, IORING_OP_UNLINKAT);
    io_uring_free_probe(probe);
    if (!unlinks) {
      tell_ring_ending();
      io_uring_queue_exit(&ring);
      return;
    }
    unsigned workers[2] = {kDepth, kDepth};
    io_uring_register_iowq_max_workers(&ring, workers);
    made = true;
  }
  ~ThreadRing() {
    if (!made)
      return;
    tell_ring_ending();
    io_uring_queue_exit(&ring);
  }
};

io_uring *shared_ring() {
  thread_local ThreadRing ring;
  return ring.made ? &ring.ring : nullptr;
}

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer's hooks for system calls it does not see made
// (<sanitizer/linux_syscall_hooks.h>, which GCC does not install).
extern "C" {
void __sanitizer_syscall_pre_impl_close(long fd);
void __sanitizer_syscall_pre_impl_openat(long dir, long name, long flags, long mode);
void __sanitizer_syscall_pre_impl_read(long fd, long data, long size);
void __sanitizer_syscall_pre_impl_pwrite64(long fd, long data, long size, long at);
void __sanitizer_syscall_pre_impl_unlinkat(long dir, long name, long flags);
}

// ThreadSanitizer follows each descriptor number from its open to its close
// through the calls it sees, and the kernel's workers open and close for the
// ring unseen: a number the ring closed and another thread opened next would
// look like a race with its uses before. So it is told of each close, as the
// plain close tells it, before the close is sent; and of each open once made,
// which starts the number afresh, so that a use by another thread since it
// was last closed shows as a race. It is told too of the names and data the
// kernel reads and the buffers it fills.
void tell_opened(int fd) { __sanitizer_syscall_pre_impl_close(fd); }
void tell_closing(int fd) { __sanitizer_syscall_pre_impl_close(fd); }
void tell_open(int dir, const char *name, int flags, mode_t mode) {
  __sanitizer_syscall_pre_impl_openat(dir, long(name), flags, mode);
}
void tell_read(int fd, void *data, size_t size) {
  __sanitizer_syscall_pre_impl_read(fd, long(data), long(size));
}
void tell_write(int fd, const void *data, size_t size, off_t at) {
  __sanitizer_syscall_pre_impl_pwrite64(fd, long(data), long(size), at);
}
void tell_unlink(int dir, const char *name) {
  __sanitizer_syscall_pre_impl_unlinkat(dir, long(name), 0);
}
#else
void tell_opened(int) {}
void tell_closing(int) {}
void tell_open(int, const char *, int, mode_t) {}
void tell_read(int, void *, size_t) {}
void tell_write(int, const void *, size_t, off_t) {}
void tell_unlink(int, const char *) {}
#endif

thread_local bool broken;    // a submission failed: the thread's ring is not used again
thread_local bool unlinking; // an Unlinks has calls of its own in the thread's ring

// The ring to start calls on, or null for the plain calls.
io_uring *usable_ring() { return broken ? nullptr : shared_ring(); }

// Waits for the next completion; a failure to wait ends the process, since
// a call in flight would still read what it names.
io_uring_cqe *next_completion(io_uring *ring) {
  io_uring_cqe *cqe;
  int error;
  while ((error = io_uring_wait_cqe(ring, &cqe)) == -EINTR || error == -EAGAIN) {
  }
  if (error != 0)
    std::abort();
  return cqe;
}

// Submits everything prepared and returns how many stay unsent, the last
// ones prepared. Those are never sent: the ring is then not used again, and
// waiting for completions sends nothing.
unsigned submit_all(io_uring *ring) {
  while (io_uring_sq_ready(ring) > 0) {
    int submitted = io_uring_submit(ring);
    if (submitted == 0 || (submitted < 0 && submitted != -EINTR)) {
      broken = true;
      return io_uring_sq_ready(ring);
    }
  }
  return 0;
}

} // namespace

bool ring_available() { return shared_ring() != nullptr; }

void Calls::open(int dir, const char *name, int flags, mode_t mode) {
  calls_.push_back({kOpen, dir, name, flags, mode, nullptr, 0, 0});
}
void Calls::read(int fd, void *data, size_t size, off_t at) {
  calls_.push_back({kRead, fd, nullptr, 0, 0, data, size, at});
}
void Calls::write(int fd, const void *data, size_t size, off_t at) {
  calls_.push_back({kWrite, fd, nullptr, 0, 0, const_cast<void *>(data), size, at});
}
void Calls::close(int fd) { calls_.push_back({kClose, fd, nullptr, 0, 0, nullptr, 0, 0}); }

// Makes one call now, as the ring would have made it.
int Calls::plain(const Call &call) {
  long result = call.kind == kOpen    ? openat(call.fd, call.name, call.flags, call.mode)
                : call.kind == kRead  ? pread(call.fd, call.data, call.size, call.at)
                : call.kind == kWrite ? pwrite(call.fd, call.data, call.size, call.at)
                                      : ::close(call.fd);
  return result < 0 ? -errno : int(result);
}

std::vector<int> Calls::run() {
  std::vector<Call> calls = std::move(calls_);
  calls_.clear();
  std::vector<int> results(calls.size());
  size_t next = 0, in_flight = 0;
  auto take_one = [&] { // one completion makes room for more
    io_uring_cqe *cqe = next_completion(shared_ring());
    uint64_t index = io_uring_cqe_get_data64(cqe);
    results[index] = cqe->res;
    if (calls[index].kind == kOpen && cqe->res >= 0)
      tell_opened(cqe->res);
    io_uring_cqe_seen(shared_ring(), cqe);
    --in_flight;
  };
  for (io_uring *ring; !unlinking && (ring = usable_ring()) && next < calls.size();) {
    size_t prepared = 0;
    io_uring_sqe *sqe;
    for (; next < calls.size() && in_flight + prepared < kDepth && (sqe = io_uring_get_sqe(ring));
         ++next, ++prepared) {
      const Call &c = calls[next];
      if (c.kind == kOpen) {
        tell_open(c.fd, c.name, c.flags, c.mode);
        io_uring_prep_openat(sqe, c.fd, c.name, c.flags, c.mode);
      } else if (c.kind == kRead) {
        tell_read(c.fd, c.data, c.size);
        io_uring_prep_read(sqe, c.fd, c.data, c.size, c.at);
      } else if (c.kind == kWrite) {
        tell_write(c.fd, c.data, c.size, c.at);
        io_uring_prep_write(sqe, c.fd, c.data, c.size, c.at);
      } else {
        tell_closing(c.fd);
        io_uring_prep_close(sqe, c.fd);
      }
      io_uring_sqe_set_data64(sqe, next);
    }
    if (prepared == 0 && in_flight == 0) // no room in the ring at all: plainly
      break;
    unsigned unsent = submit_all(ring); // made plainly below
    next -= unsent;
    in_flight += prepared - unsent;
    if (in_flight > 0)
      take_one();
  }
  while (in_flight > 0)
    take_one();
  for (; next < calls.size(); ++next) results[next] = plain(calls[next]);
  return results;
}

// Unlinks sent to the kernel in one call, and waited for together when the
// ring is full: enough to keep the disk busy, few enough calls.
const size_t kUnlinkBatch = 16;

Unlinks::Unlinks(Done done) : done_(std::move(done)), slots_(kDepth) {
  for (size_t i = kDepth; i > 0; --i) free_.push_back(i - 1);
  unlinking = true;
}

Unlinks::~Unlinks() {
  while (finish_one()) {
  }
  unlinking = false;
}

void Unlinks::start(int dir, const std::string &name, void *tag) {
  io_uring *ring = usable_ring();
  if (ring && free_.empty()) {
    finish(kUnlinkBatch);
    ring = usable_ring();
  }
  io_uring_sqe *sqe = ring ? io_uring_get_sqe(ring) : nullptr;
  if (!sqe) { // no ring: now, one at a time
    done_(tag, name, unlinkat(dir, name.c_str(), 0) == 0 ? 0 : errno);
    return;
  }
  size_t index = free_.back();
  free_.pop_back();
  slots_[index] = {dir, name, tag};
  tell_unlink(dir, slots_[index].name.c_str());
  io_uring_prep_unlinkat(sqe, dir, slots_[index].name.c_str(), 0);
  io_uring_sqe_set_data64(sqe, index);
  unsent_.push_back(index);
  ++in_flight_;
  if (unsent_.size() >= kUnlinkBatch)
    send();
}

// Sends every unlink started; those the kernel would not take are made
// plainly now and told, since the ring is not used again.
void Unlinks::send() {
  if (unsent_.empty())
    return;
  unsigned unsent = submit_all(shared_ring());
  std::vector<size_t> left(unsent_.end() - unsent, unsent_.end());
  unsent_.clear();
  for (size_t index : left) {
    const Slot &slot = slots_[index];
    tell(index, unlinkat(slot.dir, slot.name.c_str(), 0) == 0 ? 0 : errno);
  }
}

// Tells the unlink in slot index with its error, and frees the slot.
void Unlinks::tell(size_t index, int error) {
  Slot slot = std::move(slots_[index]);
  free_.push_back(index);
  --in_flight_;
  done_(slot.tag, slot.name, error);
}

// Sends what was started and waits until wanted unlinks (at most all in
// flight) have completed; tells those and every other completed by then.
void Unlinks::finish(size_t wanted) {
  send();
  io_uring *ring = shared_ring();
  for (size_t told = 0; in_flight_ > 0; ++told) {
    io_uring_cqe *cqe;
    if (told < wanted)
      cqe = next_completion(ring);
    else if (io_uring_peek_cqe(ring, &cqe) != 0)
      return;
    uint64_t index = io_uring_cqe_get_data64(cqe);
    int result = cqe->res;
    io_uring_cqe_seen(ring, cqe);
    tell(index, result < 0 ? -result : 0);
  }
}

bool Unlinks::finish_one() {
  if (in_flight_ == 0)
    return false;
  finish(1);
  return true;
}
