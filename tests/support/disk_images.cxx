// The sandbox's ext4 disks, copied and read back as a power cut leaves them.
#include "disk_images.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "test_support.h"
#include "tree_snapshot.h"

namespace {

[[noreturn]] void fail(const std::string &what) { throw std::runtime_error(what); }

// Runs a program with its output and errors into log; its exit status.
int run_logged(const std::vector<std::string> &argv, const std::string &log) {
  // The order of the actions matters: descriptor 1 is opened on the log first, then 2 is made a
  // copy of it, so both streams share one file. O_APPEND lets several runs add to the same log.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = spawn(argv, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C.UTF-8"}, "", &actions);
  int status;
  waitpid(pid, &status, 0);
  // A death by signal is told as the shell tells it: SIGKILL, 9, gives 137, which cannot be
  // mistaken for one of e2fsck's low statuses.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool all_zero(const char *block, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (block[i])
      return false;
  return true;
}

} // namespace

std::vector<Disk> ext4_disks() {
  const char *names[][2] = {{"KTEST_EXT4FS", "KTEST_EXT4IMG"}, {"KTEST_EXT4FS2", "KTEST_EXT4IMG2"}};
  std::vector<Disk> disks;
  for (auto &name : names) {
    const char *mount = std::getenv(name[0]), *image = std::getenv(name[1]);
    // One missing variable empties the whole answer, even when the first disk was found, so
    // callers get both disks or none.
    if (!mount || !image)
      return {};
    disks.push_back({mount, image});
  }
  return disks;
}

std::string disk_writes(const Disk &disk) {
  std::istringstream mounts(read_file("/proc/self/mountinfo"));
  std::string device;
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string field, point;
    for (int i = 0; i < 5; ++i) fields >> point; // the fifth field is the mount point
    // The number of optional fields before the "-" varies from line to line, so they are skipped
    // by looking for the dash and not by counting.
    while (fields >> field && field != "-")
      ;
    fields >> field >> device; // the file system's type, then its source
    if (point == disk.mount)
      break;
    // Without this, a mount point that is never found would leave the last line's device behind,
    // and another disk's counters would be read.
    device.clear();
  }
  if (device.rfind("/dev/", 0) != 0)
    fail("no block device is mounted at " + disk.mount);
  // Fields 5 and 7: writes completed, sectors written; 15: flushes completed.
  std::istringstream stat(read_file("/sys/block/" + device.substr(5) + "/stat"));
  std::string field, text;
  for (int i = 1; stat >> field; ++i)
    if (i == 5 || i == 7 || i == 15)
      text += field + " ";
  return text;
}

void copy_image(const std::string &image, const std::string &copy) {
  int in = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0)
    fail("cannot copy " + image + " to " + copy);
  constexpr size_t kChunk = 1 << 20, kBlock = 4096;
  static char buf[kChunk];
  off_t at = 0;
  // The offset advances by what was really read, so a short read is continued from where it ended.
  for (ssize_t n; (n = pread(in, buf, kChunk, at)) > 0; at += n)
    for (ssize_t b = 0; b < n; b += kBlock) {
      // Only the last block of a read may be shorter: 10000 bytes are looked at as 4096, 4096 and
      // 1808. Skipped blocks read as zeros because O_TRUNC emptied the copy first.
      size_t len = std::min<size_t>(kBlock, n - b);
      if (!all_zero(buf + b, len) && pwrite(out, buf + b, len, at + b) != ssize_t(len))
        fail("cannot write " + copy);
    }
  // Zero blocks at the end were never written and would leave the copy too short; this gives it
  // the full length read.
  if (ftruncate(out, at) != 0)
    fail("cannot size " + copy);
  close(in);
  close(out);
}

int repair_image(const std::string &copy, const std::string &log) {
  return run_logged({"/usr/sbin/e2fsck", "-fy", copy}, log);
}

// The log lies beside the directory, not in it, so it does not turn up in a snapshot of what was
// read back.
void read_back(const std::string &copy, const std::string &path, const std::string &into) {
  if (run_logged({"/usr/sbin/debugfs", "-R", "rdump " + path + " " + into, copy},
                 into + ".log") != 0)
    fail("debugfs cannot read " + copy);
}

std::vector<std::string> kept_snapshot(const std::string &root) {
  struct stat st;
  if (lstat(root.c_str(), &st) != 0)
    return {};
  std::vector<std::string> kept;
  for (const std::string &line : tree_snapshot(root)) {
    std::istringstream fields(line);
    std::string field, out;
    fields >> out; // the path
    // Fields keep their order, and one that starts with none of these names is dropped: "a
    // mode=644 other=1 size=3" becomes "a mode=644 size=3".
    while (fields >> field)
      for (const char *name : {"mode=", "uid=", "gid=", "size=", "data=", "target="})
        if (field.rfind(name, 0) == 0)
          out += " " + field;
    kept.push_back(out);
  }
  return kept;
}
