// The measure of the work a move or removal will take, before it starts.
#include "measure.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "copy.h"
#include "fd.h"
#include "walk.h"

// Walks a tree once and changes nothing, counting entries and bytes as walk_tree hands them over.
// tree_work keeps the counts of one kind of work; measure_tree gathers both kinds in the same
// walk, with room, directories and first names, by passing entries to add_measured. The set seen
// lasts for one measure_tree call, so room_of uses the shared lists to take back files counted in
// several trees.
Work tree_work(const std::string &path, Work_Kind kind) {
  bool copy = kind == Work_Kind::kMoveAcross;
  Work work;
  // Each entry is removed once and, with copy, copied once with its data.
  auto add = [&work, copy](const struct stat *st) {
    ++work.removed;
    if (!copy)
      return;
    ++work.copied;
    // A null st still counts as an entry; only its bytes go untold.
    if (st && S_ISREG(st->st_mode))
      work.bytes += data_bytes(*st);
  };
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return work;
  add(&st);
  if (!S_ISDIR(st.st_mode))
    return work;
  Fd dir(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0)
    return work;
  Visit visit;
  visit.entry = [&](int parent, const std::string &, const char *name, bool is_dir) {
    struct stat entry;
    // Only a copy needs sizes, and directories add no bytes, so a removal is counted without a
    // status call for each entry.
    add(copy && !is_dir && fstatat(parent, name, &entry, AT_SYMLINK_NOFOLLOW) == 0 ? &entry
                                                                                 : nullptr);
  };
  walk_tree(dir.fd, path, walk_levels(), visit);
  return work;
}

namespace {

// Adds the entry of status st, its name read in the top directory when top,
// to what m tells; a file of several names takes room once.
void add_measured(const struct stat &st, const char *name, bool top, size_t first_kept,
                  std::set<Identity> *seen, Tree_Measure *m) {
  bool dir = S_ISDIR(st.st_mode);
  ++m->removal.removed;
  ++m->move_across.removed;
  ++m->move_across.copied;
  if (S_ISREG(st.st_mode))
    m->move_across.bytes += data_bytes(st);
  if (top && m->first.size() < first_kept)
    m->first.emplace_back(name, S_ISREG(st.st_mode));
  // name is null only for the top itself, which keeps it out of directories.
  if (dir && name)
    m->directories.push_back(identity_of(st));
  uint64_t blocks = dir ? 0 : uint64_t(st.st_blocks) * 512;
  // Directories are left out because their link count can exceed one without a second name. A file
  // with three names here and 8 blocks adds 3 to removed and copied, but one entry and 8 * 512 =
  // 4096 bytes to room.
  if (!dir && st.st_nlink > 1) {
    if (!seen->insert(identity_of(st)).second)
      return;
    m->shared.emplace_back(identity_of(st), blocks);
  }
  ++m->room.entries;
  m->room.bytes += blocks;
}

} // namespace

Tree_Measure measure_tree(int dir, const char *name, const std::string &path, bool follow,
                          size_t first_kept, const std::function<bool()> &stopped) {
  Tree_Measure m;
  std::set<Identity> seen;
  if (fstatat(dir, name, &m.top, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
    return m;
  m.exists = true;
  add_measured(m.top, nullptr, false, 0, &seen, &m);
  if (!S_ISDIR(m.top.st_mode))
    return m;
  Fd top(openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
  if (top.fd < 0)
    return m.error = errno, m;
  Visit visit;
  visit.entry = [&](int parent, const std::string &at, const char *entry, bool) {
    // Comparing sizes first spares a full string comparison for most deeper paths.
    bool in_top = at.size() == path.size() && at == path;
    m.listed += in_top;
    struct stat st;
    if (fstatat(parent, entry, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      add_measured(st, entry, in_top, first_kept, &seen, &m);
    } else { // removed and copied all the same, taking no room that can be told
      ++m.removal.removed, ++m.move_across.removed, ++m.move_across.copied;
      if (in_top && m.first.size() < first_kept)
        m.first.emplace_back(entry, false);
    }
  };
  visit.enter = [&](int, const std::string &) {
    // Once stopped has said yes it is not asked again, and every later directory is refused too.
    m.stopped = m.stopped || (stopped && stopped());
    return !m.stopped;
  };
  visit.fail = [&](const std::string &at, int error) {
    // Keeps the first error of the top directory; failures deeper down are not reported in m.
    if (at == path && m.error == 0)
      m.error = error;
  };
  walk_tree(top.fd, path, walk_levels(), visit);
  std::sort(m.directories.begin(), m.directories.end());
  return m;
}

Room room_of(const std::vector<const Tree_Measure *> &trees) {
  Room room;
  std::vector<std::pair<Identity, uint64_t>> shared;
  for (const Tree_Measure *tree : trees) {
    room.bytes += tree->room.bytes;
    room.entries += tree->room.entries;
    shared.insert(shared.end(), tree->shared.begin(), tree->shared.end());
  }
  // Sorting brings equal identities together. A file of 4096 bytes held by three trees is summed
  // as 3 entries and 12288 bytes; its two repeats are taken off, leaving 1 and 4096.
  std::sort(shared.begin(), shared.end());
  for (size_t i = 1; i < shared.size(); ++i)
    if (shared[i].first == shared[i - 1].first) // the same file in another tree
      --room.entries, room.bytes -= shared[i].second;
  return room;
}
