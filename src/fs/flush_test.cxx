// The flushes of a file system and of a directory: on every kind of file
// system the installer writes to, by descriptors opened either way, and
// their refusals, which say what failed and why.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdlib>

#include "fd.h"
#include "flush.h"
#include "test_support.h"

namespace {

// A read-only view of a fresh directory on the disk, with a file in it; ""
// where mounting is not allowed.
std::string read_only_disk() {
  std::string dir = fresh_dir("disk-ro"), view = fresh_dir("disk-ro-view");
  write_file(dir + "/file", "data");
  if (!bind_mount(dir, view) ||
      mount(nullptr, view.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
    return "";
  return view;
}

TEST(Flush, WritesOutEveryKindOfFileSystemByEitherDescriptor) {
  struct Case {
    const char *name;
    std::string dir;
  } cases[] = {
      {"the disk", fresh_dir("disk")},
      {"a tmpfs", fresh_dir("tmpfs-parent") + "/tmpfs"},
      {"a read-only tmpfs", fresh_dir("tmpfs-ro-parent") + "/tmpfs"},
      {"a read-only view of the disk", read_only_disk()},
      {"the second disk", std::getenv("KTEST_EXT4FS") ? std::getenv("KTEST_EXT4FS") : ""},
  };
  bool mounted = mount_tmpfs(cases[1].dir) && mount_tmpfs(cases[2].dir, true);
  for (const Case &c : cases) {
    if (c.dir.empty() || (!mounted && c.dir.find("tmpfs") != std::string::npos))
      continue; // not mountable here
    SCOPED_TRACE(c.name);
    if (access(c.dir.c_str(), W_OK) == 0)
      write_file(c.dir + "/written", "to be flushed");
    for (int kind : {O_RDONLY, O_PATH}) {
      Fd dir(open(c.dir.c_str(), kind | O_DIRECTORY | O_CLOEXEC));
      ASSERT_GE(dir.fd, 0);
      std::string why;
      EXPECT_TRUE(flush_file_system(dir.fd, &why)) << why;
      EXPECT_TRUE(flush_dir(dir.fd, &why)) << why;
      EXPECT_EQ(why, "");
    }
  }
}

TEST(Flush, RefusalsSayWhatFailedAndWhy) {
  std::string dir = fresh_dir("refusals");
  write_file(dir + "/file", "data");
  Fd file_place(open((dir + "/file").c_str(), O_PATH | O_CLOEXEC));
  int closed = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  close(closed); // nothing is opened after it, so its number stays free
  struct Case {
    const char *name;
    int fd;
    bool (*flush)(int, std::string *);
    const char *why;
  } cases[] = {
      {"no descriptor", -1, flush_file_system,
       "cannot write out the file system: Bad file descriptor"},
      {"a closed descriptor", closed, flush_file_system,
       "cannot write out the file system: Bad file descriptor"},
      {"a closed descriptor", closed, flush_dir,
       "cannot write out the directory: Bad file descriptor"},
      {"a file's place", file_place.fd, flush_dir, "cannot write out the directory: Not a directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_FALSE(c.flush(c.fd, &why));
    EXPECT_EQ(why, c.why);
  }
}

} // namespace
