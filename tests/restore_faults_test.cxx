// Faults at exact moments of an installation: a home's parent that cannot
// exchange names, where a kill leaves the old home set aside; a journal
// or a copied source that cannot be removed or set aside; an installation
// that runs, or completes, inside another's old home. The moments are made
// by hooks on the calls themselves: this program's own renameat2, renameat
// and unlinkat take the installation's calls and pass them to the kernel,
// but once for the names armed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "install.h"
#include "lock.h"
#include "restore.h"
#include "stopped_installation.h"
#include "tree_snapshot.h"
#include "trees.h"

namespace {

// What to do the next time the installation's call (named by its start:
// "rename" is renameat and renameat2) meets the names armed: fail with
// error, the kernel never asked, or else act once the kernel has done it.
struct Hook {
  std::string call, name, to; // to empty: any
  int error = 0;
  void (*act)() = nullptr;
};
Hook hook;
std::atomic<bool> armed{false}, acted{false}; // the copy's threads make calls too

void arm(const Hook &h) {
  hook = h;
  acted = false;
  armed = true;
}

// Whether the call on name (to to) is the one armed.
bool hooked(const char *call, const char *name, const char *to = nullptr) {
  return armed && std::string(call).rfind(hook.call, 0) == 0 && hook.name == name &&
         (hook.to.empty() || (to && hook.to == to));
}

// The kernel's call, or the error armed where the hook takes it; an act
// waits for a call that succeeds. Either disarms the hook.
template <typename Call> int through(bool hit, Call kernel) {
  if (hit && hook.error && armed.exchange(false)) {
    acted = true;
    errno = hook.error;
    return -1;
  }
  int result = kernel();
  if (hit && !hook.error && result == 0 && armed.exchange(false)) {
    acted = true;
    int error = errno;
    if (hook.act)
      hook.act();
    errno = error;
  }
  return result;
}

} // namespace

// The calls, taken before they reach the C library, which is passed by.
extern "C" int renameat2(int from_dir, const char *from, int to_dir, const char *to,
                         unsigned flags) {
  return through(hooked("renameat2", from, to), [&] {
    return int(syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
  });
}

extern "C" int renameat(int from_dir, const char *from, int to_dir, const char *to) {
  return through(hooked("renameat", from, to),
                 [&] { return int(syscall(SYS_renameat, from_dir, from, to_dir, to)); });
}

extern "C" int unlinkat(int dir, const char *name, int flags) {
  return through(hooked("unlinkat", name),
                 [&] { return int(syscall(SYS_unlinkat, dir, name, flags)); });
}

namespace {

using Names = std::vector<std::string>;
const Names kInstalled = {"k", "public", "system", "update"};

// An old home with a file and a directory, or empty.
void make_old_home(const std::string &home, bool empty = false) {
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0) << home;
  if (empty)
    return;
  write_file(home + "/old-file", "the old home's\n");
  ASSERT_EQ(mkdir((home + "/old-dir").c_str(), 0700), 0);
  write_file(home + "/old-dir/kept", "old\n");
}

// ---------------------------------------------------------------------------
// The home's parent on FUSE (bindfs), whose renameat2 takes neither
// RENAME_EXCHANGE nor RENAME_NOREPLACE: the old home takes a free new home's
// name first, then the new home is renamed in.

class NoExchange : public testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    if (geteuid() != 0 || access("/usr/bin/bindfs", X_OK) != 0)
      GTEST_SKIP() << "bindfs needs root and Debian's bindfs here";
    std::string under = fresh_dir("under");
    parent_ = fresh_dir("fuse");
    struct stat below, over;
    if (run_program({"/usr/bin/bindfs", under, parent_}) != 0 ||
        stat(under.c_str(), &below) != 0 || stat(parent_.c_str(), &over) != 0 ||
        below.st_dev == over.st_dev)
      GTEST_SKIP() << "bindfs cannot mount here (no /dev/fuse?)";
    mounted_ = true;
  }
  void TearDown() override {
    armed = false;
    if (mounted_)
      umount2(parent_.c_str(), MNT_DETACH);
  }
  std::string parent_;
  bool mounted_ = false;
};

// Whether renameat2 in dir refuses both RENAME_EXCHANGE and
// RENAME_NOREPLACE with EINVAL, as on FUSE.
bool refuses_rename_flags(const std::string &dir) {
  std::string a = dir + "/probe-a", b = dir + "/probe-b", c = dir + "/probe-c";
  mkdir(a.c_str(), 0755);
  mkdir(b.c_str(), 0755);
  auto refused = [&](const std::string &to, unsigned flags) {
    return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, to.c_str(), flags) != 0 && errno == EINVAL;
  };
  bool both = refused(b, RENAME_EXCHANGE) && refused(c, RENAME_NOREPLACE);
  for (const std::string &probe : {a, b, c})
    rmdir(probe.c_str());
  return both;
}

TEST_P(NoExchange, KilledWithTheOldHomeSetAsideARerunPutsItBack) {
  bool empty = GetParam(); // empty, the old home looks like a new home made before its journal
  ASSERT_TRUE(refuses_rename_flags(parent_)) << "this FUSE takes renameat2's flags";
  std::string cwd = fresh_dir("cwd"), home = parent_ + "/home";
  stage_payload(cwd);
  make_old_home(home, empty);
  Names old = tree_snapshot(home), payload = payload_snapshot(cwd);
  // Killed as soon as the old home has its free name, before the new home
  // takes the home's: the child says nothing.
  std::string said = from_child({}, [&] {
    arm({"rename", "home", ".home.installing-2", 0, [] { raise(SIGKILL); }});
    std::string message;
    if (chdir(cwd.c_str()) != 0)
      return "cannot enter " + cwd;
    return (install_payload(home, &message) ? "installed: " : "failed: ") + message;
  });
  ASSERT_EQ(said, "") << "the run was not killed";
  ASSERT_EQ(entries(parent_),
            (Names{".home.installing", ".home.installing-2", ".korvelin-install.lock"}));
  EXPECT_EQ(tree_snapshot(parent_ + "/.home.installing-2"), old);

  EXPECT_EQ(restore_from(cwd, home),
            "An installation into " + home + " was stopped before it had completed. "
            "Everything it had changed was put back as it was.\n");
  EXPECT_EQ(entries(parent_), Names{"home"}) << "no .home.installing* is left";
  ASSERT_TRUE(exists(home)) << "the old home is lost";
  EXPECT_EQ(tree_snapshot(home), old);
  EXPECT_EQ(payload_snapshot(cwd), payload);

  EXPECT_EQ(install_from(cwd, home), "1");
  EXPECT_EQ(entries(home), kInstalled);
  EXPECT_EQ(installed_snapshot(home), payload);
  EXPECT_EQ(entries(parent_), Names{"home"});
}

INSTANTIATE_TEST_SUITE_P(OnFuse, NoExchange, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                           return info.param ? "empty_old_home" : "old_home_with_files";
                         });

// ---------------------------------------------------------------------------
// A record or a source that cannot go once the new home has the home's
// place: the installation has completed, and says where it is and why.

// An error the hook fails a call with, and the system's words for it.
struct Injected {
  const char *name;
  int error;
  const char *reason;
};

void PrintTo(const Injected &i, std::ostream *os) { *os << i.name; }

std::string injected_name(const testing::TestParamInfo<Injected> &info) {
  return info.param.name;
}

class JournalKept : public testing::TestWithParam<Injected> {
protected:
  void TearDown() override { armed = false; }
};

TEST_P(JournalKept, InstallationCompletesAndSaysWhereItIsAndWhy) {
  const Injected &i = GetParam();
  std::string cwd = fresh_dir("cwd"), base = fresh_dir("base"), home = base + "/home";
  stage_payload(cwd);
  make_old_home(home);
  Names payload = payload_snapshot(cwd);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  arm({"unlinkat", ".korvelin-journal", "", i.error, nullptr});
  std::string message;
  EXPECT_TRUE(install_payload(home, &message)) << message;
  EXPECT_TRUE(acted) << "the journal was never unlinked";
  EXPECT_EQ(message, "\n\n" + home + "/.korvelin-journal, the installation's record of its work, "
                     "could not be removed: " + i.reason + ". Delete it, or a later "
                     "installation into " + home + " takes it for one that stopped.");
  EXPECT_EQ(installed_snapshot(home), payload);
  EXPECT_EQ(entries(base), Names{"home"}) << "the old home is gone";
  // As said: the next run takes it for an installation stopped once it had
  // completed, and ends it.
  EXPECT_EQ(restore_from(cwd, home),
            "An installation into " + home + " was stopped after it had completed; what it had "
            "left to remove was removed.\n");
  EXPECT_EQ(entries(home), kInstalled);
  EXPECT_EQ(installed_snapshot(home), payload);
}

INSTANTIATE_TEST_SUITE_P(Unlink, JournalKept,
                         testing::Values(Injected{"input_output_error", EIO,
                                                  "Input/output error"},
                                         Injected{"permission_denied", EACCES,
                                                  "Permission denied"}),
                         injected_name);

// The payload lies on another file system than the home, so it is copied.
class CopiedPayload : public testing::Test {
protected:
  void SetUp() override {
    if (small_fs().empty())
      GTEST_SKIP() << "no second file system: the tests run as root to mount one";
    cwd_ = fresh_dir("cwd");
    stage_payload(cwd_);
    base_ = small_fs() + "/base-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(base_.c_str(), 0755), 0);
    home_ = base_ + "/home";
  }
  void TearDown() override { armed = false; }
  std::string cwd_, base_, home_;
};

// The copy of _1 is whole and installed when its source cannot be set aside.
class SourceNotSetAside : public CopiedPayload, public testing::WithParamInterface<Injected> {};

TEST_P(SourceNotSetAside, InstallationCompletesAndSaysWhereItIsAndWhy) {
  const Injected &i = GetParam();
  make_old_home(home_);
  Names payload = payload_snapshot(cwd_), one = tree_snapshot(cwd_ + "/_1");
  ASSERT_EQ(chdir(cwd_.c_str()), 0);
  arm({"renameat2", "_1", "._1.moved-away", i.error, nullptr});
  std::string message;
  EXPECT_TRUE(install_payload(home_, &message)) << message;
  EXPECT_TRUE(acted) << "_1 was never set aside";
  EXPECT_EQ(message, "\n" + real_path(cwd_) + "/_1 could not be set aside as ._1.moved-away: " +
                         i.reason + "; it was left as it is.");
  EXPECT_EQ(entries(cwd_), Names{"_1"}) << "_0 and _2 went, _1 stays";
  EXPECT_EQ(tree_snapshot(cwd_ + "/_1"), one);
  EXPECT_EQ(entries(home_), kInstalled);
  EXPECT_EQ(installed_snapshot(home_), payload);
  EXPECT_EQ(entries(base_), Names{"home"});
}

INSTANTIATE_TEST_SUITE_P(
    Rename, SourceNotSetAside,
    testing::Values(Injected{"input_output_error", EIO, "Input/output error"},
                    Injected{"no_space", ENOSPC, "No space left on device"},
                    Injected{"permission_denied_where_it_may_write", EACCES,
                             "Permission denied"}),
    injected_name);

// A source that may not be changed where it is, for real: it is copied and
// left as it is, which is no news.
struct Unchangeable {
  const char *name;
  bool (*make)(const std::string &cwd, const std::string &base); // false: not here
  bool second_user;
  Names left; // the staged entries left in the working directory
};

void PrintTo(const Unchangeable &u, std::ostream *os) { *os << u.name; }

// The working directory bound over itself read-only.
bool read_only_mount(const std::string &cwd, const std::string &) { return bind_read_only(cwd); }

// The working directory is root's and sticky, as /tmp is, and so is _1:
// the second user, who owns _0 and _2, may not rename _1 there.
bool sticky_directory_of_another(const std::string &cwd, const std::string &base) {
  chmod(std::getenv("KTEST_SCRATCH"), 0755); // the second user walks through it
  return chmod(cwd.c_str(), 01777) == 0 &&
         run_program({"/bin/chown", "-R", "1234:1234", cwd + "/_0", cwd + "/_2", base}) == 0;
}

class LeftSilently : public CopiedPayload, public testing::WithParamInterface<Unchangeable> {};

// The snapshots of the staged entries of cwd named.
Names staged_snapshot(const std::string &cwd, const Names &staged) {
  Names lines;
  for (const std::string &entry : staged)
    for (const std::string &line : tree_snapshot(cwd + "/" + entry))
      lines.push_back(entry + " " + line);
  return lines;
}

TEST_P(LeftSilently, WhenItMayNotBeChanged) {
  const Unchangeable &u = GetParam();
  std::string data = read_file(cwd_ + "/_1/public.dat");
  if (!u.make(cwd_, base_))
    GTEST_SKIP() << "cannot make " << u.name << " here";
  Names left = staged_snapshot(cwd_, u.left);
  std::string said = install_from(cwd_, home_, {u.second_user});
  umount2(cwd_.c_str(), MNT_DETACH);
  EXPECT_EQ(said, "1") << "installed, and nothing to tell";
  EXPECT_EQ(without_access_times(staged_snapshot(cwd_, u.left)), without_access_times(left))
      << "left as it was";
  EXPECT_EQ(entries(cwd_), u.left);
  EXPECT_EQ(entries(home_), kInstalled);
  EXPECT_EQ(read_file(home_ + "/public/public.dat"), data);
  EXPECT_EQ(entries(base_), Names{"home"});
}

INSTANTIATE_TEST_SUITE_P(
    Real, LeftSilently,
    testing::Values(Unchangeable{"read_only_mount", read_only_mount, false, {"_0", "_1", "_2"}},
                    Unchangeable{"sticky_directory_of_another", sticky_directory_of_another,
                                 true, {"_1"}}),
    [](const testing::TestParamInfo<Unchangeable> &info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Installation B into p/h/inner/h2, from a working directory of its own,
// inside the old home p/h of installation A.

class Nested : public testing::Test {
protected:
  void SetUp() override {
    p_ = real_path(fresh_dir("p"));
    home_a_ = p_ + "/h";
    inner_ = home_a_ + "/inner";
    home_b_ = inner_ + "/h2";
    make_old_home(home_a_);
    ASSERT_EQ(mkdir(inner_.c_str(), 0755), 0);
    write_file(inner_ + "/notes", "the old home's\n");
    cwd_a_ = real_path(fresh_dir("cwd-a"));
    cwd_b_ = real_path(fresh_dir("cwd-b"));
    stage_payload(cwd_a_);
    stage_payload(cwd_b_);
    payload_a_ = payload_snapshot(cwd_a_);
    payload_b_ = payload_snapshot(cwd_b_);
    ASSERT_EQ(chdir(cwd_a_.c_str()), 0); // A's
  }

  // A's refusal left everything as it was: A's payload staged whole, and
  // nothing of A's in p.
  void expect_a_left_all() {
    ASSERT_EQ(entries(cwd_a_), (Names{"_0", "_1", "_2"})) << "A's payload was moved";
    EXPECT_EQ(payload_snapshot(cwd_a_), payload_a_);
    EXPECT_EQ(entries(p_), Names{"h"});
  }

  // B's installation is whole, beside what inner held.
  void expect_b_installed() {
    ASSERT_EQ(entries(home_b_), kInstalled) << "B's installation is lost";
    EXPECT_EQ(installed_snapshot(home_b_), payload_b_);
    EXPECT_EQ(entries(inner_), (Names{"h2", "notes"}));
  }

  std::string p_, home_a_, inner_, home_b_, cwd_a_, cwd_b_;
  Names payload_a_, payload_b_;
};

TEST_F(Nested, OneCompletedInsideTheOldHomeAfterItsLocksWereTakenIsNotReplaced) {
  Held_Installation b(cwd_b_, home_b_);
  ASSERT_TRUE(b.held()) << b.finish();
  Install_Lock lock; // A, before its question
  ASSERT_EQ(lock_installation(home_a_, &lock), "");
  ASSERT_EQ(b.finish(), "1");
  Names old = without_access_times(tree_snapshot(home_a_));
  std::string message;
  EXPECT_FALSE(install_payload(home_a_, &message, {}, std::move(lock)));
  EXPECT_EQ(message, "The old home " + home_a_ + " cannot be replaced now: KORVELIN was "
                     "installed into " + home_b_ + ", inside it, while this installation "
                     "waited to begin.\n\nPlease start the installation again, to be asked "
                     "about what the old home holds now.");
  EXPECT_EQ(without_access_times(tree_snapshot(home_a_)), old) << "p/h was changed";
  expect_b_installed();
  expect_a_left_all();
}

TEST_F(Nested, OneRunningInsideTheOldHomeIsNotReplacedAndCompletes) {
  Held_Installation b(cwd_b_, home_b_);
  ASSERT_TRUE(b.held()) << b.finish();
  Install_Lock lock;
  ASSERT_EQ(lock_installation(home_a_, &lock), "");
  Names old = without_access_times(tree_snapshot(home_a_));
  std::string message;
  EXPECT_FALSE(install_payload(home_a_, &message, {}, std::move(lock)));
  EXPECT_EQ(message, "The old home " + home_a_ + " cannot be replaced now: another "
                     "installation of KORVELIN is running in " + inner_ +
                     ".\n\nPlease wait until it has ended.");
  EXPECT_EQ(without_access_times(tree_snapshot(home_a_)), old) << "p/h was changed";
  expect_a_left_all();
  EXPECT_EQ(b.finish(), "1");
  expect_b_installed();
}

} // namespace
