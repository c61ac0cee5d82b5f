// A long installation through the real window: the installer window is
// drawn again as the question closes, the progress window shows at once and
// follows the work, its bar as its percentage says and never still for
// long, the installer takes no input until the work ends, and the progress
// window is gone before the completion alert. Checks that take long before
// the question say so in the progress window meanwhile, and take no input
// either.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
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

// What one line of the driver's log says of the progress window.
struct Sample {
  std::string step, path, count, detail;
  double value, t;
  bool modal;
};

// The text of the field name=[...] in line.
std::string field(const std::string &line, const std::string &name) {
  size_t start = line.find(" " + name + "=[");
  if (start == std::string::npos)
    return "(no " + name + ")";
  start += name.size() + 3;
  return line.substr(start, line.find("] ", start) - start);
}

Sample sample(const std::string &line) {
  Sample s;
  s.step = line.substr(15, line.find("] path=[") - 15);
  s.path = field(line, "path");
  s.count = field(line, "count");
  s.detail = field(line, "detail");
  s.value = std::atof(line.c_str() + line.find(" value=") + 7);
  s.t = std::atof(line.c_str() + line.find(" t=") + 3);
  s.modal = line.find(" modal=yes") != std::string::npos;
  return s;
}

// The megabytes a detail says are copied, and of how many ("" while it
// tells none); a detail that says all is copied gives the whole as both.
std::pair<std::string, std::string> copied(const std::string &detail) {
  size_t of = detail.find(" of "), mb = detail.find(" MB");
  if (mb == std::string::npos)
    return {"", ""};
  if (of != std::string::npos && of < mb)
    return {detail.substr(0, of), detail.substr(of + 4, mb - of - 4)};
  return {detail.substr(0, mb), detail.substr(0, mb)};
}

TEST(Progress, LongInstallShowsItsWorkAndTakesNoInput) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  std::string cwd = staged_cwd_with_many_files();
  std::string home = small_fs() + "/home-" + std::to_string(getpid());
  Outcome run = run_installer(
      cwd, {"click Home", "chooser " + home, "click terms", "click Install", "dialog-timed Yes",
            "look", "busy", "state-busy", "dialog No", "dialog Close"});
  EXPECT_EQ(run.status, 0) << run.log_text();
  // What the progress window showed from the answer Yes on.
  std::vector<std::string> progress, order;
  std::vector<Sample> shown;
  std::set<std::string> step_texts;
  double answered = -1;
  for (auto &line : run.log) {
    if (line.rfind("answered t=", 0) == 0)
      answered = std::atof(line.c_str() + 11);
    if (answered < 0)
      continue;
    if (line.rfind("progress step=", 0) == 0) {
      progress.push_back(line);
      shown.push_back(sample(line));
      step_texts.insert(shown.back().step);
    }
    if (line.rfind("progress closed", 0) == 0 || line.rfind("dialog", 0) == 0 ||
        line.rfind("state", 0) == 0)
      order.push_back(line);
  }
  ASSERT_GE(progress.size(), 2u) << run.log_text();
  EXPECT_NE(run.log_text().find("\nlook fresh\n"), std::string::npos)
      << "the installer window is drawn again once the question has closed: " << run.log_text();
  // At once after Yes, saying that the checks run.
  EXPECT_EQ(shown[0].step, "Checking the installation home") << progress[0];
  EXPECT_LT(shown[0].t - answered, 0.5) << "shown " << shown[0].t - answered << " s after Yes";
  for (size_t i = 1; i < shown.size(); ++i)
    EXPECT_LE(shown[i - 1].value, shown[i].value) << "the bar went back at " << progress[i];
  EXPECT_EQ(shown.back().value, 1.0) << "the bar ends full";
  EXPECT_EQ(shown.back().count, "100%");
  EXPECT_GE(step_texts.size(), 2u) << "the step text changes";
  // Every phase has a step of its own, in order.
  std::vector<std::string> phases;
  for (const Sample &s : shown)
    if (phases.empty() || phases.back() != s.step)
      phases.push_back(s.step);
  std::vector<std::string> want_phases = {
      "Checking the installation home",
      "Counting the files in",
      "Preparing the new home",
      "Installing the program files",
      "Installing the public files",
      "Installing the update files",
      "Writing the launcher",
      "Making the installation safe on disk",
      "Removing the copied files from",
      "Finishing the installation"};
  EXPECT_EQ(phases, want_phases) << run.log_text();
  // Once the whole work is known: the percentage is the bar's; the bar is
  // never still for more than 2 s but while the question whether to stop
  // is open; the data copied never goes back, of the same whole, and ends
  // all copied; the time left is told once the work has run 2 s.
  double moved = -1, begun = -1;
  std::string whole;
  uint64_t done_before = 0;
  for (size_t i = 0; i < shown.size(); ++i) {
    const Sample &s = shown[i];
    if (s.count.empty())
      continue;
    if (begun < 0)
      begun = moved = s.t;
    ASSERT_EQ(s.count.back(), '%') << progress[i];
    EXPECT_LE(std::fabs(std::atof(s.count.c_str()) / 100 - s.value), 0.10) << progress[i];
    if (!s.modal || (i > 0 && !shown[i - 1].modal))
      moved = s.t; // the work waits for the answer
    EXPECT_LE(s.t - moved, 2.0) << "the bar stood still until " << progress[i];
    if (s.value > shown[i - 1].value)
      moved = s.t;
    auto [done, of] = copied(s.detail);
    ASSERT_FALSE(of.empty()) << progress[i];
    if (whole.empty())
      whole = of;
    EXPECT_EQ(of, whole) << progress[i];
    uint64_t done_mb = std::stoull(done);
    EXPECT_GE(done_mb, done_before) << progress[i];
    done_before = done_mb;
    if (s.t - begun > 2.1 && s.value >= 0.01 && s.value < 1) {
      EXPECT_NE(s.detail.find(" left"), std::string::npos) << progress[i];
    }
  }
  EXPECT_EQ(whole, "82") << "20,000 files of 4 KiB";
  EXPECT_EQ(shown.back().detail, "82 MB copied") << progress.back();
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
      "state field=[" + home + "] ticked=1 install=active",
      "dialog icon=[K] text=[Stop the installation? Everything will be put back as it was.]",
      "progress closed",
      "dialog icon=[K] text=[KORVELIN installation has completed.  To launch the program:\\n\\n " +
          home + "/k &]"};
  EXPECT_EQ(order, want) << run.log_text();
  EXPECT_EQ(dialogs(run).front(), "dialog icon=[K] text=[Start KORVELIN installation?\\n\\n" + home +
                                     " does not exist yet and will be made.]");
  EXPECT_EQ(entries(home), (std::vector<std::string>{"k", "public", "system", "update"}));
  EXPECT_EQ(entries(home + "/system").size(), 101u);
  EXPECT_EQ(entries(cwd), std::vector<std::string>{});
}

// A staged payload whose _0 holds 50,000 empty directories: the checks
// before the question walk it a few times, which takes a while.
std::string staged_cwd_with_many_directories() {
  std::string cwd = fresh_dir("cwd");
  stage_payload(cwd);
  for (int d = 0; d < 250; ++d) {
    std::string dir = cwd + "/_0/d" + std::to_string(d);
    mkdir(dir.c_str(), 0755);
    for (int s = 0; s < 200; ++s)
      mkdir((dir + "/s" + std::to_string(s)).c_str(), 0755);
  }
  return cwd;
}

TEST(Progress, SlowChecksSayTheyRunAndTakeNoInput) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  std::string cwd = staged_cwd_with_many_directories();
  std::string home = small_fs() + "/home-" + std::to_string(getpid());
  // While the checks run, everything a user might try on the installer
  // window; then No to the question.
  Outcome run = run_installer(cwd, {"click Home", "chooser " + home, "click terms",
                                    "click Install", "busy", "state-busy", "dialog No", "state",
                                    "key Escape"});
  EXPECT_EQ(run.status, 0) << run.log_text();
  std::vector<std::string> before_question;
  for (auto &line : run.log) {
    if (line.rfind("dialog", 0) == 0)
      break;
    if (line.rfind("progress", 0) == 0 || line.rfind("state", 0) == 0)
      before_question.push_back(line.substr(0, line.find(" path_px=")));
  }
  ASSERT_FALSE(before_question.empty()) << run.log_text();
  std::string path = field(before_question[0], "path"); // the home's, as the window elides it
  EXPECT_EQ(path.substr(0, 10), home.substr(0, 10)) << path;
  std::vector<std::string> want = {
      "progress step=[Checking the installation home] path=[" + path +
          "] value=0.000 modal=yes count=[] detail=[]",
      "state field=[" + home + "] ticked=1 install=active", "progress closed"};
  EXPECT_EQ(before_question, want) << run.log_text();
  EXPECT_NE(run.log_text().find(" cancel=active t="), std::string::npos)
      << "Cancel stops the checks";
  EXPECT_EQ(dialogs(run),
            std::vector<std::string>{"dialog icon=[K] text=[Start KORVELIN installation?\\n\\n" +
                                     home + " does not exist yet and will be made.]"});
  EXPECT_EQ(run.log.back(), "state field=[" + home + "] ticked=1 install=active");
  EXPECT_EQ(entries(cwd), (std::vector<std::string>{"_0", "_1", "_2"}));
  struct stat st;
  EXPECT_NE(lstat(home.c_str(), &st), 0) << "nothing was made";
}

} // namespace
