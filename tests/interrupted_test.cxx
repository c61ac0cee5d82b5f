// Installations that stop part way through a move across file systems: killed
// at every phase, or unable to remove the source. Run again, no file of the
// payload is lost: the second run either refuses or completes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <functional>

#include "harness.h"
#include "install.h"
#include "preflight.h"
#include "remove.h"
#include "move.h"
#include "measure.h"
#include "stopped_installation.h"
#include "tree_snapshot.h"
#include "trees.h"

namespace {

// A working directory whose _0 is the fixture tree, with an identical copy
// beside it to compare against; the home is on the second file system.
struct Staged {
  std::string cwd = fresh_dir("cwd"), peer = fresh_dir("expected"), expected = peer + "/_0";
  std::string home = small_fs() + "/home-" + std::to_string(getpid());
  Staged() {
    for (const std::string &dir : {cwd, peer}) {
      stage_payload(dir);
      build_fixture_tree(dir + "/_0/tree");
    }
    EXPECT_EQ(chdir(cwd.c_str()), 0);
  }
};

// Where a run is killed: after this many units of the move of _0, given
// the units of its copy and of the removal of its source.
struct Kill {
  const char *name;
  uint64_t (*at)(uint64_t copy, uint64_t removal);
  bool second_run_refuses;
};

void PrintTo(const Kill &k, std::ostream *os) { *os << k.name; }

class Killed : public testing::TestWithParam<Kill> {};

TEST_P(Killed, AtAnyPhaseThenRunAgainLosesNothing) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  Staged s;
  uint64_t removal = work_time(tree_work("_0", Work_Kind::kRemoval));
  uint64_t copy = work_time(tree_work("_0", Work_Kind::kMoveAcross)) - removal;
  uint64_t kill_at = GetParam().at(copy, removal), done = 0;
  Progress progress; // the first run
  progress.advance = [&](const Work &work) {
    if ((done += work_time(work)) >= kill_at)
      raise(SIGKILL);
  };
  ASSERT_TRUE(killed_installing(s.cwd, s.home, progress)) << "the run was not killed";
  std::string refusal = install_refusal(s.home), failure;
  if (GetParam().second_run_refuses) {
    EXPECT_NE(refusal.find("The staged payload is not whole"), std::string::npos) << refusal;
  } else {
    ASSERT_EQ(refusal, "");
    ASSERT_TRUE(install_payload(s.home, &failure)) << failure;
  }
  // Either way the whole of _0 is in the home, nowhere lost.
  EXPECT_EQ(tree_snapshot(s.home + "/system/tree"), tree_snapshot(s.expected + "/tree"));
}

INSTANTIATE_TEST_SUITE_P(
    Move, Killed,
    testing::Values(
        Kill{"during_the_copy", [](uint64_t c, uint64_t) { return c / 2; }, false},
        Kill{"between_the_copy_and_setting_the_source_aside",
             [](uint64_t c, uint64_t) { return c; }, false},
        Kill{"during_the_removal_of_the_source",
             [](uint64_t c, uint64_t r) { return c + r / 2; }, true}),
    [](const testing::TestParamInfo<Kill> &info) { return info.param.name; });

TEST(Killed, DuringTheRemovalOfASourceWrittenIntoMeanwhileThenRunAgainNeverCallsItDeletable) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  Staged s;
  ASSERT_EQ(mkdir("_0/w", 0755), 0);
  // Once _0 is copied whole, a file is written into it; killed as the
  // removal of the source goes.
  Progress progress;
  bool removing = false;
  progress.step = [&](const std::string &what, const std::string &) {
    if (what == kPayload[1].step)
      write_file("_0/w/new", "written after its directory was copied\n");
    removing = what == "Removing the copied files from";
  };
  progress.advance = [&](const Work &) {
    if (removing)
      raise(SIGKILL);
  };
  ASSERT_TRUE(killed_installing(s.cwd, s.home, progress)) << "the run was not killed";
  ASSERT_EQ(read_file(s.cwd + "/._0.moved-away/w/new"), "written after its directory was copied\n");
  std::string refusal = install_refusal(s.home);
  EXPECT_NE(refusal.find("The staged payload is not whole"), std::string::npos) << refusal;
  EXPECT_EQ(refusal.find("you may delete them: " + s.cwd + "/._0.moved-away"), std::string::npos)
      << "the only copy of w/new is called deletable: " << refusal;
}

// Everything below root but root itself, which differs in its times from a
// copy made apart.
std::vector<std::string> contents(const std::string &root) {
  std::vector<std::string> lines = tree_snapshot(root);
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [](const std::string &l) { return l.rfind(". ", 0) == 0; }),
              lines.end());
  return lines;
}

// A staged payload whose _2 does not fit on the second file system once an
// old home there holds its room: an installation there passes the checks,
// moves _0 and _1 across, fails on _2 and moves them back.
struct Failing : Staged {
  int in_use;
  explicit Failing(int n) {
    home += "-" + std::to_string(n);
    in_use = hold_room_in_old_home(home, 2 << 20);
    struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}}; // alike on both sides
    for (const std::string &dir : {cwd, peer}) {
      write_file(dir + "/_2/big", std::string(3 << 20, 'b'));
      for (const char *file : {"/_0/system.dat", "/_1/public.dat", "/_2/korvelin"})
        utimensat(AT_FDCWD, (dir + file).c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
  }
  ~Failing() {
    close(in_use);
    run_program({"/bin/rm", "-rf", home});
  }
};

// Where a failed installation's steps stand: how many began, the units of
// work done since the last one began, and the last step that did work, with
// its units.
struct Steps {
  int begun = 0, worked_in = 0;
  uint64_t units = 0, worked = 0;
  Progress progress(const std::function<void()> &each = {}) {
    Progress p;
    p.step = [this, each](const std::string &, const std::string &) {
      ++begun;
      units = 0;
      if (each)
        each();
    };
    p.advance = [this, each](const Work &done) {
      units += work_time(done);
      worked_in = begun;
      worked = units;
      if (each)
        each();
    };
    return p;
  }
};

// Installs into home in a child process: "1", or "0" and the failure. Every
// installation of the test runs in a child of its own, which starts with no
// state of an earlier one.
std::string install_in_child(const std::string &home, const std::function<Progress()> &progress) {
  return said_in_child([&] {
    std::string failure;
    return (install_payload(home, &failure, progress()) ? "1" : "0") + failure;
  });
}

TEST(MoveBack, KilledAnywhereThenRunAgainNeverLosesOrInstallsPart) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  Steps whole; // a run to the end: the copy of _2 that fails is the last step that works
  {
    Failing f(0);
    std::string said = said_in_child([&] {
      std::string failure;
      bool installed = install_payload(f.home, &failure, whole.progress());
      return std::to_string(whole.worked_in) + " " + std::to_string(whole.worked) + " " +
             (installed ? "1" : "0") + failure;
    });
    ASSERT_EQ(std::sscanf(said.c_str(), "%d %" SCNu64, &whole.worked_in, &whole.worked), 2)
        << said;
    ASSERT_NE(said.find(" 0Moving _2 "), std::string::npos) << said;
    ASSERT_NE(said.find("No space left on device"), std::string::npos) << said;
    ASSERT_EQ(contents(f.cwd + "/_0"), contents(f.expected));
  }
  const int points = 24;
  for (int at = 0; at <= points; ++at) {
    uint64_t kill_at = (whole.worked - 1) * at / points;
    SCOPED_TRACE("killed after " + std::to_string(kill_at) + " of " +
                 std::to_string(whole.worked) + " units of the move back");
    Failing f(at + 1);
    Steps steps;
    std::string said = install_in_child(f.home, [&] {
      return steps.progress([&] {
        if (steps.begun == whole.worked_in && steps.units >= kill_at)
          raise(SIGKILL);
      });
    });
    ASSERT_EQ(said, "") << "the run was not killed";
    for (const std::string &dir : {f.cwd, f.peer}) // now the payload fits
      unlink((dir + "/_2/big").c_str());
    std::string failure = install_in_child(f.home, [] { return Progress{}; });
    if (failure == "1") { // over the whole payload only
      for (const Payload_Entry &entry : kPayload)
        EXPECT_EQ(contents(f.home + "/" + entry.destination),
                  contents(f.peer + "/" + entry.staged));
      continue;
    }
    EXPECT_NE(failure.find("The staged payload is not whole"), std::string::npos) << failure;
    for (const Payload_Entry &entry : kPayload) { // each whole in the working directory or home
      std::string staged = f.cwd + "/" + entry.staged, moved = f.home + "/" + entry.destination;
      EXPECT_EQ(contents(exists(staged) ? staged : moved), contents(f.peer + "/" + entry.staged));
      if (!exists(staged)) {
        EXPECT_NE(failure.find("The whole " + std::string(entry.staged) + " is " + moved), std::string::npos)
            << failure;
      }
    }
  }
}

// What earlier runs left, and what the refusal of a payload that is not
// whole then says of it: each line after the reason.
struct Left {
  const char *name;
  std::vector<std::string> made; // {cwd} and {home} stand for the two places
  std::vector<std::string> says;
};

void PrintTo(const Left &l, std::ostream *os) { *os << l.name; }

class Rerun : public testing::TestWithParam<Left> {};

std::string placed(std::string text, const std::string &cwd, const std::string &home) {
  for (auto [from, to] : {std::pair<std::string, std::string>{"{cwd}", cwd}, {"{home}", home}})
    for (size_t at; (at = text.find(from)) != std::string::npos;)
      text.replace(at, from.size(), to);
  return text;
}

// Records on the directory at path what a move left there, as a move does.
void record(const std::string &path, const std::string &what) {
  ASSERT_EQ(setxattr(path.c_str(), "user.korvelin.leftover", what.data(), what.size(), 0), 0)
      << path;
}

TEST_P(Rerun, RefusalSaysWhereTheWholeCopyIsAndWhatMayBeDeleted) {
  std::string cwd = fresh_dir("cwd"), home = fresh_dir("home");
  stage_payload(cwd);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  ASSERT_EQ(rename("_0", (cwd + "/._0.moved-away").c_str()), 0);
  record(cwd + "/._0.moved-away", "spare");
  for (std::string made : GetParam().made) {
    std::string what = "spare"; // "=what" after a name records that instead; "=" nothing
    if (size_t at = made.find('='); at != std::string::npos)
      what = made.substr(at + 1), made.resize(at);
    ASSERT_EQ(mkdir(placed(made, cwd, home).c_str(), 0755), 0) << made;
    if (!what.empty())
      record(placed(made, cwd, home), what);
  }
  std::string says = "The staged payload is not whole: " + cwd + "/_0: No such file or directory.";
  for (const std::string &line : GetParam().says)
    says += "\n" + placed(line, cwd, home);
  EXPECT_EQ(install_refusal(home),
            says + "\n\nStart the installer in the directory that holds _0, _1 and _2.");
}

INSTANTIATE_TEST_SUITE_P(
    Move, Rerun,
    testing::Values(
        Left{"whole_in_the_home",
             {"{home}/system", "{cwd}/._0.partial-2", "{home}/.public.moved-away"},
             {"The whole _0 is {home}/system, where an earlier installation moved it; to install "
              "again, move it back to {cwd}/_0.",
              "These leftovers of earlier installations are not needed, since a whole copy is "
              "elsewhere; you may delete them: {cwd}/._0.moved-away, {cwd}/._0.partial-2, "
              "{home}/.public.moved-away."}},
        Left{"whole_nowhere",
             {"{cwd}/._1.moved-away", "{cwd}/._0.moved-away-x"},
             {"These leftovers of earlier installations are not needed, since a whole copy is "
              "elsewhere; you may delete them: {cwd}/._1.moved-away.",
              "These leftovers of earlier installations may be all that is left of the rest, "
              "perhaps not whole; keep them: {cwd}/._0.moved-away."}},
        // The user's own directories of such names are not the installation's to judge.
        Left{"not_recorded",
             {"{home}/system", "{cwd}/._1.partial=", "{home}/.update.moved-away="},
             {"The whole _0 is {home}/system, where an earlier installation moved it; to install "
              "again, move it back to {cwd}/_0.",
              "These leftovers of earlier installations are not needed, since a whole copy is "
              "elsewhere; you may delete them: {cwd}/._0.moved-away."}},
        Left{"holding_what_no_copy_has",
             {"{home}/system", "{cwd}/._1.moved-away=uncopied"},
             {"The whole _0 is {home}/system, where an earlier installation moved it; to install "
              "again, move it back to {cwd}/_0.",
              "These leftovers of earlier installations are not needed, since a whole copy is "
              "elsewhere; you may delete them: {cwd}/._0.moved-away.",
              "These leftovers of earlier installations hold what was added to the payload while "
              "it was copied, which no copy has; keep them: {cwd}/._1.moved-away."}}),
    [](const testing::TestParamInfo<Left> &info) { return info.param.name; });

TEST(Move, SourceThatCannotBeRemovedWholeIsNamedOnceInstalled) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  Staged s;
  if (!make_immutable(s.cwd + "/_0/tree/a/b/c/deep.txt", true))
    GTEST_SKIP() << "cannot make a file immutable here (needs root on ext4)";
  std::string failure;
  EXPECT_TRUE(install_payload(s.home, &failure)) << failure;
  std::string leftover = s.cwd + "/._0.moved-away";
  EXPECT_EQ(failure, "\n" + leftover + " is what remains of the source after it was copied "
                     "whole (" + leftover + "/tree/a/b/c/deep.txt: Operation not permitted); you "
                     "may delete it.");
  EXPECT_EQ(tree_snapshot(s.home + "/system/tree"), tree_snapshot(s.expected + "/tree"));
  EXPECT_EQ(entries(s.cwd), std::vector<std::string>{"._0.moved-away"});
  EXPECT_EQ(read_file(leftover + "/tree/a/b/c/deep.txt"),
            read_file(s.expected + "/tree/a/b/c/deep.txt"));
  make_immutable(leftover + "/tree/a/b/c/deep.txt", false);
}

} // namespace

namespace {

// _0 and _1 share a file under two names; with a big file in the entry
// big_in (none if null) the payload holds 3 MB, which does not fit once an
// old home holds its room: then the move of that entry fails and the
// payload goes back.
std::string shared_payload(const char *big_in) {
  std::string cwd = fresh_dir("cwd");
  stage_payload(cwd);
  write_file(cwd + "/_0/shared", "one file, two names\n");
  link((cwd + "/_0/shared").c_str(), (cwd + "/_1/also-shared").c_str());
  if (big_in)
    write_file(cwd + "/" + big_in + "/big", std::string(3 << 20, 'b'));
  EXPECT_EQ(chdir(cwd.c_str()), 0);
  return cwd;
}

TEST(Links, FilesSharedByStagedEntriesStaySharedAcrossFileSystems) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  shared_payload(nullptr);
  std::string home = small_fs() + "/links-" + std::to_string(getpid()), failure;
  ASSERT_TRUE(install_payload(home, &failure)) << failure;
  EXPECT_EQ(inode_of(home + "/system/shared"), inode_of(home + "/public/also-shared"));
  EXPECT_EQ(read_file(home + "/public/also-shared"), "one file, two names\n");
}

// Whether _1 failed after _0 had gone (_0 alone is moved back, to a file
// whose other name never left) or _2 failed (both are moved back).
TEST(Links, FilesSharedByStagedEntriesStaySharedWhenMovedBack) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  for (const char *failing : {"_1", "_2"}) {
    SCOPED_TRACE(failing);
    std::string cwd = shared_payload(failing);
    auto payload = [&] { // the working directory's own times change
      std::vector<std::string> lines = tree_snapshot(cwd);
      lines.erase(lines.begin());
      return lines;
    };
    auto before = payload();
    std::string home = small_fs() + "/back-" + failing + "-" + std::to_string(getpid()), failure;
    int in_use = hold_room_in_old_home(home, 2 << 20);
    EXPECT_FALSE(install_payload(home, &failure));
    close(in_use);
    EXPECT_NE(failure.find("No space left on device"), std::string::npos) << failure;
    EXPECT_EQ(entries(cwd), (std::vector<std::string>{"_0", "_1", "_2"}));
    EXPECT_NE(inode_of(cwd + "/_0/shared"), 0u);
    EXPECT_EQ(inode_of(cwd + "/_0/shared"), inode_of(cwd + "/_1/also-shared"));
    EXPECT_EQ(payload(), before);
    remove_tree(home, &failure);
  }
}

} // namespace

namespace {

// An old home deeper than the levels a removal keeps open, under few
// descriptors (the locks hold a directory and a lock file for each place):
// the installation goes through, as rm -rf removes it.
TEST(Limits, DeepOldHomeIsReplacedUnderFewDescriptorsAsRmRemovesIt) {
  std::string cwd = fresh_dir("cwd"), home = fresh_dir("base") + "/home";
  std::string same = fresh_dir("rm") + "/home";
  stage_payload(cwd);
  for (const std::string &top : {home, same}) {
    std::string dir = top;
    for (int level = 0; level < 40; ++level, dir += "/d") {
      ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
      write_file(dir + "/f", "old\n");
    }
  }
  EXPECT_EQ(run_program({"/bin/sh", "-c", "ulimit -n 28 && rm -rf \"$0\"", same}), 0);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  EXPECT_TRUE(in_child([&] {
    struct rlimit few = {28, 28};
    std::string failure;
    return setrlimit(RLIMIT_NOFILE, &few) == 0 &&
           (install_payload(home, &failure) || (std::fprintf(stderr, "%s\n", failure.c_str()), false));
  }));
  EXPECT_EQ(entries(home), (std::vector<std::string>{"k", "public", "system", "update"}));
  EXPECT_EQ(entries(cwd), std::vector<std::string>{});
}

} // namespace
