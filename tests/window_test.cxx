// The installer window at start, the Install rule, home selection, closing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "harness.h"

namespace {

// Finds the first log line that starts with prefix.
std::string line_with(const Outcome &run, const std::string &prefix) {
  for (auto &line : run.log)
    if (line.rfind(prefix, 0) == 0)
      return line;
  return "(no line " + prefix + ")";
}

const std::string kInitial = "state field=[] ticked=0 install=inactive";

TEST(Window, LayoutAtStartIsFixed) {
  Outcome run = run_installer(fresh_dir("cwd"), {"layout", "state", "size-hints", "key Escape"});
  EXPECT_EQ(run.status, 0) << run.log_text();
  // Fonts: 1 FL_HELVETICA_BOLD, 3 FL_HELVETICA_BOLD_ITALIC. Alignments: 0 centred,
  // 4 FL_ALIGN_LEFT (the output's default), 8 FL_ALIGN_RIGHT. Label types: 0 normal,
  // 1 FL_NO_LABEL. Colours are indices into the toolkit's map.
  std::vector<std::string> want = {
      "window w=320 h=180 box=engraved resizable=none children=5",
      "child 0 xywh=18,25,64,25 label=[Home] box=plastic_up sel=2 font=1 lcolor=35 lsize=14 "
      "align=0 ltype=0 image=no",
      "child 1 xywh=95,25,210,25 label=[] box=down sel=15 font=0 lcolor=0 lsize=14 "
      "align=4 ltype=1 image=no textsize=12 textcolor=4 readonly=yes",
      "child 2 xywh=25,72,25,25 label=[I accept this freeware for academic use only.] "
      "box=none sel=0 font=0 lcolor=36 lsize=12 align=8 ltype=0 image=no downbox=down",
      "child 3 xywh=110,110,100,25 label=[Install] box=plastic_up sel=2 font=3 lcolor=4 "
      "lsize=14 align=0 ltype=0 image=no",
      "child 4 xywh=0,150,320,30 label=[] box=engraved sel=49 font=0 lcolor=0 lsize=14 "
      "align=0 ltype=0 image=yes imagewh=178x25",
  };
  want.push_back(kInitial);
  want.push_back("hints min=320x180 max=320x180"); // the window cannot be resized
  EXPECT_EQ(run.log, want);
}

// The logo's rows as the program holds them.
const char *const kLogoRows[] = {
#include "logo_rows.inc"
};

TEST(Window, LogoShowsCentredInTheBottomBand) {
  Outcome run = run_installer(fresh_dir("cwd"), {"logo", "key Escape"});
  EXPECT_EQ(run.status, 0) << run.log_text();
  ASSERT_EQ(run.log.size(), 25u) << run.log_text();
  for (int y = 0; y < 25; ++y) EXPECT_EQ(run.log[y], std::string("logo ") + kLogoRows[y]) << y;
}

TEST(Window, InstallFollowsTheTermsBox) {
  Outcome run = run_installer(fresh_dir("cwd"),
                          {"state", "click Install", "state", "click terms", "state",
                           "click terms", "state", "click terms", "state", "click terms",
                           "state", "key Escape"});
  EXPECT_EQ(run.status, 0) << run.log_text();
  std::vector<std::string> want = {kInitial,
                                   kInitial, // a click on the inactive button does nothing
                                   "state field=[] ticked=1 install=active",
                                   "state field=[] ticked=0 install=inactive",
                                   "state field=[] ticked=1 install=active",
                                   "state field=[] ticked=0 install=inactive"};
  EXPECT_EQ(run.log, want);
}

TEST(Window, EscapeEndsWithStatusZero) {
  Outcome run = run_installer(fresh_dir("cwd"), {"state", "key Escape"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.log, std::vector<std::string>{kInitial});
}

// One home selection: the chooser answers, then the field and home are checked.
struct Choice {
  const char *name;
  std::vector<std::string> chooser_steps; // answers, in order, to successive Home presses
  std::string field;                      // what the field shows afterwards
};

void PrintTo(const Choice &c, std::ostream *os) { *os << c.name; }

class HomeSelection : public testing::TestWithParam<Choice> {};

TEST_P(HomeSelection, FieldShowsTheChoice) {
  const Choice &c = GetParam();
  std::string cwd = fresh_dir("cwd");
  std::vector<std::string> steps;
  for (auto &answer : c.chooser_steps) {
    steps.push_back("click Home");
    steps.push_back(answer);
  }
  steps.push_back("state");
  steps.push_back("key Escape");
  Outcome run = run_installer(cwd, steps);
  EXPECT_EQ(run.status, 0) << run.log_text();
  EXPECT_EQ(line_with(run, "chooser").substr(0, 42), "chooser title=[KORVELIN Installation Home]");
  EXPECT_EQ(line_with(run, "state"), "state field=[" + c.field + "] ticked=0 install=inactive");
}

const std::string kLong(4200, 'x');

INSTANTIATE_TEST_SUITE_P(
    Window, HomeSelection,
    testing::Values(
        Choice{"plain", {"chooser /opt/kv"}, "/opt/kv"},
        Choice{"spaces", {"chooser /tmp/my  home/ dir"}, "/tmp/my  home/ dir"},
        Choice{"shell_characters", {"chooser /tmp/a'b\"c$d%s`e;f"}, "/tmp/a'b\"c$d%s`e;f"},
        Choice{"cancel", {"chooser-cancel"}, " "},
        Choice{"cancel_after_choice", {"chooser /opt/kv", "chooser-cancel"}, " "},
        Choice{"second_choice_replaces", {"chooser /opt/kv", "chooser /opt/other"}, "/opt/other"}),
    [](const testing::TestParamInfo<Choice> &info) { return info.param.name; });

// A name given to the chooser key by key or pasted, after Home. In steps and
// the home, {cwd} is the working directory, which holds the directory sub.
struct Typed {
  const char *name;
  std::vector<std::string> steps; // in the chooser, up to its closing
  std::string home;               // the home the window shows afterwards
};

void PrintTo(const Typed &t, std::ostream *os) { *os << t.name; }

class TypedName : public testing::TestWithParam<Typed> {};

TEST_P(TypedName, GivesThatNameMadeAbsolute) {
  const Typed &t = GetParam();
  std::string cwd = fresh_dir("cwd");
  mkdir((cwd + "/sub").c_str(), 0755);
  std::vector<std::string> steps = {"click Home"};
  for (auto &step : t.steps) steps.push_back(replace_all(step, "{cwd}", cwd));
  steps.insert(steps.end(), {"state", "key Escape"});
  Outcome run = run_installer(cwd, steps);
  EXPECT_EQ(run.status, 0) << run.log_text();
  EXPECT_EQ(line_with(run, "state"),
            "state field=[" + replace_all(t.home, "{cwd}", cwd) + "] ticked=0 install=inactive")
      << run.log_text();
}

INSTANTIATE_TEST_SUITE_P(
    Window, TypedName,
    testing::Values(
        Typed{"first_thing", {"name-type fresh-home", "chooser-ok"}, "{cwd}/fresh-home"},
        Typed{"first_thing_with_enter", {"name-type fresh-home", "name-key Return"},
              "{cwd}/fresh-home"},
        Typed{"absolute", {"name-type /opt/new kv", "chooser-ok"}, "/opt/new kv"},
        Typed{"shell_characters", {"name-type it's $HOME \\`x` !%s~", "chooser-ok"},
              "{cwd}/it's $HOME \\`x` !%s~"},
        Typed{"tilde_is_a_name", {"name-type ~/kv", "chooser-ok"}, "{cwd}/~/kv"},
        Typed{"over_the_name_after_moving",
              {"name-paste {cwd}/sub", "name-key Return", "name-select", "name-type fresh",
               "chooser-ok"},
              "{cwd}/sub/fresh"},
        Typed{"after_the_directory_after_moving",
              {"name-paste {cwd}/sub", "name-key Return", "name-type fresh", "chooser-ok"},
              "{cwd}/sub/fresh"},
        Typed{"existing_directory_with_enter", {"name-type sub", "name-key Return", "chooser-ok"},
              "{cwd}/sub/"}),
    [](const testing::TestParamInfo<Typed> &info) { return info.param.name; });

// A path made of 199-character names, length characters long, made as
// directories below base when they are to exist.
std::string deep_path(const std::string &base, size_t length, bool make) {
  std::string path = base;
  while (path.size() < length) {
    path += "/" + std::string(std::min<size_t>(199, length - path.size() - 1), 'd');
    if (make)
      mkdir(path.c_str(), 0755);
  }
  return path;
}

// A long path pasted into the chooser's name field and taken with OK or Enter.
struct Pasted {
  const char *name;
  size_t length;
  bool exists;
  std::vector<std::string> answer; // after the paste
  bool refused;                    // with the alert on its length
};

void PrintTo(const Pasted &p, std::ostream *os) { *os << p.name; }

class LongPaste : public testing::TestWithParam<Pasted> {};

TEST_P(LongPaste, NeverCrashesAndKeepsThePathWhole) {
  const Pasted &p = GetParam();
  std::string path = deep_path(fresh_dir("deep"), p.length, p.exists);
  ASSERT_EQ(path.size(), p.length);
  std::vector<std::string> steps = {"click Home", "name-paste " + path};
  steps.insert(steps.end(), p.answer.begin(), p.answer.end());
  if (p.refused)
    steps.push_back("dialog Close");
  steps.insert(steps.end(), {"state", "key Escape"});
  Outcome run = run_installer(fresh_dir("cwd"), steps);
  EXPECT_EQ(run.status, 0) << run.log_text();
  // The name field keeps at most 32767 characters: a longer name is cut.
  std::string says = p.length > 32767
                         ? "The chosen name fills the chooser's name field, which keeps at most "
                           "32767 characters and cuts off the rest of a longer name; a home path "
                           "may have at most 4095."
                         : "The chosen path is " + std::to_string(p.length) +
                               " characters long; a home path may have at most 4095.";
  if (p.refused) {
    EXPECT_EQ(replace_all(line_with(run, "dialog"), "\\n", ""),
              "dialog icon=[K] text=[" + says + "Please choose a shorter path.]");
  }
  EXPECT_EQ(line_with(run, "state"),
            "state field=[" + (p.refused ? " " : path) + "] ticked=0 install=inactive");
}

INSTANTIATE_TEST_SUITE_P(
    Window, LongPaste,
    testing::Values(Pasted{"existing_3000_ok", 3000, true, {"chooser-ok"}, false},
                    Pasted{"existing_3000_enter", 3000, true, {"name-key Return"}, false},
                    Pasted{"new_3000_ok", 3000, false, {"chooser-ok"}, false},
                    Pasted{"new_5000_ok", 5000, false, {"chooser-ok"}, true},
                    Pasted{"new_70000_ok", 70000, false, {"chooser-ok"}, true}),
    [](const testing::TestParamInfo<Pasted> &info) { return info.param.name; });

TEST(Window, NewNameBecomesAbsoluteHome) {
  std::string cwd = fresh_dir("cwd");
  Outcome run = run_installer(cwd, {"click Home", "chooser newhome", "state", "key Escape"});
  EXPECT_EQ(run.status, 0) << run.log_text();
  EXPECT_EQ(line_with(run, "state"), "state field=[" + cwd + "/newhome] ticked=0 install=inactive");
}

TEST(Window, LongestPathIsKeptWhole) {
  // 2047 characters: the longest name the toolkit's chooser takes.
  std::string path = "/" + std::string(2046, 'p');
  Outcome run = run_installer(fresh_dir("cwd"), {"click Home", "chooser " + path, "state", "key Escape"});
  EXPECT_EQ(run.status, 0) << run.log_text();
  EXPECT_EQ(line_with(run, "state"), "state field=[" + path + "] ticked=0 install=inactive");
}

} // namespace
