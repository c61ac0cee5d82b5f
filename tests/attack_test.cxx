// Attacks on the installation made beside the old home and swapped in: what
// another user may plant in a parent where all may write, what a kill at
// an unwatched instant leaves, a rerun from another working directory, a
// full disk at the journal, the new home's mode where mkdir's rules are
// not those of a plain umask, and what the restore after a kill finds
// changed, taken or out of reach.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>

#include "harness.h"
#include "fd.h"
#include "lasting_identity.h"
#include "install.h"
#include "journal.h"
#include "lock.h"
#include "restore.h"
#include "stopped_installation.h"
#include "tree_snapshot.h"
#include "trees.h"

namespace {

const uid_t kSecondUser = 1234;

Lasting_Identity lasting_of_path(const std::string &path) {
  Fd fd(open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  return lasting_identity(fd.fd);
}

uid_t owner_of(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_uid : uid_t(-1);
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
  ASSERT_TRUE(killed_installing(cwd, home, killing_at({"Installing the public files", 1, 0})));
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
  ASSERT_TRUE(killed_installing(first, home, killing_at({"Installing the program files", 1, 0})));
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
    ASSERT_EQ(from_child({true, false, c.mask}, [&] {
                return std::string(mkdir(made.c_str(), 0777) == 0 ? "1" : "0");
              }),
              "1");
    EXPECT_EQ(install_from(cwd, base + "/home", {true, false, c.mask}), "1");
    EXPECT_EQ(owner_of(base + "/home"), kSecondUser);
    EXPECT_EQ(mode_of(base + "/home"), mode_of(made)) << std::oct << mode_of(made);
    EXPECT_EQ(access_acl(base + "/home"), access_acl(made));
  }
}

} // namespace

namespace {

// What the restore says of a run killed after the exchange that it finished
// with nothing to tell.
std::string finished(const std::string &home) {
  return "An installation into " + home + " was stopped after it had completed; what it had "
         "left to remove was removed.";
}

// A tree_snapshot without the files' access times, which reading changes;
// "missing" where root is not there.
std::vector<std::string> unread_snapshot(const std::string &root) {
  if (!exists(root))
    return {"missing"};
  return without_access_times(tree_snapshot(root));
}

// The staged payload in dir, entry by entry, as unread_snapshot tells it.
std::vector<std::string> unread_payload(const std::string &dir) {
  std::vector<std::string> all;
  for (const char *staged : {"_0", "_1", "_2"}) {
    all.push_back(staged);
    for (const std::string &line : unread_snapshot(dir + "/" + staged))
      all.push_back(line);
  }
  return all;
}

// After a kill once the old home is removed, the second user makes a
// directory under the old home's name in a parent of theirs (with the old
// home's inode number, where the disk gives it again soon) and moves a
// folder of theirs into it. It was made after the journal, so it is not the
// old home: root's restore leaves it and what it holds.
TEST(AttackInodeReuse, ADirectoryMadeAfterTheJournalIsNotTheOldHome) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root, to install as another user's parent allows";
  chmod(std::getenv("KTEST_SCRATCH"), 0755);
  std::string base = real_path(fresh_dir("base")), cwd = fresh_dir("cwd"), home = base + "/home";
  std::string user_dir = base + "/.home.installing";
  stage_payload(cwd);
  ASSERT_EQ(chown(base.c_str(), kSecondUser, kSecondUser), 0);
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  write_file(home + "/old-file", "old\n");
  ino_t old = inode_of(home);
  ASSERT_TRUE(as_second_user([&] {
    if (mkdir((base + "/photos").c_str(), 0755) != 0)
      return false;
    write_file(base + "/photos/2019.jpg", "only copy\n");
    return true;
  }));
  ASSERT_TRUE(killed_installing(cwd, home, killing_at({"Finishing the installation", 1, 0})));
  ASSERT_FALSE(exists(user_dir)) << "the old home was not removed";
  // Directories are made until one has the old home's inode number (or
  // enough were tried); the last becomes the user's .home.installing.
  ASSERT_TRUE(as_second_user([&] {
    std::vector<std::string> made;
    do {
      made.push_back(base + "/made-" + std::to_string(made.size()));
      if (mkdir(made.back().c_str(), 0755) != 0)
        return false;
    } while (inode_of(made.back()) != old && made.size() < 4096);
    for (size_t i = 0; i + 1 < made.size(); ++i)
      rmdir(made[i].c_str());
    return rename(made.back().c_str(), user_dir.c_str()) == 0 &&
           rename((base + "/photos").c_str(), (user_dir + "/photos").c_str()) == 0;
  }));
  SCOPED_TRACE(inode_of(user_dir) == old ? "with the old home's inode number"
                                         : "with another inode number");
  EXPECT_EQ(restore_from(cwd, home), finished(home) + "\n");
  EXPECT_EQ(read_file(user_dir + "/photos/2019.jpg"), "only copy\n") << "the user's file is gone";
  EXPECT_EQ(entries(home),
            (std::vector<std::string>{"k", "korvelin", "public", "system", "update"}))
      << "root's installation where another user may reach it: the program moved in";
}

// A restore from another working directory, finishing a run killed after
// it copied its payload and took the home's place, leaves the sources in
// that run's working directory while another installation runs from there,
// and says so; that installation then completes.
TEST(AttackRestoreElsewhere, LeavesTheSourcesWhereAnotherInstallationRuns) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system";
  std::string c = real_path(fresh_dir("c")), c2 = fresh_dir("c2");
  std::string home = real_path(other_fs_dir("base")) + "/home";
  std::string other_home = real_path(other_fs_dir("base-b")) + "/home";
  stage_payload(c);
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  write_file(home + "/old-file", "old\n");
  ASSERT_TRUE(killed_installing(c, home, killing_at(kJustAfterTheExchange)));
  std::vector<std::string> payload = unread_payload(c);
  // From c into other_home, held as it begins to copy _1.
  Held_Installation other(c, other_home, "Installing the public files");
  bool running = other.held();
  std::string restored = running ? restore_from(c2, home) : "";
  std::vector<std::string> left = unread_payload(c);
  std::string other_said = other.finish(); // lets it go on
  ASSERT_TRUE(running) << "the other installation did not begin to copy _1: " << other_said;
  std::string told = finished(home);
  told.back() = ','; // what follows stays
  told += " but for what follows.";
  for (const char *staged : {"_0", "_1", "_2"})
    told += "\nWhat it had copied of " + std::string(staged) + " in " + c + " was left there: "
            "Another installation of KORVELIN is running in " + c + ".";
  EXPECT_EQ(restored, told + "\n");
  EXPECT_EQ(left, payload) << "a source was touched";
  EXPECT_EQ(other_said, "1");
  EXPECT_EQ(entries(other_home), (std::vector<std::string>{"k", "public", "system", "update"}));
}

// A rerun that cannot remove all that a run killed before the exchange
// made in its new home says so and keeps the journal there, so that the
// next run knows that new home: it removes the rest and installs.
TEST(AttackUndoInPart, TheJournalStaysUntilTheNewHomeIsRemovedWhole) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system";
  std::string base = real_path(fresh_dir("base")), cwd = other_fs_dir("cwd"), home = base + "/home";
  std::string fresh = base + "/.home.installing", stuck = fresh + "/public/public.dat";
  stage_payload(cwd);
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_TRUE(
      killed_installing(cwd, home, killing_at({"Making the installation safe on disk", 1, 0})));
  ASSERT_TRUE(exists(stuck)) << "_1 was not copied";
  if (!make_immutable(stuck, true))
    GTEST_SKIP() << "a file cannot be made immutable here (needs root on ext4)";
  std::string said = restore_from(cwd, home);
  bool journal_kept = exists(fresh + "/.korvelin-journal");
  make_immutable(stuck, false);
  EXPECT_EQ(said, "An installation into " + home + " was stopped before it had completed. "
                  "Everything it had changed was put back as it was.\n" + fresh + ", made by "
                  "that installation, could not be removed: " + stuck + ": Operation not "
                  "permitted; you may delete it.\n");
  EXPECT_TRUE(journal_kept) << "left without its journal: "
                            << testing::PrintToString(entries(fresh));
  EXPECT_EQ(install_from(cwd, home), "1");
  EXPECT_EQ(entries(base), std::vector<std::string>{"home"});
  EXPECT_EQ(entries(home), (std::vector<std::string>{"k", "public", "system", "update"}));
}

// Where a run killed before the exchange had set its old home aside (as
// where names cannot be exchanged) and the home's name is taken since, the
// restore refuses, naming where the old home is and that its name is
// taken, and changes nothing.
TEST(AttackOldHomeAside, WhoseNameIsTakenIsRefusedAndNothingChanges) {
  std::string base = real_path(fresh_dir("base")), cwd = fresh_dir("cwd"), home = base + "/home";
  std::string fresh = base + "/.home.installing", aside = base + "/.home.installing-2";
  stage_payload(cwd);
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  write_file(home + "/old-file", "the old home's only copy\n");
  ASSERT_TRUE(
      killed_installing(cwd, home, killing_at({"Making the installation safe on disk", 1, 0})));
  ASSERT_EQ(rename(home.c_str(), aside.c_str()), 0);
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  write_file(home + "/note", "made after the stop\n");
  std::vector<std::string> before[] = {unread_snapshot(fresh), unread_snapshot(aside),
                                       unread_snapshot(home)};
  EXPECT_EQ(restore_from(cwd, home),
            "\nAn installation into " + home + " was stopped, and what it left cannot be put "
            "back with certainty: " + aside + " is the old home, which it had set aside; it "
            "goes back as " + home + ", which is taken now.\n\nPlease put these back by hand, "
            "or delete what you do not need, and start the installation again.");
  EXPECT_EQ(unread_snapshot(fresh), before[0]) << "the new home changed";
  EXPECT_EQ(unread_snapshot(aside), before[1]) << "the old home changed";
  EXPECT_EQ(unread_snapshot(home), before[2]) << "the home made since changed";
  EXPECT_EQ(entries(cwd), std::vector<std::string>{}) << "something was moved back";
}

// An old home that is a symbolic link or a regular file, replaced by a run
// killed just after the exchange, goes in the restore as in the run: nothing
// of the run stays beside the home, and a link's target is not touched.
TEST(AttackOldHomeNoDirectory, GoesInTheRestore) {
  for (bool link : {true, false}) {
    SCOPED_TRACE(link ? "a symbolic link" : "a regular file");
    std::string base = real_path(fresh_dir("base")), cwd = fresh_dir("cwd"), home = base + "/home";
    std::string target = fresh_dir("target");
    stage_payload(cwd);
    write_file(target + "/kept", "the link's target\n");
    if (link) {
      ASSERT_EQ(symlink(target.c_str(), home.c_str()), 0);
    } else {
      write_file(home, "a file where the home goes\n");
    }
    ASSERT_TRUE(killed_installing(cwd, home, killing_at(kJustAfterTheExchange)));
    EXPECT_EQ(restore_from(cwd, home), finished(home) + "\n");
    EXPECT_EQ(entries(base), std::vector<std::string>{"home"});
    EXPECT_EQ(entries(home), (std::vector<std::string>{"k", "public", "system", "update"}));
    EXPECT_EQ(read_file(target + "/kept"), "the link's target\n");
  }
}

// Under the fewest descriptors with which the locks can be taken, the
// restore of a run killed after it copied its payload and took the home's
// place removes each source or names it: none is left untold once the
// journal is gone.
TEST(AttackFewDescriptors, TheRestoreRemovesOrNamesEachCopiedSource) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system";
  std::string cwd = real_path(fresh_dir("cwd")), home = real_path(other_fs_dir("base")) + "/home";
  std::string said = fresh_dir("said") + "/told";
  stage_payload(cwd);
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  write_file(home + "/old-file", "old\n");
  ASSERT_TRUE(killed_installing(cwd, home, killing_at(kJustAfterTheExchange)));
  auto restore_under = [&](rlim_t limit, bool restore) {
    return with_descriptors(limit, [&] {
      close_range(3, ~0u, 0); // none but the standard descriptors, as a program starts
      std::string told, refusal;
      {
        Install_Lock lock;
        if (chdir(cwd.c_str()) != 0 || !lock_installation(home, &lock).empty())
          return false;
        if (restore)
          told = restore_stopped(home, lock, &refusal).told;
      }
      if (restore)
        write_file(said, told + "\n" + refusal);
      return true;
    });
  };
  rlim_t fewest = 4;
  while (fewest < 64 && !restore_under(fewest, false))
    ++fewest;
  ASSERT_LT(fewest, rlim_t(64)) << "the locks cannot be taken";
  SCOPED_TRACE("at most " + std::to_string(fewest) + " descriptors");
  ASSERT_TRUE(restore_under(fewest, true));
  std::string told = read_file(said);
  if (exists(home + "/.korvelin-journal"))
    return; // the next run finishes it
  for (const std::string &name : entries(cwd))
    EXPECT_TRUE(told.find(cwd + "/" + name) != std::string::npos ||
                told.find("of " + name + " in " + cwd) != std::string::npos)
        << name << " is left and not told: " << told;
}

} // namespace
