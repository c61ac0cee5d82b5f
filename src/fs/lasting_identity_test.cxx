// An entry is known again by its file system's id and inode whatever device
// number the disk has now, and never taken for another file system's.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "fd.h"
#include "lasting_identity.h"
#include "test_support.h"

namespace {

// Two tests check how entries are told apart. The first feeds made-up identities straight to
// same_entry and reads nothing from the disk. The second reads real entries of a fresh directory
// through lasting_identity_at and holds them against what fstatat tells.
struct Case {
  const char *name;
  Lasting_Identity was, now;
  bool same;
};

TEST(LastingIdentity, SameEntryByTheFileSystemsIdElseByTheDevice) {
  // Values stand in the order fs, dev, ino. With 7 on both sides the ids decide, so 1792 against
  // 1794 still matches; with 0 against 9 one id is lacking, and 61 == 61 decides.
  const Case cases[] = {
      {"the same on the same device", {7, 1792, 12}, {7, 1792, 12}, true},
      {"the disk on another device", {7, 1792, 12}, {7, 1794, 12}, true},
      {"another inode", {7, 1792, 12}, {7, 1792, 13}, false},
      {"another file system on the same device number", {7, 1792, 12}, {8, 1792, 12}, false},
      {"no id: the same device", {0, 61, 12}, {0, 61, 12}, true},
      {"no id: another device", {0, 61, 12}, {0, 67, 12}, false},
      {"an id only now", {0, 61, 12}, {9, 61, 12}, true},
      {"none", {}, {}, false},
      {"none recorded", {}, {7, 1792, 12}, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(same_entry(c.was, c.now), c.same) << c.name;
}

TEST(LastingIdentity, OfAnEntryIsItsInodeAndDevice) {
  std::string dir = fresh_dir("lasting");
  write_file(dir + "/file", "x");
  // Were the link followed, its inode would be that of file, and the last check below would find
  // the two equal.
  ASSERT_EQ(symlink("file", (dir + "/link").c_str()), 0);
  Fd at(open(dir.c_str(), O_RDONLY | O_DIRECTORY));
  for (const char *name : {"file", "link"}) {
    struct stat st;
    ASSERT_EQ(fstatat(at.fd, name, &st, AT_SYMLINK_NOFOLLOW), 0);
    Lasting_Identity id = lasting_identity_at(at.fd, name);
    EXPECT_EQ(id.ino, uint64_t(st.st_ino)) << name << ": a link is never followed";
    EXPECT_EQ(id.dev, uint64_t(st.st_dev)) << name;
    EXPECT_TRUE(same_entry(id, lasting_identity_at(at.fd, name))) << name;
  }
  EXPECT_TRUE(lasting_identity_at(at.fd, "missing").none());
  EXPECT_FALSE(same_entry(lasting_identity_at(at.fd, "file"), lasting_identity_at(at.fd, "link")));
}

} // namespace
