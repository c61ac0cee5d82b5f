// Input meant for Install that goes on after it has opened the question: the
// second click of a double-click, sent as soon as the question shows, at the
// same point or on its Yes, and a held Enter, whose autorepeat comes while
// it shows. Neither answers it, with and without a window manager, whatever
// the home holds; the question then answered No leaves everything as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "harness.h"
#include "tree_snapshot.h"

namespace {

// What is at the home when Install is pressed, which decides the question.
enum class At { kNothing, kEarlierInstallation, kFolderOfFiles };

// How Install is pressed: with a double-click, its second click at the same
// point or on the question's Yes, wherever a window manager put it; or with
// Enter held down.
enum class Press { kDoubleClick, kDoubleClickOnYes, kHeldEnter };

struct Case {
  const char *name;
  bool window_manager;
  At at;
  Press press;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// The first log line that starts with prefix, or a line that says there is none.
std::string line_with(const Outcome &run, const std::string &prefix) {
  for (auto &line : run.log)
    if (line.rfind(prefix, 0) == 0)
      return line;
  return "(no line " + prefix + ")";
}

class PressedOnInstall : public testing::TestWithParam<Case> {};

// The question is still open once the input has arrived and been handled;
// answered No, it leaves the home and the payload as they were, and the
// window ready for another try.
TEST_P(PressedOnInstall, LeavesTheQuestionOpenAndUnanswered) {
  const Case &c = GetParam();
  std::unique_ptr<Window_Manager> manager;
  if (c.window_manager)
    manager = std::make_unique<Window_Manager>();
  std::string cwd = fresh_dir("cwd"), home = fresh_dir("base") + "/home";
  stage_payload(cwd);
  if (c.at == At::kEarlierInstallation) {
    mkdir(home.c_str(), 0755);
    for (const char *name : {"k", "public", "system", "update"})
      write_file(home + "/" + name, "earlier\n");
  } else if (c.at == At::kFolderOfFiles) {
    mkdir(home.c_str(), 0755);
    build_fixture_tree(home + "/mine");
  }
  auto home_before = c.at == At::kNothing ? std::vector<std::string>{} : tree_snapshot(home);
  auto payload_before = payload_snapshot(cwd);
  std::vector<std::string> steps = {"click Home", "chooser " + home, "click terms"};
  if (c.press == Press::kDoubleClick)
    steps.push_back("double-click Install");
  else if (c.press == Press::kDoubleClickOnYes)
    steps.push_back("double-click Install Yes");
  else
    steps.insert(steps.end(), {"key Tab", "focus", "key-hold Return 3"});
  steps.insert(steps.end(), {"dialog-now", "dialog No", "state", "key Escape"});
  Outcome run = run_installer(cwd, steps);
  EXPECT_EQ(run.status, 0) << run.log_text();
  // The question, as the driver logged it on answering it, was open still
  // after the input, the one dialog shown.
  const std::string logged = "dialog icon=[K] text=[";
  std::string asked = line_with(run, logged), shown = "dialog=[" + asked.substr(logged.size());
  ASSERT_EQ(asked.rfind(logged + "Start KORVELIN installation?", 0), 0u) << run.log_text();
  EXPECT_EQ(line_with(run, "now"), "now " + shown) << run.log_text();
  if (c.press == Press::kHeldEnter) {
    EXPECT_EQ(line_with(run, "focus"), "focus [Install]");
    EXPECT_EQ(line_with(run, "held"), "held repeats=3 then " + shown) << run.log_text();
  }
  std::vector<std::string> shown_dialogs = dialogs(run);
  ASSERT_EQ(shown_dialogs.size(), 1u) << run.log_text();
  const std::string &says = shown_dialogs[0];
  EXPECT_EQ(says.find("holds an earlier installation of KORVELIN") != std::string::npos,
            c.at == At::kEarlierInstallation) << says;
  EXPECT_EQ(says.find("will be deleted") != std::string::npos, c.at == At::kFolderOfFiles) << says;
  EXPECT_EQ(line_with(run, "state"), "state field=[" + home + "] ticked=1 install=active");
  if (c.at == At::kNothing)
    EXPECT_EQ(entries(home), std::vector<std::string>{});
  else
    EXPECT_EQ(tree_snapshot(home), home_before);
  EXPECT_EQ(payload_snapshot(cwd), payload_before);
}

INSTANTIATE_TEST_SUITE_P(
    DoubleClick, PressedOnInstall,
    testing::Values(
        Case{"double_click_no_home", false, At::kNothing, Press::kDoubleClick},
        Case{"double_click_no_home_with_a_window_manager", true, At::kNothing, Press::kDoubleClick},
        Case{"double_click_earlier_installation", false, At::kEarlierInstallation,
             Press::kDoubleClick},
        Case{"double_click_earlier_installation_with_a_window_manager", true,
             At::kEarlierInstallation, Press::kDoubleClick},
        Case{"double_click_folder_of_files", false, At::kFolderOfFiles, Press::kDoubleClick},
        Case{"double_click_folder_of_files_with_a_window_manager", true, At::kFolderOfFiles,
             Press::kDoubleClick},
        Case{"second_click_on_yes_no_home", false, At::kNothing, Press::kDoubleClickOnYes},
        Case{"second_click_on_yes_no_home_with_a_window_manager", true, At::kNothing,
             Press::kDoubleClickOnYes},
        Case{"second_click_on_yes_earlier_installation", false, At::kEarlierInstallation,
             Press::kDoubleClickOnYes},
        Case{"second_click_on_yes_earlier_installation_with_a_window_manager", true,
             At::kEarlierInstallation, Press::kDoubleClickOnYes},
        Case{"second_click_on_yes_folder_of_files", false, At::kFolderOfFiles,
             Press::kDoubleClickOnYes},
        Case{"second_click_on_yes_folder_of_files_with_a_window_manager", true,
             At::kFolderOfFiles, Press::kDoubleClickOnYes},
        Case{"held_enter_no_home", false, At::kNothing, Press::kHeldEnter},
        Case{"held_enter_no_home_with_a_window_manager", true, At::kNothing, Press::kHeldEnter},
        Case{"held_enter_earlier_installation", false, At::kEarlierInstallation,
             Press::kHeldEnter},
        Case{"held_enter_earlier_installation_with_a_window_manager", true,
             At::kEarlierInstallation, Press::kHeldEnter},
        Case{"held_enter_folder_of_files", false, At::kFolderOfFiles, Press::kHeldEnter},
        Case{"held_enter_folder_of_files_with_a_window_manager", true, At::kFolderOfFiles,
             Press::kHeldEnter}),
    [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

} // namespace
