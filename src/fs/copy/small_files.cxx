// Small files copied many at once through the ring.
#include "small_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "copy_file.h"
#include "descriptors.h"
#include "metadata.h"
#include "ring.h"

namespace {

// Files this small go in batches, up to kSmallBatch files or kSmallBytes of
// data at once; larger files always go by sendfile, which nothing beats for
// much data.
const off_t kSmallFile = 32 << 10;
const size_t kSmallBytes = 1 << 20;
const size_t kSmallBatch = 64;

// How many small files to open at once: two descriptors each, within a
// sixteenth of what the process may open.
size_t small_batch() {
  return std::clamp<size_t>(descriptor_limit() / 32, 1, kSmallBatch); // none: the most
}

// Whether the file open for f is the one listed, alike in kind, size, mode
// and owner, as its copy was made; f then takes its status as it is now.
bool still_listed(SmallFile *f) {
  struct stat now;
  if (fstat(f->source, &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != f->st.st_dev ||
      now.st_ino != f->st.st_ino || now.st_size != f->st.st_size ||
      now.st_mode != f->st.st_mode || now.st_uid != f->st.st_uid || now.st_gid != f->st.st_gid ||
      now.st_nlink != 1)
    return false;
  f->st = now;
  return true;
}

// Takes out of a batch, into changed, the files replaced or changed since
// they were listed (one that became a link cannot be opened): they go on
// their own, looked at anew. The copies made of them go again.
void take_changed(int to, Batch *batch, std::vector<std::string> *changed) {
  std::vector<SmallFile> kept;
  for (SmallFile &f : batch->files) {
    if (f.source != -ELOOP && (f.source < 0 || still_listed(&f))) {
      kept.push_back(std::move(f));
      continue;
    }
    if (f.copy >= 0) {
      close(f.copy);
      unlinkat(to, f.name.c_str(), 0);
    }
    if (f.source >= 0)
      close(f.source);
    changed->push_back(f.name);
  }
  batch->files.swap(kept);
}

// How the opening of a batch went: every file and copy open, a failure
// (recorded), or too few descriptors for all at once (no failure of its own).
enum class Opened { kAll, kFailed, kShortOfDescriptors };

// Opens each file of a batch and creates its copy; tells which files changed
// since they were listed.
Opened open_small(const CopyJob &job, int from, int to, const std::string &rel, Batch *batch,
                  std::vector<std::string> *changed) {
  bool short_of_descriptors = false;
  Calls calls;
  for (SmallFile &f : batch->files) {
    calls.open(from, f.name.c_str(), kSourceFlags | O_NOATIME);
    calls.open(to, f.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
               creation_mode(job, f.st));
  }
  std::vector<int> opened = calls.run();
  for (size_t i = 0; i < batch->files.size(); ++i) {
    SmallFile &f = batch->files[i];
    f.source = opened[2 * i];
    if (f.source == -EPERM) { // not ours: its access time may change
      f.source = openat(from, f.name.c_str(), kSourceFlags);
      f.source = f.source >= 0 ? f.source : -errno;
    }
    f.copy = opened[2 * i + 1];
    for (int result : {f.source, f.copy})
      short_of_descriptors |= result == -EMFILE || result == -ENFILE;
  }
  if (short_of_descriptors) // copied one at a time instead
    return Opened::kShortOfDescriptors;
  take_changed(to, batch, changed);
  for (SmallFile &f : batch->files) {
    if (f.source < 0)
      return job.fail_source(rel + "/" + f.name, -f.source), Opened::kFailed;
    if (f.copy < 0)
      return job.fail(rel + "/" + f.name, -f.copy), Opened::kFailed;
  }
  return Opened::kAll;
}

// Writes what a short write left of data[from, to) to a copy.
bool write_rest(const CopyJob &job, int fd, const char *data, size_t from, size_t to,
                const std::string &rel) {
  while (from < to) {
    ssize_t wrote = pwrite(fd, data + from, to - from, from);
    if (wrote <= 0)
      return job.fail(rel, wrote < 0 ? errno : ENOSPC);
    from += wrote;
  }
  return true;
}

// What a read through the ring gave, or where it would not wait (a file
// system that cannot be read without waiting, a file open non-blocking),
// what a plain read gives, which waits.
int read_result(int result, int fd, void *data, size_t size, off_t at) {
  if (result != -EAGAIN)
    return result;
  ssize_t n = pread(fd, data, size, at);
  return n >= 0 ? int(n) : -errno;
}

// Reads each file of a batch whole into room, then writes each copy, and
// reads on past what was read: a file that grew meanwhile is sent on to its
// end.
bool copy_small_data(const CopyJob &job, const std::string &rel, Batch *batch,
                     std::vector<char> *room) {
  size_t needed = 0;
  for (const SmallFile &f : batch->files) needed += f.st.st_size + 1;
  if (room->size() < needed)
    room->resize(needed);
  Calls calls;
  char *data = room->data();
  for (SmallFile &f : batch->files) {
    f.data = data;
    data += f.st.st_size + 1;
    calls.read(f.source, f.data, f.st.st_size + 1, 0);
  }
  std::vector<int> got = calls.run();
  for (size_t i = 0; i < batch->files.size(); ++i) {
    SmallFile &f = batch->files[i];
    int read = read_result(got[i], f.source, f.data, f.st.st_size + 1, 0);
    if (read < 0)
      return job.fail_source(rel + "/" + f.name, -read);
    f.got = read;
    job.done(read, 0);
  }
  for (SmallFile &f : batch->files) {
    calls.write(f.copy, f.data, f.got, 0);
    calls.read(f.source, &f.beyond, 1, f.got);
  }
  std::vector<int> results = calls.run();
  for (size_t i = 0; i < batch->files.size(); ++i) {
    SmallFile &f = batch->files[i];
    std::string f_rel = rel + "/" + f.name;
    int wrote = results[2 * i];
    int beyond = read_result(results[2 * i + 1], f.source, &f.beyond, 1, f.got);
    if (wrote < 0 ||
        (size_t(wrote) < f.got && !write_rest(job, f.copy, f.data, wrote, f.got, f_rel)))
      return wrote < 0 ? job.fail(f_rel, -wrote) : false;
    if (beyond < 0)
      return job.fail_source(f_rel, -beyond);
    if (beyond > 0) {
      if (lseek(f.copy, f.got, SEEK_SET) < 0)
        return job.fail(f_rel);
      off_t reached = 0;
      if (!send_data(job, f.source, f.copy, {off_t(f.got), -1}, f_rel, &reached) ||
          !restat_grown(job, f.source, reached, f_rel, &f.st))
        return false;
    }
  }
  return true;
}

// What a batch's closing ends: copies made whole so far, or a batch given up
// (failed, or copied one at a time instead), whose descriptors only go.
enum class Closing { kWholeSoFar, kGivenUp };

// Closes the files of a batch and their copies; of copies whole so far, one
// that fails to close (a full disk may show only then) is the failure, and
// each file closed is one entry done.
bool close_small(const CopyJob &job, const std::string &rel, Batch *batch, Closing closing) {
  bool ok = closing == Closing::kWholeSoFar;
  Calls calls;
  for (SmallFile &f : batch->files) {
    if (f.copy >= 0)
      calls.close(f.copy);
    if (f.source >= 0)
      calls.close(f.source);
  }
  std::vector<int> closed = calls.run();
  size_t next = 0;
  bool all_closed = true;
  for (SmallFile &f : batch->files) {
    int copy_closed = f.copy >= 0 ? closed[next++] : 0;
    if (f.source >= 0)
      ++next;
    f.copy = f.source = -1;
    if (ok && all_closed && copy_closed < 0)
      all_closed = job.fail(rel + "/" + f.name, -copy_closed);
    else if (ok && all_closed)
      job.done(0, 1);
  }
  return all_closed;
}

} // namespace

// Batches of one file gain nothing, and the ring would take a descriptor.
SmallFiles::SmallFiles(const CopyJob &job, OneFile one)
    : job_(job), one_(std::move(one)),
      most_(small_batch() > 1 && ring_available() ? small_batch() : 0) {}

bool SmallFiles::fits(const struct stat &st) const {
  // Not another name of a file copied already.
  if (!small_enough(st))
    return false;
  std::unique_lock<std::mutex> links_held = job_.lock_links();
  return job_.links.empty() || !job_.links.count(identity_of(st));
}

// Whether a file is of the kind that goes in a batch: a small regular file
// of one name without holes, while batches can be had.
bool SmallFiles::small_enough(const struct stat &st) const {
  return most_ > 0 && S_ISREG(st.st_mode) && st.st_size <= kSmallFile &&
         st.st_blocks * 512 >= st.st_size && st.st_nlink == 1;
}

bool SmallFiles::add(Batch *batch, int from, int to, const std::string &rel,
                     const std::string &name, const struct stat &st) {
  batch->files.push_back({name, st});
  batch->bytes += st.st_size + 1;
  if (batch->files.size() < most_ && batch->bytes < kSmallBytes)
    return true;
  return copy(batch, from, to, rel);
}

bool SmallFiles::copy(Batch *batch, int from, int to, const std::string &rel) {
  // All opens at once, then all reads, then the writes, then each file's
  // metadata, then all closes.
  if (batch->files.empty())
    return true;
  std::vector<std::string> changed;
  Opened opened = open_small(job_, from, to, rel, batch, &changed);
  if (opened == Opened::kShortOfDescriptors)
    return one_at_a_time(batch, from, to, rel);
  bool ok = opened == Opened::kAll && copy_small_data(job_, rel, batch, &data_);
  for (size_t i = 0; ok && i < batch->files.size(); ++i) {
    SmallFile &f = batch->files[i];
    ok = keep_metadata(job_, f.source, f.copy, rel + "/" + f.name, f.st,
                       {created_mode(job_, f.st)});
  }
  ok = close_small(job_, rel, batch, ok ? Closing::kWholeSoFar : Closing::kGivenUp) && ok;
  for (size_t i = 0; ok && job_.copied && i < batch->files.size(); ++i)
    marks_->push_back(copy_mark(batch->files[i].name.c_str(), batch->files[i].st));
  for (size_t i = 0; ok && i < changed.size(); ++i)
    ok = one_(CopyStep(from, changed[i], to, changed[i], rel + "/" + changed[i]));
  batch->files.clear();
  batch->bytes = 0;
  return ok;
}

// Copies a batch that was short of descriptors one file at a time instead,
// which then says so if one file is still too many: the copies made go
// again, and the descriptors open are closed.
bool SmallFiles::one_at_a_time(Batch *batch, int from, int to, const std::string &rel) {
  for (SmallFile &f : batch->files)
    if (f.copy >= 0)
      unlinkat(to, f.name.c_str(), 0);
  close_small(job_, rel, batch, Closing::kGivenUp);
  bool ok = true;
  for (size_t i = 0; ok && i < batch->files.size(); ++i)
    ok = one_(CopyStep(from, batch->files[i].name, to, batch->files[i].name,
                       rel + "/" + batch->files[i].name));
  batch->files.clear();
  batch->bytes = 0;
  return ok;
}
