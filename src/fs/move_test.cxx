// Moves of whole trees against what coreutils mv does on the same trees, on
// one file system and across two: full disks, taken names, deep trees under
// few descriptors and hard links deeper than a path can name.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "measure.h"
#include "move.h"
#include "progress.h"
#include "remove.h"
#include "test_support.h"
#include "tree_snapshot.h"
#include "trees.h"

namespace {

// Where a move goes: the same file system as the sources, or the second one;
// cold: the sources hold many small files, read from the disk after the
// caches are dropped, which the copy reads many at once.
struct Target {
  const char *name;
  bool other_fs;
  bool cold = false;
};

// Builds the fixture tree at each root, with 40 small files more for a cold
// read, and drops the caches then.
void build_trees(const std::vector<std::string> &roots, bool cold) {
  for (const std::string &root : roots) {
    build_fixture_tree(root);
    struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}}; // alike in every tree
    for (int i = 0; cold && i < 40; ++i) {
      std::string small = root + "/small-" + std::to_string(i);
      write_file(small, std::string(50 * i, 's'));
      utimensat(AT_FDCWD, small.c_str(), times, 0);
    }
    utimensat(AT_FDCWD, root.c_str(), times, 0);
  }
  if (cold)
    drop_caches();
}

void PrintTo(const Target &t, std::ostream *os) { *os << t.name; }

class Move : public testing::TestWithParam<Target> {
protected:
  std::string destination_dir() {
    if (!GetParam().other_fs)
      return fresh_dir("to");
    if (small_fs().empty())
      return "";
    std::string dir = small_fs() + "/" + std::to_string(getpid());
    mkdir(dir.c_str(), 0755);
    return dir;
  }
};

TEST_P(Move, KeepsWhatMvKeeps) {
  std::string to = destination_dir();
  if (to.empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  std::string from = fresh_dir("from");
  build_trees({from + "/ours", from + "/peer", from + "/expected"}, GetParam().cold);
  std::string why;
  ASSERT_TRUE(move_tree(from + "/ours", to + "/ours", {&why})) << why;
  ASSERT_EQ(run_program({"/bin/mv", from + "/peer", to + "/peer"}), 0);
  std::vector<std::string> ours = tree_snapshot(to + "/ours");
  EXPECT_EQ(ours, tree_snapshot(to + "/peer"));
  EXPECT_EQ(ours, tree_snapshot(from + "/expected"));
  EXPECT_FALSE(exists(from + "/ours"));
}

TEST_P(Move, ToANewNameKeepsTheTree) {
  std::string to = destination_dir();
  if (to.empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  std::string from = fresh_dir("from");
  mkdir((from + "/_0").c_str(), 0750);
  write_file(from + "/_0/file", "payload\n");
  std::string why;
  ASSERT_TRUE(move_tree(from + "/_0", to + "/system", {&why})) << why;
  EXPECT_EQ(read_file(to + "/system/file"), "payload\n");
  EXPECT_FALSE(exists(from + "/_0"));
}

TEST_P(Move, AdvancesByTheMeasuredWork) {
  std::string to = destination_dir();
  if (to.empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  std::string from = fresh_dir("from");
  build_fixture_tree(from + "/tree");
  Work_Kind kind = GetParam().other_fs ? Work_Kind::kMoveAcross : Work_Kind::kRemoval;
  Work measured = tree_work(from + "/tree", kind), done;
  std::string why;
  ASSERT_TRUE(
      move_tree(from + "/tree", to + "/tree", {&why, [&](const Work &w) { done += w; }}))
      << why;
  // A rename is one step and no work; a copy and the removal of its source
  // advance exactly by what the walk before measured, so a bar ends full.
  EXPECT_EQ(done, GetParam().other_fs ? measured : Work());
  EXPECT_GT(measured.removed, 0u);
}

INSTANTIATE_TEST_SUITE_P(Tree, Move,
                         testing::Values(Target{"same_fs", false}, Target{"across_fs", true},
                                         Target{"across_fs_cold", true, true}),
                         [](const testing::TestParamInfo<Target> &info) {
                           return info.param.name;
                         });

// Small files read from the disk, which the copy reads many at once.
void build_cold_small_files(const std::string &root) {
  mkdir(root.c_str(), 0755);
  struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}}; // alike in every tree
  for (int i = 0; i < 40; ++i) {
    std::string file = root + "/f" + std::to_string(i);
    write_file(file, std::string(1000, 'c'));
    utimensat(AT_FDCWD, file.c_str(), times, 0);
  }
  utimensat(AT_FDCWD, root.c_str(), times, 0);
}

TEST(Tree, FullDiskLeavesTheSourceWholeAndNoPartialCopy) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  // The fixture holds a 100 kB file; 40 small files take a page each there,
  // and go in one batch, whose writes run out of room part of the way.
  const struct {
    const char *name;
    void (*build)(const std::string &);
    long room;
    bool cold;
  } cases[] = {{"fixture", build_fixture_tree, 40000, false},
               {"cold small files", build_cold_small_files, 60000, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string from = fresh_dir("from");
    c.build(from + "/tree");
    c.build(from + "/expected");
    std::string to = small_fs() + "/full-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(to.c_str(), 0755), 0);
    fill(small_fs(), c.room);
    if (c.cold)
      drop_caches();
    std::string why;
    EXPECT_FALSE(move_tree(from + "/tree", to + "/tree", {&why}));
    EXPECT_NE(why.find("No space left on device"), std::string::npos) << why;
    EXPECT_EQ(why.rfind(to + "/tree/", 0), 0u) << why;
    EXPECT_EQ(tree_snapshot(from + "/tree"), tree_snapshot(from + "/expected"));
    EXPECT_EQ(entries(to), std::vector<std::string>{});
    unlink((small_fs() + "/filler-" + std::to_string(getpid())).c_str());
    rmdir(to.c_str());
  }
}

TEST(Tree, MoveNeverOverwritesAnExistingCopy) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  std::string from = fresh_dir("from"), to = small_fs() + "/taken-" + std::to_string(getpid());
  mkdir((from + "/_0").c_str(), 0755);
  mkdir(to.c_str(), 0755);
  write_file(to + "/kept", "kept\n");
  std::string why;
  EXPECT_FALSE(move_tree(from + "/_0", to, {&why}));
  EXPECT_NE(why.find("File exists"), std::string::npos) << why;
  EXPECT_EQ(read_file(to + "/kept"), "kept\n");
  EXPECT_TRUE(exists(from + "/_0"));
}

TEST(Tree, DeepTreeIsMovedWithFewDescriptorsLikeMv) {
  std::string to = other_fs_dir("deep");
  if (to.empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  for (rlim_t limit : kFewDescriptors) {
    SCOPED_TRACE(limit);
    std::string from = fresh_dir("from"), into = to + "/" + std::to_string(limit);
    ASSERT_EQ(mkdir(into.c_str(), 0755), 0);
    build_deep_tree(from + "/ours", 400);
    build_deep_tree(from + "/peer", 400);
    std::string why, ulimit = "ulimit -n " + std::to_string(limit);
    EXPECT_TRUE(with_descriptors(limit, [&] {
      return move_tree(from + "/ours", into + "/ours", {&why}) ||
             (std::fprintf(stderr, "%s\n", why.c_str()), false);
    }));
    EXPECT_EQ(run_program({"/bin/sh", "-c", ulimit + " && mv \"$0\" \"$1\"", from + "/peer",
                           into + "/peer"}),
              0);
    EXPECT_EQ(modes(into + "/ours"), modes(into + "/peer"));
    EXPECT_EQ(entries(from), std::vector<std::string>{});
  }
}

TEST(Tree, TenThousandLevelsAreMovedWithFewDescriptors) {
  std::string to = other_fs_dir("deeper");
  if (to.empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  std::string from = fresh_dir("from");
  build_deep_tree(from + "/tree", 10000);
  std::string why;
  EXPECT_TRUE(
      with_descriptors(64, [&] { return move_tree(from + "/tree", to + "/tree", {&why}); }));
  int fd = open((to + "/tree").c_str(), O_RDONLY | O_DIRECTORY), levels = 0;
  for (int next; fd >= 0 && (next = openat(fd, "d", O_RDONLY | O_DIRECTORY)) >= 0; ++levels) {
    close(fd);
    fd = next;
  }
  EXPECT_EQ(levels, 10000);
  EXPECT_EQ(faccessat(fd, "bottom", F_OK, 0), 0);
  close(fd);
  EXPECT_TRUE(with_descriptors(64, [&] { return remove_tree(to + "/tree", &why); }));
}

// The directory at rel below the open directory top, opened a name at a
// time, however long rel is; -1 if it cannot be.
int open_deep(int top, const std::string &rel) {
  int here = dup(top);
  for (size_t start = 0; here >= 0 && start < rel.size();) {
    size_t end = std::min(rel.find('/', start), rel.size());
    int next = openat(here, rel.substr(start, end - start).c_str(), O_RDONLY | O_DIRECTORY);
    close(here);
    here = next;
    start = end + 1;
  }
  return here;
}

TEST(Tree, HardLinksDeeperThanAPathCanNameStayOneFile) {
  std::string to = other_fs_dir("linked-deep");
  if (to.empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  // Two names of one file in a directory whose path is longer than PATH_MAX.
  std::string from = fresh_dir("from"), rel = "tree";
  int top = open(from.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(mkdirat(top, "tree", 0755), 0);
  for (int i = 0; i < 45; ++i) {
    std::string name(100, char('a' + i % 26));
    int dir = open_deep(top, rel);
    ASSERT_EQ(mkdirat(dir, name.c_str(), 0755), 0);
    close(dir);
    rel += "/" + name;
  }
  ASSERT_GT(rel.size(), size_t(PATH_MAX));
  int bottom = open_deep(top, rel);
  int file = openat(bottom, "one", O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(write(file, "shared\n", 7), 7);
  close(file);
  ASSERT_EQ(linkat(bottom, "one", bottom, "two", 0), 0);
  close(bottom);
  close(top);
  std::string why;
  ASSERT_TRUE(move_tree(from + "/tree", to + "/tree", {&why})) << why;
  int moved = open(to.c_str(), O_RDONLY | O_DIRECTORY);
  int copy = open_deep(moved, rel);
  struct stat one, two;
  ASSERT_EQ(fstatat(copy, "one", &one, 0), 0);
  ASSERT_EQ(fstatat(copy, "two", &two, 0), 0);
  EXPECT_EQ(one.st_ino, two.st_ino);
  EXPECT_EQ(one.st_nlink, 2u);
  close(copy);
  close(moved);
}

// Under any limit where mv and rm -rf get through, a deep tree with files on
// its way down is measured, removed and moved as they do it: the removal and
// the measures keep open the levels the free descriptors allow, and so must
// the copy.
TEST(Tree, DeepTreeGoesLikeMvAndRmUnderEveryLimit) {
  std::string to = other_fs_dir("deep-any");
  if (to.empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  auto build = [](const std::string &root) {
    build_deep_tree(root, 60);
    std::string path = root;
    for (int i = 0; i < 60; i += 7, path += "/d/d/d/d/d/d/d")
      for (int f = 0; f < 3; ++f) write_file(path + "/f" + std::to_string(f), "data\n");
  };
  for (rlim_t limit : {rlim_t(10), rlim_t(12), rlim_t(16), rlim_t(24), rlim_t(32), rlim_t(48)}) {
    SCOPED_TRACE(limit);
    std::string from = fresh_dir("from"), ulimit = "ulimit -n " + std::to_string(limit);
    for (const char *side : {"/ours", "/peer", "/ours-rm", "/peer-rm"}) build(from + side);
    Work measured = tree_work(from + "/ours", Work_Kind::kMoveAcross);
    EXPECT_TRUE(with_descriptors(limit, [&] {
      return tree_work(from + "/ours", Work_Kind::kMoveAcross) == measured;
    })) << "measured whole";
    std::string why;
    bool rm_removed =
        run_program({"/bin/sh", "-c", ulimit + " && rm -rf \"$0\"", from + "/peer-rm"}) == 0;
    bool removed = with_descriptors(limit, [&] { return remove_tree(from + "/ours-rm", &why); });
    EXPECT_TRUE(removed || !rm_removed) << "removed where rm -rf removes it";
    std::string ours = "/ours-" + std::to_string(limit), peer = "/peer-" + std::to_string(limit);
    bool mv_moved = run_program({"/bin/sh", "-c", ulimit + " && mv \"$0\" \"$1\"", from + "/peer",
                                 to + peer}) == 0;
    bool moved = with_descriptors(limit, [&] {
      bool ok = move_tree(from + "/ours", to + ours, {&why});
      if (!ok)
        std::fprintf(stderr, "%s\n", why.c_str());
      return ok;
    });
    EXPECT_TRUE(moved || !mv_moved) << "moved where mv moves it";
    if (moved && mv_moved) {
      EXPECT_EQ(modes(to + ours), modes(to + peer));
    }
    if (!moved) {
      EXPECT_TRUE(exists(from + "/ours")) << "the source stays";
      EXPECT_FALSE(exists(to + ours)) << "no partial copy";
    }
  }
}

// The names a move gives what it leaves of an entry x, and names that only
// look like them.
TEST(MoveLeftover, NamesOfWhatAMoveLeaves) {
  const struct {
    const char *name;
    bool leftover;
  } cases[] = {
      {".x.moved-away", true},     {".x.moved-away-2", true},   {".x.moved-away-", false},
      {".x.moved-away-2a", false}, {".x.partial", true},        {".x.partial-10", true},
      {".y.partial", false},       {"x", false},                {".x.moved-awayy", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(is_move_leftover(c.name, "x"), c.leftover) << c.name;
}

} // namespace
