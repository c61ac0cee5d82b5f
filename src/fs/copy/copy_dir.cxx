// A directory's copy begun.
#include "copy_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "metadata.h"

// Begins a directory's copy in two steps: the source is opened first, so that the status read from
// its descriptor, not the earlier look by name, gives make_dir its mode and finish_dir its
// metadata.
Fd open_source_dir(const CopyJob &job, CopyStep *step) {
  Fd source(openat(step->from_dir, step->from.c_str(),
                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (source.fd < 0 || fstat(source.fd, &step->st) != 0) {
    job.fail_source(step->rel);
    // Closed only after the failure is recorded, since close may change errno; the -1 keeps Fd's
    // destructor from closing the number again.
    close(std::exchange(source.fd, -1));
  }
  return source;
}

Fd make_dir(const CopyJob &job, const CopyStep &step, struct stat *made) {
  const std::string &name = step.to, &rel = step.rel;
  Fd copy(-1);
  // An entry already there fails with EEXIST, so a copy never merges into it.
  if (mkdirat(step.to_dir, name.c_str(), creation_mode(job, step.st)) != 0) {
    job.fail(rel);
    return copy;
  }
  copy.fd = openat(step.to_dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (copy.fd < 0) { // made, if not opened (no descriptor left): a failed copy removes it
    // Kept because fstatat may overwrite openat's errno, the one to report.
    int error = errno;
    if (fstatat(step.to_dir, name.c_str(), made, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(made->st_mode) && made->st_uid == job.uid)
      job.made(*made, rel);
    job.fail(rel, error);
    return copy;
  }
  if (int error = fstat(copy.fd, made) != 0   ? errno
                  : made->st_uid != job.uid ? ESTALE // another's put in its place
                                            : 0) {
    job.fail(rel, error);
    close(std::exchange(copy.fd, -1));
    return copy;
  }
  job.made(*made, rel);
  return copy;
}
