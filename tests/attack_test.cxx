// Attacks on the installation made beside the old home and swapped in: what
// another user may plant in a parent where all may write, what a kill at
// an unwatched instant leaves, a rerun from another working directory, a
// full disk at the journal, and the new home's mode where mkdir's rules are
// not those of a plain umask.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>

#include "harness.h"
#include "fd.h"
#include "lasting_identity.h"
#include "install.h"
#include "journal.h"
#include "lock.h"
#include "restore.h"
#include "trees.h"

namespace {

const uid_t kSecondUser = 1234;

Lasting_Identity lasting_of_path(const std::string &path) {
  Fd fd(open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  return lasting_identity(fd.fd);
}

mode_t mode_of(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

uid_t owner_of(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_uid : uid_t(-1);
}

// What f returns, run in a child process, as the second user where asked,
// under umask mask.
std::string from_child(bool second_user, mode_t mask, const std::function<std::string()> &f) {
  return said_in_child([&] {
    umask(mask);
    if (second_user && !become_second_user())
      _exit(1);
    return f();
  });
}

// Installs into home from cwd in a child: "1", or "0" and the failure.
std::string install_from(const std::string &cwd, const std::string &home,
                         bool second_user = false, mode_t mask = 022) {
  return from_child(second_user, mask, [&] {
    std::string failure;
    if (chdir(cwd.c_str()) != 0)
      return std::string("0cannot enter ") + cwd;
    return (install_payload(home, &failure) ? "1" : "0") + failure;
  });
}

// The restore under the locks of an installation into home from cwd, as
// root: what it told, a line feed, and its refusal.
std::string restore_from(const std::string &cwd, const std::string &home) {
  return from_child(false, 022, [&] {
    Install_Lock lock;
    std::string refusal;
    if (chdir(cwd.c_str()) != 0 || !(refusal = lock_installation(home, &lock)).empty())
      return "\n" + refusal;
    std::string told = restore_stopped(home, lock, &refusal).told;
    return told + "\n" + refusal;
  });
}

// A parent where all may write and only an entry's owner may rename or
// remove it, like /tmp.
std::string sticky_parent() {
  chmod(std::getenv("KTEST_SCRATCH"), 0755);
  std::string base = fresh_dir("sticky");
  chmod(base.c_str(), 01777);
  return base;
}

// Another user's directory name in base, holding a file, and a journal
// that names the directory as the new home of an installation into
// base/home from cwd, with old as its old home: every identity in it true.
bool plant_journal(const std::string &base, const std::string &name, const std::string &cwd,
                   const std::string &old) {
  Lasting_Identity parent = lasting_of_path(base), here = lasting_of_path(cwd);
  Lasting_Identity old_id = old.empty() ? Lasting_Identity() : lasting_of_path(base + "/" + old);
  return as_second_user([&] {
    std::string dir = base + "/" + name;
    if (mkdir(dir.c_str(), 0755) != 0)
      return false;
    write_file(dir + "/mine", "another user's file\n");
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    Journal j;
    j.parent = parent;
    j.cwd = here;
    j.fresh = lasting_identity(fd);
    j.old = old_id;
    j.home_name = "home";
    j.cwd_path = cwd;
    std::string why;
    bool written = write_journal(fd, j, &why);
    close(fd);
    return written;
  });
}

// Another user's directory in base, with a file of theirs.
bool plant_directory(const std::string &base, const std::string &name) {
  return as_second_user([&] {
    std::string dir = base + "/" + name;
    if (mkdir(dir.c_str(), 0755) != 0)
      return false;
    write_file(dir + "/mine", "another user's file\n");
    return true;
  });
}

// A journal planted by another user in a parent where all may write names
// true identities, yet its directory is not the installation's own: root's
// restore must neither remove it nor rename anything of theirs.
TEST(AttackPlantedJournal, AnotherUsersDirectoryIsNeitherRemovedNorRenamed) {
  struct Case {
    const char *name;
    bool other_old_home; // the journal names another directory of theirs as the old home
  };
  for (const Case &c : {Case{"a journal alone", false}, Case{"naming an old home", true}}) {
    SCOPED_TRACE(c.name);
    std::string base = sticky_parent(), cwd = fresh_dir("cwd");
    stage_payload(cwd);
    if (c.other_old_home) {
      ASSERT_TRUE(plant_directory(base, ".home.installing-2"));
    }
    ASSERT_TRUE(plant_journal(base, ".home.installing", cwd,
                              c.other_old_home ? ".home.installing-2" : ""));
    std::string said = restore_from(cwd, base + "/home");
    EXPECT_EQ(said, "\n") << "root's restore acted on another user's journal";
    EXPECT_TRUE(exists(base + "/.home.installing/mine")) << "another user's file is removed";
    EXPECT_FALSE(exists(base + "/home")) << "another user's directory took the home's name";
    if (c.other_old_home) {
      EXPECT_TRUE(exists(base + "/.home.installing-2/mine"));
    }
  }
}

// A Progress that kills its process as the step what begins.
Progress killing_as(const char *what) {
  Progress progress;
  progress.step = [what](const std::string &step, const std::string &) {
    if (step == what)
      raise(SIGKILL);
  };
  return progress;
}

// Whether an installation into home from cwd was killed by progress.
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

// The descriptors an installation needs at the least (few_descriptors_test):
// the standard three, the working directory and the home's parent with
// their lock files, the home and the four a copy needs.
const rlim_t kFewest = 3 + 4 + 1 + 4;

// Under the fewest descriptors an installation needs, the rerun after a
// kill puts back what the killed run changed, installs, and leaves none of
// the killed run's pieces.
TEST(AttackFewDescriptors, TheRerunPutsBackAndLeavesNothingOfTheKilledRun) {
  std::string base = fresh_dir("base"), cwd = fresh_dir("cwd"), home = base + "/home";
  stage_payload(cwd);
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  write_file(home + "/old-file", "old\n");
  ASSERT_TRUE(killed_installing(cwd, home, killing_as("Installing the public files")));
  ASSERT_FALSE(exists(cwd + "/_0")) << "_0 was not renamed in";
  std::string said = fresh_dir("said") + "/failure";
  bool installed = with_descriptors(kFewest, [&] {
    close_range(3, ~0u, 0); // none but the standard descriptors, as a program starts
    std::string failure;
    bool ok = chdir(cwd.c_str()) == 0 && install_payload(home, &failure);
    write_file(said, failure);
    return ok;
  });
  EXPECT_TRUE(installed) << read_file(said);
  EXPECT_EQ(read_file(said).find("could not be removed"), std::string::npos) << read_file(said);
  EXPECT_EQ(entries(base), std::vector<std::string>{"home"})
      << "left in .home.installing: " << testing::PrintToString(entries(base + "/.home.installing"));
  EXPECT_EQ(entries(home), (std::vector<std::string>{"k", "public", "system", "update"}));
}

// A run killed once its journal is on disk but before it renamed anything
// leaves a new home that holds only the journal; a rerun from another
// working directory has nothing to put back, and installs.
TEST(AttackRerun, FromAnotherWorkingDirectoryAfterAKillBeforeAnyRename) {
  std::string base = fresh_dir("base"), first = fresh_dir("first"), second = fresh_dir("second");
  stage_payload(first);
  stage_payload(second);
  std::string home = base + "/home";
  ASSERT_TRUE(killed_installing(first, home, killing_as("Installing the program files")));
  ASSERT_TRUE(exists(base + "/.home.installing/.korvelin-journal"));
  ASSERT_FALSE(exists(base + "/.home.installing/system"));
  std::string said = restore_from(second, home);
  EXPECT_EQ(said.substr(said.find('\n')), "\n") << "refused: " << said;
  EXPECT_EQ(entries(base), std::vector<std::string>{}) << said;
  for (const Payload_Entry &entry : kPayload)
    EXPECT_TRUE(exists(first + "/" + entry.staged)) << entry.staged;
  EXPECT_EQ(install_from(second, home), "1");
}

// What a run killed between making its new home and writing its journal
// leaves: the new home empty and private, or holding the journal's
// partial file. The next installation must not leave it behind.
TEST(AttackKilledBeforeTheJournal, TheEmptyNewHomeDoesNotStay) {
  for (bool partial : {false, true}) {
    SCOPED_TRACE(partial ? "with the journal's partial file" : "empty");
    std::string base = fresh_dir("base"), cwd = fresh_dir("cwd");
    stage_payload(cwd);
    ASSERT_EQ(mkdir((base + "/home").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((base + "/.home.installing").c_str(), 0700), 0);
    if (partial)
      write_file(base + "/.home.installing/.korvelin-journal.partial", "korvelin installation");
    EXPECT_EQ(install_from(cwd, base + "/home"), "1");
    EXPECT_EQ(entries(base), std::vector<std::string>{"home"});
  }
}

// A disk that has room for the new home's directory but none for its
// journal: the failure says which file could not be written, and nothing
// is left.
TEST(AttackFullDisk, AtTheJournalTheFailureNamesTheFileAndNothingIsLeft) {
  std::string disk = fresh_dir("disk") + "/fs";
  ASSERT_TRUE(mount_tmpfs_with(disk, 0, "1m")) << "cannot mount here (needs root)";
  std::string base = disk + "/base", cwd = disk + "/cwd";
  ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
  stage_payload(cwd);
  ASSERT_EQ(mkdir((base + "/home").c_str(), 0755), 0);
  fill(disk, 0);
  std::string said = install_from(cwd, base + "/home");
  unlink((disk + "/filler-" + std::to_string(getpid())).c_str());
  EXPECT_EQ(said.substr(0, 1), "0") << said;
  EXPECT_NE(said.find("No space left on device"), std::string::npos) << said;
  EXPECT_NE(said.find(base + "/.home.installing"), std::string::npos)
      << "the failure names no path: " << said;
  EXPECT_EQ(entries(base), std::vector<std::string>{"home"});
  EXPECT_EQ(entries(cwd), (std::vector<std::string>{"_0", "_1", "_2"}));
  umount2(disk.c_str(), MNT_DETACH);
}

// The ACL of a directory as its extended attribute holds it; "" for none.
std::string access_acl(const std::string &path) {
  char buffer[1024];
  ssize_t n = lgetxattr(path.c_str(), "system.posix_acl_access", buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, n) : "";
}

// The new home, made private while it fills, ends with the mode and ACL
// that mkdir gives a directory there: the second user installs into a
// parent whose group is not theirs and whose directories inherit it
// (set-group-ID), with umask 0, and with a default ACL that lets them write.
TEST(AttackPrivateMode, TheHomeEndsWithTheModeAndAclThatMkdirGives) {
  struct Case {
    const char *name;
    mode_t mask;
    bool acl;
  };
  for (const Case &c : {Case{"umask 0", 0, false}, Case{"a default ACL", 022, true}}) {
    SCOPED_TRACE(c.name);
    chmod(std::getenv("KTEST_SCRATCH"), 0755);
    std::string base = fresh_dir("shared"), cwd = second_user_source();
    stage_payload(cwd);
    ASSERT_EQ(run_program({"/bin/chown", "-R", "1234:1234", cwd}), 0);
    ASSERT_EQ(chown(base.c_str(), 0, 4321), 0);
    if (c.acl) {
      ASSERT_EQ(chmod(base.c_str(), 02775), 0);
      ASSERT_EQ(run_program({"/usr/bin/setfacl", "-m", "u:1234:rwx,d:u:1234:rwx,d:g::rwx,d:o::rx", base}),
                0);
    } else {
      ASSERT_EQ(chmod(base.c_str(), 02777), 0);
    }
    std::string made = base + "/by-mkdir";
    ASSERT_EQ(from_child(true, c.mask, [&] {
                return std::string(mkdir(made.c_str(), 0777) == 0 ? "1" : "0");
              }),
              "1");
    EXPECT_EQ(install_from(cwd, base + "/home", true, c.mask), "1");
    EXPECT_EQ(owner_of(base + "/home"), kSecondUser);
    EXPECT_EQ(mode_of(base + "/home"), mode_of(made)) << std::oct << mode_of(made);
    EXPECT_EQ(access_acl(base + "/home"), access_acl(made));
  }
}

} // namespace
