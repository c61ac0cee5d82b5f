// Copying whole trees across file systems, keeping what mv keeps: the walk
// through the tree. Work goes through directory descriptors (the *at calls),
// so no path is looked up twice and a symbolic link met on the way is never
// followed.
#include "copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "copy_file.h"
#include "copy_job.h"
#include "copy_threads.h"
#include "dir.h"
#include "fd.h"
#include "identity.h"
#include "metadata.h"
#include "small_files.h"
#include "walk.h"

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

// Copies a tree between directory descriptors. Hard links are recorded by
// their path below the copy's parent, so that names of one file stay names
// of one file.
class Copier {
public:
  // A walk for job that starts depth levels below the copy's root.
  explicit Copier(const CopyJob &job, int depth = 0)
      : job_(job), small_(job, [this](int from, const std::string &name, int to,
                                      const std::string &rel) {
          return copy(from, name, to, name, rel);
        }),
        depth_(depth) {
    small_.mark_into(&marks_);
  }
  ~Copier() { job_.keep_marks(marks_); }
  Copier(const Copier &) = delete;
  Copier &operator=(const Copier &) = delete;

  // Copies entry from of from_dir to entry to of to_dir; rel is the copy's
  // path below the copy's parent.
  bool copy(int from_dir, const std::string &from, int to_dir, const std::string &to,
            const std::string &rel) {
    struct stat st;
    if (job_.stopped())
      return false;
    if (fstatat(from_dir, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return job_.fail_source(rel);
    if (S_ISDIR(st.st_mode))
      return copy_dir(from_dir, from, to_dir, to, rel);
    // A file of several names is copied holding the links, so that another
    // thread meeting another of its names finds the copy whole.
    std::unique_lock<std::mutex> links_held = job_.lock_links();
    Links &links = job_.links;
    if (!links.empty()) { // its other names may be gone by now: look whatever nlink says
      auto first = links.find({st.st_dev, st.st_ino});
      if (first != links.end()) { // counted as a copy, as the measure before counts it
        if (link_below(job_.to_root, first->second, to_dir, to) != 0)
          return job_.fail(rel);
        mark(from, st);
        job_.done(kEntryUnits + data_bytes(st), 1);
        return true;
      }
    }
    if (st.st_nlink < 2 && links_held.owns_lock())
      links_held.unlock();
    // A file or link is copied as it is when opened, which st then holds.
    bool ok = S_ISREG(st.st_mode)   ? copy_file(job_, from_dir, from, to_dir, to, rel, &st)
              : S_ISLNK(st.st_mode) ? copy_link(job_, from_dir, from, to_dir, to, rel, &st)
                                    : copy_special(job_, to_dir, to, rel, st);
    if (ok && st.st_nlink > 1) {
      if (!links_held.owns_lock())
        links_held = job_.lock_links();
      links[{st.st_dev, st.st_ino}] = rel;
    }
    if (ok) {
      mark(from, st);
      job_.done(kEntryUnits, 1);
    }
    return ok;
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

  // Opens the source directory name of from_dir and takes its status as
  // opened, in st.
  Fd open_source_dir(int from_dir, const std::string &name, const std::string &rel,
                     struct stat *st) {
    Fd source(openat(from_dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (source.fd < 0 || fstat(source.fd, st) != 0) {
      job_.fail_source(rel);
      close(std::exchange(source.fd, -1));
    }
    return source;
  }

  // Makes the copy of the directory of status st as the entry name of
  // to_dir and opens it, checking that what is open is ours: another user
  // who may write in to_dir may have put a directory of theirs in its place.
  Fd make_dir(int to_dir, const std::string &name, const std::string &rel,
              const struct stat &st, struct stat *made) {
    Fd copy(-1);
    if (mkdirat(to_dir, name.c_str(), creation_mode(job_, st)) != 0) {
      job_.fail(rel);
      return copy;
    }
    copy.fd = openat(to_dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (copy.fd < 0) { // made, if not opened (no descriptor left): a failed copy removes it
      int error = errno;
      if (fstatat(to_dir, name.c_str(), made, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISDIR(made->st_mode) && made->st_uid == job_.uid)
        job_.made(*made, rel);
      job_.fail(rel, error);
      return copy;
    }
    if (int error = fstat(copy.fd, made) != 0        ? errno
                    : made->st_uid != job_.uid ? ESTALE // another's put in its place
                                               : 0) {
      job_.fail(rel, error);
      close(std::exchange(copy.fd, -1));
      return copy;
    }
    job_.made(*made, rel);
    return copy;
  }

  // Copies the directory from of from_dir to the new entry to of to_dir,
  // with all it holds, and the status of the directory it opened.
  bool copy_dir(int from_dir, const std::string &from, int to_dir, const std::string &to,
                const std::string &rel) {
    struct stat st, made;
    Fd source = open_source_dir(from_dir, from, rel, &st);
    if (source.fd < 0)
      return false;
    Fd copy = make_dir(to_dir, to, rel, st, &made);
    if (copy.fd < 0)
      return false;
    // Times last: filling the directory changes them.
    ++depth_;
    bool ok = depth_ == 1 && job_.shared
                  ? copy_on_threads(job_, source.fd, copy.fd, rel, copy_names, job_.shared->threads)
              : depth_ <= job_.open_levels ? copy_contents(source.fd, copy.fd, rel)
                                           : deep_contents(&source, &copy, rel);
    --depth_;
    ok = ok && keep_metadata(job_, source.fd, copy.fd, rel, st, made.st_mode & 07777,
                             made.st_mode & S_ISGID);
    if (ok) {
      mark(from, st);
      job_.done(kEntryUnits, 1);
    }
    return ok;
  }

  // A subdirectory still to copy, by name and status.
  struct Subdirectory {
    std::string name;
    struct stat st;
  };

  // A directory entered below the open levels: its name and original, the
  // identities of the two directories that hold it and its copy, the
  // mode its copy was made with, and its subdirectories, read once, with the
  // next one to copy.
  struct Level {
    std::string name;
    struct stat st;
    Identity from_parent, to_parent;
    mode_t made;
    std::vector<Subdirectory> subdirectories;
    size_t next = 0;
  };

  // Copies everything inside the open directory from into the open to with
  // a few descriptors, however deep it goes: one directory and its copy are
  // open at a time, entered by name and left by "..", which must lead back
  // where they were entered from; from and to are open on the top again at
  // the end. Each directory's listing is read once: its files are copied
  // then and its subdirectories' names kept for the descent.
  bool deep_contents(Fd *from_top, Fd *to_top, std::string rel) {
    std::vector<Level> levels(1); // the first stands for the top itself
    Fd &from = *from_top, &to = *to_top;
    if (!copy_files(from.fd, to.fd, rel, &levels[0].subdirectories))
      return false;
    for (;;) {
      if (job_.stopped())
        return false;
      Level &here = levels.back();
      if (here.next < here.subdirectories.size()) { // enter it, and its new copy
        Subdirectory sub = std::move(here.subdirectories[here.next++]);
        std::string sub_rel = rel + "/" + sub.name;
        struct stat made;
        Fd next_from = open_source_dir(from.fd, sub.name, sub_rel, &sub.st);
        if (next_from.fd < 0)
          return false;
        Fd next_to = make_dir(to.fd, sub.name, sub_rel, sub.st, &made);
        if (next_to.fd < 0)
          return false;
        Level entered{sub.name, sub.st, identity(from.fd), identity(to.fd), made.st_mode, {}};
        rel = sub_rel;
        std::swap(from.fd, next_from.fd);
        std::swap(to.fd, next_to.fd);
        for (Fd *parent : {&next_from, &next_to}) // closed before the listing and its files
          close(std::exchange(parent->fd, -1));
        if (!copy_files(from.fd, to.fd, rel, &entered.subdirectories))
          return false;
        levels.push_back(std::move(entered));
        continue;
      }
      if (levels.size() == 1)
        return true;
      Level left = std::move(levels.back()); // done: its metadata, times last, then up
      levels.pop_back();
      if (!keep_metadata(job_, from.fd, to.fd, rel, left.st, left.made & 07777,
                         left.made & S_ISGID))
        return false;
      mark(left.name, left.st);
      job_.done(kEntryUnits, 1);
      Fd from_up(openat(from.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      Fd to_up(openat(to.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (from_up.fd < 0 || identity(from_up.fd) != left.from_parent)
        return job_.fail_source(rel, from_up.fd < 0 ? errno : ESTALE); // moved away meanwhile
      if (to_up.fd < 0 || identity(to_up.fd) != left.to_parent)
        return job_.fail(rel, to_up.fd < 0 ? errno : ESTALE);
      std::swap(from.fd, from_up.fd);
      std::swap(to.fd, to_up.fd);
      rel.resize(rel.size() - left.name.size() - 1);
    }
  }

  // Copies the entries of from that are not directories into to, and adds
  // its subdirectories, with their status, to subdirectories. The listing
  // is read whole first: a file and its copy take the descriptor it took.
  bool copy_files(int from, int to, const std::string &rel,
                  std::vector<Subdirectory> *subdirectories) {
    std::vector<std::string> names;
    if (int error = read_names(from, &names))
      return job_.fail_source(rel, error);
    for (const std::string &name : names) {
      struct stat st;
      if (fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return job_.fail_source(rel + "/" + name);
      if (S_ISDIR(st.st_mode))
        subdirectories->push_back({name, st});
      else if (!copy(from, name, to, name, rel + "/" + name))
        return false;
    }
    return true;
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
      return copy(from, name, to, name, rel + "/" + name);
    if (fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return job_.fail_source(rel + "/" + name);
    if (!small_.fits(st))
      return copy(from, name, to, name, rel + "/" + name);
    return small_.add(batch, from, to, rel, name, st);
  }

  // Copies everything inside the open directory from into the open to:
  // small files in batches where the ring serves.
  bool copy_contents(int from, int to, const std::string &rel) {
    DIR *stream = open_stream(from);
    if (!stream)
      return job_.fail_source(rel);
    bool ok = true;
    Batch batch;
    while (ok) {
      errno = 0;
      dirent *e = readdir(stream);
      if (!e) {
        if (errno != 0)
          ok = job_.fail_source(rel);
        break;
      }
      std::string name = e->d_name;
      if (name != "." && name != "..")
        ok = copy_listed(from, to, rel, name, e->d_type, &batch);
    }
    closedir(stream);
    return ok && small_.copy(&batch, from, to, rel);
  }

};

} // namespace

bool copy_tree(int from_dir, const std::string &from, const std::string &from_path, int to_dir,
               const std::string &to, const std::string &to_dir_path, std::string *why,
               const Advance &advance, Links *links, Copied *copied) {
  Links own;
  CopyJob job(from_path, to_dir, to_dir_path, to, why, advance, links ? *links : own);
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
  bool ok = Copier(job).copy(from_dir, from, to_dir, to, to);
  if (copied)
    std::sort(copied->marks.begin(), copied->marks.end());
  return ok;
}

uint64_t copy_mark(const char *name, const struct stat &st) {
  // FNV-1a over the name and the facts, each fact as its eight bytes.
  uint64_t hash = 14695981039346656037ull;
  auto add = [&hash](uint64_t byte) { hash = (hash ^ byte) * 1099511628211ull; };
  for (const char *c = name; *c; ++c)
    add((unsigned char)*c);
  uint64_t facts[5] = {uint64_t(st.st_dev), uint64_t(st.st_ino), 0, 0, 0};
  if (!S_ISDIR(st.st_mode)) {
    facts[2] = uint64_t(st.st_size);
    facts[3] = uint64_t(st.st_mtim.tv_sec);
    facts[4] = uint64_t(st.st_mtim.tv_nsec);
  }
  for (uint64_t fact : facts)
    for (int i = 0; i < 8; ++i)
      add((fact >> (8 * i)) & 0xff);
  return hash;
}

bool Copied::has(const char *name, const struct stat &st) const {
  return std::binary_search(marks.begin(), marks.end(), copy_mark(name, st));
}
