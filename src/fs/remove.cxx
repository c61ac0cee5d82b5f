// Removing whole directory trees, as rm -rf does, but never inside another
// mounted file system. Work goes through directory descriptors (the *at
// calls), so a symbolic link met on the way is never followed, however the
// path is spelled.
#include "remove.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "descriptors.h"
#include "dir.h"
#include "failure.h"
#include "fd.h"
#include "identity.h"
#include "mounts.h"
#include "path.h"
#include "ring.h"
#include "unlink_pacing.h"
#include "walk.h"

namespace {

using Clock = std::chrono::steady_clock;

// In a tree of the installation's own making (own), gives the directory name
// in dir the owner's read, write and search permission where it lacks them,
// so that what is in it can go.
void make_enterable(bool own, int dir, const char *name) {
  struct stat st;
  if (own && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == geteuid() && (st.st_mode & S_IRWXU) != S_IRWXU)
    fchmodat(dir, name, (st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
}

// What one removal records of each entry: where failures go, whom to tell
// of each entry removed, what it may remove and the mount it stays in.
struct Removal_Record {
  std::string *why;
  const Advance &advance;
  const Removing &how;
  uint64_t mount; // the mount the tree lies in; it never goes into another
  bool all_removed = true;

  void advance_one_entry() {
    if (advance)
      advance(Work{0, 0, 1});
  }

  void record_failure(const std::string &path, int error = errno) {
    all_removed = failed(why, path, error);
  }

  // Whether the entry name of dir stays, as how.keep says; recorded as a
  // failure then.
  bool kept_by_caller(int dir, const char *name, const std::string &path, bool is_dir) {
    int error = how.keep ? how.keep(dir, name, path, is_dir) : 0;
    if (error)
      record_failure(path, error);
    return error != 0;
  }

  // Whether the directory open as sub at path, the tree's top where top is
  // set, is the top that how expects, if one is expected.
  bool is_expected_top(int sub, bool top, const std::string &path) {
    if (!top || how.top == Identity() || identity(sub) == how.top)
      return true;
    record_failure(path, ESTALE);
    return false;
  }

  // Whether the directory open as sub at path lies in the tree's own mount;
  // where another file system is mounted, the removal stops and says so.
  bool in_own_mount(int sub, const std::string &path) {
    uint64_t here;
    if (!mount_of(sub, "", &here))
      return record_failure(path), false;
    if (here != mount)
      return record_failure(path, EBUSY), false;
    return true;
  }
};

// Removes everything inside the open directory top at path with a few
// descriptors however deep it goes (see walk_tree), one unlink at a time,
// never crossing into another mount.
void remove_deep_contents(Removal_Record &record, int top, const std::string &path) {
  Visit visit;
  std::vector<std::string> stay; // subdirectories kept, by path, not to be entered
  visit.entry = [&record, &stay](int dir, const std::string &at, const char *name, bool is_dir) {
    if (record.kept_by_caller(dir, name, at + "/" + name, is_dir)) {
      if (is_dir)
        stay.push_back(at + "/" + name);
    } else if (is_dir)
      make_enterable(record.how.own, dir, name);
    else if (unlinkat(dir, name, 0) == 0)
      record.advance_one_entry();
    else
      record.record_failure(at + "/" + name);
  };
  visit.enter = [&record, &stay](int sub, const std::string &at) {
    return std::find(stay.begin(), stay.end(), at) == stay.end() && record.in_own_mount(sub, at);
  };
  visit.left = [&record, &stay](int dir, const std::string &at, const std::string &name) {
    auto kept_here = std::find(stay.begin(), stay.end(), at + "/" + name);
    if (kept_here != stay.end())
      stay.erase(kept_here);
    else if (unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0)
      record.advance_one_entry();
    else
      record.record_failure(at + "/" + name);
  };
  visit.fail = [&record](const std::string &at, int error) { record.record_failure(at, error); };
  walk_tree(top, path, 0, visit);
}

// A directory being emptied, and removed from its parent once the unlinks
// in flight in it and its subdirectories are done.
struct Waiting {
  Fd fd;
  int parent_fd;
  Waiting *parent; // null for the tree's own top
  std::string name, path;
  size_t pending = 0;  // unlinks in flight in it, and subdirectories not removed yet
  bool walked = false; // everything in it has been started
};

// One removal of a tree. The levels kept open are walked here; below them
// remove_deep_contents goes on. Files go one at a time until the pacing
// sends them through the ring: each directory then waits, open, until
// everything in it has completed, and is removed then, while the walk goes
// on to the next ones.
struct Removal : Removal_Record {
  int levels; // directories kept open on the way down, the top's below them
  bool through_ring = false; // unlinks wait on the disk: the rest go through the ring
  Unlink_Pacing pacing;

  size_t open_waiting = 0;
  Unlinks ring{[this](void *tag, const std::string &name, int error) {
    Waiting *dir = static_cast<Waiting *>(tag);
    if (error)
      record_failure(dir->path + "/" + name, error);
    else
      advance_one_entry();
    --dir->pending;
    remove_when_done(dir);
  }};

  Removal(const Removal_Record &record, int levels) : Removal_Record(record), levels(levels) {}

  // Removes the entry name of dir, a directory with all it holds, and
  // waits for every unlink in it.
  void remove_top(int dir, const std::string &name, const std::string &path, bool is_dir) {
    if (!is_dir) {
      if (unlinkat(dir, name.c_str(), 0) == 0)
        advance_one_entry();
      else
        record_failure(path);
      return;
    }
    start_directory(dir, nullptr, name, path, 0);
    while (ring.finish_one()) {
    }
  }

  // Opens the subdirectory name of dir (held by parent) and empties it,
  // to be removed once all in it has completed.
  void start_directory(int dir, Waiting *parent, const std::string &name,
                       const std::string &path, int depth) {
    while (open_waiting >= pacing.waiting_bound() && ring.finish_one()) {
    }
    make_enterable(how.own, dir, name.c_str());
    Fd sub(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.fd < 0) { // not readable, yet it may be empty
      record_failure(path);
      unlinkat(dir, name.c_str(), AT_REMOVEDIR);
      return;
    }
    if (!in_own_mount(sub.fd, path) || !is_expected_top(sub.fd, !parent, path))
      return;
    auto *waiting = new Waiting{std::move(sub), dir, parent, name, path};
    ++open_waiting;
    if (parent)
      ++parent->pending;
    if (depth < levels)
      start_contents(waiting, depth + 1);
    else
      remove_deep_contents(*this, waiting->fd.fd, path);
    waiting->walked = true;
    remove_when_done(waiting);
  }

  // Removes a directory once everything in it has completed, and then its
  // parent if that was the last thing it waited on.
  void remove_when_done(Waiting *dir) {
    while (dir && dir->walked && dir->pending == 0) {
      if (unlinkat(dir->parent_fd, dir->name.c_str(), AT_REMOVEDIR) == 0)
        advance_one_entry();
      else
        record_failure(dir->path);
      Waiting *parent = dir->parent;
      delete dir;
      --open_waiting;
      if (parent)
        --parent->pending;
      dir = parent;
    }
  }

  // Starts removing everything inside the open directory dir; goes on past
  // failures. Files go first, as the pacing says; subdirectories follow.
  void start_contents(Waiting *dir, int depth) {
    std::vector<std::string> subdirectories;
    int error = list_dir(dir->fd.fd, [&](const char *name, unsigned char type) {
      bool is_dir = is_directory(dir->fd.fd, name, type);
      if (kept_by_caller(dir->fd.fd, name, dir->path + "/" + name, is_dir)) {
      } else if (is_dir) {
        subdirectories.push_back(name);
      } else if (through_ring) {
        ++dir->pending;
        ring.start(dir->fd.fd, name, dir);
      } else {
        unlink_paced(dir, name);
      }
      return true;
    });
    if (error) // the subdirectories read by then are still removed
      record_failure(dir->path, error);
    for (const std::string &name : subdirectories)
      start_directory(dir->fd.fd, dir, name, dir->path + "/" + name, depth);
  }

  // Unlinks one file of dir now, and lets the pacing time it.
  void unlink_paced(Waiting *dir, const char *name) {
    Clock::time_point start = Clock::now();
    if (unlinkat(dir->fd.fd, name, 0) == 0)
      advance_one_entry();
    else
      record_failure(dir->path + "/" + name);
    through_ring = pacing.through_ring_after(Clock::now() - start, open_waiting);
  }
};

} // namespace

bool remove_tree(const std::string &path, std::string *why, const Advance &advance) {
  auto [parent, name] = split_path(path);
  if (name.empty())
    return failed(why, path, EBUSY); // the root directory: never
  if (name == "." || name == "..")
    return failed(why, path, EINVAL);
  Fd dir(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0)
    return errno == ENOENT || failed(why, parent);
  return remove_at(dir.fd, name, path, why, advance);
}

bool remove_at(int dir, const std::string &name, const std::string &path, std::string *why,
               const Advance &advance, const Removing &how) {
  struct stat st;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT || failed(why, path);
  if (how.top != Identity() && identity_of(st) != how.top)
    return failed(why, path, ESTALE); // no longer what was made
  uint64_t mount;
  if (!mount_of(dir, "", &mount))
    return failed(why, path);
  Removal removal({why, advance, how, mount}, open_levels(1, kWorkingDescriptors + 1));
  removal.remove_top(dir, name, path, S_ISDIR(st.st_mode));
  return removal.all_removed;
}
