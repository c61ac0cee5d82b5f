// What the restore of a stopped installation may remove of what it left.
#include "since_the_stop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "layout.h"
#include "lock.h"

namespace {

// Whether a is later than b.
bool later(const struct statx_timestamp &a, const struct timespec &b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && long(a.tv_nsec) > b.tv_nsec);
}

// Whether the entry name of dir changed after when: a file changed since
// (its status time), a directory made since (its birth time, where the file
// system keeps one; its status time changes as its entries go).
bool changed_after(int dir, const char *name, bool is_dir, const struct timespec &when) {
  struct statx stx;
  if (statx(dir, name, AT_SYMLINK_NOFOLLOW, STATX_CTIME | STATX_BTIME, &stx) != 0)
    return false;
  if (is_dir)
    return (stx.stx_mask & STATX_BTIME) && later(stx.stx_btime, when);
  return later(stx.stx_ctime, when);
}

// Keeps the entry at path: the first one kept is told; always EEXIST,
// which leaves it and the directories that hold it.
int keep(std::string *kept, const std::string &path) {
  if (kept->empty())
    *kept = path;
  return EEXIST;
}

} // namespace

Removing made_in_new_home(const std::string &fresh_path, std::string *kept) {
  Removing how = own_tree();
  std::string top = fresh_path + "/";
  how.keep = [top, kept](int, const char *name, const std::string &path, bool) {
    if (path.compare(0, top.size(), top) != 0 || path.find('/', top.size()) != std::string::npos)
      return 0; // within what it made there
    for (const char *own : {kJournalName, kPartialJournalName, kCopiedName, "k"})
      if (std::strcmp(name, own) == 0)
        return 0;
    for (const Payload_Entry &entry : kPayload)
      if (std::strcmp(name, entry.destination) == 0)
        return 0; // a copy it made; one renamed in went back before
    return keep(kept, path);
  };
  return how;
}

Removing older_than_the_journal(const Journal &journal, std::string *kept,
                                std::string *running) {
  Removing how;
  auto busy = keep_running_installations(running);
  struct timespec written = journal.written;
  how.keep = [busy, written, kept](int dir, const char *name, const std::string &path,
                                   bool is_dir) {
    if (changed_after(dir, name, is_dir, written))
      return keep(kept, path);
    return busy(dir, name, path, is_dir);
  };
  return how;
}
