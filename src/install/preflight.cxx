// The checks an installation passes before it touches anything. Places are
// compared by identity (device and inode), walking up from each protected
// place by "..", so no spelling, link or bind mount of a path slips through.
#include "preflight.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "fd.h"
#include "identity.h"
#include "mounts.h"
#include "move.h"
#include "path.h"
#include "recovery.h"
#include "room.h"
#include "shown_path.h"
#include "survey.h"
#include "visible_text.h"

namespace {

// The longest home path, in bytes, whose composed paths and messages fit
// 1024 bytes.
const size_t kMaxHome = 956;

// What removing the home acts on: the entry itself, never followed, unless
// its last name leads elsewhere ("." or ".."). Missing when nothing is there.
struct Target {
  bool exists = false, is_dir = false;
  Identity id;
  Fd parent{-1};        // the directory the home would be made in, if it exists
  int parent_error = 0; // why that directory could not be opened
};

Target removal_target(const Home_Path &home) {
  Target t;
  struct stat st;
  if (!home.made_in_parent()) {
    t.exists = stat(home.path.c_str(), &st) == 0;
    t.parent_error = errno;
  } else {
    t.parent.fd = open(home.parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    t.parent_error = errno;
    t.exists = t.parent.fd >= 0 &&
               fstatat(t.parent.fd, home.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }
  if (t.exists) {
    t.is_dir = S_ISDIR(st.st_mode);
    t.id = identity_of(st);
  }
  return t;
}

// Whether the directory open as dir is target or lies below it: walks up by
// ".." to the root. Sets *error when the way up cannot be followed.
bool at_or_below(int dir, const Identity &target, int *error) {
  Fd here(dup(dir));
  for (;;) {
    struct stat st, up;
    if (here.fd < 0 || fstat(here.fd, &st) != 0)
      return *error = errno, false;
    if (identity_of(st) == target)
      return true;
    Fd parent(openat(here.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (parent.fd < 0 || fstat(parent.fd, &up) != 0)
      return *error = errno, false;
    if (identity_of(up) == identity_of(st)) // the root
      return false;
    std::swap(here.fd, parent.fd);
  }
}

// A refusal of home: why, and what to do about it.
std::string refuse(const std::string &home, const std::string &why,
                   const std::string &remedy = "Please choose another home.") {
  return "The installation home " + home + " " + why + "\n\n" + remedy;
}

std::string unresolved(const std::string &home, const std::string &place, int error) {
  return refuse(home, "cannot be checked against " + place + ": " + std::strerror(error) + ".");
}

// Why the staged payload is not whole, and where its whole copy is, or "".
std::string missing_payload(const std::string &cwd, const std::string &home) {
  for (const Payload_Entry &payload : kPayload) {
    const char *entry = payload.staged;
    struct stat st;
    std::string why;
    if (lstat(entry, &st) != 0)
      why = ": " + std::string(std::strerror(errno)) + ".";
    else if (move_record(AT_FDCWD, entry) != Recorded::kNothing)
      why = " is what is left of it after an earlier installation copied it whole and began to "
            "remove it.";
    if (!why.empty())
      return "The staged payload is not whole: " + cwd + "/" + entry + why +
             recovery_note(cwd, home) +
             "\n\nStart the installer in the directory that holds _0, _1 and _2.";
  }
  return "";
}

// The directory whose contents hold what the staged entry leads to: the
// entry itself when it is (or leads to) a directory, else the directory that
// holds the file it leads to.
Fd staged_place(const char *entry, const struct stat &real) {
  if (S_ISDIR(real.st_mode))
    return Fd(open(entry, O_PATH | O_DIRECTORY | O_CLOEXEC));
  char file[PATH_MAX];
  if (!realpath(entry, file))
    return Fd(-1);
  return Fd(open(split_path(file).first.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Why replacing the home destroys a staged entry or lies inside one, or "".
std::string staged_refusal(const std::string &home, const Target &t, const std::string &cwd) {
  const std::string loses = ": replacing it would destroy the staged payload.";
  // Where the home is, or would be made: the directory itself or its parent.
  Fd home_place(t.exists && t.is_dir ? open(home.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW |
                                                              O_CLOEXEC)
                                     : dup(t.parent.fd));
  for (const Payload_Entry &payload : kPayload) {
    const char *entry = payload.staged;
    std::string staged = cwd + "/" + entry;
    struct stat link, real;
    if (lstat(entry, &link) != 0 || stat(entry, &real) != 0)
      return unresolved(home, staged, errno);
    if (t.exists && (identity_of(link) == t.id || identity_of(real) == t.id))
      return refuse(home, "lies in the staged entry " + staged + loses);
    int error = 0;
    if (t.exists && t.is_dir) {
      Fd place = staged_place(entry, real);
      if (place.fd < 0)
        return unresolved(home, staged, errno);
      if (at_or_below(place.fd, t.id, &error))
        return refuse(home, "holds what the staged entry " + staged + " leads to" + loses);
    }
    if (!error && home_place.fd >= 0 && S_ISDIR(real.st_mode) &&
        at_or_below(home_place.fd, identity_of(real), &error))
      return refuse(home, "lies in the staged entry " + staged + loses);
    if (error)
      return unresolved(home, staged, error);
  }
  return "";
}

// Why a staged entry cannot be moved: it is a mount point, or a file system
// is mounted somewhere below it (a rename would carry that mount along, a
// copy would take what is mounted and then stop at it); or "".
std::string staged_mount(const std::string &cwd) {
  std::string real = real_cwd();
  int real_error = errno;
  for (const Payload_Entry &payload : kPayload) {
    const char *entry = payload.staged;
    std::string staged = cwd + "/" + entry;
    uint64_t here, mount;
    struct stat st;
    if (!mount_of(AT_FDCWD, "", &here) || !mount_of(AT_FDCWD, entry, &mount) ||
        lstat(entry, &st) != 0)
      return "The staged entry " + staged + " cannot be checked: " + std::strerror(errno) + ".";
    if (mount != here)
      return "The staged entry " + staged + " is a mount point: moving it would empty what is "
             "mounted there.\n\nPlease unmount it, stage the payload there as a plain "
             "directory, and start the installer again.";
    if (!S_ISDIR(st.st_mode))
      continue; // a link or a file moves as itself: nothing is mounted inside it
    std::vector<std::string> below;
    if (real.empty() || !mounts_below(real + "/" + entry, &below))
      return "The staged entry " + staged + " cannot be checked against the mounted file "
             "systems: " + std::strerror(real.empty() ? real_error : errno) + ".";
    if (!below.empty())
      return "The staged entry " + staged + " has a file system mounted at " + below[0] +
             ": moving the entry would take along what is mounted there.\n\nPlease unmount "
             "it, stage the payload as plain directories, and start the installer again.";
  }
  return "";
}

// Why replacing the home would destroy the root, the working directory, the
// staged payload or the user's home, or "".
std::string protected_refusal(const Home_Path &home_path, const Target &t,
                              const std::string &cwd, const Survey &) {
  const std::string &home = home_path.path;
  struct stat root;
  if (t.exists && stat("/", &root) == 0 && identity_of(root) == t.id)
    return refuse(home, "is the root directory.");
  int error = 0;
  if (t.exists && t.is_dir) {
    Fd here(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (here.fd < 0 || at_or_below(here.fd, t.id, &error))
      return refuse(home, "is the working directory " + cwd +
                              " or lies above it: replacing it would destroy the staged payload.");
    if (error)
      return unresolved(home, "the working directory " + cwd, error);
  }
  if (std::string staged = staged_refusal(home, t, cwd); !staged.empty())
    return staged;
  const char *user_home = std::getenv("HOME");
  Fd mine(user_home && t.exists && t.is_dir ? open(user_home, O_PATH | O_DIRECTORY | O_CLOEXEC)
                                             : -1);
  if (mine.fd >= 0 && at_or_below(mine.fd, t.id, &error))
    return refuse(home, "is your home directory " + shown_path(user_home, user_home) +
                            " or lies above it.");
  if (error)
    return unresolved(home, "your home directory " + std::string(user_home), error);
  return "";
}

// Why replacing the home would reach into another file system: the home is
// a mount point, or one is mounted below it; "".
std::string mount_refusal(const Home_Path &home_path, const Target &t, const std::string &,
                          const Survey &) {
  const std::string &home = home_path.path;
  if (!t.exists)
    return "";
  const std::string reach = ": replacing the home would delete what is mounted there.";
  const std::string remedy = "Please unmount it first, or choose another home.";
  uint64_t above, itself;
  if (t.parent.fd >= 0 && (!mount_of(t.parent.fd, "", &above) ||
                           !mount_of(t.parent.fd, home_path.name.c_str(), &itself)))
    return unresolved(home, "the mounted file systems", errno);
  if (t.parent.fd >= 0 && above != itself)
    return refuse(home, "is a mount point" + reach, remedy);
  if (!t.is_dir)
    return "";
  char real[PATH_MAX];
  std::vector<std::string> mounted;
  if (!realpath(home.c_str(), real) || !mounts_below(real, &mounted))
    return unresolved(home, "the mounted file systems", errno);
  if (mounted.empty())
    return "";
  if (mounted[0] == real)
    return refuse(home, "is a mount point" + reach, remedy);
  return refuse(home, "has a file system mounted at " + mounted[0] + reach, remedy);
}

// Why the home cannot be made, or replaced, in its parent directory: that
// directory is missing, on a read-only file system, or not this user's to
// write in; "".
std::string parent_refusal(const Home_Path &home_path, const Target &t, const std::string &,
                           const Survey &) {
  const std::string &home = home_path.path;
  if (t.parent.fd < 0 && t.exists)
    return ""; // named by "." or "..": its removal will tell
  int error = t.parent.fd < 0                                              ? t.parent_error
              : faccessat(t.parent.fd, ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0
                                                                           : errno;
  if (error == 0)
    return "";
  std::string why = std::string(t.exists ? "cannot be replaced in " : "cannot be made in ") +
                    home_path.parent + ": " + std::strerror(error) + ".";
  if (error == ENOENT)
    return refuse(home, why, "Please create that directory first, or choose another home.");
  if (error == EROFS)
    return refuse(home, why, "Please choose a home on a file system that can be written.");
  if (error == EACCES || error == EPERM)
    return refuse(home, why, "Please choose a home in a directory that you may write in.");
  return refuse(home, why);
}

// Which way a count of megabytes is rounded.
enum class Rounding { kUp, kDown };

// Megabytes of bytes, rounded as told.
std::string megabytes(uint64_t bytes, Rounding rounding) {
  const uint64_t mb = 1000 * 1000;
  return std::to_string(rounding == Rounding::kUp ? (bytes + mb - 1) / mb : bytes / mb);
}

// What an installation makes on the home's file system, and what is free
// there: the bytes of its copies, and the entries of its copies, of the new
// home, its journal, its record and k; all 0 where the free room cannot be
// told.
struct Room_Needed {
  Room needed, free;
};

// The entries an installation makes besides its copies: the new home, its
// journal, the record of what its removals may take, and the launcher.
const uint64_t kOwnEntries = 4;

// The room needed by the staged entries that lie on another file system
// than the home's parent, as survey walked them, and the room free there.
Room_Needed room_needed(const Target &t, const Survey &survey) {
  Room_Needed room;
  struct stat parent, staged;
  if (t.parent.fd < 0 || fstat(t.parent.fd, &parent) != 0 || !free_room(t.parent.fd, &room.free))
    return Room_Needed();
  std::vector<const Tree_Measure *> copied;
  for (int i = 0; i < kPayloadSize; ++i)
    if (lstat(kPayload[i].staged, &staged) == 0 && staged.st_dev != parent.st_dev)
      copied.push_back(&survey.staged[i]);
  room.needed = room_of(copied);
  room.needed.entries += kOwnEntries;
  return room;
}

// Whether needed is more than free, even with freed added to it.
bool short_of(uint64_t needed, uint64_t free, uint64_t freed = 0) {
  return needed > free && needed - free > freed;
}

// The end of a refusal's count of what is free: whether it counts what
// removing the old home frees.
std::string counting(bool freed) {
  return freed ? ", counting what removing the old home frees." : ".";
}

// The refusal of home for too few free bytes: needed, and free with what
// removing the old home frees (freed tells whether it frees any).
std::string bytes_refusal(const std::string &home, uint64_t needed, uint64_t free, bool freed) {
  return refuse(home, "lies on a file system with too little room for the payload: it needs " +
                          megabytes(needed, Rounding::kUp) + " MB there, and " +
                          megabytes(free, Rounding::kDown) + " MB are free" + counting(freed),
                "Please make room there, or choose a home on another file system.");
}

// The refusal of home for too few free inodes, told as bytes_refusal is.
std::string inodes_refusal(const std::string &home, uint64_t needed, uint64_t free, bool freed) {
  return refuse(home, "lies on a file system with too few free inodes for the payload: it needs " +
                          std::to_string(needed) + " there, one for each file, directory and "
                          "link it makes, and " + std::to_string(free) +
                          (free == 1 ? " is" : " are") + " free" + counting(freed),
                "Each file takes one inode, however small: please delete files there, or "
                "choose a home on another file system.");
}

// Why the copies to the home's file system, or the entries the installation
// makes there, clearly do not fit, even with what removing the old home
// frees; "".
std::string room_refusal(const Home_Path &home_path, const Target &t, const std::string &,
                         const Survey &survey) {
  const std::string &home = home_path.path;
  Room_Needed room = room_needed(t, survey);
  if (!short_of(room.needed.bytes, room.free.bytes) &&
      !short_of(room.needed.entries, room.free.entries))
    return "";
  Room freed = t.exists && t.is_dir ? survey.home.tree.room : Room();
  if (short_of(room.needed.bytes, room.free.bytes, freed.bytes))
    return bytes_refusal(home, room.needed.bytes, room.free.bytes + freed.bytes,
                         freed.bytes != 0);
  if (short_of(room.needed.entries, room.free.entries, freed.entries))
    return inodes_refusal(home, room.needed.entries, room.free.entries + freed.entries,
                          freed.entries != 0);
  return "";
}

// Which of ids a directory of below (sorted) is, as an index, or -1. A bind
// mount shows one directory in two places, and ".." leads out of a mount,
// so only a walk down finds each place a tree holds.
int found_below(const std::vector<Identity> &below, const std::vector<Identity> &ids) {
  for (size_t i = 0; i < ids.size(); ++i)
    if (std::binary_search(below.begin(), below.end(), ids[i]))
      return int(i);
  return -1;
}

// Why replacing the home would destroy a protected place that it holds only
// through a mount, or a staged entry that holds the home so; or "".
std::string mounted_refusal(const Home_Path &home_path, const Target &t,
                            const std::string &cwd, const Survey &survey) {
  const std::string &home = home_path.path;
  std::vector<Identity> places;
  std::vector<std::string> names;
  for (const Protected_Place &place : protected_places(cwd))
    places.push_back(place.id), names.push_back(place.name);
  struct stat st;
  const std::string through = " (one of its directories is mounted there)";
  bool walked = t.exists && t.is_dir && t.parent.fd >= 0;
  if (int i = walked ? found_below(survey.home.tree.directories, places) : -1; i >= 0)
    return refuse(home, "holds " + names[i] + through + ": replacing it would destroy it.");
  if (t.parent.fd < 0 || fstat(t.parent.fd, &st) != 0)
    return "";
  for (int i = 0; i < kPayloadSize; ++i) {
    const char *entry = kPayload[i].staged;
    if (found_below(survey.staged_below[i], {identity_of(st)}) >= 0)
      return refuse(home, "lies in the staged entry " + cwd + "/" + entry + through +
                              ": replacing it would destroy the staged payload.");
  }
  return "";
}

} // namespace

std::vector<Protected_Place> protected_places(const std::string &cwd) {
  std::vector<Protected_Place> places;
  auto protect = [&places](const char *path, const std::string &name) {
    struct stat st;
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode))
      places.push_back({identity_of(st), name});
  };
  protect(".", "the working directory " + cwd);
  for (const Payload_Entry &payload : kPayload)
    protect(payload.staged, "what the staged entry " + cwd + "/" + payload.staged + " leads to");
  if (const char *user_home = std::getenv("HOME"))
    protect(user_home, "your home directory " + shown_path(user_home, user_home));
  return places;
}

// A line feed in a home breaks the completion's command in the C shells,
// inside quotes or not, and no word shows the other control characters
// for every shell: the refusal names the first one by its place among the
// path's characters, as the user counts them.
std::string control_refusal(const std::string &home) {
  size_t characters = 0;
  for (unsigned char c : home) {
    if ((c & 0xC0) != 0x80)
      ++characters;
    if (!is_control(c))
      continue;
    std::string name = control_name(c);
    return "The installation home path holds a control character (" + control_escape(c) +
           (name.empty() ? "" : ", " + name) + ") at position " + std::to_string(characters) +
           ": " + visible_text(home) +
           ". No command that starts KORVELIN from such a home works in every shell."
           "\n\nPlease choose a path without it.";
  }
  return "";
}

std::string install_refusal(const Home_Path &home, Survey *survey,
                            const std::function<bool()> &stopped) {
  if (std::string control = control_refusal(home.path); !control.empty())
    return control;
  if (home.path.size() > kMaxHome)
    return "The installation home path is " + std::to_string(home.path.size()) +
           " bytes long; it may have at most " + std::to_string(kMaxHome) +
           " bytes.\n\nPlease choose a shorter path.";
  // Named in messages only: its control bytes, line feeds too, as escapes.
  std::string cwd = visible_text(shown_path(".", "(a path too long to show)"));
  if (std::string missing = missing_payload(cwd, home.path); !missing.empty())
    return missing;
  if (std::string mounted = staged_mount(cwd); !mounted.empty())
    return mounted;
  Survey own;
  Survey &walked = survey ? *survey : own;
  Target t = removal_target(home);
  // The trees are walked only once the home is known to be no protected
  // place and to hold no mount: walking the root, say, would take long.
  for (auto check : {protected_refusal, mount_refusal})
    if (std::string refusal = check(home, t, cwd, walked); !refusal.empty())
      return refusal;
  renew_survey(home, &walked, stopped);
  if (walked.stopped)
    return "The checks of " + home.path + " were stopped before their end.";
  for (auto check : {mounted_refusal, parent_refusal, room_refusal})
    if (std::string refusal = check(home, t, cwd, walked); !refusal.empty())
      return refusal;
  return "";
}

bool old_home_goes_first(const Home_Path &home, const Survey *survey) {
  Survey own;
  if (!survey)
    renew_survey(home, &own);
  Target t = removal_target(home);
  Room_Needed room = room_needed(t, survey ? *survey : own);
  return t.exists && t.is_dir &&
         (short_of(room.needed.bytes, room.free.bytes) ||
          short_of(room.needed.entries, room.free.entries));
}
