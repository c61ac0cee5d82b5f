// Tree removal against what coreutils rm -rf does on the same trees: links,
// failures that stop nothing, few descriptors, mounts inside and the
// installation's own read-only trees.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "fd.h"
#include "measure.h"
#include "path.h"
#include "progress.h"
#include "remove.h"
#include "test_support.h"
#include "tree_snapshot.h"
#include "trees.h"

namespace {

TEST(Tree, RemovalLeavesWhatRmLeaves) {
  std::string dir = fresh_dir("rm");
  build_fixture_tree(dir + "/ours");
  build_fixture_tree(dir + "/peer");
  Work measured = tree_work(dir + "/ours", Work_Kind::kRemoval), done;
  std::string why;
  EXPECT_TRUE(remove_tree(dir + "/ours", &why, [&](const Work &w) { done += w; })) << why;
  EXPECT_EQ(done, measured) << "one entry's work for each entry removed";
  EXPECT_EQ(run_program({"/bin/rm", "-rf", dir + "/peer"}), 0);
  EXPECT_EQ(entries(dir), std::vector<std::string>{});
}

// How a home may be spelled when it is a symbolic link to a directory.
const char *const kLinkSpellings[] = {"link", "link/", "link//", "./link", "sub/../link"};

TEST(Tree, SymbolicLinkIsRemovedNeverFollowed) {
  for (const char *spelling : kLinkSpellings) {
    SCOPED_TRACE(spelling);
    std::string dir = fresh_dir("link");
    mkdir((dir + "/sub").c_str(), 0755);
    mkdir((dir + "/target").c_str(), 0755);
    write_file(dir + "/target/precious", "keep me\n");
    ASSERT_EQ(symlink("target", (dir + "/link").c_str()), 0);
    std::string why;
    EXPECT_TRUE(remove_tree(dir + "/" + spelling, &why)) << why;
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"sub", "target"}));
    EXPECT_EQ(read_file(dir + "/target/precious"), "keep me\n");
  }
}

TEST(Tree, MissingEntryIsNoErrorAndFileIsRemoved) {
  std::string dir = fresh_dir("plain"), why;
  EXPECT_TRUE(remove_tree(dir + "/missing", &why)) << why;
  EXPECT_TRUE(remove_tree(dir + "/missing/deeper", &why)) << why;
  write_file(dir + "/file", "x");
  chmod((dir + "/file").c_str(), 0);
  EXPECT_TRUE(remove_tree(dir + "/file", &why)) << why;
  EXPECT_EQ(entries(dir), std::vector<std::string>{});
}

TEST(Tree, RootIsNeverRemoved) {
  for (const char *root : {"/", "//", "///"}) {
    std::string why;
    EXPECT_FALSE(remove_tree(root, &why)) << root;
    EXPECT_FALSE(why.empty());
  }
  EXPECT_TRUE(exists("/bin"));
}

TEST(Tree, EntryThatCannotBeRemovedDoesNotStopTheOthers) {
  std::string dir = fresh_dir("stuck");
  for (const char *side : {"/ours", "/peer"}) {
    build_fixture_tree(dir + side);
    if (!make_immutable(dir + side + "/a/b/c/deep.txt", true))
      GTEST_SKIP() << "cannot make a file immutable here (needs root on ext4)";
  }
  std::string why;
  EXPECT_FALSE(remove_tree(dir + "/ours", &why));
  EXPECT_NE(run_program({"/bin/rm", "-rf", dir + "/peer"}), 0);
  EXPECT_EQ(why, dir + "/ours/a/b/c/deep.txt: Operation not permitted");
  auto leftover = [](std::vector<std::string> lines) { // names only: times differ
    for (auto &l : lines) l = l.substr(0, l.find(' '));
    return lines;
  };
  EXPECT_EQ(leftover(tree_snapshot(dir + "/ours")),
            (std::vector<std::string>{".", "a", "a/b", "a/b/c", "a/b/c/deep.txt"}));
  EXPECT_EQ(leftover(tree_snapshot(dir + "/ours")), leftover(tree_snapshot(dir + "/peer")));
  for (const char *side : {"/ours", "/peer"}) make_immutable(dir + side + "/a/b/c/deep.txt", false);
}

// Too few descriptors even for the levels it must hold, whatever it keeps open.
TEST(Messages, RunningOutOfDescriptorsSaysSo) {
  std::string dir = fresh_dir("deep"), path = dir + "/tree";
  for (int i = 0; i < 40; ++i, path += "/d") mkdir(path.c_str(), 0755);
  EXPECT_TRUE(with_descriptors(6, [&] {
    std::string why;
    return !remove_tree(dir + "/tree", &why) &&
           why.find(": Too many open files") != std::string::npos;
  }));
}

TEST(Tree, DeepTreeIsRemovedWithFewDescriptorsLikeRm) {
  for (rlim_t limit : kFewDescriptors) {
    SCOPED_TRACE(limit);
    std::string dir = fresh_dir("deep"), ulimit = "ulimit -n " + std::to_string(limit);
    build_deep_tree(dir + "/ours", 10000);
    build_deep_tree(dir + "/peer", 10000);
    std::string why;
    EXPECT_TRUE(with_descriptors(limit, [&] {
      return remove_tree(dir + "/ours", &why) || (std::fprintf(stderr, "%s\n", why.c_str()), false);
    }));
    EXPECT_EQ(run_program({"/bin/sh", "-c", ulimit + " && rm -rf \"$0\"", dir + "/peer"}), 0);
    EXPECT_EQ(entries(dir), std::vector<std::string>{});
  }
}

// A wide tree of files with data on the disk, synced, so that their unlinks
// wait on it (on a disk that discards what it frees, long enough for the
// removal to send them through the ring): 200 directories of two files and
// a subdirectory of one, and one file that cannot go.
void build_synced_tree(const std::string &root) {
  mkdir(root.c_str(), 0755);
  std::string data(4096, 's');
  for (int d = 0; d < 200; ++d) {
    std::string dir = root + "/d" + std::to_string(d);
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/sub").c_str(), 0755);
    for (int f = 0; f < 3; ++f)
      write_file(dir + (f < 2 ? "/f" : "/sub/g") + std::to_string(f), data);
  }
  write_file(root + "/d50/sub/stuck", data);
  sync();
}

TEST(Tree, SyncedWideTreeIsRemovedLikeRmWithFewDescriptors) {
  std::string dir = fresh_dir("synced");
  for (const char *side : {"/ours", "/peer"}) {
    build_synced_tree(dir + side);
    if (!make_immutable(dir + side + "/d50/sub/stuck", true))
      GTEST_SKIP() << "cannot make a file immutable here (needs root on ext4)";
  }
  Work measured = tree_work(dir + "/ours", Work_Kind::kRemoval), done;
  std::string why;
  // Far fewer descriptors than directories: those waiting on unlinks are bounded.
  EXPECT_TRUE(with_descriptors(48, [&] {
    return !remove_tree(dir + "/ours", &why, [&](const Work &w) { done += w; }) &&
           why == dir + "/ours/d50/sub/stuck: Operation not permitted" &&
           done.removed == measured.removed - 4; // all but the top, d50, its sub and stuck
  })) << "the removal failed otherwise, or told another amount of work";
  EXPECT_NE(run_program({"/bin/sh", "-c", "ulimit -n 48 && rm -rf \"$0\"", dir + "/peer"}), 0);
  auto names = [](std::vector<std::string> lines) { // times differ
    for (auto &l : lines) l = l.substr(0, l.find(' '));
    return lines;
  };
  EXPECT_EQ(names(tree_snapshot(dir + "/ours")),
            (std::vector<std::string>{".", "d50", "d50/sub", "d50/sub/stuck"}));
  EXPECT_EQ(names(tree_snapshot(dir + "/ours")), names(tree_snapshot(dir + "/peer")));
  for (const char *side : {"/ours", "/peer"}) make_immutable(dir + side + "/d50/sub/stuck", false);
}

TEST(Tree, SyncedWideTreeIsRemovedLikeRmWithSixteenDescriptors) {
  std::string dir = fresh_dir("synced");
  for (const char *side : {"/ours", "/peer"}) build_synced_tree(dir + side);
  std::string why;
  EXPECT_TRUE(with_descriptors(16, [&] {
    return remove_tree(dir + "/ours", &why) || (std::fprintf(stderr, "%s\n", why.c_str()), false);
  }));
  EXPECT_EQ(run_program({"/bin/sh", "-c", "ulimit -n 16 && rm -rf \"$0\"", dir + "/peer"}), 0);
  EXPECT_EQ(entries(dir), std::vector<std::string>{});
}

// Below the levels kept open, a directory with many subdirectories, some
// of which cannot go, leaves what rm -rf leaves.
TEST(Tree, DeepWideDirectoryLeavesWhatRmLeaves) {
  std::string dir = fresh_dir("wide");
  for (const char *side : {"/ours", "/peer"}) {
    build_deep_tree(dir + side, 20);
    std::string path = dir + side;
    for (int i = 0; i < 20; ++i) path += "/d";
    for (int i = 0; i < 500; ++i) {
      std::string sub = path + "/s" + std::to_string(i);
      mkdir(sub.c_str(), 0755);
      write_file(sub + "/f", "f");
    }
    if (!make_immutable(path + "/s250/f", true))
      GTEST_SKIP() << "cannot make a file immutable here (needs root on ext4)";
  }
  std::string why;
  EXPECT_FALSE(remove_tree(dir + "/ours", &why));
  EXPECT_NE(run_program({"/bin/rm", "-rf", dir + "/peer"}), 0);
  std::string deepest = "d";
  for (int i = 1; i < 20; ++i) deepest += "/d";
  EXPECT_EQ(why, dir + "/ours/" + deepest + "/s250/f: Operation not permitted");
  auto names = [](std::vector<std::string> lines) { // times differ
    for (auto &l : lines) l = l.substr(0, l.find(' '));
    return lines;
  };
  EXPECT_EQ(names(tree_snapshot(dir + "/ours")), names(tree_snapshot(dir + "/peer")));
  EXPECT_EQ(names(tree_snapshot(dir + "/ours")).size(), 1u + 20 + 2);
  for (const char *side : {"/ours", "/peer"})
    make_immutable(dir + side + "/" + deepest + "/s250/f", false);
}

// A file system mounted inside a tree being removed, after any check: where
// it is mounted and how deep.
struct Mounted {
  const char *name;
  std::string at; // below the tree's top; "" for the top itself
  bool bind;      // a bind mount of a directory of the same file system, or a tmpfs
};

void PrintTo(const Mounted &m, std::ostream *os) { *os << m.name; }

class MountInside : public testing::TestWithParam<Mounted> {};

TEST_P(MountInside, IsNeverCrossedAndStaysWhole) {
  const Mounted &m = GetParam();
  std::string dir = fresh_dir("mounted"), top = dir + "/tree", data = dir + "/data";
  build_fixture_tree(top);
  mkdir(data.c_str(), 0755);
  write_file(data + "/precious", "keep me\n");
  std::string at = m.at.empty() ? top : top + "/" + m.at;
  ASSERT_EQ(run_program({"/bin/mkdir", "-p", at}), 0);
  if (m.bind ? !bind_mount(data, at) : !mount_tmpfs(at))
    GTEST_SKIP() << "cannot mount here (needs root)";
  if (!m.bind)
    write_file(at + "/precious", "keep me\n");
  std::string why;
  EXPECT_FALSE(remove_tree(top, &why));
  EXPECT_EQ(why, at + ": Device or resource busy");
  EXPECT_EQ(read_file(at + "/precious"), "keep me\n");
  EXPECT_EQ(entries(at), std::vector<std::string>{"precious"});
  // Everything else of the tree is gone: only the way down to the mount is left.
  std::vector<std::string> left = {"."};
  for (size_t slash = 0; (slash = m.at.find('/', slash + 1)) != std::string::npos;)
    left.push_back(m.at.substr(0, slash));
  if (!m.at.empty())
    left.push_back(m.at);
  left.push_back(m.at.empty() ? "precious" : m.at + "/precious");
  std::vector<std::string> names;
  for (auto &line : tree_snapshot(top)) names.push_back(line.substr(0, line.find(' ')));
  EXPECT_EQ(names, left);
  umount2(at.c_str(), MNT_DETACH);
}

INSTANTIATE_TEST_SUITE_P(
    Tree, MountInside,
    testing::Values(Mounted{"tmpfs_inside", "a/b/fs", false},
                    Mounted{"bind_mount_inside", "a/bound", true},
                    Mounted{"bind_mount_below_the_open_levels",
                            "l/l/l/l/l/l/l/l/l/l/l/l/l/l/l/l/l/l/l/l/bound", true},
                    Mounted{"tree_itself_a_mount", "", true}),
    [](const testing::TestParamInfo<Mounted> &info) { return info.param.name; });

// Builds, as the second user, a tree of that user's read-only directories
// at root, one of them below the levels kept open and one unreadable.
bool build_read_only_tree(const std::string &root) {
  std::string deep = root + "/ro";
  for (int i = 0; i < 20; ++i) deep += "/l";
  bool ok = run_program({"/bin/mkdir", "-p", deep, root + "/locked/inner"}) == 0;
  for (std::string dir = deep; ok && dir.size() > root.size(); dir = split_path(dir).first) {
    write_file(dir + "/file", "made\n");
    ok = chmod(dir.c_str(), 0555) == 0;
  }
  write_file(root + "/locked/inner/file", "made\n");
  return ok && chmod((root + "/locked/inner").c_str(), 0500) == 0 &&
         chmod((root + "/locked").c_str(), 0) == 0 && chmod(root.c_str(), 0555) == 0;
}

TEST(Tree, OwnReadOnlyDirectoriesAreMadeWritableToGo) {
  std::string dir = second_user_source();
  std::string why;
  EXPECT_TRUE(as_second_user([&] {
    if (!build_read_only_tree(dir + "/ours") || !build_read_only_tree(dir + "/peer"))
      return false;
    Fd parent(open(dir.c_str(), O_RDONLY | O_DIRECTORY));
    std::string plain, own;
    // Plainly it is as rm -rf: the entries in read-only directories stay.
    bool as_rm = !remove_at(parent.fd, "ours", dir + "/ours", &plain) &&
                 run_program({"/bin/rm", "-rf", dir + "/peer"}) != 0 &&
                 plain.find(": Permission denied") != std::string::npos &&
                 entries(dir + "/ours") == entries(dir + "/peer");
    // As the installation's own, everything goes.
    bool all = remove_at(parent.fd, "ours", dir + "/ours", &own, {}, own_tree()) &&
               entries(dir) == std::vector<std::string>{"peer"};
    if (!as_rm || !all)
      std::fprintf(stderr, "plainly: %s\nown: %s\n", plain.c_str(), own.c_str());
    return as_rm && all && remove_at(parent.fd, "peer", dir + "/peer", &own, {}, own_tree());
  }));
  EXPECT_EQ(entries(dir), std::vector<std::string>{});
}

TEST(Tree, OthersReadOnlyDirectoriesAreNotChanged) {
  std::string dir = second_user_source(), why;
  ASSERT_TRUE(as_second_user([&] { return build_read_only_tree(dir + "/theirs"); }));
  if (!make_immutable(dir + "/theirs/ro/file", true))
    GTEST_SKIP() << "cannot make a file immutable here (needs root on ext4)";
  // Removed by root, who needs no permission but meets a file that cannot go:
  // the second user's directories keep their modes.
  Fd parent(open(dir.c_str(), O_RDONLY | O_DIRECTORY));
  EXPECT_FALSE(remove_at(parent.fd, "theirs", dir + "/theirs", &why, {}, own_tree()));
  EXPECT_EQ(why, dir + "/theirs/ro/file: Operation not permitted");
  struct stat st;
  for (const char *kept : {"/theirs", "/theirs/ro"}) {
    ASSERT_EQ(lstat((dir + kept).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0555u) << kept;
  }
  make_immutable(dir + "/theirs/ro/file", false);
}

} // namespace
