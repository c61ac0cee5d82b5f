// Batches of file-system calls that the kernel's own workers run through
// io_uring, so that many wait on the disk at once while the program keeps its
// one thread. Where io_uring is missing or forbidden (an old kernel,
// kernel.io_uring_disabled, a seccomp filter, no memory for a ring) there is
// no ring, and callers make the same calls one at a time.
#ifndef KORVELIN_RING_H
#define KORVELIN_RING_H

#include <functional>
#include <string>
#include <vector>

// Whether batches can go through io_uring in this process; asked once.
bool ring_available();

// Unlinks each of names in the open directory dir, many in flight at once,
// and returns when all have completed. Tells done of each name with 0 or the
// system's error. Without a ring it unlinks them one at a time.
void unlink_batch(int dir, const std::vector<std::string> &names,
                  const std::function<void(const std::string &name, int error)> &done);

#endif
