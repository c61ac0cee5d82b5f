// What may be removed of what an installation left.
#include "since_the_stop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "dir.h"
#include "fd.h"
#include "journal.h"
#include "layout.h"
#include "lock.h"

namespace {

// Records the first failure, the path and the system's reason; always false.
bool failed(std::string *why, const std::string &path, int error = errno) {
  if (why->empty())
    *why = path + ": " + std::strerror(error);
  return false;
}

// Keeps the entry at path: the first one kept is told; always EEXIST,
// which leaves it and the directories that hold it.
int keep(std::string *kept, const std::string &path) {
  if (kept->empty())
    *kept = path;
  return EEXIST;
}

// Whether name, an entry of the new home itself, is one the installation
// makes there (but for its journal).
bool made_there(const char *name) {
  for (const char *own : {kPartialJournalName, kHeldName, "k"})
    if (std::strcmp(name, own) == 0)
      return true;
  for (const Payload_Entry &entry : kPayload)
    if (std::strcmp(name, entry.destination) == 0)
      return true; // a copy it made; one renamed in went back before
  return false;
}

} // namespace

bool remove_new_home(int parent, const std::string &name, const std::string &path,
                     const Identity &top, std::string *kept, std::string *why) {
  Fd dir(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0)
    return errno == ENOENT || failed(why, path);
  if (identity(dir.fd) != top)
    return failed(why, path, ESTALE); // no longer what was made
  std::vector<std::string> made;
  int unread = list_dir(dir.fd, [&](const char *entry, unsigned char) {
    if (made_there(entry))
      made.push_back(entry);
    else if (std::strcmp(entry, kJournalName) != 0 && kept->empty())
      *kept = path + "/" + entry;
    return true;
  });
  if (unread)
    return failed(why, path, unread);
  bool whole = true;
  for (const std::string &entry : made)
    whole = remove_at(dir.fd, entry, path + "/" + entry, why, {}, own_tree()) && whole;
  if (!whole) // the journal stays, so that the next run knows the rest
    return false;
  if (unlinkat(dir.fd, kJournalName, 0) != 0 && errno != ENOENT)
    return failed(why, path + "/" + kJournalName);
  if (!kept->empty())
    return failed(why, *kept, EEXIST);
  return unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || failed(why, path);
}

Removing held_by_old_home(const Copied &held, std::string *kept, std::string *running) {
  Removing how;
  auto busy = keep_running_installations(running);
  how.keep = [&held, busy, kept](int dir, const char *name, const std::string &path,
                                 bool is_dir) {
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      return 0; // gone already
    if (!held.has(name, st))
      return keep(kept, path);
    return busy(dir, name, path, is_dir);
  };
  return how;
}
