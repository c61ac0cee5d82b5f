// The two ext4 disks the sandbox mounts from image files, read as a power
// cut would leave them: a copy of each image taken at a moment holds what the
// kernel had sent to that disk by then. The copy is repaired as at the next
// boot (e2fsck replays its journal) and its trees are read back without
// mounting it (debugfs).
#ifndef KORVELIN_TEST_DISK_IMAGES_H
#define KORVELIN_TEST_DISK_IMAGES_H

#include <string>
#include <vector>

// One of the sandbox's ext4 disks: where it is mounted, its image file.
struct Disk {
  std::string mount;
  std::string image;
};

// The sandbox's two ext4 disks (KTEST_EXT4_IMAGES=2), or none where it
// mounted fewer.
std::vector<Disk> ext4_disks();

// How many writes and flushes the disk's block device has completed, as
// one text that changes whenever the kernel has sent the disk more.
std::string disk_writes(const Disk &disk);

// Copies the image file to copy as it stands now, leaving out blocks of
// zeros (the copy is sparse).
void copy_image(const std::string &image, const std::string &copy);

// Runs e2fsck -fy on an image copy; its exit status (below 4: the file
// system is whole, repaired or not). Its output goes to log.
int repair_image(const std::string &copy, const std::string &log);

// Writes the directory at path inside the image copy (a path from the disk's
// root, "/h") into the existing directory into, as debugfs rdump does: modes,
// owners, contents and link targets kept, hard links as separate files.
// Nothing is written where path is missing.
void read_back(const std::string &copy, const std::string &path, const std::string &into);

// A tree's snapshot with only what a read back keeps: each entry's path,
// mode, owner, size, content digest and link target; "" where root is missing.
std::vector<std::string> kept_snapshot(const std::string &root);

#endif
