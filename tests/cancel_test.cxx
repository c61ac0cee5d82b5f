// Cancel of a running installation through the real window: stopped during
// any of the payload's copies, by mouse or keyboard, an installation across
// file systems puts everything back as it was and the installer goes on; No
// lets it complete; once the new home has taken the old one's place, Cancel
// is inactive and Escape does nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "background_installer.h"
#include "harness.h"
#include "tree_snapshot.h"

namespace {

const char *const kStaged[] = {"_0", "_1", "_2"};
const std::string kStopQuestion =
    "dialog icon=[K] text=[Stop the installation? Everything will be put back as it was.]";
const std::string kCancelled =
    "dialog icon=[K] text=[The installation was cancelled. Nothing was changed.]";

// Fills dir with directories of small files.
void fill_with_files(const std::string &dir, int directories, int files) {
  for (int d = 0; d < directories; ++d) {
    std::string sub = dir + "/d" + std::to_string(d);
    mkdir(sub.c_str(), 0755);
    for (int f = 0; f < files; ++f)
      write_file(sub + "/f" + std::to_string(f), std::string(1 + f % 64, char('a' + f % 26)));
  }
}

// A staged payload each of whose entries the copy's threads share: a copy
// that is quick on any machine, since the driver asks to stop as the step
// shows its first work, whose input the window handles there and then.
std::string staged_cwd_with_many_files() {
  std::string cwd = fresh_dir("cwd");
  stage_payload(cwd);
  for (const char *name : kStaged)
    fill_with_files(cwd + "/" + name, 4, 25);
  sync();
  return cwd;
}

// An old home on the second file system, in a directory of its own, that
// holds a note and a folder of files, or many where it must take long to remove.
std::string old_home(const std::string &name, int directories = 1) {
  std::string parent = small_fs() + "/" + name + "-" + std::to_string(getpid());
  mkdir(parent.c_str(), 0755);
  std::string home = parent + "/home";
  mkdir(home.c_str(), 0755);
  write_file(home + "/notes.txt", "the user's own notes\n");
  mkdir((home + "/keep").c_str(), 0700);
  fill_with_files(home + "/keep", directories, 200);
  return home;
}

// The tree's snapshot, or a line that says it is missing.
std::vector<std::string> snapshot(const std::string &root) {
  struct stat st;
  if (lstat(root.c_str(), &st) != 0)
    return {"missing " + root};
  return tree_snapshot(root);
}

// Each staged entry's snapshot, in order.
std::vector<std::vector<std::string>> entry_snapshots(const std::string &cwd) {
  std::vector<std::vector<std::string>> all;
  for (const char *name : kStaged)
    all.push_back(snapshot(cwd + "/" + name));
  return all;
}

// The names in dir that an installation's temporary work would leave.
std::vector<std::string> leftovers(const std::string &dir) {
  std::vector<std::string> found;
  for (const std::string &name : entries(dir))
    for (const char *kind : {"installing", "partial", "moved-away"})
      if (name[0] == '.' && name.find(kind) != std::string::npos)
        found.push_back(dir + "/" + name);
  return found;
}


// Chooses home, accepts the terms, presses Install and answers the question Yes.
std::vector<std::string> start_install(const std::string &home) {
  return {"click Home", "chooser " + home, "click terms", "click Install", "dialog Yes"};
}

// The dialogs the run showed after the question before the installation,
// which says what the old home holds.
std::vector<std::string> dialogs_after_question(const Outcome &run) {
  std::vector<std::string> shown = dialogs(run);
  if (shown.empty() || shown[0].find("text=[Start KORVELIN installation?\\n\\n") ==
                           std::string::npos)
    return {"no question first"};
  shown.erase(shown.begin());
  return shown;
}

// One way to stop the installation: asked during the copy whose step
// starts with step, as the user asks it, and answered Yes.
struct Stop {
  const char *name;
  const char *step; // the progress window's step when Cancel is asked
  const char *ask;  // the driver's step that asks: a click, Escape or the close control
  const char *yes;  // the driver's step that answers Yes: a click or Enter
};

void PrintTo(const Stop &s, std::ostream *os) { *os << s.name; }

class StopsDuring : public testing::TestWithParam<Stop> {};

TEST_P(StopsDuring, CopyPutsEverythingBackAndTheInstallerGoesOn) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  const Stop &stop = GetParam();
  std::string cwd = staged_cwd_with_many_files(), home = old_home(stop.name);
  std::string parent = home.substr(0, home.rfind('/'));
  auto payload = entry_snapshots(cwd);
  auto old = snapshot(home);
  auto steps = start_install(home);
  steps.insert(steps.end(), {std::string(stop.ask) + " " + stop.step, stop.yes, "dialog Close",
                             "state", "key Escape"});
  Outcome run = run_installer(cwd, steps);
  EXPECT_EQ(run.status, 0) << run.log_text();
  // Asked during the copy, the question is shown, then the message, and the
  // installer window is as it was before Install, still taking input.
  std::string asked = std::string(stop.ask) + " at [" + stop.step + "]";
  EXPECT_NE(run.log_text().find("\n" + asked + "\n"), std::string::npos) << run.log_text();
  EXPECT_EQ(dialogs_after_question(run), (std::vector<std::string>{kStopQuestion, kCancelled}))
      << run.log_text();
  EXPECT_EQ(run.log.back(), "state field=[" + home + "] ticked=1 install=active") << run.log_text();
  // Everything as it was, and no trace of the work left.
  EXPECT_EQ(snapshot(home), old) << "the old home is as it was";
  EXPECT_EQ(entry_snapshots(cwd), payload) << "the payload is as it was";
  EXPECT_EQ(leftovers(cwd), std::vector<std::string>{});
  EXPECT_EQ(leftovers(parent), std::vector<std::string>{});
  EXPECT_EQ(entries(cwd), (std::vector<std::string>{"_0", "_1", "_2"}));
  EXPECT_EQ(entries(parent), std::vector<std::string>{"home"});
  EXPECT_EQ(run_program({"/bin/rm", "-rf", parent}), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cancel, StopsDuring,
    testing::Values(
        Stop{"ClickDuringProgramFiles", "Installing the program files", "progress-click",
             "dialog Yes"},
        Stop{"EscapeDuringProgramFiles", "Installing the program files", "progress-escape",
             "dialog-enter Yes"},
        Stop{"ClickDuringPublicFiles", "Installing the public files", "progress-click",
             "dialog Yes"},
        Stop{"EscapeDuringPublicFiles", "Installing the public files", "progress-escape",
             "dialog-enter Yes"},
        Stop{"ClickDuringUpdateFiles", "Installing the update files", "progress-click",
             "dialog Yes"},
        Stop{"EscapeDuringUpdateFiles", "Installing the update files", "progress-escape",
             "dialog-enter Yes"},
        Stop{"CloseDuringPublicFiles", "Installing the public files", "progress-close",
             "dialog Yes"}),
    [](const testing::TestParamInfo<Stop> &info) { return std::string(info.param.name); });

// The payload in the home as it was staged, and nothing left of it staged.
void expect_installed(const std::string &cwd, const std::string &home,
                      const std::vector<std::vector<std::string>> &payload) {
  EXPECT_EQ(entries(home), (std::vector<std::string>{"k", "public", "system", "update"}));
  EXPECT_EQ(snapshot(home + "/system"), payload[0]);
  EXPECT_EQ(snapshot(home + "/public"), payload[1]);
  EXPECT_EQ(snapshot(home + "/update"), payload[2]);
  EXPECT_EQ(entries(cwd), std::vector<std::string>{});
}

TEST(Cancel, AnsweredNoTheInstallationCompletes) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  std::string cwd = staged_cwd_with_many_files(), home = old_home("no");
  std::string parent = home.substr(0, home.rfind('/'));
  auto payload = entry_snapshots(cwd);
  auto steps = start_install(home);
  steps.insert(steps.end(), {"progress-click Installing the public files", "dialog No",
                             "dialog Close"});
  Outcome run = run_installer(cwd, steps);
  EXPECT_EQ(run.status, 0) << run.log_text();
  EXPECT_EQ(dialogs_after_question(run),
            (std::vector<std::string>{
                kStopQuestion,
                "dialog icon=[K] text=[KORVELIN installation has completed.  To launch the "
                "program:\\n\\n " + home + "/k &]"}))
      << run.log_text();
  expect_installed(cwd, home, payload);
  EXPECT_EQ(leftovers(parent), std::vector<std::string>{});
  EXPECT_EQ(run_program({"/bin/rm", "-rf", parent}), 0);
}

// The steps once the new home has taken the old one's place: the removal of
// the copies' sources, then of the old home.
const char *const kSourceRemoval = "Removing the copied files from";
const char *const kOldHomeRemoval = "Removing what was in";

// Cancel while the checks before the question read the home stops them: no
// question, nothing changed, and the installer goes on. Each listing is
// made slow (strace delays it), so the checks run on past the moment before
// the window shows.
TEST(Cancel, DuringTheChecksStopsThemAndAsksNothing) {
  std::string cwd = staged_cwd_with_many_files(), base = fresh_dir("checks"), home = base + "/home";
  auto payload = entry_snapshots(cwd);
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  for (int a = 0; a < 400; ++a)
    ASSERT_EQ(mkdir((home + "/" + std::to_string(a)).c_str(), 0755), 0);
  auto old = snapshot(home);
  Running running = start_installer(cwd, {"click Home", "chooser " + home, "click terms",
                                          "click Install", "checks-click", "state", "key Escape"},
                                    fresh_dir("trace") + "/trace",
                                    {"-e", "inject=getdents64:delay_enter=20000"});
  Outcome run = finish(running);
  EXPECT_EQ(run.status, 0) << run.log_text();
  EXPECT_NE(run.log_text().find("\nchecks-click at [Checking the installation home]\n"),
            std::string::npos)
      << run.log_text();
  EXPECT_EQ(dialogs(run), std::vector<std::string>{}) << "a question or a message was shown";
  EXPECT_EQ(run.log.back(), "state field=[" + home + "] ticked=1 install=active") << run.log_text();
  EXPECT_EQ(snapshot(home), old) << "the home is as it was";
  EXPECT_EQ(entry_snapshots(cwd), payload) << "the payload is as it was";
  EXPECT_EQ(entries(base), std::vector<std::string>{"home"});
  EXPECT_EQ(entries(cwd), (std::vector<std::string>{"_0", "_1", "_2"})) << "no lock file stays";
}

TEST(Cancel, InactiveOnceTheNewHomeHasTakenTheOldOnesPlace) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  std::string cwd = staged_cwd_with_many_files(), home = old_home("late", 100);
  std::string parent = home.substr(0, home.rfind('/'));
  auto payload = entry_snapshots(cwd);
  auto steps = start_install(home);
  // Escape while the sources are removed, the close control while the old
  // home is: no question, the work goes on to its end.
  steps.insert(steps.end(), {std::string("progress-escape ") + kSourceRemoval,
                             std::string("progress-close ") + kOldHomeRemoval, "dialog Close"});
  Outcome run = run_installer(cwd, steps);
  EXPECT_EQ(run.status, 0) << run.log_text();
  EXPECT_EQ(dialogs_after_question(run),
            (std::vector<std::string>{
                "dialog icon=[K] text=[KORVELIN installation has completed.  To launch the "
                "program:\\n\\n " + home + "/k &]"}))
      << run.log_text();
  // Active while the payload is copied, inactive from the removal on.
  bool copying_active = false, removal_seen = false;
  for (auto &line : run.log) {
    if (line.rfind("progress step=[Installing the program files]", 0) == 0 &&
        line.find(" cancel=active") != std::string::npos)
      copying_active = true;
    if (line.rfind(std::string("progress step=[") + kSourceRemoval, 0) == 0 ||
        line.rfind(std::string("progress step=[") + kOldHomeRemoval, 0) == 0) {
      removal_seen = true;
      EXPECT_NE(line.find(" cancel=inactive"), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(copying_active) << run.log_text();
  EXPECT_TRUE(removal_seen) << run.log_text();
  expect_installed(cwd, home, payload);
  EXPECT_EQ(leftovers(parent), std::vector<std::string>{});
  EXPECT_EQ(run_program({"/bin/rm", "-rf", parent}), 0);
}

// A stop from the terminal or the session: the signals raised, and when;
// a stop once the new home has taken the old one's place finishes first.
struct Signalled {
  const char *name;
  const char *signals;     // as the driver raises them: "INT", "INT,TERM"
  int status;              // the exit status the first one gives
  const char *at;          // the progress step they come in; "" with the question open,
                           // "chooser" with the chooser open
  bool completes = false;  // they come once the installation can no longer be undone
};

void PrintTo(const Signalled &s, std::ostream *os) { *os << s.name; }

class StopSignal : public testing::TestWithParam<Signalled> {};

// The driver's steps that raise c's signals at c's moment.
std::vector<std::string> signalled_steps(const Signalled &c, const std::string &home) {
  std::string raise = std::string("signal ") + c.signals;
  if (std::string(c.at) == "chooser")
    return {"click Home", "name-show", raise};
  auto steps = start_install(home);
  if (!*c.at) {
    steps.back() = "dialog-hold";
    steps.push_back(raise);
  } else {
    steps.push_back(std::string("progress-signal ") + c.signals + " " + c.at);
  }
  return steps;
}

TEST_P(StopSignal, PutsEverythingBackOrFinishesThenEndsAsTheSignalDoes) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  const Signalled &c = GetParam();
  std::string cwd = staged_cwd_with_many_files(), home = old_home(c.name);
  std::string parent = home.substr(0, home.rfind('/'));
  auto payload = entry_snapshots(cwd);
  auto old = snapshot(home);
  Outcome run = run_installer(cwd, signalled_steps(c, home));
  EXPECT_EQ(run.status, c.status) << run.log_text();
  EXPECT_EQ(leftovers(cwd), std::vector<std::string>{});
  EXPECT_EQ(leftovers(parent), std::vector<std::string>{});
  EXPECT_EQ(entries(parent), std::vector<std::string>{"home"}) << "no lock file stays";
  std::string first = std::string(c.signals).substr(0, std::string(c.signals).find(','));
  if (c.completes) {
    EXPECT_EQ(entries(cwd), std::vector<std::string>{});
    EXPECT_EQ(entries(home), (std::vector<std::string>{"k", "public", "system", "update"}));
    EXPECT_EQ(run.errors, "KORVELIN installer: the installation was stopped by SIG" + first +
                              " once the new installation had taken the place of " + home +
                              ", so it was completed first. To launch the program: " + home +
                              "/k &\n");
  } else {
    EXPECT_EQ(snapshot(home), old) << "the old home is as it was";
    EXPECT_EQ(entry_snapshots(cwd), payload) << "the payload is as it was";
    EXPECT_EQ(entries(cwd), (std::vector<std::string>{"_0", "_1", "_2"})) << "no lock file stays";
    EXPECT_EQ(run.errors, "KORVELIN installer: the installation was stopped by SIG" + first +
                              "; nothing was changed.\n");
  }
  EXPECT_EQ(run_program({"/bin/rm", "-rf", parent}), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cancel, StopSignal,
    testing::Values(
        Signalled{"InterruptWithTheChooserOpen", "INT", 130, "chooser"},
        Signalled{"HangupWithTheQuestionOpen", "HUP", 129, ""},
        Signalled{"InterruptDuringProgramFiles", "INT", 130, "Installing the program files"},
        Signalled{"HangupDuringPublicFiles", "HUP", 129, "Installing the public files"},
        Signalled{"TerminateDuringUpdateFiles", "TERM", 143, "Installing the update files"},
        Signalled{"SecondSignalWhilePuttingBack", "INT,TERM", 130, "Installing the public files"},
        Signalled{"TerminateOnceTheOldHomeGoes", "TERM", 143, "Removing what was in", true},
        Signalled{"InterruptAsTheSourcesGo", "INT", 130, "Removing the copied files", true}),
    [](const testing::TestParamInfo<Signalled> &info) { return info.param.name; });

} // namespace
