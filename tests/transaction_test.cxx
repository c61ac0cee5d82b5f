// The installation as one step: whatever fails or stops it at any point
// leaves either the old home as it was or the whole new installation, and
// the payload whole; a later run puts back what a killed one left.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>

#include "harness.h"
#include "install.h"
#include "stopped_installation.h"
#include "tree_snapshot.h"
#include "trees.h"

namespace {

const uid_t kSecondUser = 1234;

// The payload: _0 holds the fixture tree, _0 and _1 share a file, and each
// entry holds a few files, so that a copy is stopped part way. The old
// home holds a file and a directory.
void stage(Site *s) {
  stage_payload(s->cwd);
  build_fixture_tree(s->cwd + "/_0/tree");
  write_file(s->cwd + "/_0/shared", "one file in _0 and _1\n");
  ASSERT_EQ(link((s->cwd + "/_0/shared").c_str(), (s->cwd + "/_1/also-shared").c_str()), 0);
  for (const char *file : {"/_1/more-1", "/_1/more-2", "/_2/more-1", "/_2/more-2"})
    write_file(s->cwd + file, std::string(8192, 'p'));
  ASSERT_EQ(mkdir(s->home.c_str(), 0755), 0);
  write_file(s->home + "/old-file", std::string(1 << 20, 'o'));
  ASSERT_EQ(mkdir((s->home + "/old-dir").c_str(), 0700), 0);
  write_file(s->home + "/old-dir/kept", "old\n");
  // A file of two names, whose status changes as the first of them goes.
  ASSERT_EQ(link((s->home + "/old-file").c_str(), (s->home + "/old-dir/same-file").c_str()), 0);
}

// A fresh directory on the second file system.
std::string base_on_small_fs(const std::string &name) {
  std::string base = small_fs() + "/" + name + "-" + std::to_string(getpid());
  EXPECT_EQ(mkdir(base.c_str(), 0755), 0) << base;
  return base;
}

// The room on the second file system that an installation of this
// fixture takes until it writes the launcher: measured on a twin of it,
// killed there.
long room_until_the_launcher() {
  Site twin{fresh_dir("twin"), base_on_small_fs("twin")};
  stage(&twin);
  auto free_bytes = [] {
    struct statvfs sv;
    return statvfs(small_fs().c_str(), &sv) == 0 ? long(sv.f_bavail) * long(sv.f_frsize) : -1L;
  };
  long before = free_bytes();
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  Progress progress;
  progress.step = [&](const std::string &what, const std::string &) {
    if (what == "Writing the launcher") {
      long now = free_bytes();
      (void)!write(fds[1], &now, sizeof now);
      raise(SIGKILL);
    }
  };
  EXPECT_TRUE(killed_installing(twin.cwd, twin.home, progress));
  long at_launcher = -1;
  EXPECT_EQ(read(fds[0], &at_launcher, sizeof at_launcher), long(sizeof at_launcher));
  close(fds[0]);
  close(fds[1]);
  run_program({"/bin/rm", "-rf", twin.base});
  return before - at_launcher;
}

std::string placed(std::string text, const Site &s) {
  for (auto [from, to] : {std::pair<std::string, std::string>{"{cwd}", s.cwd}, {"{home}", s.home}})
    for (size_t at; (at = text.find(from)) != std::string::npos;)
      text.replace(at, from.size(), to);
  return text;
}

// A failure at one phase: what makes it, before the snapshots and after
// them, whether the second user installs, and what the failure says.
struct Failure {
  const char *name;
  void (*arrange)(Site &);
  void (*obstruct)(Site &);
  bool second_user;
  std::vector<std::string> says; // {cwd} and {home} stand for the places
};

void PrintTo(const Failure &f, std::ostream *os) { *os << f.name; }

class TransactionFailing : public testing::TestWithParam<Failure> {};

void nothing(Site &) {}

// Leaves the second file system half a megabyte: a megabyte more in the
// entry fills it as that entry is copied, while the checks count the old
// home's megabyte as freed. Whichever of the entry's files the copy's
// threads were writing as the disk filled is the one the failure names.
void half_a_megabyte_free(Site &) { fill(small_fs(), 512 << 10); }

template <int entry> void big_file_in(Site &s) {
  write_file(s.cwd + "/" + kPayload[entry].staged + "/big", std::string(1 << 20, 'b'));
}

// A write lease on a file of _1 (hold_lease): the copy's open of it cannot
// wait, and fails once _0 is copied.
int held_lease = -1;
void lease_held_on_a_file_of_1(Site &s) {
  held_lease = hold_lease(s.cwd + "/_1/more-2");
  ASSERT_GE(held_lease, 0) << std::strerror(errno);
}

TEST_P(TransactionFailing, LeavesTheOldHomeAndThePayloadAsTheyWere) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  const Failure &f = GetParam();
  Site s{f.second_user ? second_user_source() : fresh_dir("cwd"), base_on_small_fs("base")};
  stage(&s);
  f.arrange(s);
  if (f.second_user) {
    for (const std::string &dir : {s.cwd, s.base})
      ASSERT_EQ(run_program({"/bin/chown", "-R", "1234:1234", dir}), 0);
  }
  take_snapshots(&s);
  f.obstruct(s);
  // The second user installs with a home of their own.
  std::string said = install_from(s.cwd, s.home, {f.second_user, true});
  unlink((small_fs() + "/filler-" + std::to_string(getpid())).c_str());
  make_immutable(s.home, false);
  give_up_lease(held_lease);
  held_lease = -1;
  ASSERT_EQ(said.substr(0, 1), "0") << "installed: " << said;
  for (const std::string &piece : f.says)
    EXPECT_NE(said.find(placed(piece, s)), std::string::npos) << said;
  EXPECT_EQ(tree_snapshot(s.home), s.old);
  EXPECT_EQ(payload_snapshot(s.cwd), s.payload);
  // Files shared between _0 and _1 are still one file.
  EXPECT_EQ(inode_of(s.cwd + "/_0/shared"), inode_of(s.cwd + "/_1/also-shared"));
  EXPECT_EQ(own_leftovers(s.cwd), std::vector<std::string>{});
  EXPECT_EQ(own_leftovers(s.base), std::vector<std::string>{});
  EXPECT_EQ(entries(s.base), std::vector<std::string>{"home"});
}

INSTANTIATE_TEST_SUITE_P(
    AtEachPhase, TransactionFailing,
    testing::Values(
        Failure{"disk_full_copying_0", big_file_in<0>, half_a_megabyte_free, false,
                {"Moving _0 to {home}/system failed: ", ": No space left on device."}},
        Failure{"disk_full_copying_1", big_file_in<1>, half_a_megabyte_free, false,
                {"Moving _1 to {home}/public failed: ", ": No space left on device."}},
        Failure{"disk_full_copying_2", big_file_in<2>, half_a_megabyte_free, false,
                {"Moving _2 to {home}/update failed: ", ": No space left on device."}},
        Failure{"unreadable_file_in_1",
                [](Site &s) {
                  write_file(s.cwd + "/_1/secret", "no one may read this\n");
                  chmod((s.cwd + "/_1/secret").c_str(), 0);
                },
                nothing, true,
                {"Moving _1 to {home}/public failed: ", "secret: Permission denied."}},
        Failure{"file_held_in_1", nothing, lease_held_on_a_file_of_1, false,
                {"Moving _1 to {home}/public failed: ",
                 "more-2: Resource temporarily unavailable."}},
        Failure{"launcher_cannot_be_written", nothing,
                [](Site &) { fill(small_fs(), room_until_the_launcher()); }, false,
                {"Writing {home}/k: No space left on device."}},
        Failure{"exchange_refused", nothing,
                [](Site &s) { ASSERT_TRUE(make_immutable(s.home, true)); }, false,
                {"Putting the new installation in the place of {home}: Operation not "
                 "permitted."}}),
    [](const testing::TestParamInfo<Failure> &info) { return info.param.name; });

// Where a run is killed, and whether the new installation had the home's
// place by then.
struct Kill {
  const char *name;
  Kill_Point at;
  bool exchanged;
};

void PrintTo(const Kill &k, std::ostream *os) { *os << k.name; }

// Checks as expect_installed does, and that the launcher is a program all
// may run.
void expect_launchable(const Site &s, bool done = true) {
  expect_installed(s, done);
  EXPECT_EQ(mode_of(s.home + "/k"), S_IFREG | 0755);
}

class TransactionKilled : public testing::TestWithParam<Kill> {};

TEST_P(TransactionKilled, LeavesTheOldHomeOrTheNewOneAndARerunPutsItRight) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  const Kill &k = GetParam();
  Site s{fresh_dir("cwd"), base_on_small_fs("base")};
  stage(&s);
  take_snapshots(&s);
  ASSERT_TRUE(killed_installing(s.cwd, s.home, killing_at(k.at))) << "the run was not killed";
  if (k.exchanged) {
    expect_launchable(s, false);
  } else {
    EXPECT_EQ(tree_snapshot(s.home), s.old) << "the old home is changed";
    EXPECT_EQ(payload_snapshot(s.cwd), s.payload) << "a source is touched";
  }
  std::string said = restore_from(s.cwd, s.home);
  EXPECT_EQ(said.substr(said.find('\n')), "\n") << "refused: " << said;
  EXPECT_EQ(said.substr(0, said.find('\n')),
            "An installation into " + s.home +
                (k.exchanged ? " was stopped after it had completed; what it had left to remove "
                               "was removed."
                             : " was stopped before it had completed. Everything it had changed "
                               "was put back as it was."));
  EXPECT_EQ(own_leftovers(s.base), std::vector<std::string>{});
  EXPECT_EQ(own_leftovers(s.cwd), std::vector<std::string>{});
  if (k.exchanged) { // finished as it would have: the copies' sources and the old home gone
    expect_launchable(s);
    EXPECT_EQ(entries(s.cwd), std::vector<std::string>{});
    EXPECT_EQ(entries(s.base), std::vector<std::string>{"home"});
    return;
  }
  EXPECT_EQ(tree_snapshot(s.home), s.old);
  EXPECT_EQ(payload_snapshot(s.cwd), s.payload);
  EXPECT_EQ(install_from(s.cwd, s.home), "1");
  expect_launchable(s);
  EXPECT_EQ(entries(s.cwd), std::vector<std::string>{});
  EXPECT_EQ(own_leftovers(s.base), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    AtEachPoint, TransactionKilled,
    testing::Values(
        Kill{"copying_0_begun", {"Installing the program files", 1, 2}, false},
        Kill{"copying_0_well_on", {"Installing the program files", 1, 12}, false},
        Kill{"copying_1", {"Installing the public files", 1, 2}, false},
        Kill{"copying_2", {"Installing the update files", 1, 2}, false},
        Kill{"writing_the_launcher", {"Writing the launcher", 1, 0}, false},
        Kill{"making_it_safe_on_disk", {"Making the installation safe on disk", 1, 0}, false},
        Kill{"just_after_the_exchange", kJustAfterTheExchange, true},
        Kill{"removing_the_source_of_0_begun", {"Removing the copied files from", 1, 0}, true},
        Kill{"removing_the_source_of_0", {"Removing the copied files from", 1, 1}, true},
        Kill{"removing_the_source_of_1_begun", {"Removing the copied files from", 2, 0}, true},
        Kill{"removing_the_source_of_1", {"Removing the copied files from", 2, 1}, true},
        Kill{"removing_the_source_of_2", {"Removing the copied files from", 3, 1}, true},
        Kill{"removing_the_old_home", {"Removing what was in", 1, 1}, true},
        Kill{"finishing", {"Finishing the installation", 1, 0}, true}),
    [](const testing::TestParamInfo<Kill> &info) { return info.param.name; });

// What the user puts where a killed installation left its pieces, after
// the kill: a file saved into the new home it was making, or into the old
// home it had set aside, or a folder of old files moved there. The restore
// keeps it, says where, and never calls what holds it deletable.
struct Written_After {
  const char *name;
  Kill kill;
  const char *put; // below the base: a file written, or a folder of old files moved there
  bool folder;
  std::vector<std::string> says; // {base} stands for the home's parent
};

void PrintTo(const Written_After &w, std::ostream *os) { *os << w.name; }

class TransactionWrittenAfter : public testing::TestWithParam<Written_After> {};

TEST_P(TransactionWrittenAfter, IsKeptAndToldWhereTheRestIsPutRight) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  const Written_After &w = GetParam();
  Site s{fresh_dir("cwd"), base_on_small_fs("base")};
  stage(&s);
  take_snapshots(&s);
  std::string file = s.base + "/" + w.put, folder = small_fs() + "/folder-" +
                                                    std::to_string(getpid());
  if (w.folder) { // made long before, and moved there after the kill
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    write_file(folder + "/thesis.tex", "the user's own, from before\n");
  }
  ASSERT_TRUE(killed_installing(s.cwd, s.home, killing_at(w.kill.at))) << "the run was not killed";
  if (w.folder) {
    ASSERT_EQ(rename(folder.c_str(), file.c_str()), 0);
  } else {
    write_file(file, "the user's own, written after the stop\n");
  }
  std::string said = restore_from(s.cwd, s.home);
  EXPECT_EQ(said.back(), '\n') << "refused: " << said;
  for (const std::string &piece : w.says)
    EXPECT_NE(said.find(replace_all(piece, "{base}", s.base)), std::string::npos) << said;
  EXPECT_EQ(said.find("delete"), std::string::npos) << said;
  EXPECT_EQ(read_file(w.folder ? file + "/thesis.tex" : file),
            w.folder ? "the user's own, from before\n" : "the user's own, written after the stop\n");
  EXPECT_EQ(entries(s.base + "/.home.installing"),
            std::vector<std::string>{file.substr(file.rfind('/') + 1)})
      << "only what was written after the stop stays";
  if (w.kill.exchanged) {
    expect_launchable(s);
    EXPECT_EQ(entries(s.cwd), std::vector<std::string>{});
  } else {
    EXPECT_EQ(tree_snapshot(s.home), s.old);
    EXPECT_EQ(payload_snapshot(s.cwd), s.payload);
  }
}

INSTANTIATE_TEST_SUITE_P(
    , TransactionWrittenAfter,
    testing::Values(
        Written_After{"into_the_new_home_before_the_exchange",
                      {"", {"Writing the launcher", 1, 0}, false},
                      ".home.installing/notes.txt", false,
                      {"Everything it had changed was put back as it was.",
                       "What was put into {base}/.home.installing after it stopped was kept "
                       "there: {base}/.home.installing/notes.txt."}},
        Written_After{"into_the_old_home_after_the_exchange",
                      {"", kJustAfterTheExchange, true},
                      ".home.installing/written-after", false,
                      {"what it had left to remove was removed, but for what follows.",
                       "The rest of the old home is {base}/.home.installing: "
                       "{base}/.home.installing/written-after was put into it after the "
                       "installation stopped, so it was kept there."}},
        Written_After{"a_folder_of_old_files_moved_into_the_old_home",
                      {"", kJustAfterTheExchange, true},
                      ".home.installing/project", true,
                      {"what it had left to remove was removed, but for what follows.",
                       "The rest of the old home is {base}/.home.installing: "
                       "{base}/.home.installing/project was put into it after the "
                       "installation stopped, so it was kept there."}}),
    [](const testing::TestParamInfo<Written_After> &info) { return info.param.name; });

TEST(TransactionKilled, AfterTheFirstRenameWithinOneFileSystemARerunRenamesItBack) {
  Site s{fresh_dir("cwd"), fresh_dir("base")};
  stage(&s);
  take_snapshots(&s);
  ino_t system = inode_of(s.cwd + "/_0");
  ASSERT_TRUE(killed_installing(s.cwd, s.home, killing_at({"Installing the public files", 1, 0})));
  EXPECT_FALSE(exists(s.cwd + "/_0")) << "_0 was not renamed";
  EXPECT_EQ(tree_snapshot(s.home), s.old);
  std::string said = restore_from(s.cwd, s.home);
  EXPECT_NE(said.find("was stopped"), std::string::npos) << said;
  EXPECT_NE(said.find("put back as it was"), std::string::npos) << said;
  EXPECT_EQ(inode_of(s.cwd + "/_0"), system) << "not renamed back";
  EXPECT_EQ(payload_snapshot(s.cwd), s.payload);
  EXPECT_EQ(tree_snapshot(s.home), s.old);
  EXPECT_EQ(own_leftovers(s.base), std::vector<std::string>{});
  EXPECT_EQ(install_from(s.cwd, s.home), "1");
  expect_launchable(s);
}

// A stop asked while the checks run under the locks, in an installation
// that removes the old home first, removes nothing: it is a cancel.
TEST(TransactionStopped, BeforeTheOldHomeGoesFirstRemovesNothing) {
  Site s{fresh_dir("cwd"), fresh_dir("base")};
  stage(&s);
  take_snapshots(&s);
  std::string said = said_in_child([&] {
    if (chdir(s.cwd.c_str()) != 0)
      return std::string("cannot enter the working directory");
    Progress progress;
    progress.stopped = [] { return true; };
    std::string message;
    bool installed = install_payload(s.home, &message, progress, {}, Order::kOldHomeFirst);
    return std::string(installed ? "installed" : "stopped") + ": " + message;
  });
  EXPECT_EQ(said, "stopped: ");
  EXPECT_EQ(tree_snapshot(s.home), s.old) << "the old home is as it was";
  EXPECT_EQ(payload_snapshot(s.cwd), s.payload);
  EXPECT_EQ(own_leftovers(s.base), std::vector<std::string>{});
}

// A payload on a read-only mount is copied, across file systems or from
// another mount of the home's own, and left as it is.
TEST(TransactionReadOnlyPayload, IsInstalledAndLeftAsItIs) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  for (bool across : {true, false}) {
    SCOPED_TRACE(across ? "across file systems" : "within one file system");
    Site s{fresh_dir("cwd"), across ? base_on_small_fs("base") : fresh_dir("base")};
    stage(&s);
    take_snapshots(&s);
    ASSERT_TRUE(bind_read_only(s.cwd)) << "cannot mount here (needs root)";
    std::string said = install_from(s.cwd, s.home);
    umount2(s.cwd.c_str(), MNT_DETACH);
    EXPECT_EQ(said.substr(0, 1), "1") << said;
    expect_launchable(s);
    EXPECT_EQ(payload_snapshot(s.cwd), s.payload);
    EXPECT_EQ(own_leftovers(s.cwd), std::vector<std::string>{});
    EXPECT_EQ(own_leftovers(s.base), std::vector<std::string>{});
  }
}

} // namespace

namespace {


// After a kill once the new installation had the home's place, with its
// payload copied: the rerun finishes what the killed run had left to remove
// and tells the installation as complete, with its command, and exits as a
// completed installation does.
TEST(TransactionWindow, RerunAfterAKillPastTheExchangeFinishesAndTellsItComplete) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  Site s{fresh_dir("cwd"), base_on_small_fs("base")};
  stage(&s);
  take_snapshots(&s);
  ASSERT_TRUE(
      killed_installing(s.cwd, s.home, killing_at({"Removing the copied files from", 2, 1})));
  Outcome run = run_installer(s.cwd, {"click Home", "chooser " + s.home, "click terms",
                                      "click Install", "dialog Close"});
  EXPECT_EQ(run.status, 0) << run.log_text();
  auto shown = dialogs(run);
  ASSERT_EQ(shown.size(), 1u) << run.log_text();
  EXPECT_EQ(shown[0], "dialog icon=[K] text=[An installation into " + s.home + " was stopped "
                      "after it had completed; what it had left to remove was removed.\\n\\n"
                      "KORVELIN installation has completed.  To launch the program:\\n\\n " +
                      s.home + "/k &]");
  expect_launchable(s);
  EXPECT_EQ(entries(s.cwd), std::vector<std::string>{});
  EXPECT_EQ(entries(s.base), std::vector<std::string>{"home"});
}

TEST(TransactionWindow, RerunAfterAKillTellsWhatWasPutBackThenAsksAndInstalls) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  Site s{fresh_dir("cwd"), base_on_small_fs("base")};
  stage(&s);
  take_snapshots(&s);
  ASSERT_TRUE(killed_installing(s.cwd, s.home, killing_at({"Installing the update files", 1, 2})));
  Outcome run = run_installer(s.cwd, {"click Home", "chooser " + s.home, "click terms",
                                      "click Install", "dialog Close", "dialog Yes",
                                      "dialog Close", "key Escape"});
  EXPECT_EQ(run.status, 0) << run.log_text();
  auto shown = dialogs(run);
  ASSERT_EQ(shown.size(), 3u) << run.log_text();
  EXPECT_EQ(shown[0], "dialog icon=[K] text=[An installation into " + s.home + " was stopped "
                      "before it had completed. Everything it had changed was put back as it "
                      "was.]");
  EXPECT_EQ(shown[1].rfind("dialog icon=[K] text=[Start KORVELIN installation?", 0), 0u)
      << shown[1];
  EXPECT_EQ(shown[2], "dialog icon=[K] text=[KORVELIN installation has completed.  To launch "
                      "the program:\\n\\n " + s.home + "/k &]");
  expect_launchable(s);
  EXPECT_EQ(own_leftovers(s.base), std::vector<std::string>{});
}

} // namespace
