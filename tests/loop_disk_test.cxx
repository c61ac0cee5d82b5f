// The loop disks of the test support: files written on an ext4 or a btrfs
// disk are found again, under their inode numbers, each time the disk is
// mounted again under another device number; ext4's f_fsid stays the same.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <map>

#include "harness.h"
#include "loop_disk.h"

namespace {

// Unmounts the disk however the test ends.
struct Removed {
  Loop_Disk *disk;
  ~Removed() { remove_loop_disk(disk); }
};

std::string device_text(dev_t dev) {
  return std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
}

// The file system's f_fsid, its two words in hex.
std::string fsid_text(const std::string &path) {
  struct statfs fs;
  if (statfs(path.c_str(), &fs) != 0)
    return "?";
  char text[32];
  std::snprintf(text, sizeof text, "%08x:%08x", unsigned(fs.f_fsid.__val[0]),
                unsigned(fs.f_fsid.__val[1]));
  return text;
}

ino_t inode_number(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Makes a disk of kind and mounts it again twice, a file written before
// each time; every file must keep its content and inode number.
void check_mounted_again(const std::string &kind, size_t bytes) {
  std::string dir = fresh_dir(kind);
  Loop_Disk disk;
  if (!make_loop_disk(kind, dir + "/disk.img", dir + "/disk", bytes, &disk))
    GTEST_SKIP() << disk.error;
  Removed removed{&disk};
  ASSERT_EQ(mkdir((disk.mount + "/sub").c_str(), 0755), 0);
  std::map<std::string, ino_t> files; // by path below the mount, with its inode number
  for (int round = 1; round <= 2; ++round) {
    std::string name = "sub/written-" + std::to_string(round);
    write_file(disk.mount + "/" + name, "written before round " + std::to_string(round));
    files[name] = inode_number(disk.mount + "/" + name);
    struct stat before, after;
    ASSERT_EQ(stat(disk.mount.c_str(), &before), 0);
    std::string device_before = disk.device, fsid_before = fsid_text(disk.mount);

    ASSERT_TRUE(mount_again_elsewhere(&disk)) << disk.error;

    ASSERT_EQ(stat(disk.mount.c_str(), &after), 0);
    std::string fsid_after = fsid_text(disk.mount);
    std::printf("%s, round %d: %s -> %s, st_dev %s -> %s, f_fsid %s -> %s\n", kind.c_str(), round,
                device_before.c_str(), disk.device.c_str(), device_text(before.st_dev).c_str(),
                device_text(after.st_dev).c_str(), fsid_before.c_str(), fsid_after.c_str());
    EXPECT_NE(before.st_dev, after.st_dev);
    EXPECT_EQ(before.st_ino, after.st_ino);
    for (auto &[path, ino] : files) {
      EXPECT_EQ(inode_number(disk.mount + "/" + path), ino) << path;
      EXPECT_EQ(read_file(disk.mount + "/" + path),
                "written before round " + path.substr(path.size() - 1))
          << path;
    }
    if (kind == "ext4") {
      EXPECT_NE(disk.device, device_before);
      EXPECT_EQ(fsid_after, fsid_before);
    }
  }
}

TEST(LoopDisk, Ext4ComesBackFromAnotherLoopDevice) { check_mounted_again("ext4", 32u << 20); }

TEST(LoopDisk, BtrfsComesBackUnderAnotherAnonymousDevice) {
  check_mounted_again("btrfs", 128u << 20);
}

} // namespace
