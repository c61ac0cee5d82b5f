// The locks of an installation are lock files in the places it writes in:
// no other user's lock refuses it and no directory above must be readable;
// a place inside a running installation's is refused, an old home that
// holds one's places keeps them, and a lock file is gone once its
// installation ends, or harmless when it was killed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "harness.h"
#include "install.h"
#include "lock.h"
#include "tree_snapshot.h"

namespace {

const std::string kLock = ".korvelin-install.lock";
const std::string kRunning = "Another installation of KORVELIN is running in ";
const std::string kWait = ".\n\nPlease wait until it has ended.";
const std::vector<std::string> kInstalled = {"k", "public", "system", "update"};
// What root installs where other users may reach the home: the program
// moved in already, as the launcher's first start would, for those who may
// not write there.
const std::vector<std::string> kInstalledByRootForAll = {"k", "korvelin", "public", "system",
                                                         "update"};
const std::vector<std::string> kStaged = {"_0", "_1", "_2"};

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A working directory with the payload and, beside it, the directory the
// home is made in; the process in the working directory.
struct Places {
  std::string base = fresh_dir("places"), cwd = base + "/cwd", parent = base + "/homes",
              home = parent + "/home";
  Places() {
    mkdir(cwd.c_str(), 0755);
    mkdir(parent.c_str(), 0755);
    stage_payload(cwd);
    EXPECT_EQ(chdir(cwd.c_str()), 0);
  }
};

// A child process that takes something (locks) and holds it until it is
// released or killed: hold takes it, calls its argument while holding it and
// gives it back. With second_user it runs as the second user.
using Hold = std::function<bool(const std::function<void()> &holding)>;

struct Holder {
  pid_t pid = -1;
  int release = -1;
  bool taken = false;

  explicit Holder(const Hold &hold, bool second_user = false) {
    int told[2], wait[2];
    if (pipe(told) != 0 || pipe(wait) != 0)
      return;
    pid = fork();
    if (pid == 0) {
      close(told[0]);
      close(wait[1]);
      auto holding = [&] {
        (void)!write(told[1], "1", 1);
        char c;
        (void)!read(wait[0], &c, 1); // until released
      };
      auto run = [&] { return hold(holding); };
      _exit(second_user ? !as_second_user(run) : !run());
    }
    close(told[1]);
    close(wait[0]);
    release = wait[1];
    char c = 0;
    taken = read(told[0], &c, 1) == 1 && c == '1';
    close(told[0]);
  }
  Holder(Holder &&other) noexcept : pid(other.pid), release(other.release), taken(other.taken) {
    other.pid = other.release = -1;
  }
  // Kills it, as kill -9 or a power cut ends an installation.
  void kill_it() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~Holder() {
    if (release >= 0)
      close(release);
    if (pid > 0)
      waitpid(pid, nullptr, 0);
  }
};

// An installation that holds its locks from cwd for home, as between its
// question and its end.
Holder running_installation(const std::string &cwd, const std::string &home) {
  return Holder([=](const std::function<void()> &holding) {
    Install_Lock lock;
    if (chdir(cwd.c_str()) != 0 || !lock_installation(home, &lock).empty())
      return false;
    holding();
    return true;
  });
}

// Whether the lock file in dir is held: it is there and no lock is had on it.
bool held(const std::string &dir) {
  int fd = open((dir + "/" + kLock).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  bool locked = fd >= 0 && flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (fd >= 0)
    close(fd);
  return locked;
}

// --- No other user's lock refuses an installation ---------------------------

// What the second user holds flock -x on, by path relative to the places'
// base ("/" for the root).
struct Others {
  const char *name;
  std::vector<std::string> locked;
};

void PrintTo(const Others &o, std::ostream *os) { *os << o.name; }

class OtherUsersLock : public testing::TestWithParam<Others> {};

TEST_P(OtherUsersLock, RefusesNoInstallationIntoPlacesTheyCannotWrite) {
  chmod(std::getenv("KTEST_SCRATCH"), 0755); // the second user walks through it
  Places p;
  Holder other(
      [&](const std::function<void()> &holding) {
        for (const std::string &rel : GetParam().locked) {
          int fd = open(rel == "/" ? "/" : (p.base + "/" + rel).c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
          // Waits: the root is shared with tests in other sandboxes.
          if (fd < 0 || flock(fd, LOCK_EX) != 0)
            return false; // held open until the process ends
        }
        holding();
        return true;
      },
      true);
  ASSERT_TRUE(other.taken);
  std::string failure;
  EXPECT_TRUE(install_payload(p.home, &failure)) << failure;
  EXPECT_EQ(entries(p.home), kInstalledByRootForAll);
  EXPECT_EQ(entries(p.cwd), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Locks, OtherUsersLock,
    testing::Values(Others{"root", {"/"}}, Others{"homes_parent", {"homes"}},
                    Others{"working_directory", {"cwd"}},
                    Others{"every_directory_on_the_way", {"/", ".", "homes", "cwd"}}),
    [](const testing::TestParamInfo<Others> &info) { return info.param.name; });

// A lock file of the second user's, readable by all and held, in a
// directory that everyone may write in, as /tmp: above the places, or
// chosen as the home's parent, where the installation locks a file of its
// own. They may write there, not in the places, and it refuses nothing.
TEST(Locks, OtherUsersLockFileWhereAllMayWriteRefusesNoInstallation) {
  chmod(std::getenv("KTEST_SCRATCH"), 0755);
  for (bool homes_parent : {false, true}) {
    SCOPED_TRACE(homes_parent ? "in the home's parent" : "above the places");
    Places p;
    std::string shared = homes_parent ? p.parent : p.base;
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    Holder other(
        [&](const std::function<void()> &holding) {
          int fd = open((shared + "/" + kLock).c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        0644);
          if (fd < 0 || fchmod(fd, 0644) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0)
            return false;
          holding();
          return true;
        },
        true);
    ASSERT_TRUE(other.taken);
    std::string failure;
    EXPECT_TRUE(install_payload(p.home, &failure)) << failure;
    EXPECT_EQ(entries(p.home), kInstalledByRootForAll);
  }
}

// A directory above the places with mode 0711, not the user's: it may be
// searched, not read. mv moves through it; so does the installation.
TEST(Locks, DirectoryAboveThatMayBeSearchedButNotReadStopsNoInstallation) {
  chmod(std::getenv("KTEST_SCRATCH"), 0755);
  std::string search_only = fresh_dir("search-only"), tree = search_only + "/theirs";
  std::string cwd = tree + "/cwd", parent = tree + "/homes", home = parent + "/home";
  for (const std::string &dir : {tree, cwd, parent, tree + "/moved"})
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  stage_payload(cwd);
  write_file(tree + "/moved/file", "moved by mv\n");
  ASSERT_EQ(run_program({"/bin/chown", "-R", "1234:1234", tree}), 0);
  ASSERT_EQ(chmod(search_only.c_str(), 0711), 0);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  EXPECT_TRUE(as_second_user([&] {
    return run_program({"/bin/mv", tree + "/moved", parent + "/moved"}) == 0;
  })) << "mv fails here too";
  EXPECT_TRUE(as_second_user([&] {
    std::string failure;
    return install_payload(home, &failure) || (std::fprintf(stderr, "%s\n", failure.c_str()), false);
  }));
  EXPECT_EQ(entries(home), kInstalled);
  EXPECT_EQ(entries(cwd), std::vector<std::string>{});
  EXPECT_EQ(entries(parent), (std::vector<std::string>{"home", "moved"}));
}

// --- A place inside a running installation's --------------------------------

// Where the second installation works, relative to the running one's
// places: its home ("home/...") or its working directory ("cwd/...").
struct Inside {
  const char *name;
  std::string home, cwd; // the second's; cwd "" for a working directory apart
  std::string where;     // the directory named as the running one's
};

void PrintTo(const Inside &i, std::ostream *os) { *os << i.name; }

class InsideRunning : public testing::TestWithParam<Inside> {};

TEST_P(InsideRunning, IsRefusedBeforeAnythingIsTouched) {
  Places first;
  ASSERT_EQ(mkdir(first.home.c_str(), 0755), 0);
  Holder running = running_installation(first.cwd, first.home);
  ASSERT_TRUE(running.taken);
  const Inside &c = GetParam();
  auto at = [&](const std::string &rel) { return first.base + "/" + rel; };
  std::string cwd = c.cwd.empty() ? fresh_dir("cwd") : at(c.cwd), home = at(c.home);
  mkdir(cwd.c_str(), 0755);
  mkdir(home.substr(0, home.rfind('/')).c_str(), 0755);
  stage_payload(cwd);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  std::string failure;
  EXPECT_FALSE(install_payload(home, &failure));
  EXPECT_EQ(failure, kRunning + at(c.where) + kWait);
  EXPECT_EQ(entries(cwd), kStaged);
  EXPECT_FALSE(exists(home));
  EXPECT_TRUE(held(first.cwd));
  EXPECT_TRUE(held(first.parent));
}

INSTANTIATE_TEST_SUITE_P(
    Locks, InsideRunning,
    testing::Values(Inside{"home_inside_its_home", "homes/home/sub/home", "", "homes"},
                    Inside{"home_inside_its_working_directory", "cwd/sub/home", "", "cwd"},
                    Inside{"working_directory_inside_its_home", "elsewhere/home",
                           "homes/home/cwd", "homes"}),
    [](const testing::TestParamInfo<Inside> &info) { return info.param.name; });

// A running installation's place whose name holds a line feed is named with
// it as an escape, as every path in a message shows its control bytes.
TEST(Locks, RunningPlaceWithALineFeedIsNamedWithItsEscape) {
  std::string base = fresh_dir("escaped"), cwd = base + "/cw\nd";
  ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((cwd + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((base + "/homes").c_str(), 0755), 0);
  stage_payload(cwd);
  Holder running = running_installation(cwd, base + "/homes/home");
  ASSERT_TRUE(running.taken);
  stage_payload(cwd + "/sub"); // the second installation's, inside the running one's
  ASSERT_EQ(chdir((cwd + "/sub").c_str()), 0);
  std::string failure;
  EXPECT_FALSE(install_payload(fresh_dir("other") + "/home", &failure));
  EXPECT_EQ(failure, kRunning + base + "/cw\\nd" + kWait);
}

// Another installation that begins while one runs, in a place that holds
// the running one's (its working directory holds both of its places): the
// running one stops before its next step, and moves back what it moved.
struct Step {
  const char *name;
  std::string path;                // the step's, relative to the home
  std::vector<std::string> home;   // what the home holds after
};

void PrintTo(const Step &s, std::ostream *os) { *os << s.name; }

class BegunAbove : public testing::TestWithParam<Step> {};

TEST_P(BegunAbove, StopsTheRunningOneBeforeItsNextStep) {
  Places p;
  ASSERT_EQ(mkdir(p.home.c_str(), 0755), 0);
  write_file(p.home + "/old", "the old home's own\n");
  std::string other_home = fresh_dir("other") + "/home";
  std::unique_ptr<Holder> other;
  Progress progress;
  progress.step = [&](const std::string &, const std::string &path) {
    if (!other && path == p.home + GetParam().path)
      other = std::make_unique<Holder>(running_installation(p.base, other_home));
  };
  std::string failure;
  EXPECT_FALSE(install_payload(p.home, &failure, progress));
  ASSERT_TRUE(other && other->taken) << "the other installation could not begin";
  EXPECT_EQ(failure, kRunning + p.base + kWait);
  EXPECT_EQ(entries(p.cwd), kStaged);
  EXPECT_EQ(read_file(p.cwd + "/_0/system.dat"), "system files\n");
  EXPECT_EQ(read_file(p.cwd + "/_2/korvelin").substr(0, 9), "#!/bin/sh");
  EXPECT_EQ(entries(p.home), GetParam().home);
}

INSTANTIATE_TEST_SUITE_P(
    Locks, BegunAbove,
    testing::Values(Step{"before_the_first_move", "/system", {"old"}},
                    Step{"before_the_second_move", "/public", {"old"}},
                    Step{"before_the_launcher", "/k", {"old"}}),
    [](const testing::TestParamInfo<Step> &info) { return info.param.name; });

// --- An old home that holds a running installation's places ----------------

// Which of the running installation's places lies in the old home.
struct Holding {
  const char *name;
  bool its_working_directory; // else its home's parent, and its home in it
};

void PrintTo(const Holding &h, std::ostream *os) { *os << h.name; }

class OldHomeHolding : public testing::TestWithParam<Holding> {};

TEST_P(OldHomeHolding, RunningInstallationsPlacesStayAndTheFailureSaysSo) {
  Places second;
  std::string old = second.home, inner = old + "/inner";
  ASSERT_EQ(mkdir(old.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(inner.c_str(), 0755), 0);
  write_file(old + "/old", "the old home's own\n");
  std::string first_cwd = fresh_dir("first"), first_home = fresh_dir("first-homes") + "/home";
  if (GetParam().its_working_directory) {
    first_cwd = inner;
  } else {
    first_home = inner + "/home";
    ASSERT_EQ(mkdir(first_home.c_str(), 0755), 0);
    write_file(first_home + "/moved-in", "the first installation's\n");
  }
  stage_payload(first_cwd);
  auto before = tree_snapshot(inner);
  Holder running = running_installation(first_cwd, first_home);
  ASSERT_TRUE(running.taken);
  EXPECT_EQ(tree_snapshot(inner).size(), before.size() + 1) << "its lock file";
  before = tree_snapshot(inner);
  std::string failure;
  EXPECT_FALSE(install_payload(old, &failure));
  EXPECT_EQ(failure, "The old home " + old + " cannot be replaced now: another installation of "
                     "KORVELIN is running in " + inner + kWait);
  EXPECT_EQ(tree_snapshot(inner), before) << "what the running installation works in";
  EXPECT_TRUE(held(inner));
  EXPECT_EQ(entries(old), (std::vector<std::string>{"inner", "old"})) << "nothing is removed";
  EXPECT_EQ(entries(second.cwd), kStaged);
}

INSTANTIATE_TEST_SUITE_P(
    Locks, OldHomeHolding,
    testing::Values(Holding{"its_working_directory", true}, Holding{"its_homes_parent", false}),
    [](const testing::TestParamInfo<Holding> &info) { return info.param.name; });

// --- Lock files while it runs, and after ------------------------------------

// How an installation ends.
struct Ending {
  const char *name;
  bool home_in_working_directory; // one lock file for both places
  const char *staged_missing;     // the checks refuse
  bool launcher_taken;            // the last step fails
  bool installed;
};

void PrintTo(const Ending &e, std::ostream *os) { *os << e.name; }

class LockFiles : public testing::TestWithParam<Ending> {};

TEST_P(LockFiles, AreHeldWhileItRunsAndGoneOnceItEnds) {
  const Ending &e = GetParam();
  Places p;
  if (e.home_in_working_directory) {
    p.parent = p.cwd;
    p.home = p.cwd + "/home";
  }
  if (*e.staged_missing)
    run_program({"/bin/rm", "-rf", p.cwd + "/" + e.staged_missing});
  bool seen = false;
  Progress progress;
  progress.begin = [&](const Work &) {
    seen = true;
    for (const std::string &dir : {p.cwd, p.parent}) {
      struct stat st;
      ASSERT_EQ(lstat((dir + "/" + kLock).c_str(), &st), 0) << dir;
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(st.st_size, 0);
      EXPECT_TRUE(held(dir)) << dir;
    }
  };
  progress.step = [&](const std::string &, const std::string &path) {
    if (e.launcher_taken && path == p.home + "/k") // in the new home, as it is made
      write_file(p.parent + "/.home.installing/k", "in the way\n");
  };
  std::string failure;
  EXPECT_EQ(install_payload(p.home, &failure, progress), e.installed) << failure;
  EXPECT_EQ(seen, !*e.staged_missing);
  EXPECT_FALSE(exists(p.cwd + "/" + kLock));
  EXPECT_FALSE(exists(p.parent + "/" + kLock));
}

INSTANTIATE_TEST_SUITE_P(
    Locks, LockFiles,
    testing::Values(Ending{"installed", false, "", false, true},
                    Ending{"installed_with_the_home_in_the_working_directory", true, "", false,
                           true},
                    Ending{"failed_in_its_last_step", false, "", true, false},
                    Ending{"refused_by_the_checks", false, "_1", false, false}),
    [](const testing::TestParamInfo<Ending> &info) { return info.param.name; });

// Installations killed while they held their locks, one in the places of
// the next, the other in its old home, leave lock files that no one holds:
// the next installation goes through, and none is left.
TEST(Locks, KilledInstallationsLockFilesBlockNothing) {
  Places p;
  ASSERT_EQ(mkdir(p.home.c_str(), 0755), 0);
  std::string in_old_home = p.home + "/cwd";
  ASSERT_EQ(mkdir(in_old_home.c_str(), 0755), 0);
  {
    Holder same_places = running_installation(p.cwd, p.home);
    ASSERT_TRUE(same_places.taken);
    same_places.kill_it();
  }
  {
    Holder old_home = running_installation(in_old_home, fresh_dir("elsewhere") + "/home");
    ASSERT_TRUE(old_home.taken);
    old_home.kill_it();
  }
  for (const std::string &dir : {p.cwd, p.parent, in_old_home})
    EXPECT_TRUE(exists(dir + "/" + kLock)) << dir << " holds no stale lock file";
  std::string failure;
  EXPECT_TRUE(install_payload(p.home, &failure)) << failure;
  EXPECT_EQ(entries(p.home), kInstalled);
  EXPECT_EQ(entries(p.cwd), std::vector<std::string>{});
  EXPECT_EQ(entries(p.parent), std::vector<std::string>{"home"});
}

} // namespace
