// Attacks through the real window: stop signals at the moments the window
// asks or tells something around a rerun's restore and at the end, root's
// installation made ready for every user where the waiting program is not
// only the installation's, and a place the checks protect moved into the
// home, through a mount, while the question is open.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "stopped_installation.h"
#include "tree_snapshot.h"
#include "trees.h"

namespace {

const uid_t kSecondUser = 1234;

std::vector<std::string> choose_and_install(const std::string &home) {
  return {"click Home", "chooser " + home, "click terms", "click Install"};
}

// A site whose payload and home lie on one file system, with an old home.
Site plain_site(const std::string &name) {
  Site s{fresh_dir(name + "-cwd"), fresh_dir(name + "-base")};
  stage_payload(s.cwd);
  EXPECT_EQ(mkdir(s.home.c_str(), 0755), 0);
  write_file(s.home + "/notes", "the user's notes\n");
  take_snapshots(&s);
  return s;
}

// A signal while the rerun tells what its restore put back: the installer
// ends as the signal ends it, asking nothing more.
TEST(StopSignalAtTheRestore, WhileItsAlertIsOpenNoQuestionFollows) {
  Site s = plain_site("told");
  ASSERT_TRUE(killed_installing(s.cwd, s.home,
                                killing_at(Kill_Point{"Installing the public files", 1, 0})));
  auto steps = choose_and_install(s.home);
  // The restore's alert held open, then the signal: a run that asks
  // anything after it waits until it is killed.
  steps.insert(steps.end(), {"dialog-hold", "signal TERM"});
  Outcome run = run_installer(s.cwd, steps);
  auto shown = dialogs(run);
  ASSERT_GE(shown.size(), 1u) << run.log_text();
  EXPECT_NE(shown[0].find("was put back as it was"), std::string::npos) << shown[0];
  EXPECT_EQ(run.status, 128 + SIGTERM) << run.log_text();
  EXPECT_EQ(run.errors, "KORVELIN installer: the installation was stopped by SIGTERM; nothing "
                        "was changed.\n");
  EXPECT_EQ(tree_snapshot(s.home), s.old);
  EXPECT_EQ(payload_snapshot(s.cwd), s.payload);
  EXPECT_EQ(entries(s.base), std::vector<std::string>{"home"});
}

// A signal while the rerun tells that its restore completed the stopped
// installation: the completion was shown, and the installer still ends as
// the signal ends it, saying so in one line.
TEST(StopSignalAtTheRestore, WhileTheRestoredCompletionIsOpenEndsAsTheSignalDoes) {
  Site s = plain_site("completed");
  ASSERT_TRUE(killed_installing(s.cwd, s.home, killing_at(kJustAfterTheExchange)));
  auto steps = choose_and_install(s.home);
  steps.insert(steps.end(), {"dialog-hold", "signal TERM"});
  Outcome run = run_installer(s.cwd, steps);
  auto shown = dialogs(run);
  ASSERT_EQ(shown.size(), 1u) << run.log_text();
  EXPECT_NE(shown[0].find("was stopped after it had completed"), std::string::npos) << shown[0];
  expect_installed(s);
  EXPECT_EQ(entries(s.base), std::vector<std::string>{"home"});
  EXPECT_EQ(run.status, 128 + SIGTERM) << run.log_text();
  EXPECT_NE(run.errors.find("stopped by SIGTERM"), std::string::npos) << run.errors;
}

// The same at the completion of an installation of this run.
TEST(StopSignalAtTheEnd, WhileTheCompletionIsOpenEndsAsTheSignalDoes) {
  Site s = plain_site("end");
  auto steps = choose_and_install(s.home);
  steps.insert(steps.end(), {"dialog Yes", "dialog-hold", "signal TERM"});
  Outcome run = run_installer(s.cwd, steps);
  auto shown = dialogs(run);
  ASSERT_EQ(shown.size(), 2u) << run.log_text();
  expect_installed(s);
  EXPECT_EQ(run.status, 128 + SIGTERM) << run.log_text();
  EXPECT_NE(run.errors.find("stopped by SIGTERM"), std::string::npos) << run.errors;
}

// A home root installs in, reachable by all and writable by root alone.
std::string reachable_home(const std::string &base) {
  EXPECT_EQ(mkdir((base + "/opt").c_str(), 0755), 0);
  return base + "/opt/korvelin";
}

// The staged program is a hard link, made by the user who staged the
// payload, to a file of root's that the user may read and write: root's
// installation must not change that file's mode.
TEST(FirstLaunch, AWaitingProgramLinkedToAFileElsewhereKeepsThatFilesMode) {
  ASSERT_EQ(geteuid(), 0u);
  chmod(std::getenv("KTEST_SCRATCH"), 0755);
  std::string cwd = fresh_dir("linked-cwd"), base = fresh_dir("linked-base");
  stage_payload(cwd);
  ASSERT_EQ(run_program({"/bin/chown", "-R", std::to_string(kSecondUser), cwd}), 0);
  std::string shared = base + "/shared-notes";
  write_file(shared, "root's notes, which all may edit\n");
  ASSERT_EQ(chmod(shared.c_str(), 0666), 0);
  ASSERT_TRUE(as_second_user([&] {
    std::string program = cwd + "/_2/korvelin";
    return unlink(program.c_str()) == 0 && link(shared.c_str(), program.c_str()) == 0;
  })) << "the second user could not link the file";
  std::string home = reachable_home(base);
  auto steps = choose_and_install(home);
  steps.insert(steps.end(), {"dialog Yes", "dialog Close", "key Escape"});
  Outcome run = run_installer(cwd, steps);
  ASSERT_EQ(run.status, 0) << run.log_text();
  EXPECT_FALSE(exists(home + "/korvelin")) << "left for the launcher's first start";
  auto shown = dialogs(run);
  ASSERT_EQ(shown.size(), 2u) << run.log_text();
  EXPECT_NE(shown[1].find("Other users cannot start KORVELIN until root has started it once: " +
                          home + "/update/korvelin has other names"),
            std::string::npos)
      << shown[1];
  EXPECT_EQ(mode_of(shared), S_IFREG | 0666u) << "root changed the mode of a file elsewhere";
}

// A kill once the new home has the home's place, before the program is
// moved in for every user: the rerun's restore moves it.
TEST(FirstLaunch, TheRerunAfterAKillAtTheExchangeMakesItReady) {
  ASSERT_EQ(geteuid(), 0u);
  chmod(std::getenv("KTEST_SCRATCH"), 0755);
  Site s{fresh_dir("ready-cwd"), fresh_dir("ready-base")};
  s.home = reachable_home(s.base);
  stage_payload(s.cwd);
  ASSERT_TRUE(killed_installing(s.cwd, s.home, killing_at(kJustAfterTheExchange)));
  EXPECT_TRUE(exists(s.home + "/update/korvelin")) << "killed before the move";
  std::string said = restore_from(s.cwd, s.home);
  EXPECT_NE(said.find("was stopped after it had completed"), std::string::npos) << said;
  EXPECT_EQ(mode_of(s.home + "/korvelin"), S_IFREG | 0755u) << said;
  EXPECT_EQ(entries(s.home + "/update"), std::vector<std::string>{});
}

// Waits up to two minutes for the file path to appear.
bool appears(const std::string &path) {
  for (int i = 0; i < 1200 && access(path.c_str(), F_OK) != 0; ++i)
    usleep(100000);
  return access(path.c_str(), F_OK) == 0;
}

// The user's home directory, reached through a bind mount, is moved deep
// into the chosen home while the question is open: the home's own name,
// times and mount stay as they were. Yes must not remove the user's home.
TEST(SurveyReused, TheUsersHomeMovedDeepIntoTheHomeWhileTheQuestionIsOpenStays) {
  std::string cwd = fresh_dir("moved-cwd"), data = fresh_dir("moved-data");
  std::string mnt = fresh_dir("moved-mnt"), base = fresh_dir("moved-base");
  stage_payload(cwd);
  std::string mine = data + "/me", user_home = mnt + "/me", home = base + "/home";
  ASSERT_EQ(mkdir(mine.c_str(), 0755), 0);
  write_file(mine + "/thesis.tex", "years of work\n");
  ASSERT_EQ(mkdir(user_home.c_str(), 0755), 0);
  ASSERT_TRUE(bind_mount(mine, user_home));
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((home + "/deep").c_str(), 0755), 0);
  write_file(home + "/deep/old", "old\n");
  std::string flags = fresh_dir("moved-flags");
  auto steps = choose_and_install(home);
  steps.insert(steps.end(), {"dialog-hold", "touch " + flags + "/asked", "await " + flags + "/moved",
                             "dialog Yes", "dialog Close", "key Escape"});
  int moved = -1;
  std::thread mover([&] {
    if (appears(flags + "/asked"))
      moved = rename(mine.c_str(), (home + "/deep/me").c_str());
    write_file(flags + "/moved", "");
  });
  Outcome run = run_installer(cwd, steps, user_home);
  mover.join();
  ASSERT_EQ(moved, 0);
  EXPECT_EQ(read_file(user_home + "/thesis.tex"), "years of work\n") << run.log_text();
  umount2(user_home.c_str(), MNT_DETACH);
}

// The same home holding the user's home before Install is pressed: the
// walk before the question finds it, and the installation is refused.
TEST(SurveyReused, TheUsersHomeDeepInTheHomeBeforeTheQuestionIsRefused) {
  std::string cwd = fresh_dir("held-cwd"), mnt = fresh_dir("held-mnt"), base = fresh_dir("held-base");
  stage_payload(cwd);
  std::string home = base + "/home", mine = home + "/deep/me", user_home = mnt + "/me";
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((home + "/deep").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(mine.c_str(), 0755), 0);
  write_file(mine + "/thesis.tex", "years of work\n");
  ASSERT_EQ(mkdir(user_home.c_str(), 0755), 0);
  ASSERT_TRUE(bind_mount(mine, user_home));
  auto steps = choose_and_install(home);
  steps.insert(steps.end(), {"dialog Close", "key Escape"});
  Outcome run = run_installer(cwd, steps, user_home);
  auto shown = dialogs(run);
  ASSERT_EQ(shown.size(), 1u) << run.log_text();
  EXPECT_NE(shown[0].find("your home directory"), std::string::npos) << shown[0];
  EXPECT_EQ(read_file(user_home + "/thesis.tex"), "years of work\n");
  umount2(user_home.c_str(), MNT_DETACH);
}

} // namespace
