// Two installations at once in one working directory or for one home: one
// installs, the other is refused before it touches anything, and every file
// of the payload ends up whole exactly once. Real installers in the window,
// and the file-system layer called by two processes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"
#include "install.h"
#include "lock.h"
#include "tree_snapshot.h"

namespace {

// Everything below each staged entry of dir, or below the entries it was
// moved to in a home, named by the staged entry; the entries themselves
// differ in their times from copies made apart.
std::vector<std::string> payload_contents(const std::string &dir, bool home = false) {
  std::vector<std::string> lines;
  const char *const staged[] = {"_0", "_1", "_2"}, *const moved[] = {"system", "public", "update"};
  for (int i = 0; i < 3; ++i)
    for (const std::string &line : tree_snapshot(dir + "/" + (home ? moved : staged)[i]))
      if (line.rfind(". ", 0) != 0)
        lines.push_back(std::string(staged[i]) + "/" + line);
  return lines;
}

// A working directory with the payload, whose _0 holds the fixture tree, and
// an identical one to compare against; the home is on the second file system.
struct Staged {
  std::string cwd = fresh_dir("cwd"), peer = fresh_dir("expected");
  std::string home = small_fs() + "/home-" + std::to_string(getpid()) + "-" + cwd.substr(cwd.rfind('/') + 1);
  Staged() {
    struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}}; // alike on both sides
    for (const std::string &dir : {cwd, peer}) {
      stage_payload(dir);
      build_fixture_tree(dir + "/_0/tree");
      for (const char *file : {"/_0/system.dat", "/_1/public.dat", "/_2/korvelin"})
        utimensat(AT_FDCWD, (dir + file).c_str(), times, 0);
    }
    EXPECT_EQ(chdir(cwd.c_str()), 0);
  }
  // The whole payload is in the home, and nowhere else.
  void installed_once() {
    EXPECT_EQ(payload_contents(home, true), payload_contents(peer));
    EXPECT_EQ(entries(cwd), std::vector<std::string>{});
    EXPECT_EQ(entries(home), (std::vector<std::string>{"k", "public", "system", "update"}));
  }
};

const std::string kRunning = "Another installation of KORVELIN is running in ";
const std::string kNotWhole = "The staged payload is not whole: ";

// Runs install_payload in a child process once it reads a byte from go; its
// pid, and in *result the end of a pipe that gives "1" or "0" and the failure.
pid_t install_in_child(const std::string &home, int go, int *result) {
  int fds[2];
  if (pipe(fds) != 0)
    return -1;
  pid_t pid = fork();
  if (pid == 0) {
    char c;
    (void)!read(go, &c, 1);
    std::string failure;
    std::string said = (install_payload(home, &failure) ? "1" : "0") + failure;
    (void)!write(fds[1], said.data(), said.size());
    _exit(0);
  }
  close(fds[1]);
  *result = fds[0];
  return pid;
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, n);
  close(fd);
  return text;
}

TEST(Concurrent, TwoInstallationsAtOnceInTwoProcessesLoseNothing) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Staged s;
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    int results[2];
    pid_t pids[2] = {install_in_child(s.home, go[0], &results[0]),
                     install_in_child(s.home, go[0], &results[1])};
    ASSERT_EQ(write(go[1], "gg", 2), 2); // both start at once
    close(go[0]);
    close(go[1]);
    std::string said[2] = {read_all(results[0]), read_all(results[1])};
    for (pid_t pid : pids)
      waitpid(pid, nullptr, 0);
    int installed = 0;
    for (const std::string &one : said) {
      if (one.rfind("1", 0) == 0) {
        ++installed;
        continue;
      }
      EXPECT_TRUE(one.rfind("0" + kRunning, 0) == 0 || one.rfind("0" + kNotWhole, 0) == 0) << one;
    }
    EXPECT_EQ(installed, 1) << said[0] << "\n" << said[1];
    s.installed_once();
    run_program({"/bin/rm", "-rf", s.home});
  }
}

TEST(Concurrent, InstallationAfterAnotherCompletedOneRefusesAndLosesNothing) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  Staged s;
  std::string failure;
  ASSERT_TRUE(install_payload(s.home, &failure)) << failure;
  EXPECT_FALSE(install_payload(s.home, &failure));
  EXPECT_EQ(failure.rfind(kNotWhole + s.cwd + "/_0: No such file or directory.\nThe whole _0 is " +
                              s.home + "/system, where an earlier installation moved it",
                          0),
            0u)
      << failure;
  s.installed_once();
}

TEST(Concurrent, LocksTakenBeforeTheQuestionAreTakenOver) {
  Staged s;
  s.home = fresh_dir("base") + "/home"; // its parent, unlike the working directory, is locked too
  Install_Lock lock;
  ASSERT_EQ(lock_installation(s.home, &lock), "");
  std::string failure;
  EXPECT_TRUE(install_payload(s.home, &failure, {}, std::move(lock))) << failure;
  s.installed_once();
}

// Where the second installation runs: in the first one's working directory
// for another home, or in another working directory for the same home.
struct Second {
  const char *name;
  bool same_cwd;
};

void PrintTo(const Second &s, std::ostream *os) { *os << s.name; }

class HeldLock : public testing::TestWithParam<Second> {};

TEST_P(HeldLock, RefusesAnotherInstallationBeforeItTouchesAnything) {
  Staged first, second;
  std::string home = fresh_dir("base") + "/home";
  mkdir(home.c_str(), 0755);
  write_file(home + "/old", "old\n");
  ASSERT_EQ(chdir(first.cwd.c_str()), 0);
  int held[2], done[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t holder = fork();
  if (holder == 0) { // holds the first installation's locks until told
    close(done[1]);
    Install_Lock lock;
    bool locked = lock_installation(home, &lock).empty();
    (void)!write(held[1], locked ? "1" : "0", 1);
    char c;
    (void)!read(done[0], &c, 1);
    _exit(0);
  }
  close(held[1]);
  close(done[0]);
  char locked = 0;
  ASSERT_EQ(read(held[0], &locked, 1), 1);
  ASSERT_EQ(locked, '1');
  std::string cwd = GetParam().same_cwd ? first.cwd : second.cwd;
  std::string other_home = GetParam().same_cwd ? fresh_dir("other") + "/home" : home;
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  std::string failure;
  EXPECT_FALSE(install_payload(other_home, &failure));
  std::string where = GetParam().same_cwd ? cwd : home.substr(0, home.rfind('/'));
  EXPECT_EQ(failure, kRunning + where + ".\n\nPlease wait until it has ended.");
  EXPECT_EQ(payload_contents(cwd), payload_contents(first.peer));
  EXPECT_EQ(entries(home), std::vector<std::string>{"old"});
  close(done[1]);
  waitpid(holder, nullptr, 0);
  close(held[0]);
}

INSTANTIATE_TEST_SUITE_P(Concurrent, HeldLock,
                         testing::Values(Second{"same_working_directory", true},
                                         Second{"same_home", false}),
                         [](const testing::TestParamInfo<Second> &info) { return info.param.name; });

// Text with the line breaks a dialog adds to a wide line, after a slash or a
// space, taken out again.
std::string unbroken(std::string text) {
  for (const char *brk : {"/\\n", " \\n"})
    for (size_t at = 0; (at = text.find(brk, at)) != std::string::npos;)
      text.erase(at + 1, 2);
  return text;
}

std::vector<std::string> unbroken_dialogs(const Outcome &run) {
  std::vector<std::string> lines;
  for (auto &line : run.log)
    if (line.rfind("dialog", 0) == 0)
      lines.push_back(unbroken(line));
  return lines;
}

// Runs the installer in a child process once the file ready exists, and
// writes its status and log to log_path then. Its window comes up over the
// first one's, which stays still meanwhile: the real pointer is shared.
pid_t installer_in_child(const std::string &cwd, const std::vector<std::string> &steps,
                         const std::string &ready, const std::string &log_path) {
  pid_t pid = fork();
  if (pid == 0) {
    while (access(ready.c_str(), F_OK) != 0)
      usleep(20000);
    Outcome run = run_installer(cwd, steps);
    write_file(log_path + ".part", "status " + std::to_string(run.status) + "\n" + run.log_text());
    rename((log_path + ".part").c_str(), log_path.c_str());
    _exit(0);
  }
  return pid;
}

TEST_P(HeldLock, SecondInstallerIsRefusedBeforeItsQuestionWhileTheFirstAsks) {
  Staged first, second;
  std::string base = fresh_dir("base"), home = base + "/home", sync = fresh_dir("sync");
  std::string cwd = GetParam().same_cwd ? first.cwd : second.cwd;
  std::string other_home = GetParam().same_cwd ? fresh_dir("other") + "/home" : home;
  start_x_server();
  std::vector<std::string> asks = {"click Home", "chooser " + home, "click terms", "click Install",
                                   "touch " + sync + "/asking", "await " + sync + "/second.log",
                                   "dialog Yes", "dialog Close", "key Escape"};
  std::vector<std::string> refused = {"click Home", "chooser " + other_home, "click terms",
                                      "click Install", "dialog Close", "state", "key Escape"};
  pid_t pid = installer_in_child(cwd, refused, sync + "/asking", sync + "/second.log");
  Outcome run = run_installer(first.cwd, asks);
  waitpid(pid, nullptr, 0);
  std::string second_log = unbroken(read_file(sync + "/second.log"));
  EXPECT_EQ(run.status, 0) << run.log_text();
  EXPECT_EQ(unbroken_dialogs(run),
            (std::vector<std::string>{
                "dialog icon=[K] text=[Start KORVELIN installation?\\n\\n" + home +
                    " does not exist yet and will be made.]",
                "dialog icon=[K] text=[KORVELIN installation has completed.  To launch the "
                "program:\\n\\n " + home + "/k &]"}));
  std::string where = GetParam().same_cwd ? cwd : base;
  EXPECT_NE(second_log.find("status 0\n"), std::string::npos) << second_log;
  EXPECT_NE(second_log.find("\ndialog icon=[K] text=[" + kRunning + where +
                            ".\\n\\nPlease wait until it has ended.]\nstate"),
            std::string::npos)
      << second_log;
  EXPECT_EQ(second_log.find("Start KORVELIN installation?"), std::string::npos) << second_log;
  first.home = home;
  first.installed_once();
  if (!GetParam().same_cwd) {
    EXPECT_EQ(payload_contents(second.cwd), payload_contents(second.peer));
  }
}

} // namespace
