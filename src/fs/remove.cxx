// Removing whole directory trees, as rm -rf does, but never inside another
// mounted file system. Work goes through directory descriptors (the *at
// calls), so a symbolic link met on the way is never followed, however the
// path is spelled.
#include "remove.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "dir.h"
#include "failure.h"
#include "fd.h"
#include "identity.h"
#include "mounts.h"
#include "path.h"
#include "ring.h"
#include "walk.h"

namespace {

// Whether the entry e of the open directory dir is a directory.
bool is_directory(int dir, const dirent *e) {
  if (e->d_type != DT_UNKNOWN)
    return e->d_type == DT_DIR;
  struct stat st;
  return fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

bool dot_or_dot_dot(const char *name) {
  return name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]));
}

using Clock = std::chrono::steady_clock;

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

// One removal: where failures go and whom to tell of each entry removed.
// Once unlinks keep waiting on the disk, files go through the ring: each
// directory waits, open, until everything in it has completed, and is
// removed then, while the walk goes on to the next ones.
struct Removal {
  std::string *why;
  const Advance &advance;
  const Removing &how;
  uint64_t mount; // the mount the tree lies in; it never goes into another
  int levels;     // directories kept open on the way down, the top's below them
  bool ok = true;
  bool batching = false; // unlinks wait on the disk: the rest go through the ring
  int unlinks = 0, slow_unlinks = 0; // one at a time so far, and how many of them waited
  bool counted = false;     // the spare descriptors, once batching begins
  size_t waiting_bound = 0; // directories that may wait open at once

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
  size_t open_waiting = 0;
  Unlinks ring{[this](void *tag, const std::string &name, int error) {
    Waiting *dir = static_cast<Waiting *>(tag);
    if (error)
      fail(dir->path + "/" + name, error);
    else
      removed();
    --dir->pending;
    finish_if_done(dir);
  }};

  void removed() {
    if (advance)
      advance(kEntryUnits, 1);
  }

  void fail(const std::string &path, int error = errno) {
    ok = failed(why, path, error);
  }

  // Whether the entry name of dir stays, as how.keep says; recorded as a
  // failure then.
  bool kept(int dir, const char *name, const std::string &path, bool is_dir) {
    int error = how.keep ? how.keep(dir, name, path, is_dir) : 0;
    if (error)
      fail(path, error);
    return error != 0;
  }

  // Removes the entry name of dir, a directory with all it holds, and
  // waits for every unlink in it.
  void top(int dir, const std::string &name, const std::string &path, bool is_dir) {
    if (!is_dir) {
      if (unlinkat(dir, name.c_str(), 0) == 0)
        removed();
      else
        fail(path);
      return;
    }
    directory(dir, nullptr, name, path, 0);
    while (ring.finish_one()) {
    }
  }

  // Opens the subdirectory name of dir (held by parent) and empties it,
  // to be removed once all in it has completed.
  void directory(int dir, Waiting *parent, const std::string &name, const std::string &path,
                 int depth) {
    while (open_waiting >= waiting_bound && ring.finish_one()) {
    }
    make_enterable(dir, name.c_str());
    Fd sub(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.fd < 0) { // not readable, yet it may be empty
      fail(path);
      unlinkat(dir, name.c_str(), AT_REMOVEDIR);
      return;
    }
    if (!same_mount(sub.fd, path) || !expected(sub.fd, parent, path))
      return;
    auto *waiting = new Waiting{std::move(sub), dir, parent, name, path};
    ++open_waiting;
    if (parent)
      ++parent->pending;
    if (depth < levels)
      contents(waiting, depth + 1);
    else
      deep_contents(waiting->fd.fd, path);
    waiting->walked = true;
    finish_if_done(waiting);
  }

  // Removes a directory once everything in it has completed, and then its
  // parent if that was the last thing it waited on.
  void finish_if_done(Waiting *dir) {
    while (dir && dir->walked && dir->pending == 0) {
      if (unlinkat(dir->parent_fd, dir->name.c_str(), AT_REMOVEDIR) == 0)
        removed();
      else
        fail(dir->path);
      Waiting *parent = dir->parent;
      delete dir;
      --open_waiting;
      if (parent)
        --parent->pending;
      dir = parent;
    }
  }

  // Starts removing everything inside the open directory dir; goes on past
  // failures. Files go first: one at a time while that is quick, through
  // the ring once unlinks keep waiting on the disk. Subdirectories follow.
  void contents(Waiting *dir, int depth) {
    DIR *stream = open_stream(dir->fd.fd);
    if (!stream)
      return fail(dir->path);
    std::vector<std::string> subdirectories;
    errno = 0;
    while (dirent *e = readdir(stream)) {
      if (dot_or_dot_dot(e->d_name))
        continue; // errno is still 0
      bool is_dir = is_directory(dir->fd.fd, e);
      if (kept(dir->fd.fd, e->d_name, dir->path + "/" + e->d_name, is_dir)) {
      } else if (is_dir) {
        subdirectories.push_back(e->d_name);
      } else if (batching) {
        ++dir->pending;
        ring.start(dir->fd.fd, e->d_name, dir);
      } else {
        unlink_timed(dir, e->d_name);
      }
      errno = 0;
    }
    if (errno != 0)
      fail(dir->path);
    closedir(stream);
    for (const std::string &name : subdirectories)
      directory(dir->fd.fd, dir, name, dir->path + "/" + name, depth);
  }

  // Unlinks one file of dir now, and tells whether unlinks keep waiting.
  void unlink_timed(Waiting *dir, const char *name) {
    Clock::time_point start = Clock::now();
    if (unlinkat(dir->fd.fd, name, 0) == 0)
      removed();
    else
      fail(dir->path + "/" + name);
    ++unlinks;
    slow_unlinks += Clock::now() - start > kSlowUnlink;
    // Slow again and again, not once by chance (a journal commit).
    batching = slow_unlinks >= 8 && slow_unlinks * 2 >= unlinks && ring_available() &&
               enough_descriptors();
  }

  // Whether there are descriptors to spare for directories that wait on
  // unlinks in flight; sets how many may wait, counted once.
  bool enough_descriptors() {
    if (!counted) {
      counted = true;
      size_t spare = spare_descriptors();
      size_t usable = spare > kWorkingDescriptors ? spare - kWorkingDescriptors : 0;
      waiting_bound = std::min(kOpenWaiting, open_waiting + usable);
    }
    return waiting_bound >= kFewestWaiting;
  }

  // Whether the directory open as sub, held by parent, is the top that how
  // expects, if it is the top and one is expected.
  bool expected(int sub, const Waiting *parent, const std::string &path) {
    if (parent || how.top == Identity() || identity(sub) == how.top)
      return true;
    fail(path, ESTALE);
    return false;
  }

  // Whether the directory open as sub at path lies in the tree's own mount;
  // where another file system is mounted, the removal stops and says so.
  bool same_mount(int sub, const std::string &path) {
    uint64_t here;
    if (!mount_of(sub, "", &here))
      return fail(path), false;
    if (here != mount)
      return fail(path, EBUSY), false;
    return true;
  }

  // In a tree of the installation's own making, gives its directory name in
  // dir the owner's read, write and search permission where it lacks them,
  // so that what is in it can go.
  void make_enterable(int dir, const char *name) {
    struct stat st;
    if (how.own && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == geteuid() && (st.st_mode & S_IRWXU) != S_IRWXU)
      fchmodat(dir, name, (st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
  }

  // Removes everything inside the open directory top with a few descriptors
  // however deep it goes (see walk_tree), never crossing into another mount.
  void deep_contents(int top, const std::string &path) {
    Visit visit;
    std::vector<std::string> stay; // subdirectories kept, by path, not to be entered
    visit.entry = [this, &stay](int dir, const std::string &at, const char *name, bool is_dir) {
      if (kept(dir, name, at + "/" + name, is_dir)) {
        if (is_dir)
          stay.push_back(at + "/" + name);
      } else if (is_dir)
        make_enterable(dir, name);
      else if (unlinkat(dir, name, 0) == 0)
        removed();
      else
        fail(at + "/" + name);
    };
    visit.enter = [this, &stay](int sub, const std::string &at) {
      return std::find(stay.begin(), stay.end(), at) == stay.end() && same_mount(sub, at);
    };
    visit.left = [this, &stay](int dir, const std::string &at, const std::string &name) {
      auto kept_here = std::find(stay.begin(), stay.end(), at + "/" + name);
      if (kept_here != stay.end())
        stay.erase(kept_here);
      else if (unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0)
        removed();
      else
        fail(at + "/" + name);
    };
    visit.fail = [this](const std::string &at, int error) { fail(at, error); };
    walk_tree(top, path, 0, visit);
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
  if (how.top != Identity() && Identity(st.st_dev, st.st_ino) != how.top)
    return failed(why, path, ESTALE); // no longer what was made
  uint64_t mount;
  if (!mount_of(dir, "", &mount))
    return failed(why, path);
  Removal removal{why, advance, how, mount, open_levels(1, kWorkingDescriptors + 1)};
  removal.top(dir, name, path, S_ISDIR(st.st_mode));
  return removal.ok;
}
