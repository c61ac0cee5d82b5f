// Trees and limits that the file-system engine's tests share.
#include "trees.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "test_support.h"
#include "tree_snapshot.h"

bool exists(const std::string &path) {
  struct stat st;
  // A dangling link counts as there; a path that cannot be searched counts as absent.
  return lstat(path.c_str(), &st) == 0;
}

bool with_descriptors(rlim_t limit, const std::function<bool()> &f) {
  return in_child([&] {
    // Setting the hard limit too keeps an unprivileged f from raising it again; the parent's
    // limits stay as they were.
    struct rlimit few = {limit, limit};
    return setrlimit(RLIMIT_NOFILE, &few) == 0 && f();
  });
}

std::string second_user_source() {
  // The second user must be able to pass through the scratch directory to reach the one below it.
  chmod(std::getenv("KTEST_SCRATCH"), 0755);
  std::string dir = fresh_dir("from");
  chmod(dir.c_str(), 0777);
  return dir;
}

std::vector<std::string> modes(const std::string &root) {
  std::vector<std::string> lines = tree_snapshot(root);
  for (auto &line : lines) line = line.substr(0, line.find(" mtime="));
  return lines;
}

std::string other_fs_dir(const std::string &name, mode_t mode) {
  if (small_fs().empty())
    return "";
  std::string dir = small_fs() + "/" + name + "-" + std::to_string(getpid());
  mkdir(dir.c_str(), mode);
  // mkdir's mode is cut by the umask, chmod's is not.
  chmod(dir.c_str(), mode);
  return dir;
}

void fill(const std::string &fs, long room) {
  struct statvfs sv;
  ASSERT_EQ(statvfs(fs.c_str(), &sv), 0);
  long free_bytes = long(sv.f_bavail) * long(sv.f_frsize);
  // With 2 MiB free and a room of 512 KiB the filler takes 1.5 MiB; with less free than room it is
  // empty.
  write_file(fs + "/filler-" + std::to_string(getpid()),
             std::string(std::max(0L, free_bytes - room), 'f'));
}

void build_deep_tree(const std::string &root, int levels) {
  mkdir(root.c_str(), 0755);
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < levels && fd >= 0; ++i) {
    mkdirat(fd, "d", 0755);
    // The next level is opened before this one is closed, so at most two descriptors are held at
    // any depth.
    int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
  }
  ASSERT_GE(fd, 0);
  close(openat(fd, "bottom", O_WRONLY | O_CREAT, 0644));
  close(fd);
}
