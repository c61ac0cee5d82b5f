// What a copy keeps of its original besides the data.
#include "metadata.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "fd.h"

namespace {

// Whether a new entry gets the original's owner and group as it is made.
bool owned_as_created(const CopyJob &job, const struct stat &st) {
  return st.st_uid == job.uid && st.st_gid == job.gid && !job.setgid_dirs;
}

// The names of an open file's extended attributes, each ended by a nul;
// none where its file system has none.
bool xattr_names(int fd, std::string *names) {
  ssize_t size = flistxattr(fd, nullptr, 0);
  if (size <= 0)
    return size == 0 || errno == ENOTSUP;
  names->resize(size);
  size = flistxattr(fd, &(*names)[0], names->size());
  names->resize(std::max<ssize_t>(size, 0));
  return size >= 0;
}

// Removes from a copy the ACLs it inherited from its parent's default ACL
// that the original, whose attributes are names, does not have.
bool drop_inherited_acls(const CopyJob &job, int to, const std::string &names,
                         const std::string &rel) {
  for (const char *acl : {"system.posix_acl_access", "system.posix_acl_default"}) {
    bool has = false;
    for (const char *name = names.data(); name < names.data() + names.size();
         name += strlen(name) + 1)
      has = has || strcmp(name, acl) == 0;
    if (!has && fremovexattr(to, acl) != 0 && errno != ENODATA && errno != ENOTSUP)
      return job.fail(rel);
  }
  return true;
}

// Copies every extended attribute from one open file to another: user and
// trusted ones, ACLs, the file capability. Those the copy's file system or
// our privileges do not allow are left out, as mv leaves them out.
bool copy_xattrs(const CopyJob &job, int from, int to, const std::string &rel) {
  std::string names, value;
  if (!xattr_names(from, &names))
    return job.fail_source(rel);
  for (const char *name = names.data(); name < names.data() + names.size();
       name += strlen(name) + 1) {
    ssize_t length = fgetxattr(from, name, nullptr, 0);
    value.resize(std::max<ssize_t>(length, 0));
    if (length < 0 || (length = fgetxattr(from, name, &value[0], value.size())) < 0)
      return job.fail_source(rel);
    if (fsetxattr(to, name, value.data(), length, 0) != 0 && errno != ENOTSUP &&
        errno != EPERM && errno != EACCES)
      return job.fail(rel);
  }
  return job.modes_foreseen || drop_inherited_acls(job, to, names, rel);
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
  // Attributes after the owner and mode: a change of owner clears a file
  // capability, and an access ACL sets the group bits to its mask.
  if ((mode != current && fchmod(fd, mode) != 0) || !copy_xattrs(job, from, fd, rel))
    return job.fail(rel);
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
