// Installations killed on disks that then come back under another device
// number, as after a restart that found the disks in another order: the
// next run still knows the stopped installation's places by its journal and
// puts back, or finishes, what it left. Where a file system gives no id of
// its own (FUSE) and its device number changed, nothing can tell the places
// for certain: the rerun changes nothing and says where each piece is.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstring>

#include "harness.h"
#include "loop_disk.h"
#include "stopped_installation.h"
#include "tree_snapshot.h"
#include "trees.h"

namespace {

const char kBindfs[] = "/usr/bin/bindfs";

enum class Restore { kPutBack, kFinished, kRefused };

// One case: the file system the home's parent lies on ("ext4" or "btrfs"
// loop disks, or "bindfs" over a scratch directory), whether the working
// directory lies on another file system (a second loop disk; the scratch
// tree for bindfs), so that the payload is copied, not renamed in; where
// the run is killed, and what the rerun's restore must do. aside names the
// old home once the new one has its place (none before that); set_aside
// names a source the kill left set aside and partly removed.
struct Case {
  const char *name;
  const char *kind;
  bool across;
  Kill_Point kill;
  Restore restore;
  const char *aside;
  const char *set_aside;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

dev_t device(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// The disks of a case, each mounted in the scratch tree, the working
// directory and the home's parent on them; unmounted however the test ends.
class Disks {
public:
  Disks() = default;
  Disks(const Disks &) = delete;
  Disks &operator=(const Disks &) = delete;
  ~Disks() {
    if (!seen_.empty())
      umount2(seen_.c_str(), MNT_DETACH);
    for (Loop_Disk &disk : loops_)
      remove_loop_disk(&disk);
  }

  // Makes the disks and the places for c; why they cannot be, for the
  // test to skip, or "".
  std::string make(const Case &c) {
    std::string dir = fresh_dir(c.name);
    if (std::string(c.kind) == "bindfs") {
      if (geteuid() != 0)
        return "FUSE mounts in the sandbox need root";
      if (access(kBindfs, X_OK) != 0)
        return "no bindfs (Debian's bindfs)";
      real_ = dir + "/real";
      seen_ = dir + "/seen";
      if (mkdir(real_.c_str(), 0755) != 0 || mkdir(seen_.c_str(), 0755) != 0 ||
          run_program({kBindfs, real_, seen_}) != 0) {
        seen_.clear();
        return "cannot mount bindfs at " + dir + "/seen";
      }
      cwd = fresh_dir("cwd");
      base = seen_ + "/base";
    } else {
      size_t bytes = std::string(c.kind) == "btrfs" ? 128u << 20 : 32u << 20;
      for (int i = 0; i < (c.across ? 2 : 1); ++i) {
        std::string n = std::to_string(i);
        if (!make_loop_disk(c.kind, dir + "/disk" + n + ".img", dir + "/disk" + n, bytes,
                            &loops_[count_]))
          return loops_[count_].error;
        ++count_;
      }
      cwd = loops_[0].mount + "/cwd";
      base = loops_[count_ - 1].mount + "/base";
      if (mkdir(cwd.c_str(), 0755) != 0)
        return "cannot make " + cwd;
    }
    return mkdir(base.c_str(), 0755) == 0 ? "" : "cannot make " + base;
  }

  // Mounts every disk again under another device number; "" or why not.
  // bindfs is mounted anew beside the mount it replaces, so that the new
  // mount's device number cannot be the old one, and moved into its place.
  std::string mount_again() {
    for (int i = 0; i < count_; ++i)
      if (!mount_again_elsewhere(&loops_[i]))
        return loops_[i].error;
    if (seen_.empty())
      return "";
    std::string next = seen_ + ".next";
    if (mkdir(next.c_str(), 0755) != 0 || run_program({kBindfs, real_, next}) != 0)
      return "cannot mount bindfs at " + next;
    if (umount2(seen_.c_str(), 0) != 0)
      return "cannot unmount " + seen_ + ": " + std::strerror(errno);
    if (mount(next.c_str(), seen_.c_str(), nullptr, MS_MOVE, nullptr) != 0) {
      std::string why = std::strerror(errno);
      umount2(next.c_str(), MNT_DETACH);
      return "cannot move the mount " + next + " to " + seen_ + ": " + why;
    }
    rmdir(next.c_str());
    return "";
  }

  // Whether the working directory lies on a disk that is mounted again.
  bool cwd_mounted_again() const { return count_ > 0; }

  // The FUSE mount and the directory it shows, for bindfs; "" otherwise.
  const std::string &fuse_mount() const { return seen_; }
  const std::string &fuse_source() const { return real_; }

  std::string cwd, base;

private:
  Loop_Disk loops_[2];
  int count_ = 0;
  std::string real_, seen_;
};

// A staged payload in cwd, a few files more in each entry so that a copy
// takes several steps, and an old home with a file and a directory in base;
// then their snapshots.
void stage(Site *s) {
  stage_payload(s->cwd);
  for (const char *entry : {"_0", "_1", "_2"}) {
    std::string sub = s->cwd + "/" + entry + "/more";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0) << sub;
    for (const char *file : {"/a", "/b", "/c"})
      write_file(sub + file, std::string(8192, entry[1]));
  }
  ASSERT_EQ(mkdir(s->home.c_str(), 0755), 0) << s->home;
  write_file(s->home + "/old-file", std::string(64 << 10, 'o'));
  ASSERT_EQ(mkdir((s->home + "/old-dir").c_str(), 0700), 0);
  write_file(s->home + "/old-dir/kept", "old\n");
  take_snapshots(s);
}

class Remount : public testing::TestWithParam<Case> {};

TEST_P(Remount, TheRerunKnowsWhatTheKilledInstallationLeft) {
  const Case &c = GetParam();
  Disks disks;
  if (std::string why = disks.make(c); !why.empty())
    GTEST_SKIP() << why;
  if (!disks.fuse_mount().empty()) {
    // What the case stands for: an entry seen through bindfs keeps its
    // inode number, and the file system has no id of its own.
    struct statfs fs;
    ASSERT_EQ(statfs(disks.fuse_mount().c_str(), &fs), 0);
    int words[2];
    std::memcpy(words, &fs.f_fsid, sizeof words);
    ASSERT_EQ(words[0] | words[1], 0) << "bindfs gives its file system an id";
    ASSERT_EQ(inode_of(disks.base), inode_of(disks.fuse_source() + "/base"))
        << "bindfs shows other inode numbers";
  }
  Site s{disks.cwd, disks.base};
  stage(&s);
  ino_t system = inode_of(s.cwd + "/_0");
  ASSERT_TRUE(killed_installing(s.cwd, s.home, killing_at(c.kill))) << "the run was not killed";
  if (c.aside) {
    expect_installed(s, false);
    EXPECT_EQ(tree_snapshot(s.base + "/" + c.aside), s.old) << "the old home is not set aside";
  } else {
    EXPECT_EQ(tree_snapshot(s.home), s.old) << "the old home is changed";
    if (!c.across) {
      EXPECT_FALSE(exists(s.cwd + "/_0")) << "_0 was not renamed in";
    }
  }
  if (c.set_aside) {
    EXPECT_TRUE(exists(s.cwd + "/" + c.set_aside)) << "killed before the source was set aside";
  }
  std::vector<std::string> home_then = without_access_times(tree_snapshot(s.home));

  dev_t cwd_was = device(s.cwd), base_was = device(s.base);
  if (std::string why = disks.mount_again(); !why.empty())
    FAIL() << why;
  ASSERT_NE(device(s.base), base_was) << "the home's parent is on the same device number";
  if (disks.cwd_mounted_again()) {
    ASSERT_NE(device(s.cwd), cwd_was) << "the working directory is on the same device number";
  }

  Restore_Said said = restore_said(s.cwd, s.home);
  const std::string stopped = "An installation into " + s.home + " was stopped";
  switch (c.restore) {
  case Restore::kPutBack:
    EXPECT_EQ(said.refusal, "");
    EXPECT_EQ(said.told, stopped + " before it had completed. Everything it had changed was put "
                                   "back as it was.");
    EXPECT_EQ(inode_of(s.cwd + "/_0"), system) << "_0 is not the staged directory again";
    EXPECT_EQ(payload_snapshot(s.cwd), s.payload);
    EXPECT_EQ(tree_snapshot(s.home), s.old);
    EXPECT_EQ(entries(s.cwd), (std::vector<std::string>{"_0", "_1", "_2"}));
    EXPECT_EQ(entries(s.base), std::vector<std::string>{"home"});
    EXPECT_EQ(own_leftovers(s.cwd), std::vector<std::string>{});
    EXPECT_EQ(own_leftovers(s.base), std::vector<std::string>{});
    EXPECT_EQ(install_from(s.cwd, s.home), "1");
    expect_installed(s);
    break;
  case Restore::kFinished: // as the run would have ended: the sources and the old home gone
    EXPECT_EQ(said.refusal, "");
    EXPECT_EQ(said.told, stopped + " after it had completed; what it had left to remove was "
                                   "removed.");
    expect_installed(s);
    EXPECT_EQ(entries(s.cwd), std::vector<std::string>{});
    EXPECT_EQ(entries(s.base), std::vector<std::string>{"home"});
    break;
  case Restore::kRefused: // every piece where it was, and named
    EXPECT_EQ(said.told, "");
    EXPECT_EQ(said.refusal.rfind(stopped + ", and what it left cannot be put back with "
                                           "certainty: ", 0),
              0u)
        << said.refusal;
    EXPECT_NE(said.refusal.find(s.home + " holds the new installation"), std::string::npos)
        << said.refusal;
    EXPECT_NE(said.refusal.find(s.base + "/" + c.aside), std::string::npos) << said.refusal;
    EXPECT_EQ(without_access_times(tree_snapshot(s.home)), home_then);
    EXPECT_EQ(tree_snapshot(s.base + "/" + c.aside), s.old);
    EXPECT_EQ(payload_snapshot(s.cwd), s.payload);
    EXPECT_EQ(entries(s.base), (std::vector<std::string>{c.aside, "home"}));
    break;
  }
}

const Kill_Point kBeforeTheExchange{"Installing the public files", 1, 0}; // _0 is in the new home
const Kill_Point kCopying1{"Installing the public files", 1, 2};
const Kill_Point kRemovingTheSourceOf1Begun{"Removing the copied files from", 2, 0};
const Kill_Point kRemovingTheSourceOf1{"Removing the copied files from", 2, 1};

// bindfs refuses RENAME_EXCHANGE, so there the old home takes a free name
// first and the new home then takes the home's.
INSTANTIATE_TEST_SUITE_P(
    KilledThenMountedAgain, Remount,
    testing::Values(
        Case{"ext4_killed_before_the_exchange", "ext4", false, kBeforeTheExchange,
             Restore::kPutBack, nullptr, nullptr},
        Case{"ext4_killed_just_after_the_exchange", "ext4", false, kJustAfterTheExchange,
             Restore::kFinished, ".home.installing", nullptr},
        Case{"ext4_two_disks_killed_copying_1", "ext4", true, kCopying1, Restore::kPutBack,
             nullptr, nullptr},
        Case{"ext4_two_disks_killed_just_after_the_exchange", "ext4", true,
             kJustAfterTheExchange, Restore::kFinished, ".home.installing", nullptr},
        Case{"ext4_two_disks_killed_removing_the_source_of_1_begun", "ext4", true,
             kRemovingTheSourceOf1Begun, Restore::kFinished, ".home.installing", nullptr},
        Case{"ext4_two_disks_killed_removing_the_source_of_1", "ext4", true,
             kRemovingTheSourceOf1, Restore::kFinished, ".home.installing", "._1.moved-away"},
        Case{"btrfs_killed_before_the_exchange", "btrfs", false, kBeforeTheExchange,
             Restore::kPutBack, nullptr, nullptr},
        Case{"btrfs_killed_just_after_the_exchange", "btrfs", false, kJustAfterTheExchange,
             Restore::kFinished, ".home.installing", nullptr},
        Case{"bindfs_parent_killed_just_after_the_exchange", "bindfs", true,
             kJustAfterTheExchange, Restore::kRefused, ".home.installing-2", nullptr}),
    [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

} // namespace
