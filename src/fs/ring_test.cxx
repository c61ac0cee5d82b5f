// Unlinks through io_uring, and the same without it: every
// completion is told, failures with their reasons, as the plain calls give.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <map>

#include "ring.h"
#include "test_support.h"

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
    while (unlinks.finish_one()) {
    }
    EXPECT_EQ(unlinks.in_flight(), 0u);
  }
  close(fd);
  EXPECT_EQ(told.size(), names.size()) << "one word of each";
  for (int i = 0; i < 300; ++i) EXPECT_EQ(told["f" + std::to_string(i)], 0) << i;
  EXPECT_EQ(told["missing"], ENOENT);
  EXPECT_EQ(told["subdir"], EISDIR);
  if (immutable) {
    EXPECT_EQ(told["stuck"], EPERM);
    make_immutable(dir + "/stuck", false);
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"stuck", "subdir"}));
  }
}

// Makes every later io_uring_enter fail, so nothing more reaches a ring
// made before; true if the filter is in place.
bool refuse_submissions() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_enter, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program = {sizeof filter / sizeof *filter, filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Unlinks gathered for one submission that the kernel refuses are made
// plainly: each is told exactly once, with what unlinkat says.
TEST(Ring, UnlinksTheKernelRefusesAreMadePlainlyAndToldOnce) {
  std::string dir = fresh_dir("refused");
  std::vector<std::string> names{"missing", "subdir"};
  for (int i = 0; i < 300; ++i) {
    names.push_back("f" + std::to_string(i));
    write_file(dir + "/" + names.back(), "data\n");
  }
  mkdir((dir + "/subdir").c_str(), 0755);
  bool right = in_child([&] {
    ring_available(); // the ring is made while the kernel still takes submissions
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 || !refuse_submissions())
      return false;
    std::map<std::string, int> told;
    bool once = true;
    {
      Unlinks unlinks([&](void *, const std::string &name, int error) {
        once = once && told.count(name) == 0;
        told[name] = error;
      });
      for (auto &name : names) unlinks.start(fd, name, nullptr);
    }
    bool each = told.size() == names.size() && told["missing"] == ENOENT &&
                told["subdir"] == EISDIR;
    for (int i = 0; i < 300; ++i) each = each && told["f" + std::to_string(i)] == 0;
    return once && each;
  });
  EXPECT_TRUE(right) << "every unlink told once, with unlinkat's answer";
  EXPECT_EQ(entries(dir), std::vector<std::string>{"subdir"});
}

} // namespace

namespace {

TEST(Ring, CallsTellEachResultInOrder) {
  std::string dir = fresh_dir("calls");
  const int files = 200; // more calls than are ever in flight at once
  for (int i = 0; i < files; ++i) write_file(dir + "/f" + std::to_string(i), std::to_string(i));
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  std::vector<std::string> names;
  for (int i = 0; i < files; ++i) names.push_back("f" + std::to_string(i));
  names.push_back("missing");
  Calls calls;
  for (auto &name : names) calls.open(fd, name.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<int> opened = calls.run();
  ASSERT_EQ(opened.size(), names.size());
  EXPECT_EQ(opened.back(), -ENOENT);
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
  expected.push_back(-EBADF);
  EXPECT_EQ(closed, expected);
  close(fd);
}

} // namespace
