// An installation across file systems under the fewest descriptors a copy
// needs, against what mv does under the same limit.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "install.h"
#include "test_support.h"
#include "tree_snapshot.h"
#include "trees.h"

namespace {

// Stages at dir a payload of small files in a few directories: _0 holds
// 1,800 of them, _1 and _2 a file each.
void stage_small_files(const std::string &dir) {
  for (const char *name : {"/_0", "/_1", "/_2"}) mkdir((dir + name).c_str(), 0755);
  for (int d = 0; d < 3; ++d) {
    std::string sub = dir + "/_0/d" + std::to_string(d);
    mkdir(sub.c_str(), 0755);
    for (int f = 0; f < 600; ++f)
      write_file(sub + "/f" + std::to_string(f), std::string(1 + f % 200, 'p'));
  }
  write_file(dir + "/_1/public", "public\n");
  write_file(dir + "/_2/korvelin", "#!/bin/sh\n");
}

// The descriptors an installation holds besides the standard ones: the
// working directory and the home's parent, each with its lock file.
const rlim_t kHeldByInstallation = 4;

// A payload of small files read from the disk after the caches are dropped
// is installed across file systems under a limit that leaves the copy, once
// the installation holds its standard descriptors, its locks and the home,
// the four it needs below the levels it keeps open: a directory and its
// copy, a file and its copy (12 in all), and mv moves it under that limit
// too. One fewer, and the installation fails, saying so, with the payload
// whole and nothing left of the copy.
TEST(Tree, ColdPayloadIsInstalledWithTheFewestDescriptorsACopyNeeds) {
  for (int fewer : {0, 1}) {
    SCOPED_TRACE(fewer ? "one descriptor fewer" : "the fewest");
    // A file system of its own with room for two copies: a small file takes a page there.
    std::string fs = fresh_dir("fs"), ours = fresh_dir("ours"), peer = fresh_dir("peer");
    if (mount("tmpfs", fs.c_str(), "tmpfs", 0, "size=32m") != 0)
      GTEST_SKIP() << "cannot mount a file system here (needs root)";
    stage_small_files(ours);
    stage_small_files(peer);
    std::vector<std::string> staged = tree_snapshot(ours + "/_0"),
                             peer_staged = tree_snapshot(peer + "/_0");
    rlim_t limit = 3 + kHeldByInstallation + 1 + 4 - fewer;
    if (!fewer) {
      std::string ulimit = "ulimit -n " + std::to_string(limit);
      EXPECT_EQ(run_program({"/bin/sh", "-c", ulimit + " && mv \"$0\" \"$1\"", peer + "/_0",
                             fs + "/peer"}),
                0);
      EXPECT_EQ(tree_snapshot(fs + "/peer"), peer_staged) << "mv moves it whole";
    }
    if (!drop_caches())
      GTEST_SKIP() << "cannot drop the caches here (needs root)";
    std::string said = fresh_dir("said") + "/failure";
    bool installed = with_descriptors(limit, [&] {
      close_range(3, ~0u, 0); // none but the standard descriptors, as a program starts
      std::string failure;
      bool ok = chdir(ours.c_str()) == 0 && install_payload(fs + "/home", &failure);
      write_file(said, failure);
      return ok;
    });
    std::string failure = read_file(said);
    if (!fewer) {
      EXPECT_TRUE(installed) << failure;
      EXPECT_EQ(tree_snapshot(fs + "/home/system"), staged);
      EXPECT_EQ(entries(ours), std::vector<std::string>{}) << "every staged entry is moved";
    } else {
      EXPECT_FALSE(installed);
      EXPECT_EQ(failure.rfind("Moving _0 to " + fs + "/home/system failed: " + fs +
                              "/.home.installing/system/d", 0), 0u) << failure;
      EXPECT_NE(failure.find(": Too many open files."), std::string::npos) << failure;
      EXPECT_EQ(failure.find("could not be removed"), std::string::npos) << failure;
      EXPECT_EQ(tree_snapshot(ours + "/_0"), staged) << "the payload is whole";
      EXPECT_EQ(entries(fs), std::vector<std::string>{}) << "nothing left of the copy";
    }
  }
}

} // namespace
