// The way down directory trees and up again with a few descriptors however
// deep they go: each directory is entered by name from the one above and left
// by "..", which must lead back to the directory it was entered from.
#ifndef KORVELIN_DESCENT_H
#define KORVELIN_DESCENT_H

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "fd.h"
#include "identity.h"

// What becomes of the directories a descent enters a level from: closed, to
// be reached again by "..", or held open for the way back.
enum class Parents { kClosed, kHeldOpen };

// A descent through count trees side by side (a copy goes down its source
// and its copy at once), each level entered and left in all of them. Every
// level holds a Level of the walk's own; the first stands for the top.
template <size_t count, class Level> class Descent {
public:
  using Dirs = std::array<Fd *, count>;

  // A descent from the open directories here, at path, whose top holds top.
  // It moves here through the trees: they are open on the top again once it
  // is back there.
  Descent(Dirs here, std::string path, Level top) : here_(here), path_(std::move(path)) {
    levels_.push_back({std::move(top), std::string(), closed(), {}});
  }

  // The directory open in tree i at this level, and the path of the first's.
  int here(size_t i = 0) const { return here_[i]->fd; }
  const std::string &path() const { return path_; }
  // This level's own, and its name.
  Level &level() { return levels_.back().level; }
  const std::string &name() const { return levels_.back().name; }
  // The levels on the way down, the top counted; whether this is the top.
  size_t levels() const { return levels_.size(); }
  bool at_top() const { return levels_.size() == 1; }

  // Enters the subdirectory name of each tree's directory here, open as
  // subs, with an empty Level of its own; the directories left go as parents
  // says, closed before this returns.
  void enter(const Dirs &subs, std::string name, Parents parents) {
    Step entered{Level(), std::move(name), closed(), {}};
    for (size_t i = 0; i < count; ++i)
      entered.up_id[i] = identity(here_[i]->fd);
    for (size_t i = 0; i < count; ++i) {
      if (parents == Parents::kHeldOpen)
        entered.up[i].fd = std::exchange(here_[i]->fd, -1);
      std::swap(here_[i]->fd, subs[i]->fd);
    }
    for (size_t i = 0; i < count; ++i)
      if (subs[i]->fd >= 0)
        close(std::exchange(subs[i]->fd, -1));
    path_ += "/";
    path_ += entered.name;
    levels_.push_back(std::move(entered));
  }

  // Leaves this level for the one above and calls then(name) there with
  // this level's name, while the directories left are still open (closed
  // only after it): 0, or the system's error in the tree failed_tree, whose
  // ".." could not be opened or is another directory than the one this level
  // was entered from (moved away meanwhile, ESTALE); the descent then stays
  // where it was.
  template <class Then> int leave(size_t *failed_tree, Then &&then) {
    Step &left = levels_.back();
    std::array<Fd, count> up = closed();
    for (size_t i = 0; i < count; ++i)
      up[i].fd = left.up[i].fd >= 0
                     ? std::exchange(left.up[i].fd, -1)
                     : openat(here_[i]->fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t i = 0; i < count; ++i)
      if (up[i].fd < 0 || identity(up[i].fd) != left.up_id[i]) {
        *failed_tree = i;
        return up[i].fd < 0 ? errno : ESTALE;
      }
    for (size_t i = 0; i < count; ++i)
      std::swap(here_[i]->fd, up[i].fd);
    path_.resize(path_.size() - left.name.size() - 1);
    std::string name = std::move(left.name);
    levels_.pop_back();
    then(name);
    return 0;
  }

private:
  // A level: the walk's own, its name, and in each tree the directory it was
  // entered from, held open or only its identity.
  struct Step {
    Level level;
    std::string name;
    std::array<Fd, count> up;
    std::array<Identity, count> up_id;
  };

  Dirs here_;
  std::string path_;
  std::vector<Step> levels_;

  static std::array<Fd, count> closed() { return closed(std::make_index_sequence<count>()); }
  template <size_t... i> static std::array<Fd, count> closed(std::index_sequence<i...>) {
    return {Fd((void(i), -1))...};
  }
};

#endif
