// Installations killed on disks that then come back under another device
// number, as after a restart that found the disks in another order: the
// next run still knows the stopped installation's places by its journal and
// puts back, or finishes, what it left. Where a file system gives no id of
// its own (FUSE) and its device number changed, nothing can tell the places
// for certain: the rerun changes nothing and says where each piece is.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "harness.h"
#include "install.h"
#include "lock.h"
#include "loop_disk.h"
#include "restore.h"
#include "tree_snapshot.h"
#include "trees.h"

namespace {

const char kBindfs[] = "/usr/bin/bindfs";

// Where a run is killed: as the step what begins (the nth of that name),
// after advances units of its work; or, with no what, just after the new
// home took the home's place (Progress.committed).
struct Kill {
  const char *what;
  int nth, advances;
};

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
  Kill kill;
  Restore restore;
  const char *aside;
  const char *set_aside;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

ino_t inode(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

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
// takes several steps, and an old home with a file and a directory in base.
struct Site {
  std::string cwd, base, home;
  std::vector<std::string> payload, old;
};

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
  s->payload = payload_snapshot(s->cwd);
  s->old = tree_snapshot(s->home);
}

// Every entry below dir whose name is one the installation gives what it
// makes for itself: a new home, a partial copy, a source set aside, the
// journal, a lock file.
std::vector<std::string> own_leftovers(const std::string &dir) {
  std::vector<std::string> found;
  for (const std::string &name : entries(dir)) {
    std::string path = dir + "/" + name;
    for (const char *mark : {".installing", ".partial", ".moved-away", ".korvelin-journal",
                             ".korvelin-install.lock"})
      if (name.find(mark) != std::string::npos)
        found.push_back(path);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      auto below = own_leftovers(path);
      found.insert(found.end(), below.begin(), below.end());
    }
  }
  return found;
}

// A Progress that kills its process where kill says.
Progress killing_at(const Kill &kill) {
  struct Count {
    std::atomic<int> steps{0};
    std::atomic<int> advances{-1}; // counting once the step is reached
  };
  auto count = std::make_shared<Count>();
  Progress progress;
  progress.step = [count, kill](const std::string &what, const std::string &) {
    if (kill.what && what == kill.what && ++count->steps == kill.nth) {
      if (kill.advances == 0)
        raise(SIGKILL);
      count->advances = 0;
    } else if (count->advances >= 0) {
      raise(SIGKILL); // the step ended before as many advances: killed at its end
    }
  };
  progress.advance = [count, kill](const Work &) {
    if (count->advances >= 0 && ++count->advances >= kill.advances)
      raise(SIGKILL);
  };
  progress.committed = [kill] {
    if (!kill.what)
      raise(SIGKILL);
  };
  return progress;
}

// Runs an installation into home from cwd in a child that progress kills;
// whether it was killed.
bool killed_installing(const std::string &cwd, const std::string &home, const Progress &progress) {
  pid_t pid = fork();
  if (pid == 0) {
    std::string failure;
    if (chdir(cwd.c_str()) == 0)
      install_payload(home, &failure, progress);
    _exit(0);
  }
  int status;
  return waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Installs into home from cwd in a child: "1", or "0" and the failure.
std::string install_from(const std::string &cwd, const std::string &home) {
  return said_in_child([&] {
    std::string failure;
    if (chdir(cwd.c_str()) != 0)
      return "0cannot enter " + cwd;
    return (install_payload(home, &failure) ? "1" : "0") + failure;
  });
}

// What the rerun's restore tells and refuses, run from cwd in a child under
// the locks of an installation into home.
struct Said {
  std::string told, refusal;
};

Said restore_from(const std::string &cwd, const std::string &home) {
  std::string said = said_in_child([&] {
    Install_Lock lock;
    std::string refusal;
    if (chdir(cwd.c_str()) != 0)
      refusal = "cannot enter " + cwd;
    else if ((refusal = lock_installation(home, &lock)).empty())
      return restore_stopped(home, lock, &refusal).told + '\0' + refusal;
    return '\0' + refusal;
  });
  size_t at = said.find('\0');
  if (at == std::string::npos)
    return {"", "the restore said nothing: " + said};
  return {said.substr(0, at), said.substr(at + 1)};
}

// Checks that home holds the whole new installation of s's payload, and
// nothing else once it is done (a killed one keeps its journal there).
void expect_installed(const Site &s, bool done = true) {
  if (done) {
    EXPECT_EQ(entries(s.home), (std::vector<std::string>{"k", "public", "system", "update"}));
  }
  EXPECT_EQ(installed_snapshot(s.home), s.payload);
}

// A snapshot without access times: the restore reads the journal, which
// sets the journal's.
std::vector<std::string> without_access_times(std::vector<std::string> lines) {
  for (std::string &line : lines)
    if (size_t at = line.find(" atime="); at != std::string::npos)
      line.erase(at, line.find(' ', at + 1) - at);
  return lines;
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
    ASSERT_EQ(inode(disks.base), inode(disks.fuse_source() + "/base"))
        << "bindfs shows other inode numbers";
  }
  Site s{disks.cwd, disks.base, disks.base + "/home", {}, {}};
  stage(&s);
  ino_t system = inode(s.cwd + "/_0");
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

  Said said = restore_from(s.cwd, s.home);
  const std::string stopped = "An installation into " + s.home + " was stopped";
  switch (c.restore) {
  case Restore::kPutBack:
    EXPECT_EQ(said.refusal, "");
    EXPECT_EQ(said.told, stopped + " before it had completed. Everything it had changed was put "
                                   "back as it was.");
    EXPECT_EQ(inode(s.cwd + "/_0"), system) << "_0 is not the staged directory again";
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

const Kill kBeforeTheExchange{"Installing the public files", 1, 0}; // _0 is in the new home
const Kill kCopying1{"Installing the public files", 1, 2};
const Kill kJustAfterTheExchange{nullptr, 0, 0};
const Kill kRemovingTheSourceOf1Begun{"Removing the copied files from", 2, 0};
const Kill kRemovingTheSourceOf1{"Removing the copied files from", 2, 1};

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
