// Disks of image files on real loop devices, mounted again as after a
// restart that found the disks in another order: the same file system, its
// inode numbers kept, under another device number (st_dev). The sandbox makes
// the loop devices reachable with KTEST_LOOP_DEVICES=1; it needs root.
#ifndef KORVELIN_TEST_LOOP_DISK_H
#define KORVELIN_TEST_LOOP_DISK_H

#include <cstddef>
#include <string>

// One disk: its file system, its image file, where it is mounted and the loop
// device it is mounted from.
struct Loop_Disk {
  std::string kind;   // "ext4" or "btrfs"
  std::string image;  // the image file
  std::string mount;  // the mount point
  std::string device; // "/dev/loopN" while mounted, "" otherwise
  std::string error;  // why the last call failed, "" after one that did not
};

// Makes an image file of bytes at image, a file system of kind ("ext4" or
// "btrfs", which needs 109 MiB at least) on it, attaches it to a free loop
// device and mounts it at mount (made where missing); false, saying why in
// disk->error, where that cannot be done (not root, no loop devices, no
// mkfs or no kernel support for kind), for the test to skip.
bool make_loop_disk(const std::string &kind, const std::string &image, const std::string &mount,
                    size_t bytes, Loop_Disk *disk);

// Writes out the disk, unmounts it and mounts the same image at the same place
// under another device number: ext4 from another loop device; btrfs once
// another btrfs is mounted first and the anonymous device numbers up to its
// old one are taken, all of which go again afterwards. False, saying why in
// disk->error, where the number stayed the same, an inode number changed, or
// the disk could not be unmounted (a file open on it) or mounted again.
bool mount_again_elsewhere(Loop_Disk *disk);

// Unmounts the disk (lazily where it is busy); its loop device detaches
// itself once the file system lets go of it. The image file stays.
void remove_loop_disk(Loop_Disk *disk);

#endif
