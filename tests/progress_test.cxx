// A long installation through the real window: the installer window is
// drawn again as the question closes, the progress window shows the work
// advancing, the installer takes no input until the work ends, and the
// progress window is gone before the completion alert.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sys/stat.h>

#include "harness.h"

namespace {

// A staged payload whose _0 holds many small synced files: moving it to
// another file system copies them and then removes each from the disk.
std::string staged_cwd_with_many_files() {
  std::string cwd = fresh_dir("cwd");
  stage_payload(cwd);
  for (int d = 0; d < 100; ++d) {
    std::string dir = cwd + "/_0/d" + std::to_string(d);
    mkdir(dir.c_str(), 0755);
    for (int f = 0; f < 200; ++f)
      write_file(dir + "/f" + std::to_string(f), std::string(4096, char('a' + f % 26)));
  }
  sync();
  return cwd;
}

// The value a progress line shows.
double bar_value(const std::string &line) {
  return std::atof(line.c_str() + line.find(" value=") + 7);
}

TEST(Progress, LongInstallShowsItsWorkAndTakesNoInput) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  std::string cwd = staged_cwd_with_many_files();
  std::string home = small_fs() + "/home-" + std::to_string(getpid());
  Outcome run = run_installer(
      cwd, {"click Home", "chooser " + home, "click terms", "click Install", "dialog Yes", "look", "busy",
            "state-busy", "dialog No", "dialog Close"});
  EXPECT_EQ(run.status, 0) << run.log_text();
  std::vector<std::string> progress, steps, order;
  std::set<std::string> step_texts;
  for (auto &line : run.log) {
    if (line.rfind("progress step=", 0) == 0) {
      progress.push_back(line);
      step_texts.insert(line.substr(0, line.find("] path=")));
    }
    if (line.rfind("progress closed", 0) == 0 || line.rfind("dialog", 0) == 0 ||
        line.rfind("state", 0) == 0)
      order.push_back(line);
  }
  ASSERT_GE(progress.size(), 2u) << run.log_text();
  EXPECT_NE(run.log_text().find("\nlook fresh\n"), std::string::npos)
      << "the installer window is drawn again once the question has closed: " << run.log_text();
  for (size_t i = 1; i < progress.size(); ++i)
    EXPECT_LE(bar_value(progress[i - 1]), bar_value(progress[i])) << "the bar went back at " << i;
  EXPECT_EQ(bar_value(progress.back()), 1.0) << "the bar ends full";
  EXPECT_GE(step_texts.size(), 2u) << "the step text changes";
  // The steps in the user's words; a path too long for the window keeps its
  // start and its end around "...".
  std::string system = home + "/system";
  bool moving_shown = false;
  for (auto &line : progress) {
    if (line.rfind("progress step=[Installing the program files] path=[", 0) != 0)
      continue;
    moving_shown = true;
    std::string path = line.substr(51, line.find("] value=") - 51);
    size_t dots = path.find("...");
    ASSERT_NE(dots, std::string::npos) << line;
    EXPECT_EQ(system.substr(0, dots), path.substr(0, dots)) << line;
    std::string end = path.substr(dots + 3);
    EXPECT_EQ(system.substr(system.size() - end.size()), end) << line;
    EXPECT_NE(end.find("/system"), std::string::npos) << line;
  }
  EXPECT_TRUE(moving_shown) << run.log_text();
  // How many files of how many: _0 itself, system.dat, 100 directories and
  // 20,000 files, never going back while the step lasts.
  uint64_t last = 0;
  bool counted = false;
  for (auto &line : progress) {
    if (line.rfind("progress step=[Installing the program files]", 0) != 0)
      continue;
    std::string count = line.substr(line.find(" count=[") + 8);
    size_t of = count.find(" of 20,102 files]");
    ASSERT_NE(of, std::string::npos) << line;
    std::string done = count.substr(0, of);
    done.erase(std::remove(done.begin(), done.end(), ','), done.end());
    EXPECT_GE(std::stoull(done), last) << line;
    last = std::stoull(done);
    counted = true;
  }
  EXPECT_TRUE(counted) << run.log_text();
  // Modal over the installer window, but while the question whether to stop
  // is open over it: then the question is logged next, before any other
  // dialog or progress.
  for (size_t i = 0; i < run.log.size(); ++i) {
    const std::string &line = run.log[i];
    if (line.rfind("progress step=", 0) != 0)
      continue;
    if (line.find(" modal=yes") == std::string::npos) {
      size_t next = i + 1;
      while (next < run.log.size() && run.log[next].rfind("progress", 0) != 0 &&
             run.log[next].rfind("dialog", 0) != 0)
        ++next;
      EXPECT_TRUE(next < run.log.size() && run.log[next].rfind(
                      "dialog icon=[K] text=[Stop the installation?", 0) == 0)
          << line;
    }
    // The path is drawn within its box: as wide as it was measured for eliding.
    int drawn = std::atoi(line.c_str() + line.find(" path_px=") + 9),
        room = std::atoi(line.c_str() + line.find(" box_px=") + 8);
    EXPECT_GT(room, 0) << line;
    EXPECT_LE(drawn, room) << line;
  }
  // No click, key or close request reached the installer window meanwhile:
  // its state is unchanged and no chooser or second question opened. Escape
  // went to the progress window, which asked whether to stop, answered No.
  std::vector<std::string> want = {
      "dialog icon=[K] text=[Start KORVELIN installation?]",
      "state field=[" + home + "] ticked=1 install=active",
      "dialog icon=[K] text=[Stop the installation? Everything will be put back as it was.]",
      "progress closed",
      "dialog icon=[K] text=[KORVELIN installation has completed.  To launch the program:\\n\\n " +
          home + "/k &]"};
  EXPECT_EQ(order, want) << run.log_text();
  EXPECT_EQ(entries(home), (std::vector<std::string>{"k", "public", "system", "update"}));
  EXPECT_EQ(entries(home + "/system").size(), 101u);
  EXPECT_EQ(entries(cwd), std::vector<std::string>{});
}

} // namespace
