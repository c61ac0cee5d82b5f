// Installations that others interfere with, which must lose nothing, touch
// nothing not their own and never report a failure as success: bind mounts
// that hide where the payload really lies, a parent reached through a link
// that another user retargets, a second installation into a home inside the
// first one's, a k planted in the new home.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "harness.h"
#include "install.h"
#include "lock.h"
#include "path.h"
#include "preflight.h"
#include "tree_snapshot.h"

namespace {

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Everything below each staged entry of dir, or below the entries they were
// moved to in a home, named by the staged entry; the entries themselves
// differ in their times from copies made apart.
std::vector<std::string> payload_contents(const std::string &dir, bool home = false) {
  std::vector<std::string> lines;
  const char *const staged[] = {"_0", "_1", "_2"}, *const moved[] = {"system", "public", "update"};
  for (int i = 0; i < 3; ++i) {
    std::string entry = dir + "/" + (home ? moved : staged)[i];
    if (!exists(entry)) {
      lines.push_back(std::string(staged[i]) + " missing");
      continue;
    }
    for (const std::string &line : tree_snapshot(entry))
      if (line.rfind(". ", 0) != 0)
        lines.push_back(std::string(staged[i]) + "/" + line);
  }
  // The program that root's installation moved in from update for every
  // user, as the launcher's first start does.
  if (home && exists(dir + "/korvelin")) {
    lines.push_back("_2/korvelin" + tree_snapshot(dir + "/korvelin")[0].substr(1));
    std::sort(lines.begin(), lines.end());
  }
  return lines;
}

// The payload's contents as root installs them where other users may reach
// the home but not write in it: the program executable, as the launcher's
// first start makes it.
std::vector<std::string> installed_for_all(std::vector<std::string> lines) {
  for (std::string &line : lines)
    if (line.rfind("_2/korvelin mode=100644 ", 0) == 0)
      line.replace(0, 24, "_2/korvelin mode=100755 ");
  return lines;
}

// A payload like stage_payload's with files of fixed times, so that two of
// them compare equal.
void stage_alike(const std::string &dir) {
  stage_payload(dir);
  struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
  for (const char *file : {"/_0/system.dat", "/_1/public.dat", "/_2/korvelin"})
    utimensat(AT_FDCWD, (dir + file).c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// After an installation into home from cwd, whatever it said: the whole
// payload is in the home (it said so), or whole in cwd (it failed).
void payload_whole_somewhere(bool installed, const std::string &failure, const std::string &cwd,
                             const std::string &home, const std::vector<std::string> &expected) {
  if (installed) {
    EXPECT_EQ(payload_contents(home, true), expected) << "reported as installed";
  } else {
    EXPECT_EQ(payload_contents(cwd), expected) << "failed with: " << failure;
  }
}

// --- Bind mounts that hide that the old home holds the payload -------------
//
// The checks walk up by ".." from the working directory and from what each
// staged entry leads to, looking for the home. At the root of a bind mount
// ".." leads to where the mount is, not to the directory it shows, so a
// payload that lies inside the old home, seen through a bind mount of a
// directory of it, is not found there: the removal of the old home deletes it.

TEST(BindMount, WorkingDirectoryThatIsABindMountOfADirectoryInTheOldHome) {
  std::string base = fresh_dir("base"), home = base + "/home", stage = home + "/stage";
  std::string cwd = fresh_dir("cwd"), peer = fresh_dir("expected");
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(stage.c_str(), 0755), 0);
  stage_alike(stage);
  stage_alike(peer);
  if (!bind_mount(stage, cwd))
    GTEST_SKIP() << "cannot bind mount here (needs root)";
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  auto expected = payload_contents(peer);
  ASSERT_EQ(payload_contents(cwd), expected);
  // rm -rf of the home would delete the payload: the installer must refuse.
  std::string refusal = install_refusal(home), failure;
  EXPECT_NE(refusal, "") << "a home that holds the working directory is accepted";
  bool installed = install_payload(home, &failure);
  EXPECT_FALSE(installed);
  payload_whole_somewhere(installed, failure, cwd, home, expected);
  EXPECT_EQ(chdir("/"), 0);
  umount2(cwd.c_str(), MNT_DETACH);
}

TEST(BindMount, StagedEntryLeadingIntoABindMountOfADirectoryInTheOldHome) {
  // _0 is a link to the payload's system part, which lies in the old home and
  // is reached through a bind mount of the directory that holds it.
  std::string base = fresh_dir("base"), home = base + "/home", kept = home + "/kept";
  std::string view = fresh_dir("view"), cwd = fresh_dir("cwd"), peer = fresh_dir("expected");
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(kept.c_str(), 0755), 0);
  stage_alike(cwd);
  stage_alike(peer);
  ASSERT_EQ(rename((cwd + "/_0").c_str(), (kept + "/_0").c_str()), 0);
  if (!bind_mount(kept, view))
    GTEST_SKIP() << "cannot bind mount here (needs root)";
  ASSERT_EQ(symlink((view + "/_0").c_str(), (cwd + "/_0").c_str()), 0);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  // What _0 leads to, as the installation would see it through the link.
  auto system_part = tree_snapshot(cwd + "/_0/");
  std::string refusal = install_refusal(home), failure;
  EXPECT_NE(refusal, "") << "a home that holds what _0 leads to is accepted";
  bool installed = install_payload(home, &failure);
  EXPECT_FALSE(installed) << "reported as installed";
  EXPECT_TRUE(exists(kept + "/_0/system.dat")) << "the system part of the payload is gone";
  if (exists(view + "/_0")) {
    EXPECT_EQ(tree_snapshot(view + "/_0"), system_part);
  }
  EXPECT_EQ(chdir("/"), 0);
  umount2(view.c_str(), MNT_DETACH);
}

TEST(BindMount, HomeInsideTheStagedPayloadThroughABindMount) {
  // The home's parent is a bind mount of a directory inside _0: the old home
  // is part of the payload, and the new one would be made inside it.
  std::string cwd = fresh_dir("cwd"), peer = fresh_dir("expected"), view = fresh_dir("view");
  stage_alike(cwd);
  stage_alike(peer);
  for (const std::string &dir : {cwd, peer}) {
    mkdir((dir + "/_0/data").c_str(), 0755);
    mkdir((dir + "/_0/data/home").c_str(), 0755);
    write_file(dir + "/_0/data/home/part-of-the-payload", "payload\n");
  }
  if (!bind_mount(cwd + "/_0/data", view))
    GTEST_SKIP() << "cannot bind mount here (needs root)";
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  auto expected = payload_contents(peer);
  std::string home = view + "/home";
  std::string refusal = install_refusal(home), failure;
  EXPECT_NE(refusal, "") << "a home inside the staged payload is accepted";
  // Run in a child with a bound: a copy of _0 into a directory of its own
  // never ends on its own.
  pid_t pid = fork();
  if (pid == 0) {
    alarm(1);
    std::string why;
    _exit(install_payload(home, &why) ? 0 : 1);
  }
  int status = wait_status(pid, 30);
  EXPECT_NE(status, 128 + SIGALRM) << "the installation was still running after a second, copying _0 into itself";
  EXPECT_NE(status, 0) << "reported as installed";
  umount2(view.c_str(), MNT_DETACH);
  EXPECT_EQ(entries(cwd + "/_0/data/home"), std::vector<std::string>{"part-of-the-payload"})
      << "the old home, part of _0, was removed or filled";
  EXPECT_EQ(entries(cwd), (std::vector<std::string>{"_0", "_1", "_2"}));
}


// --- The old home is removed, and the new one made, in the parent checked ---
//
// The checks and the lock are on the home's parent as it is when they run.
// When its path goes through a link that another user may retarget (the
// home's parent lies in their directory), the removal of the old home and
// the making of the new one must still happen in the parent checked, never
// in a directory elsewhere.

TEST(Race, OldHomeIsNeverRemovedThroughAParentLinkRetargetedAfterTheChecks) {
  chmod(std::getenv("KTEST_SCRATCH"), 0755); // the second user walks through it
  std::string cwd = fresh_dir("cwd"), peer = fresh_dir("expected");
  stage_alike(cwd);
  stage_alike(peer);
  std::string theirs = fresh_dir("theirs"), checked = fresh_dir("checked");
  std::string victim = fresh_dir("victim");
  ASSERT_EQ(chown(theirs.c_str(), 1234, 1234), 0);
  // The home is theirs/link/home; the link leads to a directory of root's.
  ASSERT_EQ(mkdir((checked + "/home").c_str(), 0755), 0);
  write_file(checked + "/home/old", "the old home\n");
  ASSERT_EQ(mkdir((victim + "/home").c_str(), 0755), 0);
  write_file(victim + "/home/precious", "not the installation's\n");
  auto untouched = tree_snapshot(victim);
  std::string link = theirs + "/link", home = link + "/home";
  ASSERT_EQ(symlink(checked.c_str(), link.c_str()), 0);
  ASSERT_EQ(lchown(link.c_str(), 1234, 1234), 0);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  ASSERT_EQ(install_refusal(home), "");
  // Once the checks are done, as the installation measures its work, the
  // second user points the link at the victim.
  Progress progress;
  progress.begin = [&](const Work &) {
    ASSERT_TRUE(as_second_user([&] {
      return unlink(link.c_str()) == 0 && symlink(victim.c_str(), link.c_str()) == 0;
    }));
  };
  std::string failure;
  bool installed = install_payload(home, &failure, progress);
  EXPECT_EQ(tree_snapshot(victim), untouched) << "a directory the checks never saw was replaced";
  if (installed) {
    EXPECT_EQ(payload_contents(checked + "/home", true),
              installed_for_all(payload_contents(peer)));
  }
}

// --- Two installations whose homes lie one inside the other -----------------
//
// The locks are lock files in the working directory and in the home's
// parent. A second installation started while the first runs, into a home
// inside the first one's fresh home, finds the first one's lock above its
// own places, and must not remove what the first has just moved there. The
// first still reports success.

TEST(Concurrent, SecondInstallationIntoAHomeInsideTheFirstOnesLosesNothing) {
  std::string first = fresh_dir("first"), first_peer = fresh_dir("first-expected");
  std::string second = fresh_dir("second");
  stage_alike(first);
  stage_alike(first_peer);
  stage_alike(second);
  std::string home = fresh_dir("base") + "/home", inner = home + "/system";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(first.c_str()) != 0)
      _exit(2);
    Progress progress;
    progress.step = [&](const std::string &, const std::string &path) {
      if (path != home + "/public")
        return;
      // _0 is in the first home now; the second installation starts.
      pid_t other = fork();
      if (other == 0) {
        std::string why;
        _exit(chdir(second.c_str()) == 0 && install_payload(inner, &why) ? 0 : 1);
      }
      wait_status(other, 60);
    };
    std::string failure;
    _exit(install_payload(home, &failure, progress) ? 0 : 1);
  }
  bool installed = wait_status(pid, 120) == 0;
  auto expected = payload_contents(first_peer);
  if (installed) {
    EXPECT_EQ(payload_contents(home, true), expected) << "the first reported success";
  } else {
    EXPECT_EQ(payload_contents(first), expected) << "the first failed";
  }
}

// The other way round: while the first installation runs, a second one
// chooses a home that holds the first one's working directory and home.
// It refuses before it changes anything, and says why.
TEST(Concurrent, SecondInstallationIntoAHomeAboveTheFirstOnesLeavesItsPlaces) {
  std::string outer = fresh_dir("outer"), first = outer + "/first", second = fresh_dir("second");
  ASSERT_EQ(mkdir(first.c_str(), 0755), 0);
  stage_alike(first);
  stage_alike(second);
  auto before = payload_contents(first);
  ASSERT_EQ(chdir(first.c_str()), 0);
  Install_Lock running; // the first installation, between its question and its end
  ASSERT_EQ(lock_installation(outer + "/home", &running), "");
  ASSERT_EQ(chdir(second.c_str()), 0);
  std::string failure;
  EXPECT_FALSE(install_payload(outer, &failure));
  EXPECT_EQ(failure, "The old home " + outer + " cannot be replaced now: another installation of "
                     "KORVELIN is running in " + outer + ".\n\nPlease wait until it has ended.");
  Home_Path replaced(outer);
  struct stat st;
  EXPECT_NE(lstat((replaced.parent + "/." + replaced.name + ".installing").c_str(), &st), 0)
      << "no new home is left beside it";
  EXPECT_EQ(payload_contents(first), before);
  EXPECT_EQ(entries(second), (std::vector<std::string>{"_0", "_1", "_2"}));
}

// --- No other user writes into the new home while it is made -------------
//
// Under a umask that lets others write in the new home, another user tries
// to put a k there before the launcher is written. Until the new home is
// whole only its owner may write in it; then it has the mode the umask gives.

TEST(Launcher, NoOtherUserWritesIntoTheNewHomeWhileItIsMade) {
  chmod(std::getenv("KTEST_SCRATCH"), 0755); // the second user walks through it
  std::string cwd = fresh_dir("cwd"), peer = fresh_dir("expected");
  stage_alike(cwd);
  stage_alike(peer);
  std::string base = fresh_dir("base"), home = base + "/home";
  ASSERT_EQ(chmod(base.c_str(), 0777), 0);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  bool written = true;
  Progress progress;
  progress.step = [&](const std::string &, const std::string &path) {
    if (path != home + "/k")
      return;
    written = as_second_user([&] {
      int fd = open((base + "/.home.installing/k").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      return fd >= 0 && write(fd, "theirs\n", 7) == 7 && close(fd) == 0;
    });
  };
  mode_t old_mask = umask(0);
  std::string failure;
  bool installed = install_payload(home, &failure, progress);
  umask(old_mask);
  EXPECT_TRUE(installed) << failure;
  EXPECT_FALSE(written) << "another user wrote into the new home";
  EXPECT_EQ(read_file(home + "/k").substr(0, 13), "#!/bin/csh -f");
  struct stat st;
  ASSERT_EQ(stat(home.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0777u) << "the mode the umask gives";
  EXPECT_EQ(payload_contents(home, true), payload_contents(peer));
}

} // namespace
