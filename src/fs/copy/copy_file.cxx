// One entry's copy that is not a directory, with its metadata.
#include "copy_file.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "fd.h"
#include "metadata.h"

namespace {

// Whether the file system tells nothing of where the open file from, which
// has holes, has them: it says all of it is data.
bool holes_untold(int from, const struct stat &st) {
  return lseek(from, 0, SEEK_DATA) == 0 && lseek(from, 0, SEEK_HOLE) >= st.st_size;
}

// Copies the open file from to its end (reached) by reading it, leaving a
// hole in the copy for every block of zeros, as mv does where the file
// system does not tell where the holes are.
bool copy_zeros_as_holes(const CopyJob &job, int from, int to, const struct stat &st,
                         const std::string &rel, off_t *reached) {
  const size_t block = st.st_blksize > 0 ? size_t(st.st_blksize) : 4096;
  std::vector<char> data(std::max<size_t>(block, 128 << 10) / block * block);
  off_t at = 0;
  for (ssize_t got; (got = pread(from, data.data(), data.size(), at)) != 0; at += got) {
    if (got < 0)
      return job.fail_source(rel);
    for (size_t done = 0; done < size_t(got); done += block) {
      size_t size = std::min(block, size_t(got) - done);
      const char *part = data.data() + done;
      if (std::all_of(part, part + size, [](char c) { return c == 0; }))
        continue;
      for (size_t wrote = 0; wrote < size;) {
        ssize_t n = pwrite(to, part + wrote, size - wrote, at + done + wrote);
        if (n <= 0)
          return job.fail(rel, n < 0 ? errno : ENOSPC);
        wrote += n;
      }
      job.done(size, 0);
    }
  }
  *reached = at;
  return (ftruncate(to, at) == 0 && lseek(to, at, SEEK_SET) >= 0) || job.fail(rel);
}

// Copies a file's data in the kernel, to its end however far it has grown
// meanwhile (reached); a file with holes goes segment by segment, so they
// stay holes.
bool copy_data(const CopyJob &job, int from, int to, const struct stat &st,
               const std::string &rel, off_t *reached) {
  off_t start = 0;
  bool sparse = st.st_blocks * 512 < st.st_size;
  if (sparse && holes_untold(from, st))
    return copy_zeros_as_holes(job, from, to, st, rel, reached);
  if (sparse) {
    for (off_t data = 0; data < st.st_size;) {
      data = lseek(from, data, SEEK_DATA);
      if (data < 0) {
        if (errno == ENXIO) // only a hole is left
          break;
        return job.fail(rel);
      }
      off_t hole = lseek(from, data, SEEK_HOLE);
      if (hole < 0 || lseek(to, data, SEEK_SET) < 0 || !send_data(job, from, to, {data, hole}, rel))
        return false;
      data = hole;
    }
    start = st.st_size;
    if (ftruncate(to, start) != 0 || lseek(to, start, SEEK_SET) < 0)
      return job.fail(rel);
  }
  return send_data(job, from, to, {start, -1}, rel, reached);
}

} // namespace

bool copy_file(const CopyJob &job, CopyStep *step) {
  const std::string &rel = step->rel;
  struct stat *st = &step->st;
  // Reading leaves the source's access time alone where the owner may ask so.
  int fd = openat(step->from_dir, step->from.c_str(), kSourceFlags | O_NOATIME);
  if (fd < 0 && errno == EPERM)
    fd = openat(step->from_dir, step->from.c_str(), kSourceFlags);
  Fd source(fd);
  if (source.fd < 0)
    return job.fail_source(rel);
  // What was opened is what is copied, and what the copy takes its owner and
  // mode from: the name may lead elsewhere since it was looked at.
  if (fstat(source.fd, st) != 0)
    return job.fail_source(rel);
  if (!S_ISREG(st->st_mode))
    return job.fail_source(rel, ESTALE);
  Fd copy(openat(step->to_dir, step->to.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, creation_mode(job, *st)));
  if (copy.fd < 0)
    return job.fail(rel);
  job.made(copy.fd, rel);
  off_t reached = 0;
  if (!copy_data(job, source.fd, copy.fd, *st, rel, &reached) ||
      !restat_grown(job, source.fd, reached, rel, st))
    return false;
  if (!keep_metadata(job, source.fd, copy.fd, rel, *st, {created_mode(job, *st)}))
    return false;
  fd = copy.fd;
  copy.fd = -1;
  return close(fd) == 0 || job.fail(rel); // a full disk may show only here
}

bool send_data(const CopyJob &job, int from, int to, Span span, const std::string &rel,
               off_t *reached) {
  off_t start = span.start, end = span.end;
  const off_t piece = 16 << 20;
  while (end < 0 || start < end) {
    ssize_t sent = sendfile(to, from, &start, end < 0 ? piece : std::min(end - start, piece));
    if (sent < 0)
      return job.fail(rel);
    if (sent == 0 && end >= 0) // a segment shrank while being copied
      return job.fail(rel, EIO);
    if (sent == 0)
      break;
    job.done(sent, 0);
  }
  if (reached)
    *reached = start;
  return true;
}

bool restat_grown(const CopyJob &job, int from, off_t reached, const std::string &rel,
                  struct stat *st) {
  return reached <= st->st_size || fstat(from, st) == 0 || job.fail_source(rel);
}

bool copy_link(const CopyJob &job, CopyStep *step) {
  const std::string &rel = step->rel;
  struct stat *st = &step->st;
  Fd link(openat(step->from_dir, step->from.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (link.fd < 0 || fstat(link.fd, st) != 0)
    return job.fail_source(rel);
  if (!S_ISLNK(st->st_mode))
    return job.fail_source(rel, ESTALE);
  // A link retargeted since it was seen may be longer: grow until it fits.
  std::string target(st->st_size + 1, '\0');
  for (;;) {
    ssize_t n = readlinkat(link.fd, "", &target[0], target.size());
    if (n < 0)
      return job.fail_source(rel);
    if (size_t(n) < target.size()) {
      target.resize(n);
      break;
    }
    target.resize(target.size() * 2);
  }
  if (symlinkat(target.c_str(), step->to_dir, step->to.c_str()) != 0)
    return job.fail(rel);
  return keep_metadata_made(job, step->to_dir, step->to, rel, *st);
}

bool copy_special(const CopyJob &job, const CopyStep &step) {
  if (mknodat(step.to_dir, step.to.c_str(), (step.st.st_mode & S_IFMT) | 0600,
              step.st.st_rdev) != 0)
    return job.fail(step.rel);
  return keep_metadata_made(job, step.to_dir, step.to, step.rel, step.st);
}
