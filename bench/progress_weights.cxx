// Measures what the progress bar weighs: the time the engine takes to copy
// an entry across file systems, to copy a byte, and to remove an entry, on
// the file systems the sandbox gives (the disk under the scratch directory,
// the tmpfs and an ext4 image), and to put the copies and the removals on
// disk. A tree of 20,000 files of 4 KiB and a file of 256 MB are copied
// each way between the disk and the tmpfs, and from the tmpfs to the image,
// each copy flushed as the installation flushes it (one syncfs); then the
// sources (synced, as a staged payload is) and the copies are removed, and
// the removals flushed (an fsync of the directory that held them). Prints
// the medians per byte, and per entry beside its bytes.
// Usage: korvelin-progress-weights [ROUNDS]   (inside tests/support/sandbox
// as root, with KTEST_SMALLFS_SIZE=1g and KTEST_EXT4_SIZE=1g set)
#include <fcntl.h>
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
#include "flush.h"
#include "move.h"
#include "remove.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kDirs = 200, kFiles = 100;
const uint64_t kEntries = kDirs * (kFiles + 1) + 1;
const size_t kFileBytes = 4096, kBigBytes = size_t(256) << 20;
const uint64_t kEntryBytes = kDirs * kFiles * kFileBytes;

// 200 directories of 100 files of 4 KiB.
void build_entries(const std::string &root) {
  check(mkdir(root.c_str(), 0755) == 0, root);
  std::string data(kFileBytes, 'k');
  for (int d = 0; d < kDirs; ++d) {
    std::string dir = root + "/d" + std::to_string(d);
    check(mkdir(dir.c_str(), 0755) == 0, dir);
    for (int f = 0; f < kFiles; ++f) {
      std::string path = dir + "/f" + std::to_string(f);
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      check(fd >= 0 && write(fd, data.data(), data.size()) == ssize_t(data.size()) &&
                close(fd) == 0,
            path);
    }
  }
}

// One directory that holds one file of kBigBytes.
void build_big(const std::string &root) {
  check(mkdir(root.c_str(), 0755) == 0, root);
  std::string path = root + "/big";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char> block(1 << 20, 'k');
  for (size_t done = 0; fd >= 0 && done < kBigBytes; done += block.size())
    check(write(fd, block.data(), block.size()) == ssize_t(block.size()), path);
  check(fd >= 0 && close(fd) == 0, path);
}

// Seconds that the engine takes to copy from into the new entry to.
double copy_seconds(const std::string &from, const std::string &to) {
  std::string why;
  Copied copied;
  bool renamed = false;
  Clock::time_point start = Clock::now();
  check(rename_or_copy_at(At{AT_FDCWD, "", from}, At{AT_FDCWD, "", to}, Move{&why}, &copied,
                          &renamed) &&
            !renamed,
        "copying " + from + ": " + why);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds that putting on disk what was done in the directory at path
// takes: its whole file system flushed, or only its entries.
enum class Flush { kFileSystem, kDirectory };
double flush_seconds(const std::string &path, Flush flush) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string why;
  Clock::time_point start = Clock::now();
  check(fd >= 0 && (flush == Flush::kFileSystem ? flush_file_system(fd, &why)
                                                : flush_dir(fd, &why)),
        path + ": " + why);
  double t = std::chrono::duration<double>(Clock::now() - start).count();
  close(fd);
  return t;
}

// Seconds that the engine takes to remove the tree at path.
double removal_seconds(const std::string &path) {
  std::string why;
  Clock::time_point start = Clock::now();
  check(remove_tree(path, &why), why);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The costs of one way from the file system of source to that of dest.
struct Costs {
  std::vector<double> copy_entry, byte, flush_entry, flush_byte, remove_source, remove_copy,
      flush_removal;
};

void measure_way(const std::string &from_fs, const std::string &to_fs, int round, Costs *costs) {
  std::string tag = std::to_string(round);
  std::string entries = from_fs + "/entries-" + tag, big = from_fs + "/big-" + tag;
  build_entries(entries);
  build_big(big);
  sync(); // a staged payload is on the disk already
  double copy = copy_seconds(entries, to_fs + "/entries-copy-" + tag);
  double flush = flush_seconds(to_fs, Flush::kFileSystem);
  double copy_big = copy_seconds(big, to_fs + "/big-copy-" + tag);
  double flush_big = flush_seconds(to_fs, Flush::kFileSystem);
  sync();
  double remove_source = removal_seconds(entries);
  double flush_removal = flush_seconds(from_fs, Flush::kDirectory);
  double remove_copy = removal_seconds(to_fs + "/entries-copy-" + tag);
  removal_seconds(big);
  removal_seconds(to_fs + "/big-copy-" + tag);
  sync();
  if (round == 0) // the first round warms up
    return;
  // The big file's tree is two entries; the small files' data is counted at
  // the big file's cost a byte.
  double byte = copy_big / kBigBytes, flush_byte = flush_big / kBigBytes;
  costs->copy_entry.push_back((copy - kEntryBytes * byte) / kEntries);
  costs->byte.push_back(byte);
  costs->flush_entry.push_back((flush - kEntryBytes * flush_byte) / kEntries);
  costs->flush_byte.push_back(flush_byte);
  costs->remove_source.push_back(remove_source / kEntries);
  costs->remove_copy.push_back(remove_copy / kEntries);
  costs->flush_removal.push_back(flush_removal / kEntries);
}

void report(const std::string &name, const Costs &c) {
  std::printf("| %s | %.2f µs | %.3f ns | %.2f µs | %.3f ns | %.2f µs | %.2f µs | %.2f µs |\n",
              name.c_str(), median(c.copy_entry) * 1e6, median(c.byte) * 1e9,
              median(c.flush_entry) * 1e6, median(c.flush_byte) * 1e9,
              median(c.remove_source) * 1e6, median(c.remove_copy) * 1e6,
              median(c.flush_removal) * 1e6);
  std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  Places places = sandbox_places();
  struct Way {
    const char *name, *from, *to;
  } ways[] = {{"disk → tmpfs", places.disk, places.tmpfs},
              {"tmpfs → disk", places.tmpfs, places.disk},
              {"tmpfs → ext4 image", places.tmpfs, places.ext4}};
  std::printf("medians of %d rounds after a warm-up\n\n", rounds);
  std::printf("| way | copy an entry | copy a byte | flush a copied entry | flush a copied byte "
              "| remove a source entry | remove a copied entry | flush a removed entry "
              "|\n|---|---|---|---|---|---|---|---|\n");
  for (const Way &way : ways) {
    Costs costs;
    for (int round = 0; round <= rounds; ++round)
      measure_way(way.from, way.to, round, &costs);
    report(way.name, costs);
  }
  return 0;
}
