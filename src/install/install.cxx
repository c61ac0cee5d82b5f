// The file-system steps of an installation, undone where they fail.
#include "install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "launcher.h"
#include "layout.h"
#include "lock.h"
#include "measure.h"
#include "move.h"
#include "preflight.h"
#include "remove.h"
#include "restore.h"
#include "shown_path.h"
#include "since_the_stop.h"
#include "source_removal.h"
#include "visible_text.h"
#include "walk.h"
#include "write_whole.h"

namespace {

std::string reason(const std::string &path, int error = errno) {
  return path + ": " + std::strerror(error);
}

// Says what failed; always false.
bool fail(std::string *failure, const std::string &what) {
  *failure = what;
  return false;
}

// Writes the whole launcher script as the new file k of the open home, whose
// path is path, with mode 755. A k that is there already, or a link, is
// never written through, nor removed; a k this call made and could not
// write whole, and on disk, is removed again.
bool write_launcher(int home, const std::string &path, const std::string &text, std::string *why) {
  Fd fd(openat(home, "k", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.fd < 0)
    return fail(why, reason(path));
  struct stat made;
  bool known = fstat(fd.fd, &made) == 0;
  auto discard = [&](int error) { // only the file made here, if k is still that file
    struct stat now;
    if (known && fstatat(home, "k", &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == made.st_dev &&
        now.st_ino == made.st_ino)
      unlinkat(home, "k", 0);
    return fail(why, reason(path, error));
  };
  if (!write_whole(fd.fd, text.data(), text.size()))
    return discard(errno);
  int written = fd.fd;
  fd.fd = -1;
  if (fchmod(written, 0755) != 0 || fdatasync(written) != 0) {
    int error = errno;
    close(written);
    return discard(error);
  }
  return close(written) == 0 || discard(errno); // a full disk may show only here
}

// Tells progress that a step begins.
void begin_step(const Progress &progress, const std::string &what, const std::string &path) {
  if (progress.step)
    progress.step(what, path);
}

// Whether moving the staged entry into home is more than a rename: it lies
// on another file system than the home's parent.
bool crosses_devices(const char *entry, const Home_Path &home) {
  struct stat staged, parent;
  return lstat(entry, &staged) == 0 && stat(home.parent.c_str(), &parent) == 0 &&
         staged.st_dev != parent.st_dev;
}

// The work ahead, told as each tree is counted, as the checks' survey walked
// them: removing what is at home, and moving each staged entry that crosses
// file systems. A rename costs nothing worth counting.
Work installation_work(const Home_Path &home, const Survey &survey, const Progress &progress) {
  Work work;
  if (survey.home.tree.exists) {
    begin_step(progress, "Counting the files in", home.path);
    work = survey.home.tree.removal;
  }
  for (int i = 0; i < kPayloadSize; ++i)
    if (crosses_devices(kPayload[i].staged, home)) {
      begin_step(progress, "Counting the files in", real_cwd() + "/" + kPayload[i].staged);
      work += survey.staged[i].move_across;
    }
  return work;
}

// Why the installation must not start now, or "": once the locks are held,
// what a stopped installation left is put back, and the checks of the
// question run again, since anything may have changed meanwhile;
// and the home's parent is still the directory locked, in which every later
// step works. The checks renew survey, walking again only what changed,
// and stop where progress asks.
std::string refusal_now(const Home_Path &home, Install_Lock *lock, Survey *survey,
                        const Progress &progress) {
  if (std::string refusal = lock_installation(home, lock); !refusal.empty())
    return refusal;
  if (std::string refusal; restore_stopped(home, *lock, &refusal), !refusal.empty())
    return refusal;
  if (std::string refusal = install_refusal(home, survey, progress.stopped); !refusal.empty())
    return refusal;
  const std::string &parent = home.parent;
  Fd now(open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (lock->parent.dir.fd >= 0 &&
      (now.fd < 0 || identity(now.fd) != identity(lock->parent.dir.fd)))
    return "The directory " + parent + " was replaced while the installation checked it."
           "\n\nPlease start the installation again.";
  return "";
}

// Whether the directory dir, at path, holds an installation of KORVELIN
// that changed since when: its launcher k beside system, public and update,
// and the directory's status time not before when.
bool installed_since(int dir, const struct timespec &when) {
  static const char kLauncherStart[] = "#!/bin/csh -f\n\nsetenv KORVELIN_HOME ";
  struct stat st;
  if (fstat(dir, &st) != 0 || st.st_ctim.tv_sec < when.tv_sec ||
      (st.st_ctim.tv_sec == when.tv_sec && st.st_ctim.tv_nsec < when.tv_nsec))
    return false;
  for (const Payload_Entry &entry : kPayload)
    if (identity_at(dir, entry.destination) == Identity())
      return false;
  Fd k(openat(dir, "k", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  char start[sizeof kLauncherStart - 1];
  return k.fd >= 0 && read(k.fd, start, sizeof start) == ssize_t(sizeof start) &&
         std::memcmp(start, kLauncherStart, sizeof start) == 0;
}

// Looks through the old home just before it is touched: why it must not be
// replaced now (another installation runs in a place inside it, and would
// find its places gone, or one completed inside it since this installation
// took its locks, which the user was not asked about, or a place the
// checks protect lies inside it now, reached through a mount), or "". With
// held, it also marks there every entry below it as it is now.
std::string look_inside_old_home(int parent, const Home_Path &home, const Install_Lock &lock,
                                 Copied *held = nullptr) {
  Fd old(openat(parent, home.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (old.fd < 0)
    return "";
  std::string where, installed, guarded;
  auto keep = keep_running_installations(&where);
  keep(old.fd, kLockName, home.path, false); // the old home itself
  const std::vector<Protected_Place> places = protected_places(visible_text(real_cwd()));
  Visit visit;
  visit.entry = [&](int dir, const std::string &path, const char *name, bool is_dir) {
    struct stat st;
    bool known = (held || is_dir) && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (held && known)
      held->marks.push_back(copy_mark(name, st));
    for (const Protected_Place &place : places)
      if (is_dir && known && guarded.empty() && identity_of(st) == place.id)
        guarded = place.name;
    if (where.empty())
      keep(dir, name, path + "/" + name, is_dir);
    if (installed.empty() && !is_dir && std::strcmp(name, "k") == 0 && path != home.path &&
        installed_since(dir, lock.since))
      installed = path;
  };
  if (where.empty())
    walk_tree(old.fd, home.path, walk_levels(), visit);
  if (held)
    std::sort(held->marks.begin(), held->marks.end());
  if (!where.empty())
    return "The old home " + home.path + " cannot be replaced now: another installation of "
           "KORVELIN is running in " + where + ".\n\nPlease wait until it has ended.";
  if (!guarded.empty())
    return "The old home " + home.path + " cannot be replaced now: it holds " + guarded +
           " (one of its directories is mounted there), which replacing it would destroy."
           "\n\nPlease unmount it first, or choose another home.";
  if (!installed.empty())
    return "The old home " + home.path + " cannot be replaced now: KORVELIN was installed into " +
           installed + ", inside it, while this installation waited to begin.\n\nPlease start "
           "the installation again, to be asked about what the old home holds now.";
  return "";
}

// Removes the old home through its parent, open and locked; by its path only
// where it has no parent to be made in, which the checks have refused. What
// another running installation works in is left, and why says so.
bool remove_old_home(const Home_Path &home, const Install_Lock &lock, std::string *why,
                     const Advance &advance, const Identity &top = {}) {
  if (lock.parent.dir.fd < 0)
    return remove_tree(home.path, why, advance);
  std::string running;
  Removing how;
  how.keep = keep_running_installations(&running);
  how.top = top;
  if (remove_at(lock.parent.dir.fd, home.name, home.path, why, advance, how))
    return true;
  if (!running.empty())
    *why = "another installation of KORVELIN is running in " + running +
           ".\n\nPlease wait until it has ended";
  return false;
}

// The new home, made beside the old one under a free name of its own in the
// home's parent: open, its name there, its path and identity.
struct New_Home {
  Fd dir{-1};
  std::string name, path;
  Identity id;
  mode_t mode = 0;                  // as made
  bool private_until_whole = false; // only its owner may write in it until it is whole
};

// Whether the directory of status st may be made private while it is made
// and given its mode back after: the system keeps its set-group-ID bit only
// for a member of its group, or for root.
bool may_be_private(const struct stat &st) {
  if (!(st.st_mode & S_ISGID) || geteuid() == 0 || getegid() == st.st_gid)
    return true;
  std::vector<gid_t> groups(getgroups(0, nullptr) + 1);
  int count = getgroups(int(groups.size()), groups.data());
  return count > 0 && std::find(groups.begin(), groups.begin() + count, st.st_gid) !=
                          groups.begin() + count;
}

// Makes the new home in the open parent directory under the first free name
// new_home_name gives, and opens it, checking that what is open is the
// directory just made, ours and empty: another user who can write in the
// parent may have put their own in its place. Where the umask lets others
// write in it, only its owner may until it is whole.
bool make_new_home(int parent, const Home_Path &home, New_Home *made, std::string *failure) {
  for (int n = 1;; ++n) {
    made->name = new_home_name(home, n);
    made->path = home.parent + (home.parent.back() == '/' ? "" : "/") + made->name;
    if (mkdirat(parent, made->name.c_str(), 0777) == 0)
      break;
    if (errno != EEXIST || n == 1000)
      return fail(failure, "Creating " + reason(made->path) + ".");
  }
  made->dir.fd = openat(parent, made->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW |
                        O_CLOEXEC);
  struct stat st;
  if (made->dir.fd < 0 || fstat(made->dir.fd, &st) != 0)
    return fail(failure, "Opening the new home " + reason(made->path) + ".");
  made->id = identity_of(st);
  made->mode = st.st_mode & 07777;
  made->private_until_whole = (made->mode & 022) && may_be_private(st);
  if (made->private_until_whole && fchmod(made->dir.fd, made->mode & ~077) != 0)
    return fail(failure, "Making the new home " + reason(made->path) + " private.");
  int names = 0; // but for "." and ".."
  int unread = list_dir(made->dir.fd, [&names](const char *, unsigned char) {
    ++names;
    return true;
  });
  if (st.st_uid != geteuid() || unread != 0 || names != 0)
    return fail(failure, "The new home " + made->path + " was replaced by another directory "
                         "before the installation could use it.");
  return true;
}

// One installation, made beside the old home and swapped in: the new home
// is filled, made durable and exchanged with the old one, which goes last.
// Until the exchange, whatever stops it puts everything back as it was.
class Installation {
public:
  Installation(const Home_Path &home, const Install_Lock &lock, const Progress &progress,
               std::string *message)
      : home_(home), lock_(lock), progress_(progress), message_(message),
        parent_(lock.parent.dir.fd), here_(lock.cwd.dir.fd) {}

  // Runs the installation in order; true once the new home has the home's
  // name, on disk, with what the user should know of what is left in message;
  // its work weighed as survey walked it.
  bool run(Order order, const Survey &survey);

private:
  const Home_Path &home_;
  const Install_Lock &lock_;
  const Progress &progress_;
  std::string *message_;
  int parent_, here_; // the home's parent and the working directory, held as places
  New_Home fresh_;
  Journal journal_;
  Links links_; // files that the staged entries share stay shared
  // What became of each staged entry, in the payload's order.
  struct Brought_In {
    bool renamed = false; // by a rename
    Copied copied;        // what its copy holds, where it was copied
  } brought_[kPayloadSize];
  Identity replaced_; // what had the home's name when the new home took it

  bool stop_asked() const { return progress_.stopped && progress_.stopped(); }
  // How many staged entries were brought in by a rename.
  int renamed_count() const {
    int renamed = 0;
    for (const Brought_In &entry : brought_)
      renamed += entry.renamed;
    return renamed;
  }
  bool may_go_on();
  bool clear_old_home();
  bool begin_new_home();
  bool bring_in(int i);
  bool write_k();
  bool make_durable();
  bool exchange_homes();
  bool finish();
  bool undo(const std::string &why);
  std::string put_back();
};

// Whether the work may go on to its next step: once the user asked to stop,
// or another installation began above its places, it puts everything back
// and may not.
bool Installation::may_go_on() {
  if (stop_asked())
    return undo("");
  std::string running = another_running_above(lock_);
  return running.empty() || undo(running);
}

// Removes the old home first, where the disk has no room for both: from
// here the installation can no longer be undone, so a stop asked before
// it (during the checks) stops it here.
bool Installation::clear_old_home() {
  begin_step(progress_, "Clearing the installation home", home_.path);
  if (stop_asked()) // asked during the checks: nothing is removed
    return undo("");
  if (std::string running = another_running_above(lock_); !running.empty())
    return fail(message_, running);
  if (std::string inside = look_inside_old_home(parent_, home_, lock_); !inside.empty())
    return fail(message_, inside);
  if (progress_.committed)
    progress_.committed();
  if (std::string why; !remove_old_home(home_, lock_, &why, progress_.advance))
    return fail(message_, "Removing " + home_.path + " failed: " + why + ".");
  return true;
}

// Makes the new home and records in its journal what this installation
// will change, before it changes anything.
bool Installation::begin_new_home() {
  begin_step(progress_, "Preparing the new home", home_.path);
  if (parent_ < 0 || here_ < 0)
    return fail(message_, "Opening " +
                              reason(parent_ < 0 ? home_.parent : visible_text(real_cwd())) + ".");
  if (!make_new_home(parent_, home_, &fresh_, message_))
    return false;
  journal_.parent = lasting_identity(parent_);
  journal_.cwd = lasting_identity(here_);
  journal_.fresh = lasting_identity(fresh_.dir.fd);
  journal_.old = lasting_identity_at(parent_, home_.name.c_str());
  journal_.home_name = home_.name;
  journal_.cwd_path = real_cwd();
  // Each staged entry is recorded at once, one flush for all: as renamed in
  // where it lies on the parent's file system, else as a copy's source.
  for (int i = 0; i < kPayloadSize; ++i) {
    Lasting_Identity staged = lasting_identity_at(here_, kPayload[i].staged);
    Journal_Entry &entry = journal_.entries[i];
    (staged.dev == journal_.parent.dev ? entry.renamed : entry.copied) = staged;
  }
  std::string why;
  if (!flush_dir(parent_, &why))
    return undo(why + ".");
  if (!write_journal(fresh_.dir.fd, journal_, &why))
    return undo("Writing " + fresh_.path + "/" + kJournalName + " failed: " + why + ".");
  return true;
}

// Brings the staged entry i into the new home: by a rename, or across file
// systems by a copy that leaves the source as it is until the end.
bool Installation::bring_in(int i) {
  const Payload_Entry &entry = kPayload[i];
  std::string to = home_.path + "/" + entry.destination, why;
  begin_step(progress_, entry.step, to);
  if (!may_go_on())
    return false;
  Move move{&why, progress_.advance, nullptr, &links_, progress_.stopped};
  if (rename_or_copy_at(At{here_, ".", entry.staged},
                        At{fresh_.dir.fd, fresh_.path, entry.destination}, move,
                        &brought_[i].copied, &brought_[i].renamed))
    return true;
  if (stop_asked())
    return undo("");
  return undo("Moving " + std::string(entry.staged) + " to " + to + " failed: " + why + ".");
}

// Writes the launcher into the new home.
bool Installation::write_k() {
  std::string script = home_.path + "/k", why;
  begin_step(progress_, "Writing the launcher", script);
  if (!may_go_on())
    return false;
  if (!write_launcher(fresh_.dir.fd, script, launcher_script(home_.path, home_.path + "/update"),
                      &why))
    return undo("Writing " + why + ".");
  return true;
}

// Puts what was copied and renamed on disk, with the directories whose
// entries changed, before the new home takes the home's name.
bool Installation::make_durable() {
  begin_step(progress_, "Making the installation safe on disk", home_.path);
  std::string why;
  bool renamed = renamed_count() > 0, copied = renamed_count() < kPayloadSize;
  if (fresh_.private_until_whole && fchmod(fresh_.dir.fd, fresh_.mode) != 0)
    return undo("Giving " + reason(fresh_.path) + " its mode.");
  if ((copied && !flush_file_system(fresh_.dir.fd, &why)) || !flush_dir(fresh_.dir.fd, &why) ||
      (renamed && !flush_dir(here_, &why)))
    return undo(why + ".");
  return true;
}

// Gives the new home the home's name in one step: exchanged with the old
// home, or taking the name where none is. Where the file system cannot
// exchange, the old home takes a free name first.
bool Installation::exchange_homes() {
  if (!may_go_on())
    return false;
  // What the removals after the exchange may take, for a later run that
  // finishes this one if it stops: what the copies and the old home hold.
  Copied old_home;
  if (std::string inside = look_inside_old_home(parent_, home_, lock_, &old_home);
      !inside.empty())
    return undo(inside);
  const Copied *copies[kPayloadSize];
  for (int i = 0; i < kPayloadSize; ++i)
    copies[i] = brought_[i].renamed ? nullptr : &brought_[i].copied;
  if (std::string why; !write_held(fresh_.dir.fd, copies, old_home, &why))
    return undo("Writing " + fresh_.path + "/" + kHeldName + " failed: " + why + ".");
  const std::string replaced = "The new home " + fresh_.path + " was replaced by another "
                               "directory before it could take the place of " + home_.path + ".";
  if (identity_at(parent_, fresh_.name.c_str()) != fresh_.id)
    return undo(replaced);
  const char *name = home_.name.c_str();
  replaced_ = identity_at(parent_, name);
  bool old = replaced_ != Identity();
  if (old && renameat2(parent_, fresh_.name.c_str(), parent_, name, RENAME_EXCHANGE) == 0) {
    if (identity_at(parent_, name) == fresh_.id)
      return true;
    renameat2(parent_, fresh_.name.c_str(), parent_, name, RENAME_EXCHANGE); // theirs goes back
    return undo(replaced);
  }
  if (old && errno != EINVAL)
    return undo("Putting the new installation in the place of " + reason(home_.path) + ".");
  auto rename_in_parent = [this](const std::string &from, const std::string &to) {
    return rename_new(At{parent_, home_.parent, from}, At{parent_, home_.parent, to}) == 0;
  };
  std::string aside;
  for (int n = 2; old && aside.empty(); ++n)
    if (std::string free = new_home_name(home_, n); rename_in_parent(home_.name, free))
      aside = free;
    else if (errno != EEXIST || n == 1000)
      return undo("Setting aside " + reason(home_.path) + ".");
  if (rename_in_parent(fresh_.name, home_.name)) {
    if (identity_at(parent_, name) != fresh_.id) {
      rename_in_parent(home_.name, fresh_.name);
      if (old)
        rename_in_parent(aside, home_.name);
      return undo(replaced);
    }
    if (old)
      fresh_.name = aside; // where the old home is now
    return true;
  }
  int error = errno;
  if (old)
    rename_in_parent(aside, home_.name);
  return undo("Putting the new installation in the place of " + reason(home_.path, error) + ".");
}

// After the exchange: the parent flushed, the sources of the copies and the
// old home removed, then the journal; what could not go is told.
bool Installation::finish() {
  std::string why;
  if (!flush_dir(parent_, &why))
    return fail(message_, "The new installation is in place at " + home_.path +
                              ", but putting it on disk failed: " + why + ".");
  if (progress_.committed)
    progress_.committed();
  std::string notes = ready_for_every_user(fresh_.dir.fd, home_.path);
  if (!notes.empty())
    notes = "\n\n" + notes;
  for (int i = 0; i < kPayloadSize; ++i) {
    if (brought_[i].renamed)
      continue;
    const char *staged = kPayload[i].staged;
    begin_step(progress_, "Removing the copied files from", journal_.cwd_path + "/" + staged);
    notes += remove_source_of_copy(At{here_, visible_text(journal_.cwd_path), staged},
                                   brought_[i].copied, progress_.advance, false);
  }
  if (replaced_ != Identity()) {
    std::string old_path = shown_path(home_.parent, home_.parent) + "/" + fresh_.name;
    begin_step(progress_, "Removing what was in", home_.path);
    if (!remove_old_home(Home_Path(old_path), lock_, &why, progress_.advance, replaced_))
      notes += "\n\nThe old home could not be removed whole: " + why + ".\nThe rest of it is " +
               old_path + "; you may delete it.";
  }
  begin_step(progress_, "Finishing the installation", home_.path);
  for (const char *record : {kHeldName, kJournalName}) // the journal last
    if (unlinkat(fresh_.dir.fd, record, 0) != 0 && errno != ENOENT)
      notes += "\n\n" + home_.path + "/" + record + ", the installation's record of its work, "
               "could not be removed: " + std::strerror(errno) + ". Delete it, or a later "
               "installation into " + home_.path + " takes it for one that stopped.";
  flush_dir(fresh_.dir.fd, &why); // on a disk, waits for the removals too
  *message_ = notes;
  return true;
}

// Puts everything back as it was before the installation: each entry
// renamed in goes back under its staged name, and the new home with all
// else it holds is removed; what could not be put back is told.
std::string Installation::put_back() {
  if (fresh_.dir.fd < 0)
    return "";
  std::string trouble, why;
  begin_step(progress_, "Putting the installation files back", home_.path);
  bool keep = false; // the new home, while it holds what could not go back
  for (int i = kPayloadSize - 1; i >= 0; --i) {
    const Payload_Entry &entry = kPayload[i];
    std::string in_new = fresh_.path + "/" + entry.destination;
    if (brought_[i].renamed && rename_new(At{fresh_.dir.fd, fresh_.path, entry.destination},
                                  At{here_, ".", entry.staged}) != 0) {
      trouble += "\nMoving it back failed too: " + reason(in_new) + ". The whole " + entry.staged +
                 " is " + in_new + "; move it back to " + visible_text(journal_.cwd_path) + "/" +
                 entry.staged + ".";
      keep = true;
    }
  }
  std::string kept;
  if (!keep && !remove_new_home(parent_, fresh_.name, fresh_.path, fresh_.id, &kept, &why))
    trouble += kept.empty() ? "\n" + fresh_.path + ", made by the installation, could not be "
                              "removed: " + why + "; you may delete it."
                            : "\nWhat was put into " + fresh_.path + " meanwhile was kept there: " +
                                  kept + ".";
  flush_dir(here_, &why);
  flush_dir(parent_, &why);
  return trouble;
}

// Undoes the installation (see put_back) after why, which is empty for a
// stop the user asked for; always false.
bool Installation::undo(const std::string &why) {
  *message_ = why + put_back();
  return false;
}

bool Installation::run(Order order, const Survey &survey) {
  Work whole = installation_work(home_, survey, progress_);
  if (progress_.begin)
    progress_.begin(whole);
  if (order == Order::kOldHomeFirst && !clear_old_home())
    return false;
  if (!begin_new_home())
    return false;
  for (int i = 0; i < kPayloadSize; ++i)
    if (!bring_in(i))
      return false;
  return write_k() && make_durable() && exchange_homes() && finish();
}

} // namespace

bool install_payload(const Home_Path &home, std::string *message, const Progress &progress,
                     Install_Lock taken, Order order, Survey survey) {
  Install_Lock lock = std::move(taken); // released as this returns, before the caller goes on
  begin_step(progress, kCheckingStep, home.path);
  if (std::string refusal = refusal_now(home, &lock, &survey, progress); !refusal.empty())
    return fail(message, progress.stopped && progress.stopped() ? "" : refusal); // "": a stop
  return Installation(home, lock, progress, message).run(order, survey);
}
