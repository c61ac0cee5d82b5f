// Putting back what a stopped installation had changed, found by its journal.
#include "restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "dir.h"
#include "fd.h"
#include "flush.h"
#include "identity.h"
#include "journal.h"
#include "lock.h"
#include "move.h"
#include "remove.h"
#include "shown_path.h"

namespace {

Fd open_dir_at(int dir, const std::string &name) {
  return Fd(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Whether the open entry fd belongs to this user: only what this user's
// installation made is taken for its own.
bool ours(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_uid == geteuid();
}

// The names in the parent (a place will do) that a new home for home may
// have; the parent is read through a descriptor of its own, opened and
// closed here.
std::vector<std::string> new_home_names(int parent, const Home_Path &home) {
  std::vector<std::string> names;
  Fd listed = open_dir_at(parent, ".");
  list_dir(listed.fd, [&](const char *name, unsigned char) {
    if (is_new_home_name(name, home))
      names.push_back(name);
    return true;
  });
  return names;
}

// Whether the directory dir holds the journal of an installation of this
// user's into home whose new home is dir itself, made in the parent of
// identity parent: the directory and its journal are this user's own.
bool journal_of(int dir, const Home_Path &home, const Identity &parent, Journal *journal) {
  if (dir < 0 || !ours(dir))
    return false;
  Fd file(openat(dir, kJournalName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  return file.fd >= 0 && ours(file.fd) && read_journal(dir, journal) &&
         journal->fresh == identity(dir) && journal->parent == parent &&
         journal->home_name == home.name;
}

// Whether the directory dir is a new home of this user's that was stopped
// before its journal was whole: it holds nothing, or a partial journal only.
bool made_before_its_journal(int dir) {
  if (dir < 0 || !ours(dir))
    return false;
  bool bare = true;
  int unread = list_dir(dir, [&bare](const char *name, unsigned char) {
    bare = bare && std::strcmp(name, kPartialJournalName) == 0;
    return bare;
  });
  return unread == 0 && bare;
}

// Where things are, as the user reads it.
struct Places {
  int parent, here;
  std::string parent_path; // with a slash at its end
};

// What a stopped installation's pieces are and where, for a refusal.
std::string cannot_restore(const Home_Path &home, const std::string &pieces) {
  return "An installation into " + home.path + " was stopped, and what it left cannot be put "
         "back with certainty: " + pieces +
         "\n\nPlease put these back by hand, or delete what you do not need, and start the "
         "installation again.";
}

// Puts back what the installation of journal, whose new home is the entry
// name of the parent, changed before its new home took the home's place:
// the staged entries it renamed go back, and so does an old home it set
// aside, then the new home goes. Checks every piece before it moves any.
std::string undo_stopped(const Places &at, const std::string &name, int fresh,
                         const Journal &journal, const Home_Path &home, std::string *refusal) {
  std::string fresh_path = at.parent_path + name;
  bool back[3] = {};
  for (int i = 0; i < 3; ++i) {
    const Payload_Entry &entry = kPayload[i];
    const Identity &renamed = journal.renamed[i];
    // Recorded before its rename: only one that is in the new home goes back.
    if (renamed == Identity() || identity_at(fresh, entry.destination) != renamed)
      continue;
    back[i] = identity(at.here) == journal.cwd && identity_at(at.here, entry.staged) == Identity();
    if (!back[i]) {
      *refusal = cannot_restore(home, fresh_path + "/" + entry.destination + " is " +
                                          entry.staged + " of " + journal.cwd_path +
                                          "; it goes back there as " + entry.staged + ".");
      return "";
    }
  }
  for (int i = 0; i < 3; ++i)
    if (back[i] && rename_new(At{fresh, fresh_path, kPayload[i].destination},
                              At{at.here, journal.cwd_path, kPayload[i].staged}) != 0) {
      *refusal = cannot_restore(home, "moving " + fresh_path + "/" + kPayload[i].destination +
                                          " back to " + journal.cwd_path + "/" +
                                          kPayload[i].staged + " failed: " +
                                          std::strerror(errno) + ".");
      return "";
    }
  // An old home set aside where the file system could not exchange names.
  if (journal.old != Identity() && identity_at(at.parent, home.name.c_str()) == Identity())
    for (const std::string &other : new_home_names(at.parent, home))
      if (identity_at(at.parent, other.c_str()) == journal.old)
        rename_new(At{at.parent, at.parent_path, other}, At{at.parent, at.parent_path, home.name});
  std::string why, told = "An installation into " + home.path + " was stopped before it had "
                          "completed. Everything it had changed was put back as it was.";
  if (!remove_at(at.parent, name, fresh_path, &why, {}, own_tree(journal.fresh)))
    told += "\n" + fresh_path + ", made by that installation, could not be removed: " + why +
            "; you may delete it.";
  flush_dir(at.here, &why);
  flush_dir(at.parent, &why);
  return told;
}

// Ends the installation of journal, whose new home has the home's place:
// the rest of the old home goes, and the journal.
std::string finish_stopped(const Places &at, int installed, const Journal &journal,
                           const Home_Path &home, const Install_Lock &lock) {
  std::string told = "An installation into " + home.path + " was stopped after it had "
                     "completed.";
  for (const std::string &other : new_home_names(at.parent, home)) {
    if (journal.old == Identity() || identity_at(at.parent, other.c_str()) != journal.old)
      continue;
    std::string why, running, path = at.parent_path + other;
    Removing how;
    how.keep = keep_running_installations(&running);
    how.top = journal.old;
    told += remove_at(lock.parent.dir.fd, other, path, &why, {}, how)
                ? " The rest of the old home was removed."
                : " The rest of the old home is " + path + "; you may delete it.";
  }
  std::string why;
  unlinkat(installed, kJournalName, 0);
  flush_dir(installed, &why);
  flush_dir(at.parent, &why);
  return told;
}

} // namespace

std::string restore_stopped(const Home_Path &home, const Install_Lock &lock,
                            std::string *refusal) {
  int parent = lock.parent.dir.fd, here = lock.cwd.dir.fd; // places, which every *at call takes
  if (parent < 0 || here < 0 || !home.made_in_parent())
    return "";
  std::string shown = shown_path(home.parent, home.parent);
  Places at{parent, here, shown + (shown.back() == '/' ? "" : "/")};
  Identity parent_id = identity(parent);
  Journal journal;
  std::string told;
  if (Fd installed = open_dir_at(parent, home.name);
      journal_of(installed.fd, home, parent_id, &journal))
    told = finish_stopped(at, installed.fd, journal, home, lock);
  for (const std::string &name : new_home_names(parent, home)) {
    Fd dir = open_dir_at(parent, name);
    std::string undone, why;
    if (refusal->empty() && journal_of(dir.fd, home, parent_id, &journal))
      undone = undo_stopped(at, name, dir.fd, journal, home, refusal);
    else if (made_before_its_journal(dir.fd)) // nothing in it yet but a partial journal
      remove_at(parent, name, at.parent_path + name, &why, {}, own_tree(identity(dir.fd)));
    told += (told.empty() || undone.empty() ? "" : "\n\n") + undone;
  }
  return told;
}
