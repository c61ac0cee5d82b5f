// The room trees take and the room a file system has left, in bytes and in
// entries, on real tmpfs mounts whose number of inodes is fixed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fd.h"
#include "room.h"
#include "test_support.h"

namespace {

uint64_t blocks_of(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? uint64_t(st.st_blocks) * 512 : 0;
}

// The free room of the file system at dir.
Room free_at(const std::string &dir) {
  Fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Room room;
  EXPECT_TRUE(free_room(fd.fd, &room)) << dir << ": " << std::strerror(errno);
  return room;
}

// Makes the i-th entry of a tree below dir: a file, a directory or a link
// in turn; the system's reason when it cannot, or 0.
int make_entry(const std::string &dir, int i) {
  std::string path = dir + "/e" + std::to_string(i);
  if (i % 3 == 0)
    return mkdir(path.c_str(), 0755) == 0 ? 0 : errno;
  if (i % 3 == 1)
    return symlink("somewhere", path.c_str()) == 0 ? 0 : errno;
  Fd file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  return file.fd >= 0 ? 0 : errno;
}

TEST(Room, TreesTakeAnEntryForEachDirectoryFileAndLinkAndEachFileOnce) {
  std::string dir = fresh_dir("trees");
  mkdir((dir + "/a").c_str(), 0755);
  mkdir((dir + "/a/sub").c_str(), 0755);
  write_file(dir + "/a/sub/data", std::string(20000, 'd'));
  write_file(dir + "/a/shared", std::string(9000, 's'));
  symlink("sub/data", (dir + "/a/link").c_str());
  mkdir((dir + "/b").c_str(), 0755);
  link((dir + "/a/shared").c_str(), (dir + "/b/shared-too").c_str());
  link((dir + "/a/shared").c_str(), (dir + "/a/shared-again").c_str());
  write_file(dir + "/file", "one file\n");
  uint64_t data = blocks_of(dir + "/a/sub/data"), shared = blocks_of(dir + "/a/shared"),
           link_blocks = blocks_of(dir + "/a/link"), file = blocks_of(dir + "/file");
  struct Case {
    const char *name;
    std::vector<std::string> paths;
    uint64_t entries, bytes;
  } cases[] = {
      {"a missing tree", {dir + "/none"}, 0, 0},
      {"a file", {dir + "/file"}, 1, file},
      {"a link, not followed", {dir + "/a/link"}, 1, link_blocks},
      {"a tree, its top too, a file under two names once", {dir + "/a"}, 5,
       data + shared + link_blocks},
      {"a file under names in two trees once", {dir + "/a", dir + "/b"}, 6,
       data + shared + link_blocks},
      {"a tree beside a file and a missing one", {dir + "/b", dir + "/file", dir + "/none"}, 3,
       shared + file},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    Room room = room_taken(c.paths);
    EXPECT_EQ(room.entries, c.entries);
    EXPECT_EQ(room.bytes, c.bytes);
  }
}

// A tmpfs of a number of inodes leaves all but its root's free, and lets
// exactly as many entries be made as it tells.
TEST(Room, FreeEntriesAreExactlyThoseTheFileSystemLetsBeMade) {
  struct Case {
    unsigned long inodes;
    int made_before; // entries made before the free room is asked
  } cases[] = {{2, 0}, {3, 1}, {10, 0}, {10, 9}, {64, 20}};
  for (auto &c : cases) {
    SCOPED_TRACE("nr_inodes=" + std::to_string(c.inodes) + ", " +
                 std::to_string(c.made_before) + " made");
    std::string fs = fresh_dir("fs");
    if (!mount_tmpfs_with_inodes(fs, "1m", c.inodes))
      GTEST_SKIP() << "cannot mount here (needs root)";
    for (int i = 0; i < c.made_before; ++i) ASSERT_EQ(make_entry(fs, i), 0);
    Room room = free_at(fs);
    EXPECT_EQ(room.entries, c.inodes - 1 - c.made_before);
    int i = c.made_before;
    for (uint64_t left = room.entries; left > 0; --left, ++i)
      ASSERT_EQ(make_entry(fs, i), 0) << "entry " << i << " of what was told free";
    for (int kind = 0; kind < 3; ++kind)
      EXPECT_EQ(make_entry(fs, i + kind), ENOSPC) << "one more entry than was told free";
    EXPECT_EQ(free_at(fs).entries, 0u);
    EXPECT_GT(free_at(fs).bytes, 0u) << "its bytes are not what runs short";
  }
}

TEST(Room, AFileSystemWithoutAFixedNumberOfInodesHasNoLimitOnEntries) {
  std::string fs = fresh_dir("fs");
  if (!mount_tmpfs_with_inodes(fs, "1m", 0))
    GTEST_SKIP() << "cannot mount here (needs root)";
  EXPECT_EQ(free_at(fs).entries, kNoEntryLimit);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(make_entry(fs, i), 0);
  EXPECT_EQ(free_at(fs).entries, kNoEntryLimit);
}

} // namespace
