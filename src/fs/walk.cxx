// A walk down a directory tree that holds a few descriptors however deep the
// tree goes: each directory is read whole once, so none is read again after
// a subdirectory, and only the names of the directories on the way down are
// kept.
#include "walk.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "descriptors.h"
#include "dir.h"
#include "fd.h"
#include "identity.h"

namespace {

// Tells visit of every entry of the open directory dir at path and returns
// the names of its subdirectories, last read first.
std::vector<std::string> read_once(int dir, const std::string &path, const Visit &visit) {
  std::vector<std::string> subdirectories;
  int error = list_dir(dir, [&](const char *name, unsigned char type) {
    bool is_dir = is_directory(dir, name, type);
    if (visit.entry)
      visit.entry(dir, path, name, is_dir);
    if (is_dir)
      subdirectories.push_back(name);
    return true;
  });
  if (error != 0 && visit.fail)
    visit.fail(path, error);
  std::reverse(subdirectories.begin(), subdirectories.end());
  return subdirectories;
}

// A directory on the way down: the subdirectories in it not walked yet, its
// name, the directory it was entered from (held open, or only its identity).
struct Level {
  std::vector<std::string> pending;
  std::string name;
  Fd up;
  Identity up_id;
};

} // namespace

void walk_tree(int top, const std::string &top_path, int open_levels, const Visit &visit) {
  auto fail = [&](const std::string &path, int error) {
    if (visit.fail)
      visit.fail(path, error);
  };
  std::string path = top_path;
  Fd here(dup(top));
  if (here.fd < 0)
    return fail(path, errno);
  std::vector<Level> levels;
  levels.push_back({read_once(here.fd, path, visit), "", Fd(-1), {}});
  for (;;) {
    if (!levels.back().pending.empty()) {
      std::string name = std::move(levels.back().pending.back());
      levels.back().pending.pop_back();
      std::string sub_path = path + "/" + name;
      Fd sub(openat(here.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.fd < 0 || (visit.enter && !visit.enter(sub.fd, sub_path))) {
        if (sub.fd < 0)
          fail(sub_path, errno);
        if (visit.left)
          visit.left(here.fd, path, name);
        continue;
      }
      Identity up_id = identity(here.fd);
      Fd up(int(levels.size()) <= open_levels ? here.fd : -1);
      here.fd = up.fd >= 0 ? -1 : here.fd;
      std::swap(here.fd, sub.fd);
      if (sub.fd >= 0) // the directory left, closed before the listing: one descriptor fewer
        close(std::exchange(sub.fd, -1));
      path = sub_path;
      levels.push_back({read_once(here.fd, path, visit), name, std::move(up), up_id});
      continue;
    }
    if (levels.size() == 1)
      return;
    Level done = std::move(levels.back());
    levels.pop_back();
    Fd up(done.up.fd >= 0 ? done.up.fd : openat(here.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    done.up.fd = -1;
    if (up.fd < 0 || identity(up.fd) != done.up_id) // moved away meanwhile: stop here
      return fail(path, up.fd < 0 ? errno : ESTALE);
    std::swap(here.fd, up.fd);
    path.resize(path.size() - done.name.size() - 1);
    if (visit.left)
      visit.left(here.fd, path, done.name);
  }
}

int walk_levels() {
  return open_levels(1, 2);
}
