// A copy of a tree's top directory on several threads.
#include "copy_threads.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "descriptors.h"
#include "dir.h"

namespace {

// What the threads share out: the subdirectories, the next one to take, the
// threads still at work, and the progress the calling thread has not told.
struct Share {
  std::vector<std::string> subdirectories;
  size_t next = 0;
  int running = 0;
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<uint64_t> untold{0}, untold_entries{0}; // data bytes, and entries

  // Copies subdirectories with copy_names until none is left or the copy
  // stops.
  bool take(const CopyJob &job, int from, int to, const std::string &rel,
            const CopyNames &copy_names) {
    for (;;) {
      std::string name;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (next == subdirectories.size() || job.stopped())
          return !job.stopped();
        name = subdirectories[next++];
      }
      if (!copy_names(job, from, to, rel, {name}))
        return false;
    }
  }
};

// Reads the names in the open directory from: its subdirectories and the rest.
bool list(const CopyJob &job, int from, const std::string &rel, std::vector<std::string> *others,
          std::vector<std::string> *subdirectories) {
  int error = list_dir(from, [&](const char *name, unsigned char type) {
    (is_directory(from, name, type) ? subdirectories : others)->push_back(name);
    return true;
  });
  return error == 0 || job.fail_source(rel, error);
}

} // namespace

int copy_threads() {
  cpu_set_t cpus;
  int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  // Each thread holds the levels it keeps open and a batch of small files.
  int room = int(std::min<size_t>(descriptor_limit() / 256, 4)); // no limit: four
  return std::max(1, std::min({cores, 4, room}));
}

bool copy_on_threads(const CopyJob &job, int from, int to, const std::string &rel,
                     const CopyNames &copy_names, int threads) {
  Share share;
  std::vector<std::string> others;
  if (!list(job, from, rel, &others, &share.subdirectories))
    return false;
  // The others tell the calling thread, which tells on with its own progress.
  Advance count_theirs = [&share](const Work &done) {
    share.untold_entries += done.copied;
    share.untold += done.bytes;
  };
  Advance tell_with_theirs = [&share, &job](const Work &done) {
    uint64_t all = done.bytes + share.untold.exchange(0);
    uint64_t all_entries = done.copied + share.untold_entries.exchange(0);
    if (all || all_entries)
      job.done(all, all_entries);
  };
  CopyJob theirs(job), mine(job);
  theirs.advance = &count_theirs;
  mine.advance = &tell_with_theirs;
  std::vector<std::thread> helpers;
  for (int i = 1; i < threads && i <= int(share.subdirectories.size()); ++i) {
    try {
      std::lock_guard<std::mutex> lock(share.mutex);
      helpers.emplace_back([&] {
        share.take(theirs, from, to, rel, copy_names);
        std::lock_guard<std::mutex> done(share.mutex);
        --share.running;
        share.changed.notify_all();
      });
      ++share.running;
    } catch (const std::system_error &) { // no more threads: fewer do it all
      break;
    }
  }
  bool ok = copy_names(mine, from, to, rel, others) && share.take(mine, from, to, rel, copy_names);
  std::unique_lock<std::mutex> lock(share.mutex);
  while (share.running > 0) {
    share.changed.wait_for(lock, std::chrono::milliseconds(20));
    lock.unlock();
    tell_with_theirs(Work());
    lock.lock();
  }
  lock.unlock();
  for (std::thread &helper : helpers) helper.join();
  tell_with_theirs(Work());
  return ok && !job.stopped();
}
