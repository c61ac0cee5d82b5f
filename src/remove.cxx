// Removing whole directory trees, as rm -rf does. Work goes through directory
// descriptors (the *at calls), so a symbolic link met on the way is never
// followed, however the path is spelled.
#include "remove.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <set>
#include <utility>
#include <vector>

#include "fd.h"
#include "ring.h"
#include "tree.h"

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

// One removal: where failures go and whom to tell of each entry removed.
// Once unlinks keep waiting on the disk, files go through the ring: each
// directory waits, open, until everything in it has completed, and is
// removed then, while the walk goes on to the next ones.
struct Removal {
  std::string *why;
  const Advance &advance;
  bool ok = true;
  bool batching = false; // unlinks wait on the disk: the rest go through the ring
  int unlinks = 0, slow_unlinks = 0; // one at a time so far, and how many of them waited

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
      advance(kEntryUnits);
  }

  void fail(const std::string &path, int error = errno) {
    ok = failed(why, path, error);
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
    while (open_waiting >= kOpenWaiting && ring.finish_one()) {
    }
    Fd sub(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.fd < 0) { // not readable, yet it may be empty
      fail(path);
      unlinkat(dir, name.c_str(), AT_REMOVEDIR);
      return;
    }
    auto *waiting = new Waiting{std::move(sub), dir, parent, name, path};
    ++open_waiting;
    if (parent)
      ++parent->pending;
    if (depth < kOpenLevels)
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
      if (dot_or_dot_dot(e->d_name)) {
      } else if (is_directory(dir->fd.fd, e)) {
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
    batching = slow_unlinks >= 8 && slow_unlinks * 2 >= unlinks && ring_available();
  }

  // A directory entered below the open levels: its name, the identity of
  // the directory that holds it, and the names in it that could not go.
  struct Level {
    std::string name;
    Identity parent;
    std::set<std::string> kept;
  };

  // Removes everything inside the open directory top with a few descriptors,
  // however deep it goes: one directory is open at a time, entered by name
  // and left by "..", which must be the directory it was entered from. A
  // directory is read again from its start after each subdirectory.
  void deep_contents(int top, std::string path) {
    std::vector<Level> levels;
    std::set<std::string> top_kept;
    Fd here(dup(top));
    if (here.fd < 0)
      return fail(path);
    for (;;) {
      std::set<std::string> &kept = levels.empty() ? top_kept : levels.back().kept;
      std::string sub = next_subdirectory(here.fd, path, &kept);
      if (!sub.empty()) {
        Fd next(openat(here.fd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.fd < 0) {
          fail(path + "/" + sub);
          kept.insert(sub);
          continue;
        }
        levels.push_back({sub, identity(here.fd), {}});
        path += "/" + sub;
        std::swap(here.fd, next.fd);
        continue;
      }
      if (levels.empty())
        return;
      Level left = std::move(levels.back());
      levels.pop_back();
      Fd up(openat(here.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (up.fd < 0 || identity(up.fd) != left.parent) // moved away meanwhile: stop here
        return fail(path, up.fd < 0 ? errno : ESTALE);
      std::swap(here.fd, up.fd);
      path.resize(path.size() - left.name.size() - 1);
      if (unlinkat(here.fd, left.name.c_str(), AT_REMOVEDIR) == 0) {
        removed();
      } else {
        fail(path + "/" + left.name);
        (levels.empty() ? top_kept : levels.back().kept).insert(left.name);
      }
    }
  }

  // Removes the files of the open directory dir and returns the name of its
  // first subdirectory not kept, or "" when none is left.
  std::string next_subdirectory(int dir, const std::string &path, std::set<std::string> *kept) {
    DIR *stream = open_stream(dir);
    if (!stream) {
      fail(path);
      return "";
    }
    std::string sub;
    errno = 0;
    while (dirent *e = readdir(stream)) {
      if (dot_or_dot_dot(e->d_name) || kept->count(e->d_name)) {
      } else if (is_directory(dir, e)) {
        sub = e->d_name;
        break;
      } else if (unlinkat(dir, e->d_name, 0) == 0) {
        removed();
      } else {
        fail(path + "/" + e->d_name);
        kept->insert(e->d_name);
      }
      errno = 0;
    }
    if (sub.empty() && errno != 0)
      fail(path);
    closedir(stream);
    return sub;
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
               const Advance &advance) {
  struct stat st;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT || failed(why, path);
  Removal removal{why, advance};
  removal.top(dir, name, path, S_ISDIR(st.st_mode));
  return removal.ok;
}
