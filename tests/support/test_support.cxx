// The sandbox's helpers: scratch directories, files, programs, mounts and
// a second user.
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

[[noreturn]] void fail(const std::string &what) { throw std::runtime_error(what); }

} // namespace

// Takes over actions and destroys them whether or not the program starts. argv[0] is used as a
// path, with no search of PATH, and env is the whole environment: nothing is inherited from this
// process.
pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env,
            const std::string &cwd, posix_spawn_file_actions_t *actions) {
  std::vector<char *> args, envp;
  for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  for (auto &e : env) envp.push_back(const_cast<char *>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t own;
  if (!actions) {
    posix_spawn_file_actions_init(&own);
    actions = &own;
  }
  // Added after the caller's actions, which run in order, so a relative file name in those still
  // resolves against this process's directory.
  if (!cwd.empty())
    posix_spawn_file_actions_addchdir_np(actions, cwd.c_str());
  pid_t pid;
  // posix_spawn returns the error number itself instead of setting errno.
  int error = posix_spawn(&pid, args[0], actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(actions);
  if (error != 0)
    fail("cannot start " + argv[0]);
  return pid;
}

// Polls every 100 ms, so 120 seconds make 1200 tries, then kills the process. A signal's number is
// added to 128: a run stopped here gives 128 + 9 = 137.
int wait_status(pid_t pid, int seconds) {
  int wstatus = 0;
  for (int i = 0; i < seconds * 10 && waitpid(pid, &wstatus, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // If the loop already collected the child, this call returns -1, not 0, and wstatus keeps the
  // status found there.
  if (waitpid(pid, &wstatus, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &wstatus, 0);
  }
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// Waits without a time limit, unlike wait_status. env is added to a minimal fixed environment.
int run_program(const std::vector<std::string> &argv, const std::vector<std::string> &env) {
  std::vector<std::string> full_env = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"};
  full_env.insert(full_env.end(), env.begin(), env.end());
  pid_t pid = spawn(argv, full_env, "", nullptr);
  int status;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Gives names such as 4711-3-driver. The process number keeps a forked child, which inherits a
// copy of count, from choosing its parent's next name.
std::string fresh_dir(const std::string &name) {
  static int count;
  const char *scratch = std::getenv("KTEST_SCRATCH");
  if (!scratch)
    fail("KTEST_SCRATCH is not set: run the tests through tests/support/sandbox");
  std::string dir = std::string(scratch) + "/" + std::to_string(getpid()) + "-" +
                    std::to_string(++count) + "-" + name;
  if (mkdir(dir.c_str(), 0755) != 0)
    fail("cannot make " + dir);
  return dir;
}

std::string small_fs() {
  const char *fs = std::getenv("KTEST_SMALLFS");
  return fs ? fs : "";
}

void write_file(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out)
    fail("cannot write " + path);
}

// A file that is missing or cannot be opened gives "", the same as an empty one.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The flags are read first so that the file's other attributes survive the change. False where the
// file system has no such flags or the process lacks the privilege.
bool make_immutable(const std::string &path, bool on) {
  int fd = open(path.c_str(), O_RDONLY);
  int flags = 0;
  bool ok = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  if (fd >= 0)
    close(fd);
  return ok;
}

// Another process's open of the file makes the kernel signal the lease's holder with SIGIO, which
// would end this process by default; hence it is ignored before the lease is taken. O_CLOEXEC
// keeps a started program from inheriting the descriptor and the lease with it.
int hold_lease(const std::string &path) {
  signal(SIGIO, SIG_IGN);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void give_up_lease(int fd) {
  if (fd < 0)
    return;
  // Closing releases the lease; only after that may SIGIO regain its deadly default.
  close(fd);
  signal(SIGIO, SIG_DFL);
}

bool drop_caches() {
  // The kernel drops only clean pages, so changed ones are written out first.
  sync();
  int fd = open("/proc/sys/vm/drop_caches", O_WRONLY);
  bool ok = fd >= 0 && write(fd, "3\n", 2) == 2;
  if (fd >= 0)
    close(fd);
  return ok;
}

// Whatever f changes in its process, such as its user, ends with the child. A failed EXPECT inside
// f is recorded only there, so f must report through its result; death by a signal counts as
// false.
bool in_child(const std::function<bool()> &f) {
  pid_t pid = fork();
  if (pid == 0)
    _exit(f() ? 0 : 1);
  int status;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

bool mount_tmpfs(const std::string &dir, bool read_only) {
  return mount_tmpfs_with(dir, read_only ? MS_RDONLY : 0, "1m");
}

bool mount_tmpfs_with(const std::string &dir, unsigned long flags, const std::string &size) {
  // The result is ignored because the directory may exist already; where it is truly missing, the
  // mount fails.
  mkdir(dir.c_str(), 0755);
  return mount("tmpfs", dir.c_str(), "tmpfs", flags, ("size=" + size).c_str()) == 0;
}

// The inode limit lets a test run out of files while there is still room for data.
bool mount_tmpfs_with_inodes(const std::string &dir, const std::string &size,
                             unsigned long inodes) {
  mkdir(dir.c_str(), 0755);
  std::string options = "size=" + size + ",nr_inodes=" + std::to_string(inodes);
  return mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

bool bind_mount(const std::string &from, const std::string &to) {
  return mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// Takes two calls because Linux ignores MS_RDONLY when a bind mount is first made. Only this mount
// turns read-only, not the file system beneath it.
bool bind_read_only(const std::string &dir) {
  return bind_mount(dir, dir) &&
         mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// from must not be empty, as it would match at every position. The search goes on behind each
// replacement, so to may contain from: "a" to "aa" turns "aa" into "aaaa" and stops.
std::string replace_all(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

std::string said_in_child(const std::function<std::string()> &f) {
  int fds[2];
  if (pipe(fds) != 0)
    return "";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string said = f();
    (void)!write(fds[1], said.data(), said.size());
    _exit(0);
  }
  // While the parent held this end open, the read below would never see the end of the text.
  // Reading comes before waiting so that a text larger than the pipe cannot block the child.
  close(fds[1]);
  std::string said;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, n);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return said;
}

// The user id goes last, since without root the groups could no longer be changed. All three ids
// are set, so there is no way back: call it in a child.
bool become_second_user() {
  return setgroups(0, nullptr) == 0 && setresgid(1234, 1234, 1234) == 0 &&
         setresuid(1234, 1234, 1234) == 0;
}

bool as_second_user(const std::function<bool()> &f) {
  return in_child([&] { return become_second_user() && f(); });
}

// Sorted, as readdir promises no order. A directory that cannot be opened looks like an empty one.
std::vector<std::string> entries(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Describes a symbolic link itself, not its target. A missing path gives 0, which passes none of
// the S_IS tests.
mode_t mode_of(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

ino_t inode_of(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string real_path(const std::string &path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? resolved : path;
}

// Cuts from the space before atime= up to the next space: "f atime=12 size=3" becomes "f size=3".
// Where the field ends the line, find gives npos and erase stops at the line's end.
std::vector<std::string> without_access_times(std::vector<std::string> lines) {
  for (std::string &line : lines)
    if (size_t at = line.find(" atime="); at != std::string::npos)
      line.erase(at, line.find(' ', at + 1) - at);
  return lines;
}
