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

// Files unlinked in one batch at most; a bound on the names held at once.
const size_t kBatch = 1024;

// One removal: where failures go and whom to tell of each entry removed.
struct Removal {
  std::string *why;
  const Advance &advance;
  bool batching = false; // unlinks wait on the disk: the rest go through the ring
  int unlinks = 0, slow_unlinks = 0; // one at a time so far, and how many of them waited

  void removed() {
    if (advance)
      advance(kEntryUnits);
  }

  // Removes one entry of dir, a directory with all it holds.
  bool entry(int dir, const std::string &name, const std::string &path, bool is_dir, int depth) {
    bool ok = true;
    if (!is_dir) {
      ok = unlinkat(dir, name.c_str(), 0) == 0 || failed(why, path);
    } else {
      Fd sub(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      ok = sub.fd < 0 ? failed(why, path)
           : depth < kOpenLevels ? contents(sub.fd, path, depth + 1)
                                 : deep_contents(sub.fd, path);
      ok = (unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || failed(why, path)) && ok;
    }
    if (ok)
      removed();
    return ok;
  }

  // Removes everything inside the open directory dir; goes on past failures.
  // Files go first: one at a time while that is quick, in batches through
  // the ring once unlinks keep waiting on the disk. Subdirectories follow, each
  // once the files have gone.
  bool contents(int dir, const std::string &path, int depth) {
    DIR *stream = open_stream(dir);
    if (!stream)
      return failed(why, path);
    bool ok = true;
    std::vector<std::string> batch, subdirectories;
    errno = 0;
    while (dirent *e = readdir(stream)) {
      if (dot_or_dot_dot(e->d_name)) {
      } else if (is_directory(dir, e)) {
        subdirectories.push_back(e->d_name);
      } else if (batching) {
        batch.push_back(e->d_name);
        if (batch.size() == kBatch)
          ok = unlink_files(dir, path, &batch) && ok;
      } else {
        Clock::time_point start = Clock::now();
        ok = (unlinkat(dir, e->d_name, 0) == 0 ? (removed(), true)
                                               : failed(why, path + "/" + e->d_name)) && ok;
        ++unlinks;
        slow_unlinks += Clock::now() - start > kSlowUnlink;
        // Slow again and again, not once by chance (a journal commit).
        batching = slow_unlinks >= 8 && slow_unlinks * 2 >= unlinks && ring_available();
      }
      errno = 0;
    }
    if (errno != 0)
      ok = failed(why, path);
    closedir(stream);
    ok = unlink_files(dir, path, &batch) && ok;
    for (const std::string &name : subdirectories)
      ok = entry(dir, name, path + "/" + name, true, depth) && ok;
    return ok;
  }

  // Unlinks a batch of files of the open directory dir through the ring.
  bool unlink_files(int dir, const std::string &path, std::vector<std::string> *batch) {
    bool ok = true;
    unlink_batch(dir, *batch, [&](const std::string &name, int error) {
      if (error)
        ok = failed(why, path + "/" + name, error);
      else
        removed();
    });
    batch->clear();
    return ok;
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
  bool deep_contents(int top, std::string path) {
    std::vector<Level> levels;
    std::set<std::string> top_kept;
    Fd here(dup(top));
    if (here.fd < 0)
      return failed(why, path);
    bool ok = true;
    for (;;) {
      std::set<std::string> &kept = levels.empty() ? top_kept : levels.back().kept;
      std::string sub = next_subdirectory(here.fd, path, &kept, &ok);
      if (!sub.empty()) {
        Fd next(openat(here.fd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.fd < 0) {
          ok = failed(why, path + "/" + sub);
          kept.insert(sub);
          continue;
        }
        levels.push_back({sub, identity(here.fd), {}});
        path += "/" + sub;
        std::swap(here.fd, next.fd);
        continue;
      }
      if (levels.empty())
        return ok;
      Level left = std::move(levels.back());
      levels.pop_back();
      Fd up(openat(here.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (up.fd < 0 || identity(up.fd) != left.parent) // moved away meanwhile: stop here
        return failed(why, path, up.fd < 0 ? errno : ESTALE);
      std::swap(here.fd, up.fd);
      path.resize(path.size() - left.name.size() - 1);
      if (unlinkat(here.fd, left.name.c_str(), AT_REMOVEDIR) == 0) {
        removed();
      } else {
        ok = failed(why, path + "/" + left.name);
        (levels.empty() ? top_kept : levels.back().kept).insert(left.name);
      }
    }
  }

  // Removes the files of the open directory dir and returns the name of its
  // first subdirectory not kept, or "" when none is left.
  std::string next_subdirectory(int dir, const std::string &path, std::set<std::string> *kept,
                                bool *ok) {
    DIR *stream = open_stream(dir);
    if (!stream) {
      *ok = failed(why, path);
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
        *ok = failed(why, path + "/" + e->d_name);
        kept->insert(e->d_name);
      }
      errno = 0;
    }
    if (sub.empty() && errno != 0)
      *ok = failed(why, path);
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
  struct stat st;
  if (fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT || failed(why, path);
  return Removal{why, advance}.entry(dir.fd, name, path, S_ISDIR(st.st_mode), 0);
}
