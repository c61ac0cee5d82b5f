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

#include "descent.h"
#include "descriptors.h"
#include "dir.h"
#include "fd.h"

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

} // namespace

void walk_tree(int top, const std::string &top_path, int open_levels, const Visit &visit) {
  auto fail = [&](const std::string &path, int error) {
    if (visit.fail)
      visit.fail(path, error);
  };
  Fd here(dup(top));
  if (here.fd < 0)
    return fail(top_path, errno);
  // Each level holds its subdirectories not walked yet.
  Descent<1, std::vector<std::string>> down({&here}, top_path,
                                            read_once(here.fd, top_path, visit));
  auto left = [&](const std::string &name) {
    if (visit.left)
      visit.left(down.here(), down.path(), name);
  };
  for (;;) {
    std::vector<std::string> &pending = down.level();
    if (!pending.empty()) {
      std::string name = std::move(pending.back());
      pending.pop_back();
      std::string sub_path = down.path() + "/" + name;
      Fd sub(openat(down.here(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.fd < 0 || (visit.enter && !visit.enter(sub.fd, sub_path))) {
        if (sub.fd < 0)
          fail(sub_path, errno);
        left(name);
        continue;
      }
      // The directory left is closed before the listing: one descriptor fewer.
      down.enter({&sub}, std::move(name),
                 int(down.levels()) <= open_levels ? Parents::kHeldOpen : Parents::kClosed);
      down.level() = read_once(down.here(), down.path(), visit);
      continue;
    }
    if (down.at_top())
      return;
    size_t tree;
    if (int error = down.leave(&tree, left)) // moved away meanwhile: stop here
      return fail(down.path(), error);
  }
}

int walk_levels() {
  return open_levels(1, 2);
}
