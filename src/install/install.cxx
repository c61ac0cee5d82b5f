// The file-system steps of an installation, undone where they fail.
#include "install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dir.h"
#include "fd.h"
#include "identity.h"
#include "launcher.h"
#include "layout.h"
#include "lock.h"
#include "measure.h"
#include "move.h"
#include "preflight.h"
#include "remove.h"
#include "shown_path.h"
#include "walk.h"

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
// write whole is removed again.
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
  for (size_t done = 0; done < text.size();) {
    ssize_t n = write(fd.fd, text.data() + done, text.size() - done);
    if (n < 0)
      return discard(errno);
    done += n;
  }
  int written = fd.fd;
  fd.fd = -1;
  if (fchmod(written, 0755) != 0) {
    int error = errno;
    close(written);
    return discard(error);
  }
  return close(written) == 0 || discard(errno); // a full disk may show only here
}

// Creates the home in its open parent directory and opens it, checking that
// what is open is the directory just made, ours and empty: another user who
// can write in the home's parent may have put their own in its place. Every
// later step works inside it.
int create_home(int parent, const Home_Path &home, std::string *failure) {
  const char *name = home.name.c_str();
  if (parent < 0 || mkdirat(parent, name, 0777) != 0)
    return fail(failure, "Creating " + reason(home.path, parent < 0 ? ENOENT : errno) + "."), -1;
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0)
    return fail(failure, "Opening the new home " + reason(home.path) + "."), -1;
  int names = 0; // but for "." and ".."
  int unread = list_dir(fd, [&names](const char *, unsigned char) {
    ++names;
    return true;
  });
  if (st.st_uid != geteuid() || unread != 0 || names != 0) {
    close(fd);
    return fail(failure, "The new home " + home.path + " was replaced by another directory "
                         "before the installation could use it."), -1;
  }
  return fd;
}

// Tells progress that a step begins, going through entries one by one.
void begin_step(const Progress &progress, const std::string &what, const std::string &path,
                uint64_t entries = 0) {
  if (progress.step)
    progress.step(what, path, entries);
}

// Whether moving the staged entry into home is more than a rename: it lies
// on another file system than the home's parent.
bool crosses_devices(const char *entry, const Home_Path &home) {
  struct stat staged, parent;
  return lstat(entry, &staged) == 0 && stat(home.parent.c_str(), &parent) == 0 &&
         staged.st_dev != parent.st_dev;
}

// The work ahead: all of it in units, and the entries that removing what is
// at home and moving each staged entry go through.
struct Work {
  uint64_t units = 0;
  uint64_t home_entries = 0;
  uint64_t staged_entries[3] = {}; // each staged entry's, as kPayload lists them
};

// Removing what is at home, and moving each staged entry that crosses file
// systems, entry by entry. A rename costs nothing worth counting.
Work installation_work(const Home_Path &home) {
  Work work;
  work.units = tree_work(home.path, Work_Kind::kRemoval);
  work.home_entries = work.units / kEntryUnits; // a removal is kEntryUnits an entry
  for (int i = 0; i < 3; ++i)
    if (const char *staged = kPayload[i].staged; crosses_devices(staged, home)) {
      work.units += tree_work(staged, Work_Kind::kMoveAcross);
      work.staged_entries[i] = tree_work(staged, Work_Kind::kRemoval) / kEntryUnits;
    }
  return work;
}

// Says what is left of a source after a move whose copy is whole but which
// could not remove the source in full: what the user may delete, or must
// keep when it holds what no copy has; "" when there is no such leftover.
std::string leftover_note(const Leftover &leftover) {
  if (leftover.path.empty())
    return "";
  std::string path = leftover.path;
  if (path[0] != '/')
    if (std::string cwd = real_cwd(); !cwd.empty())
      path = cwd + "/" + path;
  if (leftover.holds_uncopied)
    return "\n" + path + " holds what was added to the source while it was copied, which no "
           "copy has; keep it.";
  return "\n" + path + " is what remains of the source after it was copied whole; you may "
         "delete it.";
}

// The names in the staged entries from first on, still in the open working
// directory here, of files that the moves into the open home copied as part
// of an earlier entry (moved: each original's first copy, below home), by
// that copy: moved back, such a copy is linked to the name still staged, so
// the file stays one file.
Links names_still_staged(int home, int here, int first, const Links &moved) {
  Links staged;
  for (int i = first; i < 3 && !moved.empty(); ++i) {
    Fd top(openat(here, kPayload[i].staged, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Visit visit;
    visit.entry = [&](int dir, const std::string &path, const char *name, bool is_dir) {
      struct stat st, copy; // its other names are gone from here: whatever nlink says
      if (is_dir || fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
      auto original = moved.find({st.st_dev, st.st_ino});
      if (original != moved.end() &&
          fstatat(home, original->second.c_str(), &copy, AT_SYMLINK_NOFOLLOW) == 0)
        staged.emplace(std::make_pair(copy.st_dev, copy.st_ino), path + "/" + name);
    };
    if (top.fd >= 0)
      walk_tree(top.fd, kPayload[i].staged, walk_levels(), visit);
  }
  return staged;
}

// Moves the first count staged entries back from the open home into the
// open working directory here, each whole or not at all under its staged
// name; moved are the links of the moves into home.
std::string move_back(int home, const std::string &home_path, int here, int count,
                      const Progress &progress, const Links &moved) {
  if (count > 0)
    begin_step(progress, "Putting the installation files back", home_path);
  std::string trouble;
  // Files that the entries share stay shared on the way back, and so do
  // those they share with the entries that never left.
  Links links = names_still_staged(home, here, count, moved);
  for (int i = count - 1; i >= 0; --i) {
    std::string why;
    Leftover leftover;
    if (!move_whole_at(At{home, home_path, kPayload[i].destination},
                       At{here, ".", kPayload[i].staged}, {&why, progress.advance, &leftover,
                                                           &links}))
      trouble += "\nMoving it back failed too: " + why + "." + leftover_note(leftover);
  }
  return trouble;
}

// Why the installation must not start now, or "": the checks of the question
// again, once the locks are held, since anything may have changed meanwhile;
// and the home's parent is still the directory locked, in which every later
// step works.
std::string refusal_now(const Home_Path &home, Install_Lock *lock) {
  if (std::string refusal = lock_installation(home, lock); !refusal.empty())
    return refusal;
  if (std::string refusal = install_refusal(home); !refusal.empty())
    return refusal;
  const std::string &parent = home.parent;
  Fd now(open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (lock->parent.dir.fd >= 0 &&
      (now.fd < 0 || identity(now.fd) != identity(lock->parent.dir.fd)))
    return "The directory " + parent + " was replaced while the installation checked it."
           "\n\nPlease start the installation again.";
  return "";
}

// Removes the old home through its parent, open and locked; by its path only
// where it has no parent to be made in, which the checks have refused. What
// another running installation works in is left, and why says so.
bool remove_old_home(const Home_Path &home, const Install_Lock &lock, std::string *why,
                     const Advance &advance) {
  if (lock.parent.dir.fd < 0)
    return remove_tree(home.path, why, advance);
  std::string running;
  Removing how;
  how.keep = keep_running_installations(&running);
  if (remove_at(lock.parent.dir.fd, home.name, home.path, why, advance, how))
    return true;
  if (!running.empty())
    *why = "another installation of KORVELIN is running in " + running +
           ".\n\nPlease wait until it has ended";
  return false;
}

} // namespace

bool install_payload(const Home_Path &home, std::string *failure, const Progress &progress,
                     Install_Lock taken) {
  Install_Lock lock = std::move(taken); // released as this returns, before the caller goes on
  if (std::string refusal = refusal_now(home, &lock); !refusal.empty())
    return fail(failure, refusal);
  const Fd &here = lock.cwd.dir; // the working directory, held open and locked
  const std::string &path = home.path;
  Work work = installation_work(home);
  if (progress.begin)
    progress.begin(work.units);
  begin_step(progress, "Clearing the installation home", path, work.home_entries);
  if (std::string running = another_running_above(lock); !running.empty())
    return fail(failure, running);
  if (std::string why; !remove_old_home(home, lock, &why, progress.advance))
    return fail(failure, "Removing " + path + " failed: " + why + ".");
  Fd dir(create_home(lock.parent.dir.fd, home, failure));
  if (dir.fd < 0)
    return false;
  Links links; // files that the staged entries share stay shared
  // Another installation begun meanwhile in a place that holds this one's
  // stops it before its next step, and what was moved goes back.
  auto overtaken = [&](int moved) {
    std::string running = another_running_above(lock);
    if (!running.empty())
      fail(failure, running + move_back(dir.fd, path, here.fd, moved, progress, links));
    return !running.empty();
  };
  for (int i = 0; i < 3; ++i) {
    const Payload_Entry &entry = kPayload[i];
    std::string to = path + "/" + entry.destination, why;
    Leftover leftover;
    begin_step(progress, entry.step, to, work.staged_entries[i]);
    if (overtaken(i))
      return false;
    if (!move_at(At{here.fd, ".", entry.staged}, At{dir.fd, path, entry.destination}, {&why,
                 progress.advance, &leftover, &links})) // a whole copy goes back too
      return fail(failure, "Moving " + std::string(entry.staged) + " to " + to + " failed: " +
                               why + "." + leftover_note(leftover) +
                               move_back(dir.fd, path, here.fd, leftover.path.empty() ? i : i + 1,
                                         progress, links));
  }
  std::string script = path + "/k";
  begin_step(progress, "Writing the launcher", script);
  if (overtaken(3))
    return false;
  if (std::string why; !write_launcher(dir.fd, script, launcher_script(path, path + "/update"),
                                       &why))
    return fail(failure,
                "Writing " + why + "." + move_back(dir.fd, path, here.fd, 3, progress, links));
  return true;
}
