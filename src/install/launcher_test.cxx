// The launcher script under the real C shells: every path comes back byte for
// byte, and the launch cycle installs and starts the program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "harness.h"
#include "launcher.h"

namespace {

const char *const kShells[] = {"/bin/bsd-csh", "/bin/tcsh"};

// A stand-in program: writes its KORVELIN_HOME and its own path, NUL-separated.
const char *const kStandIn = "#!/bin/sh\nprintf '%s\\000%s' \"$KORVELIN_HOME\" \"$0\" > \"$REPORT\"\n";

// Runs script under shell, as the user would: its own path as the command.
int run_shell(const std::string &shell, const std::string &script, const std::string &report) {
  return run_program({shell, "-f", script}, {"REPORT=" + report});
}

// Makes home with a waiting program in update and its launcher k.
void prepare_home(const std::string &home, const std::string &program) {
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0) << home;
  ASSERT_EQ(mkdir((home + "/update").c_str(), 0755), 0);
  write_file(home + "/update/korvelin", program);
  write_file(home + "/k", launcher_script(home, home + "/update"));
  chmod((home + "/k").c_str(), 0755);
}

// What the stand-in reported: KORVELIN_HOME and the path it was started as.
std::pair<std::string, std::string> report_of(const std::string &report) {
  std::string text = read_file(report);
  size_t nul = text.find('\0');
  if (nul == std::string::npos)
    return {"(no report)", text};
  return {text.substr(0, nul), text.substr(nul + 1)};
}

// Checks both shells on a home whose last component is name.
void expect_round_trip(const std::string &name) {
  for (const char *shell : kShells) {
    std::string base = fresh_dir("launch"), home = base + "/" + name, report = base + "/report";
    prepare_home(home, kStandIn);
    EXPECT_EQ(run_shell(shell, home + "/k", report), 0) << shell;
    auto [korvelin_home, started_as] = report_of(report);
    EXPECT_EQ(korvelin_home, home) << shell;
    EXPECT_EQ(started_as, home + "/korvelin") << shell;
    struct stat st;
    EXPECT_EQ(stat((home + "/korvelin").c_str(), &st), 0) << shell;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << shell;
    EXPECT_NE(access((home + "/update/korvelin").c_str(), F_OK), 0) << shell;
  }
}

TEST(Launcher, TextForAPlainHome) {
  EXPECT_EQ(launcher_script("/opt/kv", "/opt/kv/update"),
            "#!/bin/csh -f\n"
            "\n"
            "setenv KORVELIN_HOME '/opt/kv'\n"
            "\n"
            "if ( -e '/opt/kv/update/korvelin' ) then\n"
            "  mv '/opt/kv/update/korvelin' '/opt/kv'\n"
            "  chmod 755 '/opt/kv/korvelin'\n"
            "endif\n"
            "\n"
            "'/opt/kv/korvelin'\n"
            "\n"
            "# END\n");
}

TEST(Launcher, SingleQuoteAndHistoryCharactersAreEscaped) {
  EXPECT_EQ(csh_word("/a'b!c\nd"), "'/a'\\''b\\!c\\\nd'");
}

// A path and the word the user is shown to type for it.
TEST(Launcher, CommandWordsShowOnlyWhatOneTypes) {
  const std::pair<std::string, std::string> table[] = {
      {"/opt/kv-1.2_x/k", "/opt/kv-1.2_x/k"}, // nothing special: as it is
      {"/my home/k", "'/my home/k'"},
      {"/Anna's/k", "'/Anna'\\''s/k'"},
      {"/wow!/k", "'/wow'\\!'/k'"},
      {"/M\xc3\xbcller/k", "'/M\xc3\xbcller/k'"}, // UTF-8 is typed as it is
      // Bytes that are no UTF-8, a run at a time, from printf.
      {"/x\xff\xfey/k", "'/x'\"`printf '\\377\\376'`\"'y/k'"},
      {"/\xc3/\x80", "'/'\"`printf '\\303'`\"'/'\"`printf '\\200'`\"''"},
      {"/'\xff!", "'/'\\'''\"`printf '\\377'`\"''\\!''"},
  };
  for (auto &[path, word] : table) EXPECT_EQ(command_word(path), word) << path;
}

// Names of a home directory that the C shells would take apart if quoted badly.
const char *const kHostileNames[] = {
    "plain",
    "with space",
    "  leading and trailing  ",
    "single'quote",
    "''",
    "'\\''",
    "double\"quote",
    "back\\slash",
    "ends with backslash\\",
    "\\!",
    "bang!",
    "!!",
    "!$",
    "!-1",
    "^a^b",
    "dollar$HOME",
    "${PATH}",
    "`echo backtick`",
    "$(echo subst)",
    "star*",
    "question?",
    "[brackets]",
    "{brace,expansion}",
    "~tilde",
    "semi;colon",
    "amp&ersand",
    "pipe|bar",
    "less<more>",
    "(paren)",
    "#hash",
    "%percent%s",
    "=equals",
    "tab\there",
    "line\nfeed",
    "\n",
    "back\\\nslash newline",
    "carriage\rreturn",
    "\x01\x02\x1b[31m\x7f",
    "caf\xc3\xa9 \xe2\x82\xac",
    "latin1 \xe9\xe0 and bad \xff\xfe\x80",
    "-n",
    "-e",
    "-",
};

TEST(Launcher, HostilePathsComeBackWhole) {
  for (const char *name : kHostileNames) {
    SCOPED_TRACE(testing::PrintToString(std::string(name)));
    expect_round_trip(name);
  }
}

TEST(Launcher, RandomBytePathsComeBackWhole) {
  std::mt19937 random(20261215); // fixed seed: a failure repeats
  std::uniform_int_distribution<int> byte(1, 255), length(1, 60);
  for (int i = 0; i < 40; ++i) {
    std::string name;
    for (int n = length(random); name.size() < size_t(n);) {
      char c = char(byte(random));
      if (c != '/')
        name += c;
    }
    if (name == "." || name == "..")
      continue;
    SCOPED_TRACE(testing::PrintToString(name));
    expect_round_trip(name);
  }
}

TEST(Launcher, LongestHomeFullOfQuotesComesBackWhole) {
  std::string base = fresh_dir("long");
  std::string name;
  for (int i = 0; name.size() + base.size() + 1 < 956; ++i) {
    name += "'!\n\\x"[i % 5];
    if (i % 200 == 199)
      name += "/"; // keep each component within the 255 bytes a name may have
  }
  std::string dir = base;
  size_t start = 0;
  for (size_t slash; (slash = name.find('/', start)) != std::string::npos; start = slash + 1) {
    dir += "/" + name.substr(start, slash - start);
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  }
  std::string home = dir + "/" + name.substr(start);
  ASSERT_EQ(home.size(), 956u);
  for (const char *shell : kShells) {
    std::string report = base + "/report";
    prepare_home(home, kStandIn);
    EXPECT_EQ(run_shell(shell, home + "/k", report), 0) << shell;
    EXPECT_EQ(report_of(report).first, home) << shell;
    for (const char *entry : {"/korvelin", "/update", "/k"}) { // ready for the next shell
      std::string path = home + entry;
      unlink(path.c_str());
      rmdir(path.c_str());
    }
    rmdir(home.c_str());
  }
}

TEST(Launcher, LaunchCycleInstallsThenRunsThenReplaces) {
  for (const char *shell : kShells) {
    SCOPED_TRACE(shell);
    std::string base = fresh_dir("cycle"), home = base + "/home", report = base + "/report";
    std::string version = "#!/bin/sh\necho \"$1$V\" > \"$REPORT\"\n";
    prepare_home(home, "#!/bin/sh\necho first > \"$REPORT\"\n");
    chmod((home + "/update/korvelin").c_str(), 0600); // the launcher makes it executable
    ASSERT_EQ(run_shell(shell, home + "/k", report), 0);
    EXPECT_EQ(read_file(report), "first\n");
    EXPECT_EQ(read_file(home + "/korvelin"), "#!/bin/sh\necho first > \"$REPORT\"\n");
    EXPECT_EQ(entries(home + "/update"), std::vector<std::string>{});

    ASSERT_EQ(run_shell(shell, home + "/k", report), 0); // nothing waiting: runs it directly
    EXPECT_EQ(read_file(report), "first\n");

    write_file(home + "/update/korvelin", "#!/bin/sh\necho second > \"$REPORT\"\n");
    ASSERT_EQ(run_shell(shell, home + "/k", report), 0);
    EXPECT_EQ(read_file(report), "second\n");
    struct stat st;
    ASSERT_EQ(stat((home + "/korvelin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(entries(home + "/update"), std::vector<std::string>{});
  }
}

} // namespace
