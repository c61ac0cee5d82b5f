// The installer window at start, the Install rule, home selection, closing.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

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

// Where the terms box's label lies, as the driver logs it: from where it
// starts to where it ends in the window's font (to) and in the toolkit's own
// Helvetica face (toolkit_to), where the window's frame begins, and the
// first and last columns before the frame that show its ink.
struct Terms_Fit {
  int from = 0, to = 0, toolkit_to = 0, frame = 0, ink_first = -1, ink_last = -1;
};

Terms_Fit terms_fit(const Outcome &run) {
  Terms_Fit fit;
  std::sscanf(line_with(run, "terms").c_str(), "terms from=%d to=%d toolkit_to=%d frame=%d ink=%d-%d",
              &fit.from, &fit.to, &fit.toolkit_to, &fit.frame, &fit.ink_first, &fit.ink_last);
  return fit;
}

TEST(Window, TermsLabelFitsInsideTheFrame) {
  Outcome run = run_installer(fresh_dir("cwd"), {"terms-fit", "key Escape"});
  EXPECT_EQ(run.status, 0) << run.log_text();
  Terms_Fit fit = terms_fit(run);
  EXPECT_EQ(fit.from, 53) << run.log_text();
  EXPECT_EQ(fit.frame, 318) << run.log_text();
  EXPECT_LE(fit.to, fit.frame) << run.log_text();
  EXPECT_GE(fit.ink_first, fit.from) << run.log_text();
  EXPECT_LE(fit.ink_last, fit.to) << run.log_text();
  // The toolkit's own face (the desktop's sans, DejaVu Sans here) is wider.
  EXPECT_GT(fit.toolkit_to, fit.frame) << run.log_text();
}

TEST(Window, WithoutAFaceOfHelveticasMetricsTheTermsStillShow) {
  // A desktop with none of the faces of Helvetica's metrics: only DejaVu
  // Sans, with the system's rules.
  std::string config = fresh_dir("fonts") + "/fonts.conf";
  write_file(config, "<?xml version=\"1.0\"?>\n"
                     "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                     "<fontconfig>\n"
                     "  <dir>/usr/share/fonts/truetype/dejavu</dir>\n"
                     "  <cachedir>/var/cache/fontconfig</cachedir>\n"
                     "  <include ignore_missing=\"yes\">/etc/fonts/conf.d</include>\n"
                     "</fontconfig>\n");
  setenv("FONTCONFIG_FILE", config.c_str(), 1);
  Outcome run = run_installer(fresh_dir("cwd"), {"terms-fit", "key Escape"});
  unsetenv("FONTCONFIG_FILE");
  EXPECT_EQ(run.status, 0) << run.log_text();
  Terms_Fit fit = terms_fit(run);
  // The font system gives the nearest sans face, the toolkit's own, which
  // runs into the frame; but the text shows, from its start to the frame.
  EXPECT_EQ(fit.to, fit.toolkit_to) << run.log_text();
  EXPECT_GT(fit.to, fit.frame) << run.log_text();
  EXPECT_GE(fit.ink_first, fit.from) << run.log_text();
  EXPECT_LT(fit.ink_first, fit.from + 5) << run.log_text();
  EXPECT_EQ(fit.ink_last, fit.frame - 1) << run.log_text();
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
// the home, {cwd} is the working directory, which holds the directory sub,
// {home} the installer's HOME, a fresh directory, and {root} root's home
// directory in the password database.
struct Typed {
  const char *name;
  std::vector<std::string> steps; // in the chooser, up to its closing
  std::string home;               // the home the window shows afterwards
};

void PrintTo(const Typed &t, std::ostream *os) { *os << t.name; }

class TypedName : public testing::TestWithParam<Typed> {};

TEST_P(TypedName, GivesThatNameMadeAbsolute) {
  const Typed &t = GetParam();
  std::string cwd = fresh_dir("cwd"), home = fresh_dir("user-home");
  mkdir((cwd + "/sub").c_str(), 0755);
  auto placed = [&](const std::string &text) {
    return replace_all(replace_all(replace_all(text, "{cwd}", cwd), "{home}", home), "{root}",
                       getpwnam("root")->pw_dir);
  };
  std::vector<std::string> steps = {"click Home"};
  for (auto &step : t.steps) steps.push_back(placed(step));
  steps.insert(steps.end(), {"state", "key Escape"});
  Outcome run = run_installer(cwd, steps, home);
  EXPECT_EQ(run.status, 0) << run.log_text();
  EXPECT_EQ(line_with(run, "state"),
            "state field=[" + placed(t.home) + "] ticked=0 install=inactive")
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
        Typed{"tilde_is_the_home", {"name-type ~/kv", "chooser-ok"}, "{home}/kv"},
        Typed{"tilde_alone", {"name-type ~", "name-key Return", "chooser-ok"}, "{home}/"},
        Typed{"tilde_with_enter_opens_the_home",
              {"name-type ~/", "name-key Return", "name-type fresh", "chooser-ok"},
              "{home}/fresh"},
        Typed{"tilde_and_a_user", {"name-type ~root/kv", "chooser-ok"}, "{root}/kv"},
        Typed{"tilde_and_an_unknown_user", {"name-type ~nosuchuser/kv", "chooser-ok"},
              "{cwd}/~nosuchuser/kv"},
        Typed{"tilde_not_leading", {"name-type kv/~/x", "chooser-ok"}, "{cwd}/kv/~/x"},
        Typed{"tilde_pasted", {"name-paste ~/kv", "name-key Return"}, "{home}/kv"},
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
  // The name field keeps at most 32767 bytes: a longer name is cut.
  std::string says = p.length > 32767
                         ? "The chosen name fills the chooser's name field, which keeps at most "
                           "32767 bytes and cuts off the rest of a longer name; a home path "
                           "may have at most 4095 bytes."
                         : "The chosen path is " + std::to_string(p.length) +
                               " bytes long; a home path may have at most 4095 bytes.";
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
