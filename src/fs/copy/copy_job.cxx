// What the parts of one tree's copy share.
#include "copy_job.h"

#include <sys/xattr.h>
#include <unistd.h>

#include "failure.h"

CopyJob::CopyJob(const At &from, const At &to, const Copying &copying, Links &own)
    : from_path(from.path()), to_root(to.dir), to_root_path(to.dir_path), to_name(to.name),
      why(copying.why), advance(&copying.advance), asked_to_stop(&copying.stopped),
      links(copying.links ? *copying.links : own),
      uid(geteuid()), gid(getegid()) {
  // New entries belong to us, and to our group unless the copy's parent is
  // set-group-ID (then they inherit its group, and so do new directories).
  struct stat st;
  setgid_dirs = fstat(to_root, &st) != 0 || (st.st_mode & S_ISGID);
  // A new file's mode is what it is created with less the umask, unless
  // the copy's parent has a default ACL, which new directories inherit.
  // The umask is read by setting it: the process has one thread here.
  umask_bits = ::umask(0);
  ::umask(umask_bits);
  modes_foreseen = fgetxattr(to_root, "system.posix_acl_default", nullptr, 0) < 0 &&
                   (errno == ENODATA || errno == ENOTSUP);
}

bool CopyJob::fail(const std::string &rel, int error) const {
  return failed_first(to_root_path + "/" + rel, error);
}

bool CopyJob::fail_source(const std::string &rel, int error) const {
  return failed_first(from_path + rel.substr(to_name.size()), error);
}

bool CopyJob::failed_first(const std::string &path, int error) const {
  if (!shared)
    return failed(why, path, error);
  std::lock_guard<std::mutex> lock(shared->failure);
  if (!shared->stop) // a thread stopped by another's failure has none of its own
    failed(why, path, error);
  shared->stop = true;
  return false;
}

void CopyJob::keep_marks(const std::vector<uint64_t> &marks) const {
  if (!copied)
    return;
  std::unique_lock<std::mutex> held;
  if (shared)
    held = std::unique_lock<std::mutex>(shared->marks);
  copied->marks.insert(copied->marks.end(), marks.begin(), marks.end());
}
