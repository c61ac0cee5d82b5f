// Disks of image files on loop devices, attached and mounted through the
// kernel's calls, and mounted again under another device number.
#include "loop_disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "test_support.h"

namespace {

// The smallest btrfs mkfs.btrfs makes with its default profiles, rounded up.
constexpr size_t kScratchBtrfsBytes = size_t(128) << 20;
// How many tmpfs mounts may hold anonymous device numbers at once.
constexpr int kMostHolds = 4096;

bool failed(Loop_Disk *disk, const std::string &what, int err) {
  disk->error = err ? what + ": " + std::strerror(err) : what;
  return false;
}

// A descriptor that is closed when it goes.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0)
      close(fd);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
};

// The numbers N of the loop devices whose /dev/loopN this process sees, in order.
std::vector<int> loop_nodes() {
  std::vector<int> numbers;
  if (DIR *dir = opendir("/dev")) {
    while (dirent *entry = readdir(dir)) {
      const char *name = entry->d_name;
      if (std::strncmp(name, "loop", 4) != 0 || !name[4] ||
          std::strspn(name + 4, "0123456789") != std::strlen(name + 4))
        continue;
      numbers.push_back(std::atoi(name + 4));
    }
    closedir(dir);
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

enum class Attach { done, busy, missing, failed };

// Attaches the open file to loop device number, which detaches itself at
// its last close (LO_FLAGS_AUTOCLEAR); on done *device_fd holds it open.
Attach attach_to(int file, const std::string &image, int number, int *device_fd, int *err) {
  std::string path = "/dev/loop" + std::to_string(number);
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    return errno == ENOENT ? Attach::missing : Attach::failed;
  }
  loop_config config{};
  config.fd = unsigned(file);
  config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
  std::strncpy(reinterpret_cast<char *>(config.info.lo_file_name), image.c_str(), LO_NAME_SIZE - 1);
  int rc = ioctl(fd, LOOP_CONFIGURE, &config);
  if (rc != 0 && errno == EINVAL) {
    // A kernel without LOOP_CONFIGURE: the file first, then the flags.
    rc = ioctl(fd, LOOP_SET_FD, file);
    if (rc == 0 && ioctl(fd, LOOP_SET_STATUS64, &config.info) != 0) {
      *err = errno;
      ioctl(fd, LOOP_CLR_FD, 0);
      close(fd);
      return Attach::failed;
    }
  }
  if (rc != 0) {
    *err = errno;
    close(fd);
    return *err == EBUSY ? Attach::busy : Attach::failed;
  }
  *device_fd = fd;
  return Attach::done;
}

// Attaches image to a free loop device, named in *device, whose descriptor
// *fd must stay open until the device is mounted: the one the kernel offers,
// another where a process took that one first or its node is not in this /dev.
bool attach(const std::string &image, std::string *device, int *fd, Loop_Disk *disk) {
  Fd control(open("/dev/loop-control", O_RDWR | O_CLOEXEC));
  if (control.fd < 0)
    return failed(disk, "no /dev/loop-control (the sandbox binds it with KTEST_LOOP_DEVICES=1)",
                  errno);
  Fd file(open(image.c_str(), O_RDWR | O_CLOEXEC));
  if (file.fd < 0)
    return failed(disk, "cannot open " + image, errno);
  int err = 0;
  auto tried = [&](int number) {
    Attach result = attach_to(file.fd, image, number, fd, &err);
    if (result == Attach::done)
      *device = "/dev/loop" + std::to_string(number);
    return result;
  };
  for (int i = 0; i < 16; ++i) {
    int number = ioctl(control.fd, LOOP_CTL_GET_FREE);
    if (number < 0)
      break;
    Attach result = tried(number);
    if (result == Attach::done)
      return true;
    if (result != Attach::busy)
      break;
  }
  for (int number : loop_nodes())
    switch (tried(number)) {
    case Attach::done:
      return true;
    case Attach::failed:
      return failed(disk, "cannot attach " + image + " to /dev/loop" + std::to_string(number), err);
    default:
      break;
    }
  return failed(disk, "no free loop device for " + image, 0);
}

// Attaches image to a free loop device and mounts it at dir as kind, naming
// the device in *device.
bool attach_and_mount(const std::string &kind, const std::string &image, const std::string &dir,
                      std::string *device, Loop_Disk *disk) {
  std::string name;
  Fd fd;
  if (!attach(image, &name, &fd.fd, disk))
    return false;
  if (mount(name.c_str(), dir.c_str(), kind.c_str(), 0, nullptr) != 0)
    return errno == ENODEV
               ? failed(disk, "the kernel has no " + kind, 0)
               : failed(disk, "cannot mount " + name + " (" + image + ") at " + dir, errno);
  *device = name;
  return true;
}

// Makes the image file of bytes and the file system of kind on it.
bool make_image(const std::string &kind, const std::string &image, size_t bytes, Loop_Disk *disk) {
  std::string mkfs;
  for (const char *dir : {"/usr/sbin/", "/sbin/", "/usr/bin/"})
    if (access((dir + ("mkfs." + kind)).c_str(), X_OK) == 0) {
      mkfs = dir + ("mkfs." + kind);
      break;
    }
  if (mkfs.empty())
    return failed(disk, "no mkfs." + kind + (kind == "btrfs" ? " (Debian's btrfs-progs)" : ""), 0);
  Fd file(open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file.fd < 0 || ftruncate(file.fd, off_t(bytes)) != 0)
    return failed(disk, "cannot make " + image, errno);
  std::vector<std::string> argv = {mkfs, "-q"};
  if (kind == "ext4")
    argv.insert(argv.end(), {"-E", "nodiscard"});
  argv.push_back(image);
  // Its notes go to a log beside the image, which is read only where it fails.
  std::string log = image + ".mkfs.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  int status;
  waitpid(spawn(argv, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C.UTF-8"}, "", &actions),
          &status, 0);
  std::string said = read_file(log);
  while (!said.empty() && said.back() == '\n')
    said.pop_back();
  unlink(log.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return failed(disk, mkfs + " " + image + " failed: " + said, 0);
  return true;
}

// Every entry's inode number below root, by path, on root's file system.
void inode_numbers(const std::string &root, dev_t dev, const std::string &path,
                   std::map<std::string, ino_t> *numbers) {
  DIR *dir = opendir((root + path).c_str());
  if (!dir)
    return;
  while (dirent *entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    struct stat st;
    if (lstat((root + path + "/" + name).c_str(), &st) != 0 || st.st_dev != dev)
      continue;
    (*numbers)[path + "/" + name] = st.st_ino;
    if (S_ISDIR(st.st_mode))
      inode_numbers(root, dev, path + "/" + name, numbers);
  }
  closedir(dir);
}

// The disk's root directory's stat and every inode number on it.
bool look(Loop_Disk *disk, struct stat *root, std::map<std::string, ino_t> *numbers) {
  if (stat(disk->mount.c_str(), root) != 0)
    return failed(disk, "cannot stat " + disk->mount, errno);
  numbers->clear();
  (*numbers)["."] = root->st_ino;
  inode_numbers(disk->mount, root->st_dev, "", numbers);
  return true;
}

// Writes out the disk and unmounts it.
bool unmount(Loop_Disk *disk) {
  {
    Fd root(open(disk->mount.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.fd < 0 || syncfs(root.fd) != 0)
      return failed(disk, "cannot write out " + disk->mount, errno);
  }
  if (umount2(disk->mount.c_str(), 0) != 0)
    return failed(disk, "cannot unmount " + disk->mount, errno);
  disk->device.clear();
  return true;
}

// Another btrfs, mounted first at a place beside the disk's image, as a
// disk found earlier at the next boot would be; it goes when this does.
struct Other_Btrfs {
  std::string image, dir, device;
  bool make(Loop_Disk *disk) {
    image = disk->image + ".other";
    dir = image + ".mount";
    mkdir(dir.c_str(), 0755);
    return make_image("btrfs", image, kScratchBtrfsBytes, disk) &&
           attach_and_mount("btrfs", image, dir, &device, disk);
  }
  ~Other_Btrfs() {
    if (!device.empty() && umount2(dir.c_str(), 0) != 0)
      umount2(dir.c_str(), MNT_DETACH);
    if (!dir.empty())
      rmdir(dir.c_str());
    if (!image.empty())
      unlink(image.c_str());
  }
};

// Anonymous device numbers (those of btrfs, tmpfs, ...) go to the lowest that
// is free: tmpfs mounts stacked at one place take them, one a mount, until the
// number given is taken too, so that a file system mounted meanwhile gets
// another whatever came and went before. They go when this does.
struct Held_Numbers {
  std::string dir;
  int mounts = 0;
  bool hold(const std::string &at, dev_t number, Loop_Disk *disk) {
    dir = at;
    mkdir(dir.c_str(), 0755);
    while (mounts < kMostHolds) {
      if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4k") != 0)
        return failed(disk, "cannot mount a tmpfs at " + dir, errno);
      ++mounts;
      struct stat st;
      if (stat(dir.c_str(), &st) != 0)
        return failed(disk, "cannot stat " + dir, errno);
      if (major(st.st_dev) != major(number) || minor(st.st_dev) >= minor(number))
        return true;
    }
    return failed(disk, "too many anonymous device numbers below the disk's", 0);
  }
  ~Held_Numbers() {
    for (; mounts > 0; --mounts)
      umount2(dir.c_str(), MNT_DETACH);
    if (!dir.empty())
      rmdir(dir.c_str());
  }
};

} // namespace

bool make_loop_disk(const std::string &kind, const std::string &image, const std::string &mount,
                    size_t bytes, Loop_Disk *disk) {
  *disk = Loop_Disk{kind, image, mount, "", ""};
  if (kind != "ext4" && kind != "btrfs")
    return failed(disk, "no loop disk of kind " + kind, 0);
  if (geteuid() != 0)
    return failed(disk, "loop devices and mounts need root", 0);
  if (access("/dev/loop-control", F_OK) != 0)
    return failed(disk, "no /dev/loop-control (the sandbox binds it with KTEST_LOOP_DEVICES=1)",
                  errno);
  if (!make_image(kind, image, bytes, disk))
    return false;
  if (mkdir(mount.c_str(), 0755) != 0 && errno != EEXIST)
    return failed(disk, "cannot make " + mount, errno);
  return attach_and_mount(kind, image, mount, &disk->device, disk);
}

bool mount_again_elsewhere(Loop_Disk *disk) {
  disk->error.clear();
  if (disk->device.empty())
    return failed(disk, disk->image + " is not mounted", 0);
  struct stat before, after;
  std::map<std::string, ino_t> numbers_before, numbers_after;
  if (!look(disk, &before, &numbers_before))
    return false;
  if (disk->kind == "ext4") {
    // The old device stays attached, and so taken, while the new one is chosen.
    Fd old(open(disk->device.c_str(), O_RDONLY | O_CLOEXEC));
    if (old.fd < 0)
      return failed(disk, "cannot open " + disk->device, errno);
    if (!unmount(disk) || !attach_and_mount("ext4", disk->image, disk->mount, &disk->device, disk))
      return false;
  } else {
    if (!unmount(disk))
      return false;
    Other_Btrfs other;
    Held_Numbers held;
    if (!other.make(disk) || !held.hold(disk->image + ".held", before.st_dev, disk) ||
        !attach_and_mount("btrfs", disk->image, disk->mount, &disk->device, disk))
      return false;
  }
  if (!look(disk, &after, &numbers_after))
    return false;
  if (after.st_dev == before.st_dev)
    return failed(disk,
                  disk->mount + " is on device " + std::to_string(major(after.st_dev)) + ":" +
                      std::to_string(minor(after.st_dev)) + " again",
                  0);
  if (numbers_after != numbers_before)
    return failed(disk, "inode numbers on " + disk->mount + " changed", 0);
  return true;
}

void remove_loop_disk(Loop_Disk *disk) {
  if (disk->device.empty())
    return;
  if (umount2(disk->mount.c_str(), 0) != 0)
    umount2(disk->mount.c_str(), MNT_DETACH);
  disk->device.clear();
}
