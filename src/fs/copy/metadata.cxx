// What a copy keeps of its original besides the data.
#include "metadata.h"

#include <acl/libacl.h>
#include <attr/error_context.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>

#include "fd.h"

namespace {

// Whether a new entry gets the original's owner and group as it is made.
bool owned_as_created(const CopyJob &job, const struct stat &st) {
  return st.st_uid == job.uid && st.st_gid == job.gid && !job.setgid_dirs;
}

// What an original's extended attributes hold: its POSIX ACLs, which libacl
// copies, and others, which libattr copies. Neither library is called for
// an original that has none, so that a plain file costs one call.
struct Held {
  bool acls = false, others = false;
};

// Lists the attributes of the open file fd into held; none where its file
// system has none. The names go into a buffer at hand, or where they do not
// fit, into one of their size.
bool list_held(int fd, Held *held) {
  char at_hand[512];
  std::string large;
  const char *names = at_hand;
  ssize_t size = flistxattr(fd, at_hand, sizeof at_hand);
  while (size < 0 && errno == ERANGE && (size = flistxattr(fd, nullptr, 0)) > 0) {
    large.resize(size);
    names = large.data();
    size = flistxattr(fd, &large[0], large.size());
  }
  if (size < 0)
    return errno == ENOTSUP;
  for (const char *name = names; name < names + size; name += strlen(name) + 1) {
    bool acl = strcmp(name, "system.posix_acl_access") == 0 ||
               strcmp(name, "system.posix_acl_default") == 0;
    (acl ? held->acls : held->others) = true;
  }
  return true;
}

// The first failure that libattr or libacl tells of through its context,
// and whether it was the original's. They get the two open files' names
// under /proc/self/fd, which lead to those very entries: libacl reaches a
// directory's default ACL by name alone. Left out, as mv leaves them out:
// what the copy's file system does not take (ENOTSUP), what our privileges
// do not allow (EPERM: a file capability, as a user), and an attribute gone
// from the original since it was listed (ENODATA).
struct Failures {
  error_context context = {record, nullptr, nullptr}; // first: record finds the rest
  char source[32], copy[32];
  int error = 0;
  bool at_source = false;

  Failures(int from, int to) {
    snprintf(source, sizeof source, "/proc/self/fd/%d", from);
    snprintf(copy, sizeof copy, "/proc/self/fd/%d", to);
  }

  static void record(error_context *context, const char *format, ...) {
    int error = errno;
    Failures *self = reinterpret_cast<Failures *>(context);
    if (self->error != 0 || error == ENOTSUP || error == EPERM || error == ENODATA)
      return;
    self->error = error != 0 ? error : EIO;
    // Every argument of the libraries' messages is a name or a path, and
    // the original's path among them says the failure was the original's.
    va_list args;
    va_start(args, format);
    for (const char *c = format; (c = strchr(c, '%')) != nullptr && c[1] != '\0'; c += 2)
      if (c[1] != '%' && va_arg(args, const char *) == self->source)
        self->at_source = true;
    va_end(args);
  }

  // Records the failure told, if any, at rel on its side; false if there was one.
  bool none(const CopyJob &job, const std::string &rel) const {
    return error == 0 || (at_source ? job.fail_source(rel, error) : job.fail(rel, error));
  }
};
static_assert(std::is_standard_layout_v<Failures>, "record reaches Failures from its context");

// Which attributes go, by /etc/xattr.conf, as mv decides: not those the
// file system keeps to itself (security.evm, trusted.SGI_*, afs.*, ...),
// nor the ACLs, which copy_acls copies. libattr reads the file into a list
// at its first check, unguarded, so the threads of a copy check in turn; a
// file it cannot read or parse is no failure of the copy.
std::mutex checking;
int copied_by_mv(const char *name, error_context *) {
  std::lock_guard<std::mutex> lock(checking);
  return attr_copy_check_permissions(name, nullptr);
}

// Copies the extended attributes that are not ACLs from one open file to another.
bool copy_attributes(const CopyJob &job, int from, int to, const std::string &rel) {
  Failures failures(from, to);
  return attr_copy_fd(failures.source, from, failures.copy, to, copied_by_mv, &failures.context) ==
             0 ||
         failures.none(job, rel);
}

// Gives the copy the original's access ACL, and a directory's copy its
// default ACL too, or none where the original has none; where the copy's
// file system has no ACLs, the mode they stand for. perm_copy_fd copies
// the access ACL alone, so a directory goes by its name.
bool copy_acls(const CopyJob &job, int from, int to, const std::string &rel,
               const struct stat &st) {
  Failures failures(from, to);
  const char *source = failures.source, *copy = failures.copy;
  return (S_ISDIR(st.st_mode) ? perm_copy_file(source, copy, &failures.context)
                              : perm_copy_fd(source, from, copy, to, &failures.context)) == 0 ||
         failures.none(job, rel);
}

} // namespace

mode_t creation_mode(const CopyJob &job, const struct stat &st) {
  mode_t mode = st.st_mode & (owned_as_created(job, st) ? 0777 : 0700);
  return S_ISDIR(st.st_mode) ? mode | 0700 : mode;
}

mode_t created_mode(const CopyJob &job, const struct stat &st) {
  return job.modes_foreseen ? creation_mode(job, st) & ~job.umask_bits : kUnknownMode;
}

bool keep_metadata(const CopyJob &job, int from, int fd, const std::string &rel,
                   const struct stat &st, MadeMode made) {
  mode_t current = made.current;
  bool as_created = owned_as_created(job, st);
  bool owner_kept = as_created || fchown(fd, st.st_uid, st.st_gid) == 0;
  if (!owner_kept && errno != EPERM)
    return job.fail(rel);
  mode_t mode = (st.st_mode & 07777) | made.inherited;
  if (!owner_kept)
    mode &= ~(S_ISUID | S_ISGID);
  if (!as_created) // a change of owner may change the mode
    current = kUnknownMode;
  Held held;
  if (!list_held(from, &held))
    return job.fail_source(rel);
  // Everything after the owner, whose change clears a file capability. A
  // user sets attributes while the copy is writable to them, as mv does:
  // without it they may not set user.* attributes.
  mode_t first = held.others && job.uid != 0 ? mode | S_IWUSR : mode;
  if (first != current && fchmod(fd, first) != 0)
    return job.fail(rel);
  if (held.others && !copy_attributes(job, from, fd, rel))
    return false;
  if (first != mode && fchmod(fd, mode) != 0)
    return job.fail(rel);
  // ACLs after the mode, whose group bits an access ACL sets to its mask. A
  // copy made under a default ACL inherited ACLs, which the original's, or
  // its mode, replace.
  if (held.acls || !job.modes_foreseen) {
    if (!copy_acls(job, from, fd, rel, st))
      return false;
    // Where the libraries fell back to the original's mode, the copy keeps
    // its own set-ID bits.
    struct stat now;
    if ((st.st_mode & 07000) != (mode & 07000) &&
        (fstat(fd, &now) != 0 ||
         ((now.st_mode & 07000) != (mode & 07000) &&
          fchmod(fd, (now.st_mode & 0777) | (mode & 07000)) != 0)))
      return job.fail(rel);
  }
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  return futimens(fd, times) == 0 || job.fail(rel);
}

bool keep_metadata_made(const CopyJob &job, int dir, const std::string &name,
                        const std::string &rel, const struct stat &st) {
  Fd made(openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat now;
  if (made.fd < 0 || fstat(made.fd, &now) != 0)
    return job.fail(rel);
  if ((now.st_mode & S_IFMT) != (st.st_mode & S_IFMT) || now.st_uid != job.uid)
    return job.fail(rel, ESTALE); // not what was made here
  job.made(now, rel);
  bool link = S_ISLNK(st.st_mode);
  bool owner_kept = fchownat(made.fd, "", st.st_uid, st.st_gid, AT_EMPTY_PATH) == 0;
  if (!owner_kept && errno != EPERM)
    return job.fail(rel);
  // A descriptor open only on the entry cannot change its mode itself; its
  // name under /proc/self/fd leads to that very entry, whatever dir holds now.
  mode_t mode = st.st_mode & (owner_kept ? 07777 : 01777);
  if (!link && chmod(("/proc/self/fd/" + std::to_string(made.fd)).c_str(), mode) != 0)
    return job.fail(rel);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  return utimensat(made.fd, "", times, AT_EMPTY_PATH) == 0 || job.fail(rel);
}
