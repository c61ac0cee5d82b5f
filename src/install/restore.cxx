// Putting back what a stopped installation had changed, or finishing it,
// found by its journal.
#include "restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "dir.h"
#include "fd.h"
#include "first_launch.h"
#include "flush.h"
#include "identity.h"
#include "journal.h"
#include "lasting_identity.h"
#include "lock.h"
#include "move.h"
#include "remove.h"
#include "shown_path.h"
#include "since_the_stop.h"
#include "source_removal.h"
#include "visible_text.h"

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
// user's into home: the directory and its journal are this user's own.
bool journal_in(int dir, const Home_Path &home, Journal *journal) {
  if (dir < 0 || !ours(dir))
    return false;
  Fd file(openat(dir, kJournalName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  return file.fd >= 0 && ours(file.fd) && read_journal(dir, journal) &&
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

// Where things are, as the user reads it, and the parent's identity.
struct Places {
  int parent, here;
  std::string parent_path; // with a slash at its end
  Lasting_Identity parent_id;
};

// A journal found in the directory name of the parent, open as dir, and
// whether its places are these: that directory in this parent.
struct Found {
  std::string name;
  Fd dir{-1};
  Journal journal;
  bool matched = false;
};

// What a stopped installation's pieces are and where, for a refusal.
std::string cannot_restore(const Home_Path &home, const std::string &pieces) {
  return "An installation into " + home.path + " was stopped, and what it left cannot be put "
         "back with certainty: " + pieces +
         "\n\nPlease put these back by hand, or delete what you do not need, and start the "
         "installation again.";
}

// Where each piece of the installation of found is, when its journal does
// not match its places: its new home or installation and what it holds,
// and where the old home may be.
std::string pieces_of(const Places &at, const Found &found, const Home_Path &home,
                      bool installed) {
  std::string path = installed ? home.path : at.parent_path + found.name, held, staged, others;
  for (const Payload_Entry &entry : kPayload)
    if (identity_at(found.dir.fd, entry.destination) != Identity()) {
      held += std::string(held.empty() ? "" : ", ") + entry.destination;
      staged += std::string(staged.empty() ? "" : ", ") + entry.staged;
    }
  for (const std::string &other : new_home_names(at.parent, home))
    if (other != found.name)
      others += (others.empty() ? "" : ", ") + at.parent_path + other;
  std::string text = path + (installed ? " holds the new installation, which had completed"
                                       : " is the new home it was making");
  if (!held.empty())
    text += "; it holds " + held + ", which it brought in from " + staged + " of " +
            visible_text(found.journal.cwd_path);
  text += ".";
  if (!found.journal.old.none() && !others.empty())
    text += " The old home may be " + others + ".";
  return text;
}

// Whether the entry name of the parent is the old home of journal: its
// identity, and made before the journal (an inode number given again to a
// directory made since is not it), where the file system tells.
bool is_old_home(const Places &at, const Journal &journal, const std::string &name) {
  if (!same_entry(journal.old, lasting_identity_at(at.parent, name.c_str())))
    return false;
  struct statx stx;
  return statx(at.parent, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &stx) != 0 ||
         !(stx.stx_mask & STATX_BTIME) || stx.stx_btime.tv_sec < journal.written.tv_sec ||
         (stx.stx_btime.tv_sec == journal.written.tv_sec &&
          long(stx.stx_btime.tv_nsec) <= journal.written.tv_nsec);
}

// The name under which the old home of journal is set aside in the parent,
// where the home's name does not lead to it; "" where it is not.
std::string old_home_aside(const Places &at, const Journal &journal, const Home_Path &home) {
  if (journal.old.none() || is_old_home(at, journal, home.name))
    return "";
  for (const std::string &other : new_home_names(at.parent, home))
    if (is_old_home(at, journal, other))
      return other;
  return "";
}

// Puts back what the installation of found, a new home in the parent,
// changed before its new home took the home's place: the staged entries it
// renamed go back, and so does an old home it set aside, then what it made
// goes. Checks every piece before it moves any.
std::string undo_stopped(const Places &at, const Found &found, const Home_Path &home,
                         std::string *refusal) {
  const Journal &journal = found.journal;
  int fresh = found.dir.fd;
  std::string fresh_path = at.parent_path + found.name;
  bool back[kPayloadSize] = {};
  for (int i = 0; i < kPayloadSize; ++i) {
    const Payload_Entry &entry = kPayload[i];
    // Recorded before its rename: only one that is in the new home goes back.
    if (!same_entry(journal.entries[i].renamed, lasting_identity_at(fresh, entry.destination)))
      continue;
    back[i] = same_entry(journal.cwd, lasting_identity(at.here)) &&
              identity_at(at.here, entry.staged) == Identity();
    if (!back[i]) {
      *refusal = cannot_restore(home, fresh_path + "/" + entry.destination + " is " +
                                          entry.staged + " of " + visible_text(journal.cwd_path) +
                                          "; it goes back there as " + entry.staged + ".");
      return "";
    }
  }
  // An old home set aside where the file system could not exchange names
  // takes its name again, which must be free.
  std::string aside = old_home_aside(at, journal, home);
  if (!aside.empty() && identity_at(at.parent, home.name.c_str()) != Identity()) {
    *refusal = cannot_restore(home, at.parent_path + aside + " is the old home, which it had "
                                    "set aside; it goes back as " + home.path + ", which is "
                                    "taken now.");
    return "";
  }
  for (int i = 0; i < kPayloadSize; ++i)
    if (back[i] &&
        rename_new(At{fresh, fresh_path, kPayload[i].destination},
                   At{at.here, visible_text(journal.cwd_path), kPayload[i].staged}) != 0) {
      *refusal = cannot_restore(home, "moving " + fresh_path + "/" + kPayload[i].destination +
                                          " back to " + visible_text(journal.cwd_path) + "/" +
                                          kPayload[i].staged + " failed: " +
                                          std::strerror(errno) + ".");
      return "";
    }
  if (!aside.empty() && rename_new(At{at.parent, at.parent_path, aside},
                                   At{at.parent, at.parent_path, home.name}) != 0) {
    *refusal = cannot_restore(home, "moving the old home " + at.parent_path + aside + " back to " +
                                        home.path + " failed: " + std::strerror(errno) + ".");
    return "";
  }
  std::string why, kept, told = "An installation into " + home.path + " was stopped before it "
                              "had completed. Everything it had changed was put back as it was.";
  if (!remove_new_home(at.parent, found.name, fresh_path, identity(fresh), &kept, &why))
    told += kept.empty() ? "\n" + fresh_path + ", made by that installation, could not be "
                           "removed: " + why + "; you may delete it."
                         : "\nWhat was put into " + fresh_path + " after it stopped was kept "
                           "there: " + kept + ".";
  flush_dir(at.here, &why);
  flush_dir(at.parent, &why);
  return told;
}

// The working directory of journal, open for reading: this run's, or the
// one at the path it recorded, if either is the one recorded; another is
// locked into other first, so that no installation works in it meanwhile.
// Why it is not open, where it is not.
Fd working_directory(const Places &at, const Journal &journal, Lock_File *other,
                     std::string *why) {
  if (same_entry(journal.cwd, lasting_identity(at.here)))
    return open_dir_at(at.here, ".");
  Fd there(open(journal.cwd_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!same_entry(journal.cwd, lasting_identity(there.fd))) {
    *why = "it was not found there";
    return Fd(-1);
  }
  if (std::string refusal = lock_place_of(there.fd, journal.cwd_path, other); !refusal.empty()) {
    *why = refusal.substr(0, refusal.find("\n\n"));
    if (!why->empty() && why->back() == '.')
      why->pop_back();
    return Fd(-1);
  }
  return there;
}

// Removes what the copies of journal, as held tells (none when it is not
// known), hold of their sources: each found by identity under its staged
// name or set aside. The open directory installed has the home's place.
// What is left is told.
std::string remove_copied_sources(const Places &at, int installed, const Journal &journal,
                                  const Held *held) {
  Lock_File other;
  std::string notes, why;
  Fd cwd(-1);
  for (int i = 0; i < kPayloadSize; ++i) {
    const Payload_Entry &entry = kPayload[i];
    const Lasting_Identity &source = copy_source(journal, i);
    if (source.none() ||
        same_entry(journal.entries[i].renamed, lasting_identity_at(installed, entry.destination)))
      continue; // not copied, or renamed in
    if (cwd.fd < 0 && why.empty())
      cwd = working_directory(at, journal, &other, &why);
    if (cwd.fd < 0) {
      notes += "\nWhat it had copied of " + std::string(entry.staged) + " in " +
               visible_text(journal.cwd_path) + " was left there: " + why + ".";
      continue;
    }
    lseek(cwd.fd, 0, SEEK_SET); // the directory is read once for each entry
    int unread = list_dir(cwd.fd, [&](const char *name, unsigned char) {
      bool staged = std::strcmp(name, entry.staged) == 0;
      if ((!staged && !is_move_leftover(name, entry.staged)) ||
          !same_entry(source, lasting_identity_at(cwd.fd, name)))
        return true;
      At found{cwd.fd, visible_text(journal.cwd_path), name};
      notes += held ? remove_source_of_copy(found, held->copies[i], {}, !staged)
                    : "\n" + found.path() + " is what is left of " + entry.staged +
                          " after it was copied whole; it may hold what was added while it "
                          "was copied, so look through it before you delete it.";
      return false;
    });
    if (unread)
      notes += "\nWhat it had copied of " + std::string(entry.staged) + " in " +
               visible_text(journal.cwd_path) + " could not be looked for: " +
               std::strerror(unread) + ".";
  }
  return notes;
}

// Removes the rest of the old home of journal, set aside in the parent
// under a new home's name: only what held tells it held (nothing, where
// that is not known); what stays is told.
std::string remove_old_home_rest(const Places &at, const Journal &journal,
                                 const Home_Path &home, const Held *held) {
  std::string aside = journal.old.none() ? "" : old_home_aside(at, journal, home);
  if (aside.empty())
    return "";
  std::string why, kept, running, path = at.parent_path + aside;
  if (!held)
    return "\nThe rest of the old home is " + path + "; what it held before cannot be told from "
           "what was put into it since, so look through it before you delete it.";
  Removing how = held_by_old_home(held->old_home, &kept, &running);
  how.top = identity_at(at.parent, aside.c_str());
  if (remove_at(at.parent, aside, path, &why, {}, how))
    return "";
  if (!kept.empty())
    return "\nThe rest of the old home is " + path + ": " + kept + " was put into it after "
           "the installation stopped, so it was kept there.";
  if (!running.empty())
    return "\nThe rest of the old home is " + path + ": another installation of KORVELIN is "
           "running in " + running + ".";
  return "\nThe rest of the old home could not be removed whole: " + why + ". The rest of it "
         "is " + path + "; you may delete it.";
}

// Ends the installation of journal, whose new home has the home's place as
// the open directory installed: what it had left to remove goes, and the
// journal.
std::string finish_stopped(const Places &at, int installed, const Journal &journal,
                           const Home_Path &home) {
  Held held;
  bool known = read_held(installed, &held);
  std::string notes = remove_copied_sources(at, installed, journal, known ? &held : nullptr) +
                      remove_old_home_rest(at, journal, home, known ? &held : nullptr);
  if (std::string unready = ready_for_every_user(installed, home.path); !unready.empty())
    notes += "\n" + unready;
  std::string why;
  if (unlinkat(installed, kHeldName, 0) != 0 && errno != ENOENT)
    notes += "\n" + home.path + "/" + kHeldName + " could not be removed: " +
             std::strerror(errno) + "; you may delete it.";
  if (unlinkat(installed, kJournalName, 0) != 0)
    notes += "\n" + home.path + "/" + kJournalName + " could not be removed: " +
             std::strerror(errno) + "; you may delete it.";
  flush_dir(installed, &why);
  flush_dir(at.parent, &why);
  return "An installation into " + home.path + " was stopped after it had completed; what it "
         "had left to remove was removed" + (notes.empty() ? "." : ", but for what follows." + notes);
}

// The journals in the parent: that of the home itself, if it holds one, and
// those of the new homes beside it; and the new homes stopped before their
// journal was whole.
struct Journals {
  Found installed;
  std::vector<Found> beside;
  std::vector<std::string> bare;
};

Journals journals_in(const Places &at, const Home_Path &home) {
  Journals found;
  found.installed.name = home.name;
  found.installed.dir = open_dir_at(at.parent, home.name);
  if (!journal_in(found.installed.dir.fd, home, &found.installed.journal))
    found.installed.dir = Fd(-1);
  for (const std::string &name : new_home_names(at.parent, home)) {
    Found one;
    one.name = name;
    one.dir = open_dir_at(at.parent, name);
    if (journal_in(one.dir.fd, home, &one.journal))
      found.beside.push_back(std::move(one));
    else if (made_before_its_journal(one.dir.fd))
      found.bare.push_back(name);
  }
  auto match = [&at](Found &one) {
    one.matched = same_entry(one.journal.fresh, lasting_identity(one.dir.fd)) &&
                  same_entry(one.journal.parent, at.parent_id);
  };
  match(found.installed);
  for (Found &one : found.beside)
    match(one);
  return found;
}

// Whether any journal found names the directory name of the parent as its
// old home.
bool named_as_old_home(const Places &at, const Journals &found, const std::string &name) {
  Lasting_Identity id = lasting_identity_at(at.parent, name.c_str());
  if (found.installed.dir.fd >= 0 && same_entry(found.installed.journal.old, id))
    return true;
  for (const Found &one : found.beside)
    if (same_entry(one.journal.old, id))
      return true;
  return false;
}

} // namespace

Restored restore_stopped(const Home_Path &home, const Install_Lock &lock,
                         std::string *refusal) {
  int parent = lock.parent.dir.fd, here = lock.cwd.dir.fd; // places, which every *at call takes
  if (parent < 0 || here < 0 || !home.made_in_parent())
    return {};
  std::string shown = shown_path(home.parent, home.parent);
  Places at{parent, here, shown + (shown.back() == '/' ? "" : "/"), lasting_identity(parent)};
  Journals found = journals_in(at, home);
  // Nothing changes while any journal does not match its places.
  if (found.installed.dir.fd >= 0 && !found.installed.matched) {
    *refusal = cannot_restore(home, pieces_of(at, found.installed, home, true));
    return {};
  }
  for (const Found &one : found.beside)
    if (!one.matched) {
      *refusal = cannot_restore(home, pieces_of(at, one, home, false));
      return {};
    }
  Restored restored;
  if (found.installed.dir.fd >= 0) {
    restored.told = finish_stopped(at, found.installed.dir.fd, found.installed.journal, home);
    restored.completed = true;
  }
  for (const Found &one : found.beside) {
    std::string undone = undo_stopped(at, one, home, refusal);
    if (!refusal->empty())
      return restored;
    restored.told += (restored.told.empty() ? "" : "\n\n") + undone;
  }
  for (const std::string &name : found.bare) // nothing in it yet but a partial journal
    if (!named_as_old_home(at, found, name)) {
      Fd dir = open_dir_at(parent, name);
      std::string why;
      if (made_before_its_journal(dir.fd))
        remove_at(parent, name, at.parent_path + name, &why, {}, own_tree(identity(dir.fd)));
    }
  return restored;
}
