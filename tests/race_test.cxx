// Another user who can write in the home's parent swaps the fresh home for a
// directory of their own, or a link, while the installation runs: nothing is
// written, removed or moved through what they put there.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "install.h"
#include "tree_snapshot.h"

namespace {

TEST(Race, LauncherIsNeverWrittenThroughASwappedHome) {
  std::string cwd = fresh_dir("cwd"), base = fresh_dir("base"), home = base + "/home";
  stage_payload(cwd);
  std::string secret = fresh_dir("root-only") + "/secret";
  write_file(secret, "root only\n");
  chmod(secret.c_str(), 0600);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  // Just before the launcher is written, the new home the installation
  // makes is renamed away and one whose k leads to the secret takes its place.
  std::string made = base + "/.home.installing";
  Progress progress;
  progress.step = [&](const std::string &what, const std::string &) {
    if (what != "Writing the launcher")
      return;
    ASSERT_EQ(rename(made.c_str(), (base + "/ours").c_str()), 0);
    ASSERT_EQ(mkdir(made.c_str(), 0777), 0);
    ASSERT_EQ(symlink(secret.c_str(), (made + "/k").c_str()), 0);
  };
  std::string failure;
  EXPECT_FALSE(install_payload(home, &failure, progress));
  EXPECT_NE(failure.find("was replaced by another directory"), std::string::npos) << failure;
  EXPECT_EQ(read_file(secret), "root only\n");
  struct stat st;
  ASSERT_EQ(stat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "the secret was made readable to all";
  // Everything went into the directory the installation made, and came back
  // from there; the one put in its place never took the home's name.
  EXPECT_EQ(entries(cwd), (std::vector<std::string>{"_0", "_1", "_2"}));
  EXPECT_EQ(entries(made), std::vector<std::string>{"k"});
  EXPECT_NE(lstat(home.c_str(), &st), 0) << "a home was made";
}

// Everything below each staged entry of dir, but the entries themselves,
// whose times differ from copies made apart.
std::vector<std::string> payload_contents(const std::string &dir) {
  std::vector<std::string> lines;
  for (const char *entry : {"/_0", "/_1", "/_2"})
    for (const std::string &line : tree_snapshot(dir + entry))
      if (line.rfind(". ", 0) != 0)
        lines.push_back(entry + ("/" + line));
  return lines;
}

TEST(Race, PartialCopyAndMoveBackNeverGoThroughAHomeSwappedForALink) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  chmod(std::getenv("KTEST_SCRATCH"), 0755); // the second user walks through it
  std::string cwd = fresh_dir("cwd"), victim = fresh_dir("victim");
  stage_payload(cwd);
  write_file(cwd + "/_2/big", std::string(3 << 20, 'b')); // more than is free once the old home holds its room
  auto payload = payload_contents(cwd);
  for (const char *name : {"/system", "/public", "/update"}) {
    mkdir((victim + name).c_str(), 0755);
    write_file(victim + name + "/precious", "not the installation's\n");
  }
  auto untouched = tree_snapshot(victim);
  // The home's parent is the second user's; the home is on another file system.
  std::string base = small_fs() + "/base-" + std::to_string(getpid()), home = base + "/home";
  ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
  ASSERT_EQ(chown(base.c_str(), 1234, 1234), 0);
  int in_use = hold_room_in_old_home(home, 2 << 20);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  // As _2's copy begins, the home made by the installation is renamed away
  // and a link to the victim takes its place; then the copy runs out of room.
  Progress progress;
  progress.step = [&](const std::string &, const std::string &path) {
    if (path != home + "/update")
      return;
    ASSERT_TRUE(as_second_user([&] {
      return rename(home.c_str(), (base + "/ours").c_str()) == 0 &&
             symlink(victim.c_str(), home.c_str()) == 0;
    }));
  };
  std::string failure;
  EXPECT_FALSE(install_payload(home, &failure, progress));
  close(in_use);
  EXPECT_NE(failure.find("No space left on device"), std::string::npos) << failure;
  EXPECT_EQ(tree_snapshot(victim), untouched);
  EXPECT_EQ(payload_contents(cwd), payload) << "left whole where it was staged";
  EXPECT_EQ(entries(base + "/ours"), std::vector<std::string>{"in-use"}) << "the old home, as it was";
  EXPECT_EQ(entries(base), (std::vector<std::string>{"home", "ours"})) << "nothing of ours is left";
}

} // namespace
