// Unlinks through io_uring, and the same without it: every
// completion is told, failures with their reasons, as the plain calls give.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "harness.h"
#include "ring.h"

namespace {

// Whether this process runs under a seccomp filter.
bool filtered() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Seccomp:", 0) == 0)
      return line.find('2') != std::string::npos;
  return false;
}

// Whether the kernel lets every process have a ring.
bool kernel_allows() {
  std::ifstream disabled("/proc/sys/kernel/io_uring_disabled");
  int value = 0;
  // A kernel without this setting has no such file, so the extraction fails and the answer is
  // true. With the file there, only 0 counts: 1 and 2 both restrict who may have a ring.
  return !(disabled >> value) || value == 0;
}

TEST(Ring, AvailableUnlessForbidden) {
  if (filtered())
    EXPECT_FALSE(ring_available()) << "a seccomp filter forbids io_uring: the plain calls serve";
  else if (kernel_allows())
    EXPECT_TRUE(ring_available());
  else
    GTEST_SKIP() << "kernel.io_uring_disabled is set";
}


TEST(Ring, TellsEveryUnlinkAndEachFailure) {
  std::string dir = fresh_dir("batch");
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) { // more than are ever in flight at once
    names.push_back("f" + std::to_string(i));
    write_file(dir + "/" + names.back(), "data\n");
  }
  mkdir((dir + "/subdir").c_str(), 0755);
  write_file(dir + "/stuck", "x");
  // Where the flag cannot be set this is false, and the checks on how "stuck" fares are left out,
  // though its one completion is still counted.
  bool immutable = make_immutable(dir + "/stuck", true);
  for (const char *odd : {"missing", "subdir", "stuck"}) names.push_back(odd);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  std::map<std::string, int> told;
  int tag;
  {
    Unlinks unlinks([&](void *t, const std::string &name, int error) {
      EXPECT_EQ(t, &tag);
      EXPECT_EQ(told.count(name), 0u) << name << " told twice";
      told[name] = error;
    });
    for (auto &name : names) unlinks.start(fd, name, &tag);
    // Each call takes in completions until nothing is left to wait for; only then must in_flight
    // be 0.
    while (unlinks.finish_one()) {
    }
    EXPECT_EQ(unlinks.in_flight(), 0u);
  }
  close(fd);
  // This has to come before the lookups below: operator[] adds a missing name with the value 0,
  // which would raise the size and look like a successful unlink.
  EXPECT_EQ(told.size(), names.size()) << "one word of each";
  for (int i = 0; i < 300; ++i) EXPECT_EQ(told["f" + std::to_string(i)], 0) << i;
  EXPECT_EQ(told["missing"], ENOENT);
  EXPECT_EQ(told["subdir"], EISDIR);
  if (immutable) {
    EXPECT_EQ(told["stuck"], EPERM);
    // The flag is cleared so that a later cleanup can remove the file.
    make_immutable(dir + "/stuck", false);
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"stuck", "subdir"}));
  }
}

} // namespace

namespace {

TEST(Ring, CallsTellEachResultInOrder) {
  std::string dir = fresh_dir("calls");
  const int files = 200; // more calls than are ever in flight at once
  for (int i = 0; i < files; ++i) write_file(dir + "/f" + std::to_string(i), std::to_string(i));
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  // The list is complete before the first c_str() is taken and stays unchanged through run(), so
  // the pointers handed to open remain valid.
  std::vector<std::string> names;
  for (int i = 0; i < files; ++i) names.push_back("f" + std::to_string(i));
  names.push_back("missing");
  Calls calls;
  for (auto &name : names) calls.open(fd, name.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<int> opened = calls.run();
  ASSERT_EQ(opened.size(), names.size());
  EXPECT_EQ(opened.back(), -ENOENT);
  // Eight bytes hold the longest content, three digits as in "199". The read's result then cuts
  // off the unused zero bytes: 3 for "199", 1 for "7".
  std::vector<std::string> read_back(files, std::string(8, '\0'));
  for (int i = 0; i < files; ++i) {
    ASSERT_GE(opened[i], 0) << names[i];
    calls.read(opened[i], &read_back[i][0], read_back[i].size(), 0);
  }
  std::vector<int> got = calls.run();
  for (int i = 0; i < files; ++i) {
    EXPECT_EQ(read_back[i].substr(0, got[i]), std::to_string(i));
    calls.close(opened[i]);
  }
  calls.close(1 << 20); // no such descriptor
  std::vector<int> closed = calls.run();
  std::vector<int> expected(files, 0);
  // Results stand in the order the calls were queued, so the bad descriptor's comes last. The
  // exact size also shows that run() starts afresh, without the results of the opens and reads.
  expected.push_back(-EBADF);
  EXPECT_EQ(closed, expected);
  close(fd);
}

} // namespace
