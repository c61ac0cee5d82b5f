// Moving whole directory trees, as mv does.
#include "move.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "copy.h"
#include "failure.h"
#include "fd.h"
#include "identity.h"
#include "remove.h"
#include "walk.h"

namespace {

// What a move leaves under a name of its own: a source set aside, and a
// copy not yet whole, as earlier installations made them.
const char *const kAside = ".moved-away";
const char *const kPartial = ".partial";

// The extended attribute in which a move records what it left, and its values.
const char *const kRecord = "user.korvelin.leftover";
const char *const kSpare = "spare";
const char *const kRemoving = "removing";
const char *const kUncopied = "uncopied";

// Opens the entry at, a directory or regular file, to read or record what
// it is; one that is no longer of identity expected, when given, is not opened.
Fd open_left(const At &at, const Identity &expected = {}) {
  Fd fd(openat(at.dir, at.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  if (fd.fd >= 0 && (fstat(fd.fd, &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) ||
                     (expected != Identity() && identity_of(st) != expected))) {
    close(std::exchange(fd.fd, -1));
    errno = ESTALE;
  }
  return fd;
}

// Records on the entry at, of identity expected when given, what the move
// left there; false with errno set where the record cannot be kept.
bool record_left(const At &at, const char *what, const Identity &expected = {}) {
  Fd fd = open_left(at, expected);
  return fd.fd >= 0 && fsetxattr(fd.fd, kRecord, what, std::strlen(what), 0) == 0;
}

// The n-th name a move may give what it leaves of entry: ".<entry><kind>",
// then with "-2", "-3" and so on.
std::string leftover_name(const std::string &entry, const char *kind, int n) {
  std::string name = "." + entry + kind;
  return n < 2 ? name : name + "-" + std::to_string(n);
}

// Whether the open directory's entry at exists.
bool exists(const At &at) {
  struct stat st;
  return fstatat(at.dir, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}


// Renames the entry at to the first free name of kind beside it, never
// taking one that is there; that place, or its name empty with errno set.
At rename_to_free(const At &at, const char *kind, std::string *tried) {
  for (int n = 1; n < 1000; ++n) {
    At free{at.dir, at.dir_path, leftover_name(at.name, kind, n)};
    *tried = free.name;
    if (rename_new(at, free) == 0)
      return free;
    if (errno != EEXIST)
      break;
  }
  return At{at.dir, at.dir_path, ""};
}

// Removes the copy the move made, the entry made, of identity made, if it
// made one; always false, as the move has failed.
bool discard(const At &copy, const Identity &made, std::string *why) {
  std::string stuck;
  if (made != Identity() && // ours, however made
      !remove_at(copy.dir, copy.name, copy.path(), &stuck, {}, own_tree(made))) {
    *why += "; the partial copy " + copy.path() + " could not be removed: " + stuck;
    record_left(copy, kSpare, made);
  }
  return false;
}

// Copies from, of another file system, to to for move. A failed copy is
// removed: only what it made.
bool copy_across(const At &from, const At &to, const Move &move, Copied *copied) {
  *copied = Copied();
  return copy_tree(from, to, Copying{move.why, move.advance, move.links, move.stopped}, copied) ||
         discard(to, copied->top, move.why);
}

// The removal of a source set aside after its copy: only the entries that
// copied marks as copied whole, as they are now; the rest stay, and the
// first of them is told in first_kept.
Removing only_copied(const Copied &copied, std::string *first_kept) {
  Removing how;
  how.keep = [&copied, first_kept](int dir, const char *name, const std::string &path, bool) {
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || copied.has(name, st))
      return 0; // gone already, or copied: the removal goes on with it
    if (first_kept->empty())
      *first_kept = path;
    return EEXIST;
  };
  return how;
}

// Removes the source set aside as aside once its whole copy, copied, is
// made, telling of it as move says; what is left is told in its leftover.
bool remove_source(const At &aside, const Copied &copied, const Move &move) {
  std::string stuck, first_kept;
  if (remove_at(aside.dir, aside.name, aside.path(), &stuck, move.advance,
                only_copied(copied, &first_kept)))
    return true;
  std::string *why = move.why;
  record_left(aside, first_kept.empty() ? kSpare : kUncopied);
  if (why->empty())
    *why = first_kept.empty() ? stuck
                              : first_kept + " was added or changed while it was being copied, "
                                             "and the copy does not have it as it is now";
  if (move.leftover)
    *move.leftover = Leftover{aside.path(), !first_kept.empty()};
  return false;
}

// Renames from to to where both lie on one file system (renamed is then
// set), or else copies from to to.
bool rename_or_copy(const At &from, const At &to, const Move &move, Copied *copied,
                    bool *renamed) {
  std::string *why = move.why;
  *renamed = rename_new(from, to) == 0;
  if (*renamed)
    return true;
  if (errno != EXDEV)
    return failed(why, from.path());
  if (exists(to))
    return failed(why, to.path(), EEXIST);
  return copy_across(from, to, move, copied);
}

// Sets the source from aside in one rename before any of it goes, so it
// never looks whole while part of it is gone, and a later run cannot take
// it; the place it went to, or its name empty with errno set and the name
// tried in tried. Where the source cannot be renamed (the lower layer of an
// overlay), it stays in place, recorded first as what a later run must not
// take.
At set_aside(const At &from, std::string *tried) {
  At aside = rename_to_free(from, kAside, tried);
  if (!aside.name.empty())
    record_left(aside, kRemoving); // should the removal stop, a later run knows it
  else if (int error = errno; error == EXDEV && record_left(from, kRemoving))
    return from;
  else
    errno = error;
  return aside;
}

// Whether the entry at, which could not be renamed for error, is one this
// user may not change: on a read-only file system, in a directory they may
// not write in, immutable or append-only (it or its directory), or in a
// sticky directory where neither it nor the directory is theirs.
bool may_not_change(const At &at, int error) {
  if (error == EROFS)
    return true;
  if (error != EACCES && error != EPERM)
    return false;
  if (faccessat(at.dir, ".", W_OK | X_OK, AT_EACCESS) != 0)
    return true;
  auto fixed = [](int fd) {
    int flags = 0;
    return fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL));
  };
  Fd entry = open_left(at), dir(openat(at.dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fixed(entry.fd) || fixed(dir.fd))
    return true;
  struct stat in, st;
  return geteuid() != 0 && fstat(at.dir, &in) == 0 && (in.st_mode & S_ISVTX) &&
         fstatat(at.dir, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         st.st_uid != geteuid() && in.st_uid != geteuid();
}

// Moves from to to as move says.
bool move_entry(const At &from, const At &to, const Move &move) {
  Copied copied;
  bool renamed;
  if (!rename_or_copy(from, to, move, &copied, &renamed))
    return false;
  if (renamed)
    return true;
  std::string tried;
  At aside = set_aside(from, &tried);
  if (aside.name.empty()) { // the whole copy goes, never part of it under to's name
    failed(move.why, from.path() + " could not be set aside as " + tried);
    return discard(to, copied.top, move.why);
  }
  return remove_source(aside, copied, move);
}

} // namespace

int rename_new(const At &from, const At &to) {
  int done = renameat2(from.dir, from.name.c_str(), to.dir, to.name.c_str(), RENAME_NOREPLACE);
  if (done == 0 || errno != EINVAL)
    return done;
  if (exists(to))
    return errno = EEXIST, -1;
  return renameat(from.dir, from.name.c_str(), to.dir, to.name.c_str());
}

bool move_tree(const std::string &from, const std::string &to, const Move &move) {
  auto [from_parent, from_name] = split_path(from);
  auto [to_parent, to_name] = split_path(to);
  Fd from_dir(open(from_parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (from_dir.fd < 0)
    return failed(move.why, from_parent);
  Fd to_dir(open(to_parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (to_dir.fd < 0)
    return failed(move.why, to_parent);
  return move_entry(At{from_dir.fd, from_parent, from_name}, At{to_dir.fd, to_parent, to_name},
                    move);
}

bool rename_or_copy_at(const At &from, const At &to, const Move &move, Copied *copied,
                       bool *renamed) {
  return rename_or_copy(from, to, move, copied, renamed);
}

bool remove_copied_source(const At &from, const Copied &copied, const Move &move,
                          bool *left_whole) {
  std::string tried;
  At aside = set_aside(from, &tried);
  *left_whole = aside.name.empty();
  if (!*left_whole)
    return remove_source(aside, copied, move);
  int error = errno;
  return may_not_change(from, error) ||
         failed(move.why, from.path() + " could not be set aside as " + tried, error);
}

bool remove_set_aside_source(const At &aside, const Copied &copied, const Move &move) {
  return remove_source(aside, copied, move);
}

bool is_move_leftover(const std::string &name, const std::string &entry) {
  for (const char *kind : {kAside, kPartial}) {
    std::string first = leftover_name(entry, kind, 1);
    if (name == first)
      return true;
    if (name.size() > first.size() + 1 && name.compare(0, first.size() + 1, first + "-") == 0 &&
        name.find_first_not_of("0123456789", first.size() + 1) == std::string::npos)
      return true;
  }
  return false;
}

Recorded move_record(int dir, const std::string &name) {
  Fd fd = open_left(At{dir, "", name});
  char value[16];
  ssize_t n = fd.fd >= 0 ? fgetxattr(fd.fd, kRecord, value, sizeof value) : -1;
  std::string what = n > 0 ? std::string(value, n) : "";
  return what == kSpare      ? Recorded::kSpare
         : what == kRemoving ? Recorded::kRemoving
         : what == kUncopied ? Recorded::kUncopied
                             : Recorded::kNothing;
}
