// Another user who can write in the home's parent swaps the fresh home for a
// directory of their own while the installation runs: nothing is written
// through what they put there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "install.h"

namespace {

TEST(Race, LauncherIsNeverWrittenThroughASwappedHome) {
  std::string cwd = fresh_dir("cwd"), base = fresh_dir("base"), home = base + "/home";
  stage_payload(cwd);
  std::string secret = fresh_dir("root-only") + "/secret";
  write_file(secret, "root only\n");
  chmod(secret.c_str(), 0600);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  // Just before the launcher is written, the home made by the installation
  // is renamed away and one whose k leads to the secret takes its place.
  Progress progress;
  progress.step = [&](const std::string &what, const std::string &) {
    if (what != "Writing the launcher")
      return;
    ASSERT_EQ(rename(home.c_str(), (base + "/ours").c_str()), 0);
    ASSERT_EQ(mkdir(home.c_str(), 0777), 0);
    ASSERT_EQ(symlink(secret.c_str(), (home + "/k").c_str()), 0);
  };
  std::string failure;
  install_payload(home, &failure, progress);
  EXPECT_EQ(read_file(secret), "root only\n");
  struct stat st;
  ASSERT_EQ(stat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "the secret was made readable to all";
  // Everything went into the directory the installation made.
  EXPECT_EQ(entries(base + "/ours"), (std::vector<std::string>{"k", "public", "system", "update"}));
  EXPECT_EQ(entries(home), std::vector<std::string>{"k"});
}

} // namespace
