// The question before an installation through the real window: its default
// answer and where it opens, with and without a window manager, a reinstall
// over an earlier installation, and Enter on the window's buttons.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "harness.h"
#include "tree_snapshot.h"

namespace {

const std::vector<std::string> kInstalled = {"k", "public", "system", "update"};

// The question as the driver logs it, with what it says after its first line.
std::string question(const std::string &says) {
  return "dialog icon=[K] text=[Start KORVELIN installation?" + says + "]";
}

// The completion message for home, which needs no quotes.
std::string completed(const std::string &home) {
  return "dialog icon=[K] text=[KORVELIN installation has completed.  To launch the "
         "program:\\n\\n " + home + "/k &]";
}


// The log lines that start with prefix.
std::vector<std::string> lines_with(const Outcome &run, const std::string &prefix) {
  std::vector<std::string> found;
  for (auto &line : run.log)
    if (line.rfind(prefix, 0) == 0)
      found.push_back(line);
  return found;
}

// What is at the home when Install is pressed.
enum class At { kNothing, kFolderOfFiles, kFile };

// One question answered with Enter, right after a click on Install.
struct Answered {
  const char *name;
  bool window_manager;
  At at;
};

void PrintTo(const Answered &a, std::ostream *os) { *os << a.name; }

class EnterAnswers : public testing::TestWithParam<Answered> {};

// A question that says something will be deleted opens with the focus on No,
// and away from the pointer, which the click on Install left on that
// button: no second click lands on it, and Enter answers No, touching
// nothing. Any other question keeps Yes as its default, which Enter answers.
TEST_P(EnterAnswers, NoWhereTheQuestionDeletesAndElseYes) {
  const Answered &a = GetParam();
  std::unique_ptr<Window_Manager> manager;
  if (a.window_manager)
    manager = std::make_unique<Window_Manager>();
  std::string cwd = fresh_dir("cwd"), home = fresh_dir("base") + "/home";
  stage_payload(cwd);
  build_fixture_tree(cwd + "/_0/tree");
  if (a.at == At::kFolderOfFiles) {
    mkdir(home.c_str(), 0755);
    build_fixture_tree(home + "/mine");
  } else if (a.at == At::kFile) {
    write_file(home, "notes\n");
  }
  bool deletes = a.at != At::kNothing;
  auto home_before = deletes ? tree_snapshot(home) : std::vector<std::string>{};
  auto payload_before = payload_snapshot(cwd);
  std::vector<std::string> steps = {"click Home", "chooser " + home, "click terms",
                                    "click Install", "dialog-pointer", "dialog-enter"};
  if (deletes)
    steps.insert(steps.end(), {"state", "key Escape"});
  else
    steps.push_back("dialog Close");
  Outcome run = run_installer(cwd, steps);
  EXPECT_EQ(run.status, 0) << run.log_text();
  std::vector<std::string> pointer = lines_with(run, "pointer");
  ASSERT_EQ(pointer.size(), 1u) << run.log_text();
  if (!deletes) {
    EXPECT_NE(pointer[0].find(" focus=[Yes]"), std::string::npos) << run.log_text();
    EXPECT_EQ(dialogs(run), (std::vector<std::string>{
                                question("\\n\\n" + home + " does not exist yet and will be made."),
                                completed(home)}));
    EXPECT_EQ(entries(home), kInstalled);
    return;
  }
  EXPECT_EQ(pointer[0], "pointer over=[outside] focus=[No]") << run.log_text();
  std::string says = a.at == At::kFile ? " exists and is not a folder.\\nIt will be deleted."
                                       : " exists and holds 1 entry, 21 files and folders in all "
                                         "(104 kB).\\nEverything in it will be deleted.";
  EXPECT_EQ(dialogs(run), std::vector<std::string>{question("\\n\\n" + home + says)});
  EXPECT_EQ(lines_with(run, "state"),
            std::vector<std::string>{"state field=[" + home + "] ticked=1 install=active"});
  EXPECT_EQ(tree_snapshot(home), home_before);
  EXPECT_EQ(payload_snapshot(cwd), payload_before);
}

INSTANTIATE_TEST_SUITE_P(
    Question, EnterAnswers,
    testing::Values(Answered{"folder_of_files", false, At::kFolderOfFiles},
                    Answered{"folder_of_files_with_a_window_manager", true, At::kFolderOfFiles},
                    Answered{"file", false, At::kFile},
                    Answered{"file_with_a_window_manager", true, At::kFile},
                    Answered{"no_home", false, At::kNothing},
                    Answered{"no_home_with_a_window_manager", true, At::kNothing}),
    [](const testing::TestParamInfo<Answered> &info) { return info.param.name; });

// A home that an installation made and whose launcher has since run holds
// the program too: installing there again asks as over an earlier
// installation, with Yes as the default, and replaces it.
TEST(Question, ReinstallingOverALaunchedInstallationAsksAsOverAnEarlierOne) {
  std::string home = fresh_dir("base") + "/home", first = fresh_dir("first");
  stage_payload(first);
  Outcome run = run_installer(first, {"click Home", "chooser " + home, "click terms",
                                      "click Install", "dialog Yes", "dialog Close"});
  ASSERT_EQ(run.status, 0) << run.log_text();
  std::string report = fresh_dir("report") + "/home";
  ASSERT_EQ(run_program({"/bin/csh", "-f", home + "/k"}, {"REPORT=" + report}), 0);
  ASSERT_EQ(entries(home), (std::vector<std::string>{"k", "korvelin", "public", "system", "update"}));
  std::string second = fresh_dir("second");
  stage_payload(second);
  run = run_installer(second, {"click Home", "chooser " + home, "click terms", "click Install",
                               "dialog-pointer", "dialog-enter", "dialog Close"});
  EXPECT_EQ(run.status, 0) << run.log_text();
  EXPECT_EQ(dialogs(run),
            (std::vector<std::string>{question("\\n\\n" + home + " holds an earlier installation "
                                               "of KORVELIN, which will be replaced."),
                                      completed(home)}));
  std::vector<std::string> pointer = lines_with(run, "pointer");
  ASSERT_EQ(pointer.size(), 1u) << run.log_text();
  EXPECT_NE(pointer[0].find(" focus=[Yes]"), std::string::npos) << pointer[0];
  EXPECT_EQ(entries(home), kInstalled);
  EXPECT_EQ(entries(second), std::vector<std::string>{});
}

// Keys on the installer window's buttons, under a window manager, which
// gives the window the keyboard. In steps and log, {home} is a home that
// does not exist yet.
struct Keys {
  const char *name;
  std::vector<std::string> steps; // before Escape ends the run
  std::vector<std::string> log;
};

void PrintTo(const Keys &k, std::ostream *os) { *os << k.name; }

class EnterPresses : public testing::TestWithParam<Keys> {};

// Enter and keypad Enter press the focused button, as Space does, and the
// focus stays on it.
TEST_P(EnterPresses, TheFocusedButton) {
  const Keys &k = GetParam();
  Window_Manager manager;
  std::string cwd = fresh_dir("cwd"), home = fresh_dir("base") + "/home";
  stage_payload(cwd);
  std::vector<std::string> steps;
  for (auto &step : k.steps) steps.push_back(replace_all(step, "{home}", home));
  steps.push_back("key Escape");
  Outcome run = run_installer(cwd, steps);
  EXPECT_EQ(run.status, 0) << run.log_text();
  std::vector<std::string> want;
  for (auto &line : k.log) want.push_back(replace_all(line, "{home}", home));
  EXPECT_EQ(run.log, want);
  EXPECT_EQ(entries(home), std::vector<std::string>{});
}

const std::string kChooser = "chooser title=[KORVELIN Installation Home]";
const std::string kAsked = "dialog icon=[K] text=[Start KORVELIN installation?\\n\\n{home} does not "
                            "exist yet and will be made.]";
const std::string kChosen = "chooser title=[KORVELIN Installation Home] name=[{home}]";
const std::string kReady = "state field=[{home}] ticked=1 install=active";

INSTANTIATE_TEST_SUITE_P(
    Question, EnterPresses,
    testing::Values(
        Keys{"home", {"focus", "key Return", "chooser-cancel", "focus", "state"},
             {"focus [Home]", kChooser, "focus [Home]", "state field=[ ] ticked=0 install=inactive"}},
        Keys{"home_with_the_keypad", {"focus", "key KP_Enter", "chooser-cancel", "focus"},
             {"focus [Home]", kChooser, "focus [Home]"}},
        Keys{"box",
             {"click terms", "key Return", "focus", "state", "key KP_Enter", "focus", "state"},
             {"focus [I accept this freeware for academic use only.]",
              "state field=[] ticked=0 install=inactive",
              "focus [I accept this freeware for academic use only.]",
              "state field=[] ticked=1 install=active"}},
        // Space after Enter presses Install again, which kept the focus.
        Keys{"install",
             {"click Home", "chooser {home}", "click terms", "click Install", "dialog No",
              "focus", "key Return", "dialog No", "focus", "key space", "dialog No", "state"},
             {kChosen, kAsked, "focus [Install]", kAsked, "focus [Install]", kAsked, kReady}},
        Keys{"install_with_the_keypad",
             {"click Home", "chooser {home}", "click terms", "key Tab", "focus", "key KP_Enter",
              "dialog No", "focus", "state"},
             {kChosen, "focus [Install]", kAsked, "focus [Install]", kReady}}),
    [](const testing::TestParamInfo<Keys> &info) { return info.param.name; });

// Enter on Install, reached with Tab, installs once the question is
// answered with Enter too.
TEST(Question, EnterOnInstallAndOnTheQuestionInstalls) {
  Window_Manager manager;
  std::string cwd = fresh_dir("cwd"), home = fresh_dir("base") + "/home";
  stage_payload(cwd);
  Outcome run = run_installer(cwd, {"click Home", "chooser " + home, "click terms", "key Tab",
                                    "key Return", "dialog-enter", "dialog Close"});
  EXPECT_EQ(run.status, 0) << run.log_text();
  EXPECT_EQ(dialogs(run),
            (std::vector<std::string>{replace_all(kAsked, "{home}", home), completed(home)}));
  EXPECT_EQ(entries(home), kInstalled);
}

} // namespace
