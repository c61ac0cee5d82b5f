// A move across file systems sets its source aside before removing it. What
// stands in the way of that rename is never removed: a name that is taken
// gives way to a free one, and a source that cannot be renamed fails the
// move with its own reason, the copy gone and the source whole.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"
#include "install.h"
#include "preflight.h"
#include "move.h"
#include "tree_snapshot.h"

namespace {

// Makes what stands in the way of setting dir/_0 aside; false when it
// cannot be made here.
using Obstacle = bool (*)(const std::string &dir);

// One case: what is in the way, and the reason the move fails for, or ""
// when it succeeds with a free name. With second_user the move runs as an
// unprivileged user (uid and gid 1234) whom dir does not let write.
struct Case {
  const char *name;
  Obstacle obstacle;
  const char *reason;
  bool second_user = false;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

bool taken_by_file(const std::string &dir) {
  write_file(dir + "/._0.moved-away", "the user's own\n");
  return true;
}

bool taken_by_directory(const std::string &dir) {
  mkdir((dir + "/._0.moved-away").c_str(), 0755);
  write_file(dir + "/._0.moved-away/kept", "the user's own\n");
  return true;
}

bool taken_by_link(const std::string &dir) {
  mkdir((dir + "/elsewhere").c_str(), 0755);
  write_file(dir + "/elsewhere/kept", "the user's own\n");
  return symlink("elsewhere", (dir + "/._0.moved-away").c_str()) == 0;
}

// _0 is a mount point: a tmpfs on it that holds the tree.
bool mount_point(const std::string &dir) {
  if (mount("tmpfs", (dir + "/_0").c_str(), "tmpfs", 0, "size=1m") != 0)
    return false;
  build_fixture_tree(dir + "/_0/tree");
  return true;
}

// The directory and _0 are the second user's, and the directory is not
// writable: mode 555. (_0 holds no read-only directory, whose copy the user
// could not remove again.)
bool read_only_for_its_owner(const std::string &dir) {
  return run_program({"/bin/chown", "-R", "1234:1234", dir}) == 0 &&
         run_program({"/bin/chmod", "-R", "u+w", dir + "/_0"}) == 0 &&
         chmod(dir.c_str(), 0555) == 0;
}

// Moves from to to as move_tree does, as the second user when asked, and
// gives why from there.
bool move(bool second_user, const std::string &from, const std::string &to, std::string *why) {
  if (!second_user)
    return move_tree(from, to, {why});
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0)
    return false;
  pid_t pid = fork();
  if (pid == 0) {
    bool moved = setgroups(0, nullptr) == 0 && setresgid(1234, 1234, 1234) == 0 &&
                 setresuid(1234, 1234, 1234) == 0 && move_tree(from, to, {why});
    (void)!write(pipe_fds[1], why->data(), why->size());
    _exit(moved ? 0 : 1);
  }
  close(pipe_fds[1]);
  char text[4096];
  for (ssize_t n; (n = read(pipe_fds[0], text, sizeof text)) > 0;)
    why->append(text, n);
  close(pipe_fds[0]);
  int status;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The tree at path, or nothing when there is none.
std::vector<std::string> snapshot_if_any(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? tree_snapshot(path) : std::vector<std::string>{};
}

class SetAside : public testing::TestWithParam<Case> {};

TEST_P(SetAside, NeverRemovesWhatIsInTheWayAndFailsForItsOwnReason) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  const Case &c = GetParam();
  chmod(std::getenv("KTEST_SCRATCH"), 0755); // the second user walks through it
  std::string dir = fresh_dir("cwd"), expected = fresh_dir("expected") + "/tree";
  std::string to = small_fs() + "/to-" + std::to_string(getpid());
  ASSERT_EQ(mkdir(to.c_str(), 0777), 0);
  chmod(to.c_str(), 0777);
  mkdir((dir + "/_0").c_str(), 0755);
  build_fixture_tree(expected);
  if (c.obstacle != mount_point)
    build_fixture_tree(dir + "/_0/tree");
  if (!c.obstacle(dir))
    GTEST_SKIP() << "cannot make " << c.name << " here (needs root)";
  std::vector<std::string> source = tree_snapshot(dir + "/_0/tree");
  std::vector<std::string> before = entries(dir), kept = snapshot_if_any(dir + "/._0.moved-away"),
                           in_the_way = snapshot_if_any(dir + "/elsewhere");
  std::string why;
  bool moved = move(c.second_user, dir + "/_0", to + "/system", &why);
  if (!*c.reason) {
    EXPECT_TRUE(moved) << why;
    EXPECT_EQ(why, "");
    EXPECT_EQ(tree_snapshot(to + "/system/tree"), tree_snapshot(expected));
    before.erase(std::find(before.begin(), before.end(), "_0"));
  } else {
    EXPECT_FALSE(moved);
    EXPECT_EQ(why, dir + "/_0 could not be set aside as ._0.moved-away: " + c.reason);
    EXPECT_EQ(entries(to), std::vector<std::string>{}) << "the copy is gone";
    EXPECT_EQ(tree_snapshot(dir + "/_0/tree"), source) << "the source is whole";
  }
  EXPECT_EQ(entries(dir), before);
  EXPECT_EQ(snapshot_if_any(dir + "/._0.moved-away"), kept) << "what was in the way is untouched";
  EXPECT_EQ(snapshot_if_any(dir + "/elsewhere"), in_the_way);
  umount2((dir + "/_0").c_str(), MNT_DETACH);
  umount2(dir.c_str(), MNT_DETACH);
}

INSTANTIATE_TEST_SUITE_P(
    Move, SetAside,
    testing::Values(Case{"name_taken_by_a_file", taken_by_file, ""},
                    Case{"name_taken_by_a_directory", taken_by_directory, ""},
                    Case{"name_taken_by_a_link", taken_by_link, ""},
                    Case{"source_is_a_mount_point", mount_point, "Device or resource busy"},
                    Case{"working_directory_mounted_read_only", bind_read_only,
                         "Read-only file system"},
                    Case{"working_directory_read_only_for_its_user", read_only_for_its_owner,
                         "Permission denied", true}),
    [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

// A working directory that is an overlay whose lower layer holds the
// payload, where a directory of the lower layer cannot be renamed; the
// process inside it. Empty where overlays cannot be mounted here.
std::string overlay_cwd() {
  std::string base = fresh_dir("overlay");
  for (const char *part : {"/lower", "/upper", "/work", "/merged"})
    mkdir((base + part).c_str(), 0755);
  stage_payload(base + "/lower");
  build_fixture_tree(base + "/lower/_0/tree");
  std::string options = "lowerdir=" + base + "/lower,upperdir=" + base + "/upper,workdir=" +
                        base + "/work,redirect_dir=off";
  if (mount("overlay", (base + "/merged").c_str(), "overlay", 0, options.c_str()) != 0 ||
      chdir((base + "/merged").c_str()) != 0)
    return "";
  return base + "/merged";
}

TEST(Overlay, PayloadThatCannotBeSetAsideIsRemovedInPlaceOnceCopiedWhole) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  std::string expected = fresh_dir("expected");
  stage_payload(expected);
  build_fixture_tree(expected + "/_0/tree");
  std::string cwd = overlay_cwd();
  if (cwd.empty())
    GTEST_SKIP() << "cannot mount an overlay here";
  ASSERT_EQ(rename("_1", "._1.tried"), -1) << "a lower directory is renamed here";
  ASSERT_EQ(errno, EXDEV);
  std::string home = small_fs() + "/home-" + std::to_string(getpid()), failure;
  ASSERT_TRUE(install_payload(home, &failure)) << failure;
  EXPECT_EQ(entries(cwd), std::vector<std::string>{}) << "as mv leaves it";
  EXPECT_EQ(tree_snapshot(home + "/system/tree"), tree_snapshot(expected + "/_0/tree"));
  EXPECT_EQ(read_file(home + "/update/korvelin"), read_file(expected + "/_2/korvelin"));
  chdir("/");
  umount2(cwd.c_str(), MNT_DETACH);
}

TEST(Overlay, StagedEntryLeftPartlyRemovedInPlaceIsRefused) {
  // What a run stopped while it removed _0 in place leaves: _0 recorded as
  // being removed, its whole copy in the home.
  std::string cwd = fresh_dir("cwd"), home = fresh_dir("home");
  stage_payload(cwd);
  ASSERT_EQ(rename((cwd + "/_0").c_str(), (home + "/system").c_str()), 0);
  ASSERT_EQ(mkdir((cwd + "/_0").c_str(), 0755), 0);
  ASSERT_EQ(setxattr((cwd + "/_0").c_str(), "user.korvelin.leftover", "spare", 5, 0), 0);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  EXPECT_EQ(install_refusal(home),
            "The staged payload is not whole: " + cwd + "/_0 is what is left of it after an "
            "earlier installation copied it whole and began to remove it.\nThe whole _0 is " +
            home + "/system, where an earlier installation moved it; to install again, move it "
            "back to " + cwd + "/_0.\n\nStart the installer in the directory that holds _0, _1 "
            "and _2.");
}

} // namespace
