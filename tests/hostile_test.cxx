// An installation run as root from a working directory that another user
// controls, with a payload they may write in: what they do in the moment
// between two of its calls never makes a file of theirs root's, nor one of
// root's theirs, nor costs them their own files. The moments are made exact
// by hooks on the calls themselves: this program's own fstatat, mknodat and
// mkdirat take the installation's calls, and act once on the name armed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "harness.h"
#include "remove.h"
#include "install.h"
#include "move.h"
#include "tree_snapshot.h"

namespace {

// What to do as the installation's call named call meets the name armed:
// once, or every time until disarmed.
struct Hook {
  std::string call, name;
  std::function<void(int dir)> act;
  bool once = true;
  bool acted = false;
} hook;

// Runs the hook's act if call on name is the one armed.
void maybe_act(const char *call, int dir, const char *name) {
  if (hook.act && hook.call == call && hook.name == name) {
    auto act = hook.act;
    if (hook.once)
      hook.act = nullptr;
    hook.acted = true;
    act(dir);
  }
}

// The entries of the tree at path, its top among them.
uint64_t entries_in(const std::string &path) { return tree_snapshot(path).size(); }

} // namespace

// The calls, taken before they reach the C library, which is passed by.
extern "C" int fstatat(int dir, const char *name, struct stat *st, int flags) {
  int result = int(syscall(SYS_newfstatat, dir, name, st, flags));
  int error = errno;
  maybe_act("fstatat after", dir, name);
  errno = error;
  return result;
}

extern "C" int mknodat(int dir, const char *name, mode_t mode, dev_t device) {
  int result = int(syscall(SYS_mknodat, dir, name, mode, device));
  int error = errno;
  maybe_act("mknodat after", dir, name);
  errno = error;
  return result;
}

extern "C" int mkdirat(int dir, const char *name, mode_t mode) {
  maybe_act("mkdirat before", dir, name);
  return int(syscall(SYS_mkdirat, dir, name, mode));
}

namespace {

const uid_t kUser = 1234;

// A working directory owned by the second user, with the payload staged,
// and the process inside it; the home lies on another file system, so the
// payload is copied.
class Hostile : public testing::Test {
protected:
  void SetUp() override {
    if (small_fs().empty())
      GTEST_SKIP() << "no second file system: the tests run as root to mount one";
    chmod(std::getenv("KTEST_SCRATCH"), 0755); // the second user walks through it
    cwd_ = fresh_dir("cwd");
    stage_payload(cwd_);
    ASSERT_EQ(chown(cwd_.c_str(), kUser, kUser), 0);
    home_ = small_fs() + "/home-" + std::to_string(getpid()) + "-" + name();
    ASSERT_EQ(chdir(cwd_.c_str()), 0);
  }
  void TearDown() override { hook = Hook(); }

  static std::string name() {
    return testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  // Makes the installation fail as _1 is copied: _2 goes away, so
  // everything moved so far is moved back.
  Progress failing_at_public() {
    Progress progress;
    progress.step = [this](const std::string &, const std::string &path) {
      if (path == home_ + "/public") {
        ASSERT_EQ(rename("_2", "_2-gone"), 0);
      }
    };
    return progress;
  }

  std::string cwd_, home_;
};

// A root-owned file of mode 0600 that no other user may touch.
std::string victim(const std::string &text) {
  std::string path = fresh_dir("root-only") + "/secret";
  write_file(path, text);
  chmod(path.c_str(), 0600);
  return path;
}

// Owner and mode of an entry, never followed.
std::string owner_and_mode(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return "missing";
  char text[64];
  std::snprintf(text, sizeof text, "%u:%u %o", st.st_uid, st.st_gid, st.st_mode & 07777);
  return text;
}

TEST_F(Hostile, SetUserIdFileExchangedWhileCopiedNeverBecomesTheUsersAsRoot) {
  // In a directory of the payload that the user may write in, a root-owned
  // set-user-ID program and the user's own file, both too large to go in a
  // batch of small files.
  std::string bin = cwd_ + "/_0/bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  write_file(bin + "/l25", "root's program" + std::string(40000, 'r'));
  chmod((bin + "/l25").c_str(), 04755);
  write_file(bin + "/mine", "the user's bytes" + std::string(40000, 'u'));
  ASSERT_EQ(chown((bin + "/mine").c_str(), kUser, kUser), 0);
  ASSERT_EQ(chown(bin.c_str(), kUser, kUser), 0);
  // Each time the copy looks at l25, the user exchanges it with their file.
  auto exchange = [&](int) {
    EXPECT_TRUE(as_second_user([&] {
      return renameat2(AT_FDCWD, (bin + "/l25").c_str(), AT_FDCWD, (bin + "/mine").c_str(),
                       RENAME_EXCHANGE) == 0;
    }));
  };
  uint64_t copied = 0, whole = entries_in(cwd_ + "/_0");
  Progress progress;
  progress.step = [&](const std::string &, const std::string &path) {
    if (path == home_ + "/system")
      hook = {"fstatat after", "l25", exchange, false};
  };
  progress.advance = [&](const Work &done) {
    if ((copied += done.copied) >= whole) // copied whole: the source's removal is not raced
      hook.act = nullptr;
  };
  std::string failure;
  ASSERT_TRUE(install_payload(home_, &failure, progress)) << failure;
  EXPECT_TRUE(hook.acted) << "the hook never ran";
  for (const char *name : {"/l25", "/mine"}) {
    std::string copy = home_ + "/system/bin" + name;
    struct stat st;
    ASSERT_EQ(lstat(copy.c_str(), &st), 0) << copy;
    bool users = read_file(copy).rfind("the user's bytes", 0) == 0;
    EXPECT_EQ(st.st_uid, users ? kUser : 0u) << copy << " has the owner of what was read";
    EXPECT_FALSE(users && (st.st_mode & S_ISUID) && st.st_uid == 0)
        << copy << " is a set-user-ID root program with the user's bytes";
  }
}

TEST_F(Hostile, SpecialFileOfAFailedInstallationStaysAsItWasAndIsNeverMadeAgain) {
  // _0 is the user's FIFO, open to all; should a copy of it be made again in
  // the working directory, the user would rename a link to root's secret
  // over it. A failed installation leaves its sources as they are instead.
  std::string secret = victim("root only\n"), why;
  ASSERT_TRUE(remove_tree("_0", &why)) << why;
  ASSERT_EQ(mkfifo("_0", 0666), 0);
  chmod("_0", 0666);
  ASSERT_EQ(chown("_0", kUser, kUser), 0);
  struct stat before, after;
  ASSERT_EQ(lstat("_0", &before), 0);
  hook = {"mknodat after", "._0.partial", [&](int) {
            EXPECT_TRUE(as_second_user([&] {
              return symlink(secret.c_str(), "link") == 0 && rename("link", "._0.partial") == 0;
            }));
          }};
  std::string failure;
  EXPECT_FALSE(install_payload(home_, &failure, failing_at_public()));
  EXPECT_FALSE(hook.acted) << "a copy was made in the working directory";
  EXPECT_EQ(owner_and_mode(secret), "0:0 600");
  EXPECT_EQ(read_file(secret), "root only\n");
  ASSERT_EQ(lstat("_0", &after), 0) << failure;
  EXPECT_EQ(after.st_ino, before.st_ino) << "the very FIFO staged";
  EXPECT_EQ(owner_and_mode("_0"), "1234:1234 666");
}

TEST_F(Hostile, NewHomeNameTakenByTheUserIsLeftToThem) {
  // As the new home is about to be made under its temporary name beside
  // the home, the user takes that name with a directory of their own.
  std::string taken = "." + home_.substr(small_fs().size() + 1) + ".installing";
  std::string theirs = small_fs() + "/" + taken;
  hook = {"mkdirat before", taken, [&](int) {
            EXPECT_TRUE(as_second_user([&] {
              return mkdir(theirs.c_str(), 0755) == 0 &&
                     (write_file(theirs + "/theirs", "their own\n"), true);
            }));
          }};
  std::string failure;
  EXPECT_TRUE(install_payload(home_, &failure)) << failure;
  EXPECT_TRUE(hook.acted) << "the hook never ran";
  EXPECT_EQ(read_file(theirs + "/theirs"), "their own\n");
  EXPECT_EQ(owner_and_mode(theirs), "1234:1234 755");
  EXPECT_EQ(entries(home_),
            (std::vector<std::string>{"k", "korvelin", "public", "system", "update"}))
      << "root's installation where another user may reach it: the program moved in";
  EXPECT_EQ(entries(theirs), std::vector<std::string>{"theirs"});
}

TEST_F(Hostile, FilesWrittenIntoTheSourceWhileItIsCopiedAreKeptAndTold) {
  // Another program writes new files, and changes one, in a directory of
  // _0 once the copy has read it all.
  std::string w = cwd_ + "/_0/w";
  ASSERT_EQ(mkdir(w.c_str(), 0755), 0);
  write_file(w + "/old", "copied\n");
  write_file(w + "/changed", "before\n");
  uint64_t entries = 0, whole = entries_in(cwd_ + "/_0");
  bool written = false;
  Progress progress;
  progress.advance = [&](const Work &done) {
    // Once the copy of _0 is whole, and its source not yet removed.
    if ((entries += done.copied) < whole || std::exchange(written, true))
      return;
    for (int i = 0; i < 5; ++i)
      write_file(w + "/new" + std::to_string(i), "written meanwhile\n");
    write_file(w + "/changed", "after, longer\n");
  };
  std::string failure; // installed: what the source holds beyond the copy is kept, and told
  EXPECT_TRUE(install_payload(home_, &failure, progress)) << failure;
  EXPECT_NE(failure.find("/._0.moved-away holds what was added to the source while it was "
                         "copied, which no copy has; keep it."),
            std::string::npos)
      << failure;
  EXPECT_EQ(failure.find("you may delete"), std::string::npos) << failure;
  std::string kept = cwd_ + "/._0.moved-away/w";
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(read_file(kept + "/new" + std::to_string(i)), "written meanwhile\n");
  EXPECT_EQ(read_file(kept + "/changed"), "after, longer\n");
  EXPECT_EQ(read_file(home_ + "/system/w/old"), "copied\n") << "the whole copy is installed";
}

TEST_F(Hostile, LinkToAFileMovedEarlierNeverFollowsTheUsersLinkToAnotherFile) {
  // A file of the user's with one name in _0 and one in _1, and on the
  // home's file system a file of root's in a directory no other user may
  // enter.
  std::string hidden = small_fs() + "/root-only-" + std::to_string(getpid());
  ASSERT_EQ(mkdir(hidden.c_str(), 0700), 0);
  write_file(hidden + "/shared", "root's own\n");
  ASSERT_EQ(mkdir("_0/a", 0755), 0);
  write_file("_0/a/shared", "the user's\n");
  ASSERT_EQ(link("_0/a/shared", "_1/shared"), 0);
  for (const char *path : {"_0", "_0/a", "_0/a/shared"})
    ASSERT_EQ(chown(path, kUser, kUser), 0) << path;
  // Once _0 is in the home as the user's system, before _1 follows, the
  // user puts a link to root's directory in place of system/a.
  Progress progress;
  bool swapped = false;
  progress.step = [&](const std::string &, const std::string &path) {
    if (path != home_ + "/public")
      return;
    std::string a = small_fs() + "/." + home_.substr(small_fs().size() + 1) +
                    ".installing/system/a"; // in the new home, as it is made
    swapped = as_second_user([&] {
      return rename(a.c_str(), (a + "-real").c_str()) == 0 &&
             symlink(hidden.c_str(), a.c_str()) == 0;
    });
  };
  std::string failure;
  install_payload(home_, &failure, progress);
  ASSERT_TRUE(swapped) << "the user could not make the link: " << failure;
  struct stat secret, copy;
  ASSERT_EQ(lstat((hidden + "/shared").c_str(), &secret), 0);
  EXPECT_EQ(secret.st_nlink, 1u) << "root made another name of " << hidden << "/shared";
  if (lstat((home_ + "/public/shared").c_str(), &copy) == 0) {
    EXPECT_FALSE(copy.st_dev == secret.st_dev && copy.st_ino == secret.st_ino)
        << home_ << "/public/shared is root's file, in the user's directory";
    EXPECT_EQ(read_file(home_ + "/public/shared"), "the user's\n");
    EXPECT_FALSE(as_second_user([&] { return read_file(home_ + "/public/shared") == "root's own\n"; }))
        << "the user reads root's file through the link root made";
  }
}

TEST_F(Hostile, SharedFilesOfAFailedInstallationStayOneFileAndNeverLeadToRoot) {
  // _0 and _1 share a file; beside the working directory, on its file
  // system, a file of root's in a directory no other user may enter.
  std::string hidden = fresh_dir("root-only");
  ASSERT_EQ(chmod(hidden.c_str(), 0700), 0);
  write_file(hidden + "/shared", "root's own\n");
  write_file("_0/shared", "the payload's\n");
  ASSERT_EQ(link("_0/shared", "_1/shared"), 0);
  // The installation fails at _1. Should it make a copy of _0 back in the
  // working directory, the user would put a link to root's directory in
  // place of _1, which has the file's other name. It leaves the sources as
  // they are instead.
  hook = {"mkdirat before", "._0.partial", [&](int) {
            EXPECT_TRUE(as_second_user([&] {
              return rename("_1", "_1-real") == 0 && symlink(hidden.c_str(), "_1") == 0;
            }));
          }};
  std::string failure;
  EXPECT_FALSE(install_payload(home_, &failure, failing_at_public()));
  EXPECT_FALSE(hook.acted) << "a copy was made back in the working directory: " << failure;
  struct stat secret, first, second;
  ASSERT_EQ(lstat((hidden + "/shared").c_str(), &secret), 0);
  EXPECT_EQ(secret.st_nlink, 1u) << "root made another name of " << hidden << "/shared";
  ASSERT_EQ(lstat("_0/shared", &first), 0);
  ASSERT_EQ(lstat("_1/shared", &second), 0);
  EXPECT_EQ(first.st_ino, second.st_ino) << "the shared file is still one file";
  EXPECT_EQ(first.st_nlink, 2u);
  EXPECT_EQ(read_file("_0/shared"), "the payload's\n");
}

} // namespace
