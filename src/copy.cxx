// Copying whole trees across file systems, keeping what mv keeps. Work goes
// through directory descriptors (the *at calls), so no path is looked up
// twice and a symbolic link met on the way is never followed.
#include "copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <vector>
#include <utility>

#include "fd.h"
#include "ring.h"

namespace {

// Files this small go through the ring together once reading them keeps
// waiting on the disk (a cold cache): their opens, data and closes, up to
// kSmallBatch files or kSmallBytes of data at once. While their data is
// cached they go one at a time, which is then as fast; larger files always
// go by sendfile, which nothing beats for much data.
const off_t kSmallFile = 32 << 10;
using Clock = std::chrono::steady_clock;
// Reading a small file takes about 5 us from the cache, 50 us or more from
// the disk.
const auto kSlowRead = std::chrono::microseconds(20);
const size_t kSmallBytes = 1 << 20;
const size_t kSmallBatch = 64;

// How many small files to open at once: two descriptors each, within a
// sixteenth of what the process may open.
size_t small_batch() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return kSmallBatch;
  return std::clamp<size_t>(limit.rlim_cur / 32, 1, kSmallBatch);
}

// Copies a tree between directory descriptors. Hard links are recorded by
// their path below the copy's parent, so that names of one file stay names
// of one file.
class Copier {
public:
  Copier(const std::string &from_path, int to_root, const std::string &to_root_path,
         const std::string &to_name, std::string *why, const Advance &advance, Links &links)
      : from_path_(from_path), to_root_(to_root), to_root_path_(to_root_path), to_name_(to_name),
        why_(why), advance_(advance), links_(links) {
    // New entries belong to us, and to our group unless the copy's parent is
    // set-group-ID (then they inherit its group, and so do new directories).
    struct stat st;
    setgid_dirs_ = fstat(to_root, &st) != 0 || (st.st_mode & S_ISGID);
  }
  Copier(const Copier &) = delete;
  Copier &operator=(const Copier &) = delete;

  // Copies entry from of from_dir to entry to of to_dir; rel is the copy's
  // path below the copy's parent.
  bool copy(int from_dir, const std::string &from, int to_dir, const std::string &to,
            const std::string &rel) {
    struct stat st;
    if (fstatat(from_dir, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return fail_source(rel);
    if (S_ISDIR(st.st_mode))
      return copy_dir(from_dir, from, to_dir, to, rel, st);
    if (!links_.empty()) { // its other names may be gone by now: look whatever nlink says
      auto first = links_.find({st.st_dev, st.st_ino});
      if (first != links_.end()) { // counted as a copy, as the measure before counts it
        if (linkat(to_root_, first->second.c_str(), to_dir, to.c_str(), 0) != 0)
          return fail(rel);
        done(kEntryUnits + data_bytes(st), 1);
        return true;
      }
    }
    bool ok = S_ISREG(st.st_mode)   ? copy_file(from_dir, from, to_dir, to, rel, st)
              : S_ISLNK(st.st_mode) ? copy_link(from_dir, from, to_dir, to, rel, st)
                                    : copy_special(to_dir, to, rel, st);
    if (ok && st.st_nlink > 1)
      links_[{st.st_dev, st.st_ino}] = rel;
    if (ok)
      done(kEntryUnits, 1);
    return ok;
  }

private:
  std::string from_path_; // the source's path, which rel's first name stands for
  int to_root_;
  std::string to_root_path_, to_name_;
  std::string *why_;
  const Advance &advance_;
  Links &links_;
  int depth_ = 0; // directory levels open below the copy's root
  uid_t uid_ = geteuid();
  gid_t gid_ = getegid();
  bool setgid_dirs_;
  size_t small_batch_ = ring_available() ? small_batch() : 0; // 0: one file at a time
  bool batching_ = false; // reading small files waits on the disk: they go in batches
  int small_reads_ = 0, slow_reads_ = 0; // small files read one at a time, and how many waited
  std::vector<char> small_data_; // the data of a batch of small files, reused

  // Reports work done: an entry finished, with or without its data, or data.
  void done(uint64_t units, uint64_t entries) {
    if (advance_)
      advance_(units, entries);
  }

  // Records a failure at the copy's entry rel, or at the source's.
  bool fail(const std::string &rel, int error = errno) {
    return failed(why_, to_root_path_ + "/" + rel, error);
  }
  bool fail_source(const std::string &rel, int error = errno) {
    return failed(why_, from_path_ + rel.substr(to_name_.size()), error);
  }

  // Gives an open copy the owner (where permitted), mode, extended
  // attributes and times of the open original. Without the owner, the
  // set-user-ID and set-group-ID bits go, as mv drops them; a directory keeps
  // a set-group-ID bit it inherited from its parent, as mv keeps it.
  bool keep_metadata(int from, int fd, const std::string &rel, const struct stat &st,
                     mode_t inherited = 0) {
    bool as_created = st.st_uid == uid_ && st.st_gid == gid_ && !setgid_dirs_;
    bool owner_kept = as_created || fchown(fd, st.st_uid, st.st_gid) == 0;
    if (!owner_kept && errno != EPERM)
      return fail(rel);
    mode_t mode = (st.st_mode & 07777) | inherited;
    if (!owner_kept)
      mode &= ~(S_ISUID | S_ISGID);
    // Attributes after the owner and mode: a change of owner clears a file
    // capability, and an access ACL sets the group bits to its mask.
    if (fchmod(fd, mode) != 0 || !copy_xattrs(from, fd, rel))
      return fail(rel);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    return futimens(fd, times) == 0 || fail(rel);
  }

  // Copies every extended attribute from one open file to another: user and
  // trusted ones, ACLs, the file capability. Those the copy's file system or
  // our privileges do not allow are left out, as mv leaves them out.
  bool copy_xattrs(int from, int to, const std::string &rel) {
    ssize_t size = flistxattr(from, nullptr, 0);
    if (size <= 0)
      return size == 0 || errno == ENOTSUP || fail_source(rel);
    std::string names(size, '\0'), value;
    size = flistxattr(from, &names[0], names.size());
    if (size < 0)
      return fail_source(rel);
    for (const char *name = names.data(); name < names.data() + size; name += strlen(name) + 1) {
      ssize_t length = fgetxattr(from, name, nullptr, 0);
      value.resize(std::max<ssize_t>(length, 0));
      if (length < 0 || (length = fgetxattr(from, name, &value[0], value.size())) < 0)
        return fail_source(rel);
      if (fsetxattr(to, name, value.data(), length, 0) != 0 && errno != ENOTSUP &&
          errno != EPERM && errno != EACCES)
        return fail(rel);
    }
    return true;
  }

  // The same for a copy that is not opened: a symbolic link or a special file.
  bool keep_metadata_at(int dir, const std::string &name, const std::string &rel,
                        const struct stat &st) {
    bool link = S_ISLNK(st.st_mode);
    int flags = link ? AT_SYMLINK_NOFOLLOW : 0;
    bool owner_kept = fchownat(dir, name.c_str(), st.st_uid, st.st_gid, flags) == 0;
    if (!owner_kept && errno != EPERM)
      return fail(rel);
    mode_t mode = st.st_mode & (owner_kept ? 07777 : 01777);
    if (!link && fchmodat(dir, name.c_str(), mode, 0) != 0)
      return fail(rel);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    return utimensat(dir, name.c_str(), times, flags) == 0 || fail(rel);
  }

  bool copy_dir(int from_dir, const std::string &from, int to_dir, const std::string &to,
                const std::string &rel, const struct stat &st) {
    if (mkdirat(to_dir, to.c_str(), 0700) != 0)
      return fail(rel);
    Fd source(openat(from_dir, from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (source.fd < 0)
      return fail_source(rel);
    Fd copy(openat(to_dir, to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat made;
    if (copy.fd < 0 || fstat(copy.fd, &made) != 0)
      return fail(rel);
    // Times last: filling the directory changes them.
    ++depth_;
    bool ok = depth_ < kOpenLevels ? copy_contents(source.fd, copy.fd, rel)
                                   : deep_contents(source.fd, copy.fd, rel);
    --depth_;
    ok = ok && keep_metadata(source.fd, copy.fd, rel, st, made.st_mode & S_ISGID);
    if (ok)
      done(kEntryUnits, 1);
    return ok;
  }

  // A directory entered below the open levels: its name and original, the
  // identities of the two directories that hold it and its copy, the
  // set-group-ID bit its copy inherited, and the names already copied.
  struct Level {
    std::string name;
    struct stat st;
    Identity from_parent, to_parent;
    mode_t inherited;
    std::set<std::string> copied;
  };

  // Copies everything inside the open directory from into the open to with
  // a few descriptors, however deep it goes: one directory and its copy are
  // open at a time, entered by name and left by "..", which must lead back
  // where they were entered from. A directory is read again from its start
  // after each subdirectory.
  bool deep_contents(int from_top, int to_top, std::string rel) {
    std::vector<Level> levels;
    std::set<std::string> top_copied;
    Fd from(dup(from_top)), to(dup(to_top));
    if (from.fd < 0 || to.fd < 0)
      return fail(rel);
    for (;;) {
      std::set<std::string> &copied = levels.empty() ? top_copied : levels.back().copied;
      struct stat st;
      std::string sub;
      if (!copy_files(from.fd, to.fd, rel, &copied, &sub, &st))
        return false;
      if (!sub.empty()) { // enter it, and its new copy
        copied.insert(sub);
        std::string sub_rel = rel + "/" + sub;
        if (mkdirat(to.fd, sub.c_str(), 0700) != 0)
          return fail(sub_rel);
        Fd next_from(openat(from.fd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next_from.fd < 0)
          return fail_source(sub_rel);
        Fd next_to(openat(to.fd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat made;
        if (next_to.fd < 0 || fstat(next_to.fd, &made) != 0)
          return fail(sub_rel);
        levels.push_back({sub, st, identity(from.fd), identity(to.fd), made.st_mode & S_ISGID, {}});
        rel = sub_rel;
        std::swap(from.fd, next_from.fd);
        std::swap(to.fd, next_to.fd);
        continue;
      }
      if (levels.empty())
        return true;
      Level left = std::move(levels.back()); // done: its metadata, times last, then up
      levels.pop_back();
      if (!keep_metadata(from.fd, to.fd, rel, left.st, left.inherited))
        return false;
      done(kEntryUnits, 1);
      Fd from_up(openat(from.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      Fd to_up(openat(to.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (from_up.fd < 0 || identity(from_up.fd) != left.from_parent)
        return fail_source(rel, from_up.fd < 0 ? errno : ESTALE); // moved away meanwhile
      if (to_up.fd < 0 || identity(to_up.fd) != left.to_parent)
        return fail(rel, to_up.fd < 0 ? errno : ESTALE);
      std::swap(from.fd, from_up.fd);
      std::swap(to.fd, to_up.fd);
      rel.resize(rel.size() - left.name.size() - 1);
    }
  }

  // Copies the entries of from that are not directories and not copied yet
  // into to; stops at the first directory not copied yet, naming it in sub
  // with its status in st ("" when none is left).
  bool copy_files(int from, int to, const std::string &rel, std::set<std::string> *copied,
                  std::string *sub, struct stat *st) {
    DIR *stream = open_stream(from);
    if (!stream)
      return fail_source(rel);
    bool ok = true;
    errno = 0;
    while (dirent *e = readdir(stream)) {
      std::string name = e->d_name;
      if (name == "." || name == ".." || copied->count(name)) {
      } else if (fstatat(from, e->d_name, st, AT_SYMLINK_NOFOLLOW) != 0) {
        ok = fail_source(rel + "/" + name);
        break;
      } else if (S_ISDIR(st->st_mode)) {
        *sub = name;
        break;
      } else if (!(ok = copy(from, name, to, name, rel + "/" + name))) {
        break;
      } else {
        copied->insert(name);
      }
      errno = 0;
    }
    if (ok && sub->empty() && errno != 0)
      ok = fail_source(rel);
    closedir(stream);
    return ok;
  }

  // A small file of a batch: its name and status, and then its descriptors
  // and the bytes read of it.
  struct Small {
    std::string name;
    struct stat st;
    int source = -1, copy = -1;
    char *data = nullptr; // its room in the batch's data, size + 1 bytes
    size_t got = 0;
    char beyond = 0; // a byte read past what was read first: the file grew
  };

  // Whether a file goes in a batch: a small regular file without holes
  // that is not another name of a file copied already.
  bool goes_in_batch(const struct stat &st) const {
    return small_batch_ > 0 && S_ISREG(st.st_mode) && st.st_size <= kSmallFile &&
           st.st_blocks * 512 >= st.st_size && st.st_nlink == 1 &&
           (links_.empty() || !links_.count({st.st_dev, st.st_ino}));
  }

  bool copy_contents(int from, int to, const std::string &rel) {
    DIR *stream = open_stream(from);
    if (!stream)
      return fail_source(rel);
    bool ok = true;
    std::vector<Small> batch;
    size_t bytes = 0;
    while (ok) {
      errno = 0;
      dirent *e = readdir(stream);
      if (!e) {
        if (errno != 0)
          ok = fail_source(rel);
        break;
      }
      std::string name = e->d_name;
      struct stat st;
      if (name == "." || name == "..") {
      } else if (!batching_ || e->d_type != DT_REG) {
        ok = copy(from, name, to, name, rel + "/" + name);
      } else if (fstatat(from, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ok = fail_source(rel + "/" + name);
      } else if (!goes_in_batch(st)) {
        ok = copy(from, name, to, name, rel + "/" + name);
      } else {
        batch.push_back({name, st});
        bytes += st.st_size + 1;
        if (batch.size() == small_batch_ || bytes >= kSmallBytes) {
          ok = copy_small(from, to, rel, &batch);
          bytes = 0;
        }
      }
    }
    closedir(stream);
    return ok && copy_small(from, to, rel, &batch);
  }

  // Copies a batch of small files of from into to, their calls through the
  // ring: all opens at once, then all reads, then the writes, then each
  // file's metadata, then all closes. Empties the batch.
  bool copy_small(int from, int to, const std::string &rel, std::vector<Small> *batch) {
    if (batch->empty())
      return true;
    bool short_of_descriptors = false;
    bool ok = open_small(from, to, rel, batch, &short_of_descriptors);
    if (short_of_descriptors)
      return one_at_a_time(from, to, rel, batch);
    ok = ok && copy_small_data(rel, batch);
    for (size_t i = 0; ok && i < batch->size(); ++i) {
      Small &f = (*batch)[i];
      ok = keep_metadata(f.source, f.copy, rel + "/" + f.name, f.st);
    }
    ok = close_small(rel, batch, ok) && ok;
    batch->clear();
    return ok;
  }

  // Opens each file of a batch and creates its copy; tells whether the
  // process ran out of descriptors for that.
  bool open_small(int from, int to, const std::string &rel, std::vector<Small> *batch,
                  bool *short_of_descriptors) {
    Calls calls;
    for (Small &f : *batch) {
      calls.open(from, f.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOATIME);
      calls.open(to, f.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    std::vector<int> opened = calls.run();
    for (size_t i = 0; i < batch->size(); ++i) {
      Small &f = (*batch)[i];
      f.source = opened[2 * i];
      if (f.source == -EPERM) { // not ours: its access time may change
        f.source = openat(from, f.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        f.source = f.source >= 0 ? f.source : -errno;
      }
      f.copy = opened[2 * i + 1];
      for (int result : {f.source, f.copy})
        *short_of_descriptors |= result == -EMFILE || result == -ENFILE;
    }
    for (Small &f : *batch) {
      if (f.source < 0)
        return fail_source(rel + "/" + f.name, -f.source);
      if (f.copy < 0)
        return fail(rel + "/" + f.name, -f.copy);
    }
    return true;
  }

  // Copies a batch that was short of descriptors one file at a time
  // instead, which then says so if one file is still too many: the copies
  // made go again, and the descriptors open are closed.
  bool one_at_a_time(int from, int to, const std::string &rel, std::vector<Small> *batch) {
    for (Small &f : *batch)
      if (f.copy >= 0)
        unlinkat(to, f.name.c_str(), 0);
    close_small(rel, batch, false);
    bool ok = true;
    for (size_t i = 0; ok && i < batch->size(); ++i)
      ok = copy(from, (*batch)[i].name, to, (*batch)[i].name, rel + "/" + (*batch)[i].name);
    batch->clear();
    return ok;
  }

  // Reads each file of a batch whole, then writes each copy, and reads on
  // past what was read: a file that grew meanwhile is sent on to its end.
  bool copy_small_data(const std::string &rel, std::vector<Small> *batch) {
    size_t room = 0;
    for (const Small &f : *batch) room += f.st.st_size + 1;
    if (small_data_.size() < room)
      small_data_.resize(room);
    Calls calls;
    char *data = small_data_.data();
    for (Small &f : *batch) {
      f.data = data;
      data += f.st.st_size + 1;
      calls.read(f.source, f.data, f.st.st_size + 1, 0);
    }
    std::vector<int> got = calls.run();
    for (size_t i = 0; i < batch->size(); ++i) {
      if (got[i] < 0)
        return fail_source(rel + "/" + (*batch)[i].name, -got[i]);
      (*batch)[i].got = got[i];
      done(got[i], 0);
    }
    for (Small &f : *batch) {
      calls.write(f.copy, f.data, f.got, 0);
      calls.read(f.source, &f.beyond, 1, f.got);
    }
    std::vector<int> results = calls.run();
    for (size_t i = 0; i < batch->size(); ++i) {
      Small &f = (*batch)[i];
      std::string f_rel = rel + "/" + f.name;
      int wrote = results[2 * i], beyond = results[2 * i + 1];
      if (wrote < 0 || (size_t(wrote) < f.got && !write_rest(f.copy, f.data, wrote, f.got, f_rel)))
        return wrote < 0 ? fail(f_rel, -wrote) : false;
      if (beyond < 0)
        return fail_source(f_rel, -beyond);
      if (beyond > 0) {
        if (lseek(f.copy, f.got, SEEK_SET) < 0)
          return fail(f_rel);
        if (!send(f.source, f.copy, f.got, -1, f_rel))
          return false;
      }
    }
    return true;
  }

  // Writes what a short write left of data[from, to) to a copy.
  bool write_rest(int fd, const char *data, size_t from, size_t to, const std::string &rel) {
    while (from < to) {
      ssize_t wrote = pwrite(fd, data + from, to - from, from);
      if (wrote <= 0)
        return fail(rel, wrote < 0 ? errno : ENOSPC);
      from += wrote;
    }
    return true;
  }

  // Closes the files of a batch and their copies; with ok, a copy that
  // fails to close (a full disk may show only then) is the failure, and each
  // file closed is one entry done.
  bool close_small(const std::string &rel, std::vector<Small> *batch, bool ok) {
    Calls calls;
    for (Small &f : *batch) {
      if (f.copy >= 0)
        calls.close(f.copy);
      if (f.source >= 0)
        calls.close(f.source);
    }
    std::vector<int> closed = calls.run();
    size_t next = 0;
    bool all_closed = true;
    for (Small &f : *batch) {
      int copy_closed = f.copy >= 0 ? closed[next++] : 0;
      if (f.source >= 0)
        ++next;
      f.copy = f.source = -1;
      if (ok && all_closed && copy_closed < 0)
        all_closed = fail(rel + "/" + f.name, -copy_closed);
      else if (ok && all_closed)
        done(kEntryUnits, 1);
    }
    return all_closed;
  }

  bool copy_file(int from_dir, const std::string &from, int to_dir, const std::string &to,
                 const std::string &rel, const struct stat &st) {
    // Reading leaves the source's access time alone where the owner may ask so.
    int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(from_dir, from.c_str(), flags | O_NOATIME);
    if (fd < 0 && errno == EPERM)
      fd = openat(from_dir, from.c_str(), flags);
    Fd source(fd);
    if (source.fd < 0)
      return fail_source(rel);
    Fd copy(openat(to_dir, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0600));
    if (copy.fd < 0)
      return fail(rel);
    Clock::time_point start = Clock::now();
    if (!copy_data(source.fd, copy.fd, st, rel))
      return false;
    if (goes_in_batch(st)) {
      ++small_reads_;
      slow_reads_ += Clock::now() - start > kSlowRead;
      // Slow again and again, not once by chance.
      batching_ = slow_reads_ >= 8 && slow_reads_ * 2 >= small_reads_;
    }
    if (!keep_metadata(source.fd, copy.fd, rel, st))
      return false;
    fd = copy.fd;
    copy.fd = -1;
    return close(fd) == 0 || fail(rel); // a full disk may show only here
  }

  // Copies a file's data in the kernel, to its end however far it has grown
  // meanwhile; a file with holes goes segment by segment, so they stay holes.
  bool copy_data(int from, int to, const struct stat &st, const std::string &rel) {
    off_t start = 0;
    if (st.st_blocks * 512 < st.st_size) {
      for (off_t data = 0; data < st.st_size;) {
        data = lseek(from, data, SEEK_DATA);
        if (data < 0) {
          if (errno == ENXIO) // only a hole is left
            break;
          return fail(rel);
        }
        off_t hole = lseek(from, data, SEEK_HOLE);
        if (hole < 0 || lseek(to, data, SEEK_SET) < 0 || !send(from, to, data, hole, rel))
          return false;
        data = hole;
      }
      start = st.st_size;
      if (ftruncate(to, start) != 0 || lseek(to, start, SEEK_SET) < 0)
        return fail(rel);
    }
    return send(from, to, start, -1, rel);
  }

  // Sends the bytes from offset start to end (-1: until the source ends) of
  // one file to the other's position, in pieces small enough to show
  // progress in a large file.
  bool send(int from, int to, off_t start, off_t end, const std::string &rel) {
    const off_t piece = 16 << 20;
    while (end < 0 || start < end) {
      ssize_t sent = sendfile(to, from, &start, end < 0 ? piece : std::min(end - start, piece));
      if (sent < 0)
        return fail(rel);
      if (sent == 0) // the end, or a segment shrank while being copied
        return end < 0 || fail(rel, EIO);
      done(sent, 0);
    }
    return true;
  }

  bool copy_link(int from_dir, const std::string &from, int to_dir, const std::string &to,
                 const std::string &rel, const struct stat &st) {
    // A link retargeted since it was seen may be longer: grow until it fits.
    std::string target(st.st_size + 1, '\0');
    for (;;) {
      ssize_t n = readlinkat(from_dir, from.c_str(), &target[0], target.size());
      if (n < 0)
        return fail_source(rel);
      if (size_t(n) < target.size()) {
        target.resize(n);
        break;
      }
      target.resize(target.size() * 2);
    }
    if (symlinkat(target.c_str(), to_dir, to.c_str()) != 0)
      return fail(rel);
    return keep_metadata_at(to_dir, to, rel, st);
  }

  bool copy_special(int to_dir, const std::string &name, const std::string &rel,
                    const struct stat &st) {
    if (mknodat(to_dir, name.c_str(), (st.st_mode & S_IFMT) | 0600, st.st_rdev) != 0)
      return fail(rel);
    return keep_metadata_at(to_dir, name, rel, st);
  }
};

} // namespace

bool copy_tree(int from_dir, const std::string &from, const std::string &from_path, int to_dir,
               const std::string &to, const std::string &to_dir_path, std::string *why,
               const Advance &advance, Links *links) {
  Links own;
  return Copier(from_path, to_dir, to_dir_path, to, why, advance, links ? *links : own)
      .copy(from_dir, from, to_dir, to, to);
}
