// The copy of what lies below a tree's open levels: the source and its copy
// go down side by side, each directory entered in both and left in both.
#include "deep_copy.h"

#include <fcntl.h>

#include <utility>
#include <vector>

#include "copy_dir.h"
#include "descent.h"
#include "dir.h"

namespace {

// A directory entered below the open levels: its original's status as
// opened, the mode its copy was made with, and its subdirectories' names,
// read once, with the next one to copy.
struct Level {
  struct stat st;
  mode_t made;
  std::vector<std::string> subdirectories;
  size_t next = 0;
};

// The descent through the source and its copy.
using Down = Descent<2, Level>;

class DeepCopy {
public:
  DeepCopy(const CopyJob &job, CopyWalk *walk) : job_(job), walk_(walk) {}

  bool copy(Fd *from, Fd *to, const std::string &rel) {
    Level top;
    if (!copy_files(from->fd, to->fd, rel, &top.subdirectories))
      return false;
    Down down({from, to}, rel, std::move(top));
    for (;;) {
      if (job_.stopped())
        return false;
      Level &here = down.level();
      if (here.next < here.subdirectories.size()) {
        if (!enter(&down))
          return false;
        continue;
      }
      if (down.at_top())
        return true;
      if (!leave(&down))
        return false;
    }
  }

private:
  const CopyJob &job_;
  CopyWalk *walk_;

  // Enters the next subdirectory of this level and its new copy, and copies
  // its files.
  bool enter(Down *down) {
    Level &here = down->level();
    std::string name = std::move(here.subdirectories[here.next++]);
    CopyStep step(down->here(0), name, down->here(1), name, down->path() + "/" + name);
    struct stat made;
    Fd from = open_source_dir(job_, &step);
    if (from.fd < 0)
      return false;
    Fd to = make_dir(job_, step, &made);
    if (to.fd < 0)
      return false;
    // The parents are closed before the listing and its files.
    down->enter({&from, &to}, std::move(name), Parents::kClosed);
    Level &entered = down->level();
    entered.st = step.st;
    entered.made = made.st_mode;
    return copy_files(down->here(0), down->here(1), down->path(), &entered.subdirectories);
  }

  // Ends the copy of this level, done with, and goes up to the one above.
  bool leave(Down *down) {
    const Level &left = down->level();
    if (!walk_->finish_dir(down->here(0), down->here(1), down->name(), down->path(), left.st,
                           left.made))
      return false;
    size_t tree;
    if (int error = down->leave(&tree, [](const std::string &) {})) // moved away meanwhile
      return tree == 0 ? job_.fail_source(down->path(), error) : job_.fail(down->path(), error);
    return true;
  }

  // Copies the entries of from that are not directories into to, and adds
  // its subdirectories to subdirectories. The listing is read whole first: a
  // file and its copy take the descriptor it took.
  bool copy_files(int from, int to, const std::string &rel,
                  std::vector<std::string> *subdirectories) {
    std::vector<std::string> names;
    if (int error = read_names(from, &names))
      return job_.fail_source(rel, error);
    for (const std::string &name : names) {
      struct stat st;
      if (fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return job_.fail_source(rel + "/" + name);
      if (S_ISDIR(st.st_mode))
        subdirectories->push_back(name);
      else if (!walk_->copy(CopyStep(from, name, to, name, rel + "/" + name)))
        return false;
    }
    return true;
  }
};

} // namespace

bool deep_copy(const CopyJob &job, Fd *from, Fd *to, const std::string &rel, CopyWalk *walk) {
  return DeepCopy(job, walk).copy(from, to, rel);
}
