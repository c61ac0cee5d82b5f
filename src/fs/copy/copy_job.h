// What every part of one tree's copy shares: where it goes, whom it tells
// of its progress, where its first failure goes, and the facts about the
// copy's parent that decide how new entries are made.
#ifndef KORVELIN_COPY_JOB_H
#define KORVELIN_COPY_JOB_H

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "copied.h"
#include "identity.h"
#include "copy.h"
#include "links.h"
#include "path.h"
#include "progress.h"

// What the threads of one copy share besides the job: the first failure,
// which stops them all, and the record of links.
struct CopyShared {
  int threads;
  std::mutex failure, links, marks;
  std::atomic<bool> stop{false};
};

struct CopyJob {
  // A copy of the entry from to the new entry to as copying says, which
  // outlives it; links are copying's, or own where it has none.
  CopyJob(const At &from, const At &to, const Copying &copying, Links &own);

  std::string from_path; // the source's path, which a copy's rel's first name stands for
  int to_root;
  std::string to_root_path, to_name;
  std::string *why;
  const Advance *advance; // another thread of the copy tells its own
  const std::function<bool()> *asked_to_stop; // copying's stopped, asked from every thread
  Links &links; // first copies of files with several names, by rel
  uid_t uid;
  gid_t gid;
  bool setgid_dirs;    // new entries take the copy's parent's group
  mode_t umask_bits;   // what the process's umask takes from a new entry's mode
  bool modes_foreseen; // a new file's mode follows from the umask: no default ACL
  Copied *copied = nullptr;     // where the copy tells what it made and copied, if anywhere
  CopyShared *shared = nullptr; // none while the copy has one thread
  int open_levels = 0;          // the levels below the top each thread keeps open

  // Tells of data bytes copied and of entries copied whole.
  void done(uint64_t bytes, uint64_t entries) const {
    if (*advance)
      (*advance)(Work{bytes, entries, 0});
  }
  // Records a failure at the copy's entry rel (its path below to_root), or
  // at the source's entry it copies; always false.
  bool fail(const std::string &rel, int error = errno) const;
  bool fail_source(const std::string &rel, int error = errno) const;
  // Whether another thread of the copy failed: this one stops too.
  bool stopped() const { return shared && shared->stop; }
  // Whether whoever runs the copy asked it to stop before its next entry.
  bool stop_asked() const { return *asked_to_stop && (*asked_to_stop)(); }
  // Records the failure at path unless another thread failed first.
  bool failed_first(const std::string &path, int error) const;
  // Records the entry of status st just made at rel, if it is the copy's top.
  void made(const struct stat &st, const std::string &rel) const {
    if (copied && rel == to_name)
      copied->top = identity_of(st);
  }
  // The same for the entry just made and open as fd.
  void made(int fd, const std::string &rel) const {
    struct stat st;
    if (copied && rel == to_name && fstat(fd, &st) == 0)
      made(st, rel);
  }
  // Adds one thread's marks of entries copied whole to those of the copy.
  void keep_marks(const std::vector<uint64_t> &marks) const;
  // Holds links for this thread alone (no lock while the copy has one thread).
  std::unique_lock<std::mutex> lock_links() const {
    return shared ? std::unique_lock<std::mutex>(shared->links) : std::unique_lock<std::mutex>();
  }
};

#endif
