// Measures the ways to make a copied tree durable, on the file systems the
// sandbox gives: a 20,000-file / 80 MB tree on the tmpfs is copied, one file
// at a time, to the disk and to the second disk, and flushed by each way in
// turn, who goes first rotating; each way also fsyncs the directories made.
// The ways: none (the copy alone), one syncfs of the destination, fsync of
// each file as it closes, sync_file_range(SYNC_FILE_RANGE_WRITE) as each
// closes then fdatasync of each, and fsync of each file through io_uring,
// 64 in flight. Prints the medians with their spread.
// Usage: korvelin-flush-measure [ROUNDS]   (inside tests/support/sandbox,
// with KTEST_SMALLFS_SIZE and KTEST_EXT4_SIZE set)
#include <dirent.h>
#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fail.h"
#include "places.h"
#include "remove.h"

namespace {

using Clock = std::chrono::steady_clock;

enum Way { kNone, kSyncfs, kFsyncEach, kRangeThenDatasync, kUringFsync, kWays };
const char *const kWayNames[kWays] = {"copy alone, no flush", "(a) one syncfs",
                                      "(b) fsync of each file at close",
                                      "(c) sync_file_range at close, then fdatasync of each",
                                      "(d) fsync of each file through io_uring, 64 in flight"};

// 200 directories of 100 files of 4 KiB.
void build_tree(const std::string &root) {
  check(mkdir(root.c_str(), 0755) == 0, root);
  std::string data(4096, 'k');
  for (int d = 0; d < 200; ++d) {
    std::string dir = root + "/d" + std::to_string(d);
    check(mkdir(dir.c_str(), 0755) == 0, dir);
    for (int f = 0; f < 100; ++f) {
      std::string path = dir + "/f" + std::to_string(f);
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      check(fd >= 0 && write(fd, data.data(), data.size()) == 4096 && close(fd) == 0, path);
    }
  }
}

// fsyncs of files through io_uring, a few in flight; each file is closed
// once its fsync is done.
class UringFsync {
public:
  UringFsync() { check(io_uring_queue_init(kDepth, &ring_, 0) == 0, "io_uring"); }
  ~UringFsync() { io_uring_queue_exit(&ring_); }

  void add(int fd) {
    if (in_flight_ == kDepth)
      reap(1);
    io_uring_sqe *sqe = io_uring_get_sqe(&ring_);
    io_uring_prep_fsync(sqe, fd, 0);
    io_uring_sqe_set_data64(sqe, fd);
    io_uring_submit(&ring_);
    ++in_flight_;
  }

  void finish() { reap(in_flight_); }

private:
  static constexpr unsigned kDepth = 64;
  io_uring ring_;
  unsigned in_flight_ = 0;

  void reap(unsigned at_least) {
    while (at_least > 0) {
      io_uring_cqe *cqe;
      check(io_uring_wait_cqe(&ring_, &cqe) == 0, "io_uring wait");
      errno = -cqe->res;
      check(cqe->res == 0, "fsync through io_uring");
      close(int(io_uring_cqe_get_data64(cqe)));
      io_uring_cqe_seen(&ring_, cqe);
      --in_flight_;
      --at_least;
    }
  }
};

// Copies the tree from to the new path to, one file at a time, and makes
// it durable by way.
void copy_and_flush(const std::string &from, const std::string &to, Way way) {
  UringFsync ring;
  std::vector<std::string> copied, dirs{to};
  check(mkdir(to.c_str(), 0755) == 0, to);
  DIR *top = opendir(from.c_str());
  check(top, from);
  std::vector<char> buffer(1 << 16);
  while (dirent *d = readdir(top)) {
    if (d->d_name[0] == '.')
      continue;
    std::string in_dir = from + "/" + d->d_name, out_dir = to + "/" + d->d_name;
    check(mkdir(out_dir.c_str(), 0755) == 0, out_dir);
    dirs.push_back(out_dir);
    DIR *files = opendir(in_dir.c_str());
    check(files, in_dir);
    while (dirent *f = readdir(files)) {
      if (f->d_name[0] == '.')
        continue;
      std::string source = in_dir + "/" + f->d_name, copy = out_dir + "/" + f->d_name;
      int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
      int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      check(in >= 0 && out >= 0, copy);
      for (ssize_t n; (n = read(in, buffer.data(), buffer.size())) != 0;)
        check(n > 0 && write(out, buffer.data(), n) == n, copy);
      close(in);
      if (way == kFsyncEach)
        check(fsync(out) == 0, copy);
      if (way == kRangeThenDatasync) {
        check(sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE) == 0, copy);
        copied.push_back(copy);
      }
      if (way == kUringFsync)
        ring.add(out);
      else
        check(close(out) == 0, copy);
    }
    closedir(files);
  }
  closedir(top);
  ring.finish();
  for (const std::string &copy : copied) {
    int fd = open(copy.c_str(), O_WRONLY | O_CLOEXEC);
    check(fd >= 0 && fdatasync(fd) == 0 && close(fd) == 0, copy);
  }
  if (way == kSyncfs) {
    int fd = open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(fd >= 0 && syncfs(fd) == 0 && close(fd) == 0, to);
  }
  if (way != kNone)
    for (const std::string &dir : dirs) {
      int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      check(fd >= 0 && fsync(fd) == 0 && close(fd) == 0, dir);
    }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void measure(const std::string &source, const std::string &dest, const std::string &name,
             int rounds) {
  std::vector<double> times[kWays];
  for (int round = 0; round <= rounds; ++round)
    for (int i = 0; i < kWays; ++i) {
      Way way = Way((i + round) % kWays); // who goes first rotates
      std::string to = dest + "/flush-" + std::to_string(round) + "-" + std::to_string(way);
      sync(); // nothing left over from the turn before
      Clock::time_point start = Clock::now();
      copy_and_flush(source, to, way);
      double t = std::chrono::duration<double>(Clock::now() - start).count();
      std::string why;
      check(remove_tree(to, &why), why);
      std::fprintf(stderr, "%s, round %d, %s: %.3f s\n", name.c_str(), round, kWayNames[way], t);
      if (round > 0) // the first round warms up
        times[way].push_back(t);
    }
  std::printf("\n%s: medians of %d rounds after a warm-up, who goes first rotating\n\n",
              name.c_str(), rounds);
  std::printf("| way | seconds | lowest-highest | over the copy alone |\n|---|---|---|---|\n");
  for (int way = 0; way < kWays; ++way)
    std::printf("| %s | %.3f | %.3f-%.3f | %+.3f s |\n", kWayNames[way], median(times[way]),
                *std::min_element(times[way].begin(), times[way].end()),
                *std::max_element(times[way].begin(), times[way].end()),
                median(times[way]) - median(times[kNone]));
  std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  Places places = sandbox_places();
  std::string source = std::string(places.tmpfs) + "/flush-source";
  build_tree(source);
  measure(source, places.ext4, "tmpfs to the second disk (ext4 image on a loop device)", rounds);
  measure(source, places.disk, "tmpfs to the disk (the scratch tree)", rounds);
  return 0;
}
