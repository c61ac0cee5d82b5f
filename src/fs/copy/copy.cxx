// Copying whole trees across file systems, keeping what mv keeps: the walk
// through the tree's open levels, which deep_copy.h goes on with below them.
// Work goes through directory descriptors (the *at calls), so no path is
// looked up twice and a symbolic link met on the way is never followed.
#include "copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "copy_dir.h"
#include "copy_file.h"
#include "copy_job.h"
#include "copy_step.h"
#include "copy_threads.h"
#include "deep_copy.h"
#include "descriptors.h"
#include "dir.h"
#include "fd.h"
#include "identity.h"
#include "metadata.h"
#include "small_files.h"

namespace {

// Makes to of to_dir another name of the entry at rel below root, following
// rel a directory at a time and never a link: another user who may write
// in a directory on the way may have put a link to another file's place
// there; and a path too long for one call is followed so too.
int link_below(int root, const std::string &rel, int to_dir, const std::string &to) {
  Fd here(dup(root));
  size_t start = 0;
  for (size_t slash; here.fd >= 0 && (slash = rel.find('/', start)) != std::string::npos;
       start = slash + 1) {
    std::string name = rel.substr(start, slash - start);
    Fd next(openat(here.fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::swap(here.fd, next.fd);
  }
  if (here.fd < 0)
    return -1;
  return linkat(here.fd, rel.c_str() + start, to_dir, to.c_str(), 0);
}

// Copies the entry of step, which is no directory, of status step->st, and
// tells job of it: another name of a file copied already becomes another
// name of its copy (counted as a copy, as the measure before counts it);
// a file of several names is copied holding the links, so that another
// thread meeting another of its names finds the copy whole. A file or link
// is copied as it is when opened, which step->st then holds.
bool copy_other(const CopyJob &job, CopyStep *step) {
  const struct stat &st = step->st;
  std::unique_lock<std::mutex> links_held = job.lock_links();
  Links &links = job.links;
  if (!links.empty()) { // its other names may be gone by now: look whatever nlink says
    auto first = links.find(identity_of(st));
    if (first != links.end()) {
      if (link_below(job.to_root, first->second, step->to_dir, step->to) != 0)
        return job.fail(step->rel);
      job.done(data_bytes(st), 1);
      return true;
    }
  }
  if (st.st_nlink < 2 && links_held.owns_lock())
    links_held.unlock();
  bool ok = S_ISREG(st.st_mode)   ? copy_file(job, step)
            : S_ISLNK(st.st_mode) ? copy_link(job, step)
                                  : copy_special(job, *step);
  if (ok && st.st_nlink > 1) {
    if (!links_held.owns_lock())
      links_held = job.lock_links();
    links[identity_of(st)] = step->rel;
  }
  if (ok)
    job.done(0, 1);
  return ok;
}

// Copies a tree between directory descriptors. Hard links are recorded by
// their path below the copy's parent, so that names of one file stay names
// of one file.
class Copier : public CopyWalk {
public:
  // A walk for job that starts depth levels below the copy's root.
  explicit Copier(const CopyJob &job, int depth = 0)
      : job_(job), small_(job, [this](CopyStep step) { return copy(std::move(step)); }),
        depth_(depth) {
    small_.mark_into(&marks_);
  }
  ~Copier() { job_.keep_marks(marks_); }
  Copier(const Copier &) = delete;
  Copier &operator=(const Copier &) = delete;

  // Copies the entry of step, a directory with all it holds.
  bool copy(CopyStep step) override {
    struct stat &st = step.st;
    if (job_.stopped())
      return false;
    if (job_.stop_asked())
      return job_.fail(step.rel, ECANCELED);
    if (fstatat(step.from_dir, step.from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return job_.fail_source(step.rel);
    if (S_ISDIR(st.st_mode))
      return copy_dir(&step);
    if (!copy_other(job_, &step))
      return false;
    mark(step.from, st);
    return true;
  }

  bool finish_dir(int from, int to, const std::string &name, const std::string &rel,
                  const struct stat &st, mode_t made) override {
    if (!keep_metadata(job_, from, to, rel, st, {made & 07777, made & S_ISGID}))
      return false;
    mark(name, st);
    job_.done(0, 1);
    return true;
  }

private:
  const CopyJob &job_;
  SmallFiles small_;
  int depth_; // directory levels open below the copy's root
  std::vector<uint64_t> marks_; // the source entries this walk copied whole

  // Marks the source entry name, of status st as copied, as copied whole.
  void mark(const std::string &name, const struct stat &st) {
    if (job_.copied)
      marks_.push_back(copy_mark(name.c_str(), st));
  }

  // Copies the directory of step with all it holds, and the status of the
  // directory it opened: on threads at the top, below it level by level
  // while levels may stay open, and deeper with a few descriptors.
  bool copy_dir(CopyStep *step) {
    struct stat made;
    Fd source = open_source_dir(job_, step);
    if (source.fd < 0)
      return false;
    Fd copy = make_dir(job_, *step, &made);
    if (copy.fd < 0)
      return false;
    const std::string &rel = step->rel;
    // Times last: filling the directory changes them.
    ++depth_;
    bool ok = depth_ == 1 && job_.shared
                  ? copy_on_threads(job_, source.fd, copy.fd, rel, copy_names, job_.shared->threads)
              : depth_ <= job_.open_levels ? copy_contents(source.fd, copy.fd, rel)
                                           : deep_copy(job_, &source, &copy, rel, this);
    --depth_;
    return ok && finish_dir(source.fd, copy.fd, step->from, rel, step->st, made.st_mode);
  }

  // Copies names of the open directory from into the open to, whose path
  // below the copy's parent is rel, with a walk of its own for job: one of
  // the threads that share out the top directory.
  static bool copy_names(const CopyJob &job, int from, int to, const std::string &rel,
                         const std::vector<std::string> &names) {
    Copier walk(job, 1);
    Batch batch;
    for (const std::string &name : names)
      if (!walk.copy_listed(from, to, rel, name, DT_UNKNOWN, &batch))
        return false;
    return walk.small_.copy(&batch, from, to, rel);
  }

  // Copies the entry name, of type type as a listing tells it, of the open
  // directory from into the open to: in batch when it is a small file and
  // small files go in batches.
  bool copy_listed(int from, int to, const std::string &rel, const std::string &name,
                   unsigned char type, Batch *batch) {
    struct stat st;
    if (!small_.batching() || (type != DT_REG && type != DT_UNKNOWN))
      return copy(CopyStep(from, name, to, name, rel + "/" + name));
    if (fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return job_.fail_source(rel + "/" + name);
    if (!small_.fits(st))
      return copy(CopyStep(from, name, to, name, rel + "/" + name));
    return small_.add(batch, from, to, rel, name, st);
  }

  // Copies everything inside the open directory from into the open to:
  // small files in batches where the ring serves.
  bool copy_contents(int from, int to, const std::string &rel) {
    bool ok = true;
    Batch batch;
    if (int error = list_dir(from, [&](const char *name, unsigned char type) {
          return ok = copy_listed(from, to, rel, name, type, &batch);
        }))
      return job_.fail_source(rel, error);
    return ok && small_.copy(&batch, from, to, rel);
  }
};

} // namespace

bool copy_tree(const At &from, const At &to, const Copying &copying, Copied *copied) {
  Links own;
  CopyJob job(from, to, copying, own);
  job.copied = copied;
  // A tree copied on several threads shares what they must share.
  CopyShared shared;
  shared.threads = copy_threads();
  if (shared.threads > 1)
    job.shared = &shared;
  // An open level holds a directory, its copy and its listing on every
  // thread; below them a directory and its copy, their parents or a listing
  // and a file with its copy, and the thread's ring.
  job.open_levels = open_levels(3 * shared.threads, 6);
  bool ok = Copier(job).copy(CopyStep(from.dir, from.name, to.dir, to.name, to.name));
  if (copied)
    std::sort(copied->marks.begin(), copied->marks.end());
  return ok;
}
