// The whole installation through the real window: refusals, the question,
// replacing the home, moves across file systems, failures that leave the
// payload whole, and a hostile home path from the chooser to the program.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <cstring>

#include "background_installer.h"
#include "harness.h"
#include "tree_snapshot.h"

namespace {

// The question for a home that the installation makes.
std::string making(const std::string &home) {
  return "dialog icon=[K] text=[Start KORVELIN installation?\\n\\n" + home +
         " does not exist yet and will be made.]";
}

// The question for a home that holds entries that the installation deletes.
std::string deleting(const std::string &home, const std::string &holds) {
  return "dialog icon=[K] text=[Start KORVELIN installation?\\n\\n" + home + " exists and " +
         holds + "\\nEverything in it will be deleted.]";
}
const std::string kFailed =
    "dialog icon=[K] text=[Installation failed!\\n\\nPlease contact the D.R.O. technical support.\\n\\n";

// The completion message for home, whose launcher the user types as
// command: the home and /k when they need no quotes.
std::string completed(const std::string &home, const std::string &command = "") {
  return "dialog icon=[K] text=[KORVELIN installation has completed.  To launch the "
         "program:\\n\\n " + (command.empty() ? home + "/k" : command) + " &]";
}

// How a home is chosen: a new name typed, or an existing directory entered
// in the chooser and taken with OK.
enum Choose { kNew, kEnter };

// Chooses home, accepts the terms and presses Install. An existing directory
// comes back from the chooser with a trailing slash.
std::vector<std::string> press_install(const std::string &home, Choose how = kNew) {
  return {"click Home", (how == kEnter ? "chooser-enter " : "chooser ") + home, "click terms",
          "click Install"};
}

// The same, answering the question with Yes and closing the alert after it.
std::vector<std::string> install(const std::string &home, Choose how = kNew) {
  auto steps = press_install(home, how);
  steps.insert(steps.end(), {"dialog Yes", "dialog Close", "key Escape"});
  return steps;
}

// Whether the run ever showed the progress window.
bool showed_progress(const Outcome &run) {
  for (auto &line : run.log)
    if (line.rfind("progress", 0) == 0)
      return true;
  return false;
}


mode_t mode_of(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Makes a working directory with a staged payload whose _0 is the fixture tree.
std::string staged_cwd() {
  std::string cwd = fresh_dir("cwd");
  stage_payload(cwd);
  build_fixture_tree(cwd + "/_0/tree");
  return cwd;
}


TEST(Install, WithoutHomeOnlyAlerts) {
  std::string cwd = staged_cwd();
  auto before = payload_snapshot(cwd);
  Outcome run = run_installer(cwd, {"click terms", "click Install", "dialog Close", "key Escape"});
  EXPECT_EQ(run.status, 0) << run.log_text();
  EXPECT_EQ(dialogs(run),
            std::vector<std::string>{"dialog icon=[K] text=[Please set the installation HOME!]"});
  EXPECT_EQ(payload_snapshot(cwd), before);
}

TEST(Install, NoOrClosingTheQuestionTouchesNothing) {
  for (const char *answer : {"dialog No", "dialog-close"}) {
    SCOPED_TRACE(answer);
    std::string cwd = staged_cwd(), home = fresh_dir("home");
    write_file(home + "/old", "old\n");
    auto before = payload_snapshot(cwd);
    auto steps = press_install(home, kEnter);
    steps.insert(steps.end(), {answer, "state", "key Escape"});
    Outcome run = run_installer(cwd, steps);
    EXPECT_EQ(run.status, 0) << run.log_text();
    EXPECT_EQ(dialogs(run), std::vector<std::string>{deleting(home + "/", "holds 1 entry (4 bytes).")});
    EXPECT_EQ(entries(home), std::vector<std::string>{"old"});
    EXPECT_EQ(payload_snapshot(cwd), before);
  }
}

TEST(Install, ReplacesAnExistingHomeChosenInTheChooser) {
  std::string cwd = staged_cwd(), prepared = fresh_dir("existing"), home = prepared + "/";
  auto payload = payload_snapshot(cwd);
  std::string outside = fresh_dir("outside");
  write_file(outside + "/precious", "keep\n");
  mkdir((prepared + "/sub").c_str(), 0755);
  write_file(prepared + "/sub/readonly", "r\n");
  chmod((prepared + "/sub/readonly").c_str(), 0444);
  chmod((prepared + "/sub").c_str(), 0555);
  write_file(prepared + "/file", "f\n");
  symlink(outside.c_str(), (prepared + "/link").c_str());
  Outcome run = run_installer(cwd, install(prepared, kEnter));
  EXPECT_EQ(run.status, 0) << run.log_text();
  EXPECT_EQ(dialogs(run),
            (std::vector<std::string>{deleting(home, "holds 3 entries, 4 files and folders in all (4 bytes)."), completed(home)}));
  EXPECT_TRUE(showed_progress(run)) << "the progress window shows at once, however quick the work";
  EXPECT_EQ(entries(home), (std::vector<std::string>{"k", "public", "system", "update"}));
  EXPECT_EQ(mode_of(home + "/k") & 07777, 0755u);
  EXPECT_EQ(read_file(outside + "/precious"), "keep\n");
  EXPECT_EQ(entries(cwd), std::vector<std::string>{});
  EXPECT_EQ(installed_snapshot(home), payload);
}

TEST(Install, TildeHomeIsMadeBelowHOME) {
  std::string cwd = staged_cwd(), user_home = fresh_dir("user-home"), home = user_home + "/kv";
  auto steps = install("~/kv");
  steps.insert(steps.begin() + 2, "state");
  Outcome run = run_installer(cwd, steps, user_home);
  EXPECT_EQ(run.status, 0) << run.log_text();
  std::string field = "state field=[" + home + "] ticked=0 install=inactive";
  EXPECT_NE(std::find(run.log.begin(), run.log.end(), field), run.log.end()) << run.log_text();
  EXPECT_EQ(dialogs(run), (std::vector<std::string>{making(home), completed(home)}));
  EXPECT_EQ(entries(home), (std::vector<std::string>{"k", "public", "system", "update"}));
  EXPECT_EQ(entries(cwd), std::vector<std::string>{});
}

TEST(Install, HomeThatIsASymbolicLinkBecomesADirectory) {
  std::string cwd = staged_cwd(), base = fresh_dir("base");
  mkdir((base + "/target").c_str(), 0755);
  write_file(base + "/target/precious", "keep\n");
  symlink("target", (base + "/link").c_str());
  // Typed, so the chooser leaves the link's name alone (entering it would resolve it).
  Outcome run = run_installer(cwd, install(base + "/link"));
  EXPECT_EQ(run.status, 0) << run.log_text();
  EXPECT_TRUE(S_ISDIR(mode_of(base + "/link")));
  EXPECT_EQ(entries(base + "/link"), (std::vector<std::string>{"k", "public", "system", "update"}));
  EXPECT_EQ(entries(base + "/target"), std::vector<std::string>{"precious"});
}

// A home that must be refused before anything is touched. Paths are relative
// to a fresh base directory that holds the working directory cwd (with the
// payload), a link cwd-link to it and p/user.
struct Refusal {
  const char *name;
  std::string home;          // absolute, or relative to base ("." is base)
  Choose how;                // typed, or an existing directory entered
  std::string user_home;     // the installer's HOME, if not the default
  std::string message;       // {home} is the path as chosen, {base} the base
  const char *remove = "";   // a staged entry to remove first
  // Makes the place the home is refused for, given base and cwd; false
  // where it cannot be made here (mounts need root, room a second file system).
  bool (*prepare)(const std::string &base, const std::string &cwd) = nullptr;
};

void PrintTo(const Refusal &r, std::ostream *os) { *os << r.name; }

// Runs the installer in cwd as far as Install, and returns the one dialog it shows.
std::vector<std::string> refusal_dialogs(const std::string &cwd, std::vector<std::string> steps,
                                         const std::string &user_home = "") {
  steps.insert(steps.end(), {"dialog Close", "key Escape"});
  Outcome run = run_installer(cwd, steps, user_home);
  EXPECT_EQ(run.status, 0) << run.log_text();
  return dialogs(run);
}

class Refuses : public testing::TestWithParam<Refusal> {};

const std::string kAbove = " or lies above it: replacing it would destroy the staged payload.";
const std::string kInside = ": replacing it would destroy the staged payload.";
const std::string kAnother = "\\n\\nPlease choose another home.";
const std::string kMounted = ": replacing the home would delete what is mounted there.\\n\\n"
                             "Please unmount it first, or choose another home.";

// An old home p/old with the staged _0 mounted again inside it.
bool staged_entry_inside(const std::string &base, const std::string &cwd) {
  return !mkdir((base + "/p/old").c_str(), 0755) && !mkdir((base + "/p/old/inner").c_str(), 0755) &&
         bind_mount(cwd + "/_0", base + "/p/old/inner");
}

// A payload of five million bytes more, where the small file system holds four.
bool payload_too_large(const std::string &, const std::string &cwd) {
  write_file(cwd + "/_2/big", std::string(5000000, 'b'));
  return !small_fs().empty();
}

TEST_P(Refuses, BeforeTouchingAnything) {
  const Refusal &r = GetParam();
  std::string base = fresh_dir("refuse"), cwd = base + "/cwd";
  mkdir(cwd.c_str(), 0755);
  stage_payload(cwd);
  mkdir((base + "/p").c_str(), 0755);
  mkdir((base + "/p/user").c_str(), 0755);
  symlink("cwd", (base + "/cwd-link").c_str());
  if (*r.remove) {
    ASSERT_EQ(run_program({"/bin/rm", "-rf", cwd + "/" + r.remove}), 0);
  }
  if (r.prepare && !r.prepare(base, cwd))
    GTEST_SKIP() << "cannot make that place here: it needs root and a second file system";
  auto at_base = [&](const std::string &p) {
    return p.empty() || p[0] == '/' ? p : p == "." ? base : base + "/" + p;
  };
  std::string home = at_base(r.home), chosen = r.how == kEnter ? home + "/" : home;
  auto before = entries(cwd);
  auto payload = *r.remove ? std::vector<std::string>{} : payload_snapshot(cwd);
  std::string want = replace_all(replace_all(r.message, "{home}", chosen), "{base}", base);
  EXPECT_EQ(refusal_dialogs(cwd, press_install(home, r.how), at_base(r.user_home)),
            std::vector<std::string>{"dialog icon=[K] text=[" + want + "]"})
      << "the refusal comes alone, with no question after it";
  if (!*r.remove) {
    EXPECT_EQ(payload_snapshot(cwd), payload);
  }
  EXPECT_EQ(entries(cwd), before);
}

INSTANTIATE_TEST_SUITE_P(
    Install, Refuses,
    testing::Values(
        Refusal{"too_long", "/tmp/" + std::string(952, 'x'), kNew, "",
                "The installation home path is 957 bytes long; it may have at most "
                "956 bytes.\\n\\nPlease choose a shorter path."},
        Refusal{"payload_not_whole", "home", kNew, "",
                "The staged payload is not whole: {base}/cwd/_1: No such file or directory."
                "\\n\\nStart the installer in the directory that holds _0, _1 and _2.", "_1"},
        Refusal{"working_directory", "cwd", kEnter, "", "The installation home {home} is "
                "the working directory {base}/cwd" + kAbove + kAnother},
        Refusal{"above_working_directory", ".", kEnter, "", "The installation home {home} "
                "is the working directory {base}/cwd" + kAbove + kAnother},
        Refusal{"file_in_staged_entry_through_link", "cwd-link/_1/public.dat", kNew, "",
                "The installation home {home} lies in the staged entry {base}/cwd/_1" + kInside +
                    kAnother},
        Refusal{"new_name_in_staged_entry", "cwd/_0/new", kNew, "", "The installation home "
                "{home} lies in the staged entry {base}/cwd/_0" + kInside + kAnother},
        Refusal{"user_home", "p/user", kEnter, "p/user", "The installation home {home} is "
                "your home directory {base}/p/user or lies above it." + kAnother},
        Refusal{"staged_entry_mounted_inside_the_old_home", "p/old", kEnter, "",
                "The installation home {home} has a file system mounted at {base}/p/old/inner" +
                    kMounted, "", staged_entry_inside},
        Refusal{"tmpfs_inside_the_old_home", "p/old", kEnter, "",
                "The installation home {home} has a file system mounted at {base}/p/old/fs" +
                    kMounted, "",
                [](const std::string &base, const std::string &) {
                  return !mkdir((base + "/p/old").c_str(), 0755) && mount_tmpfs(base + "/p/old/fs");
                }},
        Refusal{"home_a_mount_point", "p/fs", kEnter, "",
                "The installation home {home} is a mount point" + kMounted, "",
                [](const std::string &base, const std::string &) {
                  return mount_tmpfs(base + "/p/fs");
                }},
        Refusal{"missing_parent", "no/such/home", kNew, "", "The installation home {home} cannot "
                "be made in {base}/no/such: No such file or directory.\\n\\nPlease create that "
                "directory first, or choose another home."},
        Refusal{"read_only_parent", "p/ro/home", kNew, "", "The installation home {home} cannot "
                "be made in {base}/p/ro: Read-only file system.\\n\\nPlease choose a home on a "
                "file system that can be written.", "",
                [](const std::string &base, const std::string &) {
                  return mount_tmpfs(base + "/p/ro", true);
                }},
        Refusal{"payload_larger_than_the_disk", small_fs() + "/home", kNew, "",
                "The installation home {home} lies on a file system with too little room for the "
                "payload: it needs 6 MB there, and 4 MB are free.\\n\\nPlease make room there, "
                "or choose a home on another file system.", "", payload_too_large}),
    [](const testing::TestParamInfo<Refusal> &info) { return info.param.name; });

TEST(Install, OkAtTheFirstOpeningChoosesTheWorkingDirectoryAndIsRefused) {
  std::string cwd = staged_cwd();
  auto before = payload_snapshot(cwd);
  EXPECT_EQ(refusal_dialogs(cwd, {"click Home", "chooser-ok", "click terms", "click Install"}),
            std::vector<std::string>{"dialog icon=[K] text=[The installation home " + cwd +
                                     "/ is the working directory " + cwd + kAbove + kAnother +
                                     "]"});
  EXPECT_EQ(payload_snapshot(cwd), before);
}

TEST(Install, AcrossFileSystemsMovesWholeCopies) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  std::string cwd = staged_cwd(), home = small_fs() + "/home-" + std::to_string(getpid());
  auto expected = tree_snapshot(cwd + "/_0");
  Outcome run = run_installer(cwd, install(home));
  EXPECT_EQ(run.status, 0) << run.log_text();
  EXPECT_EQ(dialogs(run), (std::vector<std::string>{making(home), completed(home)}));
  EXPECT_EQ(tree_snapshot(home + "/system"), expected);
  EXPECT_EQ(entries(cwd), std::vector<std::string>{});
  EXPECT_EQ(run_program({"/bin/rm", "-rf", home}), 0);
}

TEST(Install, FullDiskMovesEverythingBack) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  std::string cwd = staged_cwd(), home = small_fs() + "/full-" + std::to_string(getpid());
  write_file(cwd + "/_2/big", std::string(300000, 'b'));
  auto before = payload_snapshot(cwd);
  int in_use = hold_room_in_old_home(home, 400000);
  struct statvfs sv;
  ASSERT_EQ(statvfs(small_fs().c_str(), &sv), 0);
  std::string filler = small_fs() + "/filler-" + std::to_string(getpid());
  write_file(filler, std::string(long(sv.f_bavail) * long(sv.f_frsize) - 250000, 'f'));
  auto steps = press_install(home);
  steps.insert(steps.end(), {"dialog Yes", "dialog Close", "key Escape"});
  Outcome run = run_installer(cwd, steps);
  close(in_use);
  unlink(filler.c_str());
  EXPECT_EQ(run.status, 0) << run.log_text();
  ASSERT_EQ(dialogs(run).size(), 2u) << run.log_text();
  std::string made = small_fs() + "/.full-" + std::to_string(getpid()) + ".installing";
  EXPECT_EQ(dialogs(run)[1], kFailed + "Moving _2 to " + home + "/update failed: " + made +
                                 "/update/big: No space left on device.]");
  EXPECT_EQ(entries(small_fs()), std::vector<std::string>{})
      << "nothing of the installation's own is left";
  EXPECT_EQ(payload_snapshot(cwd), before);
  EXPECT_EQ(entries(home), std::vector<std::string>{});
}

// How many times each of dirs was listed to its end before the new home
// was made, as the trace of strace -f -y shows the calls: a listing ends
// with a getdents64 that returns 0.
std::vector<int> listings_before_the_new_home(const std::string &trace,
                                              const std::vector<std::string> &dirs) {
  std::vector<int> counts(dirs.size());
  std::istringstream in(read_file(trace));
  for (std::string line; std::getline(in, line);) {
    if (line.find("mkdir") != std::string::npos && line.find(".installing") != std::string::npos)
      break;
    for (size_t i = 0; i < dirs.size(); ++i)
      counts[i] += line.find("getdents64(") != std::string::npos &&
                   line.find("<" + dirs[i] + ">") != std::string::npos &&
                   line.size() > 3 && line.compare(line.size() - 3, 3, "= 0") == 0;
  }
  return counts;
}

// The checks before the question and again under the locks, the question's
// count and the measure of the work read each directory of the home and of
// the payload once: one walk of each tree, kept and taken again only where
// it changed.
TEST(Install, EachTreeIsReadOnceBeforeTheCopy) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  std::string cwd = staged_cwd(), home = small_fs() + "/once-" + std::to_string(getpid());
  mkdir(home.c_str(), 0755);
  mkdir((home + "/old").c_str(), 0755);
  write_file(home + "/old/notes", "old\n");
  std::string trace = fresh_dir("trace") + "/strace";
  Outcome run = finish(start_installer(cwd, install(home), trace));
  ASSERT_EQ(run.status, 0) << run.log_text();
  ASSERT_NE(run.log_text().find("installation has completed"), std::string::npos)
      << run.log_text();
  std::vector<std::string> dirs = {home, home + "/old", cwd + "/_0", cwd + "/_0/tree/a/b",
                                   cwd + "/_1", cwd + "/_2"};
  EXPECT_EQ(listings_before_the_new_home(trace, dirs), std::vector<int>(dirs.size(), 1))
      << "listings of " << testing::PrintToString(dirs);
  EXPECT_EQ(run_program({"/bin/rm", "-rf", home}), 0);
}

TEST(Install, PayloadThatFitsOnceTheOldHomeIsGoneIsInstalled) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  std::string cwd = fresh_dir("cwd"), home = small_fs() + "/old-" + std::to_string(getpid());
  stage_payload(cwd);
  write_file(cwd + "/_2/big", std::string(2000000, 'b'));
  mkdir(home.c_str(), 0755);
  write_file(home + "/old", std::string(3000000, 'o')); // the small file system holds four
  Outcome run = run_installer(cwd, install(home));
  EXPECT_EQ(run.status, 0) << run.log_text();
  std::string question = deleting(home, "holds 1 entry (3.0 MB).");
  question.insert(question.size() - 1, "\\n\\nThe disk has no room for both the old home and the "
                                       "new installation, so the old home will be deleted before "
                                       "the new installation is complete.");
  EXPECT_EQ(dialogs(run), (std::vector<std::string>{question, completed(home)}));
  EXPECT_EQ(read_file(home + "/update/big"), std::string(2000000, 'b'));
  EXPECT_EQ(entries(cwd), std::vector<std::string>{});
}

TEST(Install, NoRoomForTheLauncherMovesEverythingBack) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  std::string cwd = fresh_dir("cwd"), home = small_fs() + "/nok-" + std::to_string(getpid());
  stage_payload(cwd); // three small files: three pages of the tmpfs, and one the journal takes
  auto before = payload_snapshot(cwd);
  struct statvfs sv;
  ASSERT_EQ(statvfs(small_fs().c_str(), &sv), 0);
  std::string filler = small_fs() + "/filler-" + std::to_string(getpid());
  write_file(filler, std::string((long(sv.f_bavail) - 4) * long(sv.f_frsize), 'f'));
  auto steps = press_install(home);
  steps.insert(steps.end(), {"dialog Yes", "dialog Close", "key Escape"});
  Outcome run = run_installer(cwd, steps);
  unlink(filler.c_str());
  EXPECT_EQ(run.status, 0) << run.log_text();
  EXPECT_EQ(dialogs(run), (std::vector<std::string>{
                              making(home), kFailed + "Writing " + home +
                                             "/k: No space left on device.]"}));
  EXPECT_EQ(payload_snapshot(cwd), before);
  EXPECT_EQ(entries(home), std::vector<std::string>{});
}

// An old home of three entries (itself and two files) on a tmpfs of a fixed
// number of inodes, of which its root and the lock file of the home's parent
// take two: the installation makes ten there, the payload's six copies, the
// new home, its journal, its record and k. Its bytes fit whatever the
// inodes.
struct Inodes {
  const char *name;
  unsigned long inodes; // nr_inodes of the tmpfs
  const char *free;     // the refusal's count of free inodes; "" when it installs
  bool old_home_first;  // the question says the old home goes first
};

void PrintTo(const Inodes &i, std::ostream *os) { *os << i.name; }

class WithInodes : public testing::TestWithParam<Inodes> {};

TEST_P(WithInodes, TooFewAreRefusedBeforeTheQuestionAndEnoughInstall) {
  const Inodes &c = GetParam();
  std::string cwd = fresh_dir("cwd"), fs = fresh_dir("fs"), home = fs + "/home";
  if (!mount_tmpfs_with_inodes(fs, "4m", c.inodes))
    GTEST_SKIP() << "cannot mount here (needs root)";
  stage_payload(cwd);
  mkdir(home.c_str(), 0755);
  write_file(home + "/notes", "old notes\n");
  write_file(home + "/settings", "old settings\n");
  auto payload = payload_snapshot(cwd), old_home = tree_snapshot(home);
  auto steps = press_install(home);
  if (!*c.free)
    steps.push_back("dialog Yes");
  steps.insert(steps.end(), {"dialog Close", "key Escape"});
  Outcome run = run_installer(cwd, steps);
  EXPECT_EQ(run.status, 0) << run.log_text();
  EXPECT_EQ(entries(fs), std::vector<std::string>{"home"}) << "the lock file is gone again";
  if (*c.free) {
    EXPECT_EQ(dialogs(run), std::vector<std::string>{
                                "dialog icon=[K] text=[The installation home " + home +
                                " lies on a file system with too few free inodes for the payload: "
                                "it needs 10 there, one for each file, directory and link it "
                                "makes, and " + c.free + " are free, counting what removing the "
                                "old home frees.\\n\\nEach file takes one inode, however "
                                "small: please delete files there, or choose a home on another "
                                "file system.]"})
        << "the refusal comes alone, with no question after it";
    EXPECT_EQ(tree_snapshot(home), old_home);
    EXPECT_EQ(payload_snapshot(cwd), payload);
    return;
  }
  ASSERT_EQ(dialogs(run).size(), 2u) << run.log_text();
  EXPECT_EQ(dialogs(run)[0].find("the old home will be deleted before") != std::string::npos,
            c.old_home_first)
      << dialogs(run)[0];
  EXPECT_EQ(dialogs(run)[1], completed(home));
  EXPECT_EQ(entries(home), (std::vector<std::string>{"k", "public", "system", "update"}));
  EXPECT_EQ(read_file(home + "/system/system.dat"), "system files\n");
  EXPECT_EQ(entries(cwd), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Install, WithInodes,
    testing::Values(Inodes{"one_short_even_with_the_old_home_gone", 11, "9", true},
                    Inodes{"exactly_enough_once_the_old_home_is_gone", 12, "", true},
                    Inodes{"exactly_enough_beside_the_old_home", 15, "", false}),
    [](const testing::TestParamInfo<Inodes> &info) { return info.param.name; });

TEST(Install, HostileHomeFromChooserToLaunchedProgram) {
  std::string cwd = staged_cwd(), base = fresh_dir("hostile");
  std::string home = base + "/it's \"a\" $HOME `x` !dir; & %s %d %% (more)";
  Outcome run = run_installer(cwd, install(home));
  EXPECT_EQ(run.status, 0) << run.log_text();
  std::string typed = "'" + base + "/it'\\''s \"a\" $HOME `x` '\\!'dir; & %s %d %% (more)/k'";
  EXPECT_EQ(dialogs(run), (std::vector<std::string>{making(home), completed(home, typed)}));
  for (const char *shell : {"/bin/bsd-csh", "/bin/tcsh"}) {
    std::string report = base + "/report";
    unlink(report.c_str());
    EXPECT_EQ(run_program({shell, "-f", home + "/k"}, {"REPORT=" + report}), 0) << shell;
    EXPECT_EQ(read_file(report), home) << shell;
  }
  EXPECT_EQ(mode_of(home + "/korvelin") & 07777, 0755u);
}

// What is at the home when Install is pressed, and what the question says
// of it after its first line; {home} is the home as chosen.
struct Question {
  const char *name;
  std::vector<std::string> files; // made in the home, a directory; none: no home
  const char *says;
  bool file = false;    // the home is a file instead
  const char *link = ""; // the home is a link to this instead: "folder" (which holds
                         // the files), "file", or a name that leads nowhere
  const char *typed = ""; // added to the home as it is chosen
};

void PrintTo(const Question &q, std::ostream *os) { *os << q.name; }

class QuestionSays : public testing::TestWithParam<Question> {};

TEST_P(QuestionSays, WhatTheInstallationDeletes) {
  const Question &q = GetParam();
  std::string cwd = staged_cwd(), base = fresh_dir("base"), home = base + "/my home";
  std::string made = *q.link ? base + "/" + q.link : home;
  if (*q.link) {
    mkdir((base + "/folder").c_str(), 0755);
    write_file(base + "/file", "notes\n");
    symlink(q.link, home.c_str());
  }
  if (q.file)
    write_file(made, "notes\n");
  else if (!q.files.empty() || std::string(q.name) == "empty")
    mkdir(made.c_str(), 0755);
  for (auto &name : q.files) write_file(made + "/" + name, "x\n");
  std::string chosen = home + q.typed;
  auto steps = press_install(chosen);
  steps.insert(steps.end(), {"dialog No", "key Escape"});
  Outcome run = run_installer(cwd, steps);
  EXPECT_EQ(run.status, 0) << run.log_text();
  std::string says = replace_all(q.says, "{home}", chosen);
  EXPECT_EQ(dialogs(run), std::vector<std::string>{
                              "dialog icon=[K] text=[Start KORVELIN installation?" + says + "]"});
}

// Bytes of the home's name that are no UTF-8 show as escapes one can read
// and type, UTF-8 as it is.
TEST(Install, QuestionShowsBytesOfNoUtf8AsEscapes) {
  std::string cwd = staged_cwd(), base = fresh_dir("base");
  std::string home = base + "/\xff\xfe M\xc3\xbcller \xc3";
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  write_file(home + "/notes", "x\n");
  auto steps = press_install(home);
  steps.insert(steps.end(), {"dialog No", "key Escape"});
  Outcome run = run_installer(cwd, steps);
  EXPECT_EQ(run.status, 0) << run.log_text();
  EXPECT_EQ(dialogs(run), std::vector<std::string>{deleting(
                              base + "/\\xff\\xfe M\xc3\xbcller \\xc3", "holds 1 entry (2 bytes).")});
}

const char *const kEarlier =
    "\\n\\n{home} holds an earlier installation of KORVELIN, which will be replaced.";
const char *const kLinkToFolder = "\\n\\n{home} is a link to a folder; the link will be replaced, "
                                  "the folder it leads to and its contents stay.";

INSTANTIATE_TEST_SUITE_P(
    Install, QuestionSays,
    testing::Values(
        Question{"no_home", {}, "\\n\\n{home} does not exist yet and will be made."},
        Question{"empty", {}, "\\n\\n{home} is an empty folder, which will be replaced."},
        Question{"earlier_installation", {"k", "system", "public", "update"}, kEarlier},
        Question{"earlier_installation_launched",
                 {"k", "system", "public", "update", "korvelin"}, kEarlier},
        Question{"one_entry", {"notes"}, "\\n\\n{home} exists and holds 1 entry (2 bytes).\\nEverything "
                                         "in it will be deleted."},
        Question{"earlier_installation_and_more", {"k", "system", "public", "update", "mine"},
                 "\\n\\n{home} exists and holds 5 entries (10 bytes).\\nEverything in it will be deleted."},
        Question{"part_of_an_installation", {"k", "system", "public"},
                 "\\n\\n{home} exists and holds 3 entries (6 bytes).\\nEverything in it will be deleted."},
        Question{"a_file", {}, "\\n\\n{home} exists and is not a folder.\\nIt will be deleted.",
                 true},
        Question{"link_to_a_folder", {"a", "b", "c", "d", "e"}, kLinkToFolder, false, "folder"},
        Question{"link_to_a_folder_with_a_slash", {"a", "b", "c", "d", "e"}, kLinkToFolder, false,
                 "folder", "/"},
        Question{"link_to_a_file", {}, "\\n\\n{home} is a link to a file; the link will be "
                                       "replaced, the file it leads to stays.", false, "file"},
        Question{"link_to_nothing", {}, "\\n\\n{home} is a link that leads nowhere; the link "
                                        "will be replaced.", false, "missing"}),
    [](const testing::TestParamInfo<Question> &info) { return info.param.name; });

// Runs line as typed into shell: sh and the C shells read it from a script,
// bash reads it as an interactive shell, with its history expansion.
int run_typed(const std::string &shell, const std::string &line, const std::string &report) {
  std::string script = fresh_dir("typed") + "/script";
  write_file(script, line + "\nwait\n");
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "REPORT=" + report};
  if (shell != "/bin/bash")
    return run_program({shell, shell == "/bin/sh" ? "-e" : "-f", script}, {"REPORT=" + report});
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, script.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0); // its prompts
  return wait_status(spawn({shell, "--norc", "-i"}, env, "", &actions), 60);
}

// A home's last name, and what it holds.
struct Named {
  const char *name;
  const char *dir;
};

void PrintTo(const Named &n, std::ostream *os) { *os << n.name; }

class CompletionCommand : public testing::TestWithParam<Named> {};

TEST_P(CompletionCommand, TypedAsShownLaunchesInEveryShell) {
  std::string cwd = staged_cwd(), base = fresh_dir("typed"), home = base + "/" + GetParam().dir;
  Outcome run = run_installer(cwd, install(home));
  EXPECT_EQ(run.status, 0) << run.log_text();
  auto shown = dialogs(run);
  ASSERT_EQ(shown.size(), 2u) << run.log_text();
  size_t start = shown[1].find("\\n\\n ");
  ASSERT_NE(start, std::string::npos) << shown[1];
  std::string line = shown[1].substr(start + 5, shown[1].size() - start - 6);
  EXPECT_EQ(line.find_first_of("\xc0\xc1\xf5\xf6\xf7\xf8\xf9\xfa\xfb\xfc\xfd\xfe\xff"),
            std::string::npos)
      << "bytes that are never UTF-8, which no one types, are not shown: " << line;
  if (home.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789/._-") == std::string::npos) {
    EXPECT_EQ(line, home + "/k &") << "a plain home is shown as it is";
  }
  for (const char *shell : {"/bin/sh", "/bin/bash", "/bin/bsd-csh", "/bin/tcsh"}) {
    std::string report = base + "/report";
    unlink(report.c_str());
    EXPECT_EQ(run_typed(shell, line, report), 0) << shell << ": " << line;
    EXPECT_EQ(read_file(report), home) << shell << ": " << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Install, CompletionCommand,
    testing::Values(Named{"plain", "plain-home_1.2"}, Named{"space", "my home"},
                    Named{"quotes", "it's \"quoted\""},
                    Named{"substitutions", "$HOME ${x} `date` \\back"},
                    Named{"history", "wow! !! !$ ^x^y"},
                    Named{"operators_and_globs", "a;b & c | d * ? [ab] {c,d} (e) <f >g #h ~i %1 =j"},
                    Named{"utf8", "M\xc3\xbcller"}, Named{"at_sign", "mail@home"},
                    Named{"not_utf8", "\xff\xfe home \xc3"}),
    [](const testing::TestParamInfo<Named> &info) { return info.param.name; });

// Starts the launcher k of home under shell as the second user, through
// setpriv, as another user of the machine starts it; its exit status.
int start_as_second_user(const std::string &shell, const std::string &home,
                         const std::string &report) {
  return run_program({"/usr/bin/setpriv", "--reuid=1234", "--regid=1234", "--clear-groups",
                      shell, "-f", home + "/k"},
                     {"REPORT=" + report});
}

TEST(Install, RootsInstallationStartsForEveryUserFromItsFirstLaunch) {
  ASSERT_EQ(geteuid(), 0u) << "the sandbox runs the tests as root";
  chmod(std::getenv("KTEST_SCRATCH"), 0755); // the second user walks through it
  std::string cwd = staged_cwd(), base = fresh_dir("system-wide"), home = base + "/opt/korvelin";
  std::string reports = base + "/reports";
  ASSERT_EQ(mkdir((base + "/opt").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(reports.c_str(), 0777), 0);
  ASSERT_EQ(chmod(reports.c_str(), 0777), 0);
  Outcome run = run_installer(cwd, install(home));
  ASSERT_EQ(run.status, 0) << run.log_text();
  auto shown = dialogs(run);
  ASSERT_EQ(shown.size(), 2u) << run.log_text();
  EXPECT_EQ(shown[1], completed(home)) << "the completion says nothing different";
  EXPECT_EQ(entries(home), (std::vector<std::string>{"k", "korvelin", "public", "system",
                                                     "update"}));
  struct stat st;
  ASSERT_EQ(lstat((home + "/korvelin").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_uid, 0u);
  for (const char *shell : {"/bin/bsd-csh", "/bin/tcsh"}) {
    std::string report = reports + "/" + (std::strrchr(shell, '/') + 1);
    EXPECT_EQ(start_as_second_user(shell, home, report), 0) << shell;
    EXPECT_EQ(read_file(report), home) << shell << ": the program ran with KORVELIN_HOME";
  }
  // An update root puts in update later is taken at root's next launch.
  write_file(home + "/update/korvelin", "#!/bin/sh\nprintf 'new %s' \"$KORVELIN_HOME\" > "
                                        "\"$REPORT\"\n");
  ASSERT_EQ(run_program({"/bin/tcsh", "-f", home + "/k"}, {"REPORT=" + reports + "/root"}), 0);
  EXPECT_EQ(read_file(reports + "/root"), "new " + home);
  EXPECT_EQ(entries(home + "/update"), std::vector<std::string>{});
  EXPECT_EQ(start_as_second_user("/bin/bsd-csh", home, reports + "/after"), 0);
  EXPECT_EQ(read_file(reports + "/after"), "new " + home);
}

// The command a completion dialog shows, its continued parts joined, as
// dialogs gives it: the text after the blank line, up to the end.
std::string shown_command(const std::string &dialog) {
  size_t start = dialog.find("\\n\\n ");
  if (start == std::string::npos || dialog.back() != ']')
    return "(no command in " + dialog + ")";
  return dialog.substr(start + 5, dialog.size() - start - 6);
}

// What a program writes to its standard output, run with env; it is
// stopped after a minute.
std::string output_of(const std::vector<std::string> &argv, const std::vector<std::string> &env) {
  std::string out = fresh_dir("output") + "/out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int status = wait_status(spawn(argv, env, "", &actions), 60);
  return status == 0 ? read_file(out) : "(exit status " + std::to_string(status) + ")";
}

// Waits up to two minutes for the file path to appear.
bool appears(const std::string &path) {
  for (int i = 0; i < 1200 && access(path.c_str(), F_OK) != 0; ++i)
    usleep(100000);
  return access(path.c_str(), F_OK) == 0;
}

// A home for the copied command: depth nested directories named dir.
struct Copied {
  const char *name;
  const char *dir;
  int depth;
};

void PrintTo(const Copied &c, std::ostream *os) { *os << c.name; }

class CopiedCommand : public testing::TestWithParam<Copied> {};

// Ctrl+C and the primary selection, read by another X client while the
// completion dialog is open, give the command as the dialog shows it, and
// that runs the program in every shell. The dialog breaks its line only
// between two characters that are not spaces, marking each continued part.
TEST_P(CopiedCommand, IsTheShownCommandAndLaunchesInEveryShell) {
  const Copied &c = GetParam();
  std::string cwd = staged_cwd(), base = fresh_dir("copied"), home = base;
  for (int i = 0; i < c.depth; ++i) {
    home += "/" + std::string(c.dir);
    if (i + 1 < c.depth) {
      ASSERT_EQ(mkdir(home.c_str(), 0755), 0) << home;
    }
  }
  std::string copied = base + "/copied", read = base + "/read";
  auto steps = press_install(home);
  steps.insert(steps.end(), {"dialog Yes", "line-copy", "touch " + copied, "await " + read,
                             "dialog Close"});
  Running running = start_installer(cwd, steps);
  bool copy_done = appears(copied);
  std::vector<std::string> display = {"DISPLAY=" + start_x_server()};
  std::string clipboard = output_of({"/usr/bin/xclip", "-o", "-selection", "clipboard"}, display);
  std::string primary = output_of({"/usr/bin/xclip", "-o", "-selection", "primary"}, display);
  write_file(read, "");
  Outcome run = finish(running);
  ASSERT_TRUE(copy_done) << run.log_text();
  EXPECT_EQ(run.status, 0) << run.log_text();
  auto shown = dialogs(run);
  ASSERT_EQ(shown.size(), 3u) << run.log_text(); // the completion seen by line-copy, then by Close
  std::string command = shown_command(shown[1]);
  EXPECT_EQ(clipboard, command);
  EXPECT_EQ(primary, command);
  std::string line;
  for (auto &logged : run.log)
    if (logged.rfind("line ", 0) == 0)
      line = logged;
  EXPECT_EQ(line, "line value=[" + command + "] selected=all readonly=yes");
  // As the dialog breaks it: no part ends with a space, or starts with one
  // after the indent, and each continued one ends in the mark.
  std::string raw;
  for (auto &logged : run.log)
    if (logged.rfind("dialog", 0) == 0 && logged.find("has completed") != std::string::npos)
      raw = logged;
  std::string parts = raw.substr(raw.find("\\n\\n ") + 4);
  parts.pop_back(); // the closing ]
  const std::string mark = "\u2192";
  size_t count = 0;
  for (size_t start = 0; start <= parts.size(); ++count) {
    size_t end = std::min(parts.find("\\n", start), parts.size());
    std::string part = parts.substr(start, end - start);
    ASSERT_GE(part.size(), 2u) << raw;
    EXPECT_EQ(part[0], ' ') << raw;
    EXPECT_NE(part[1], ' ') << raw;
    if (end < parts.size()) {
      ASSERT_GT(part.size(), mark.size() + 1) << raw;
      EXPECT_EQ(part.substr(part.size() - mark.size()), mark) << raw;
      EXPECT_NE(part[part.size() - mark.size() - 1], ' ') << raw;
    }
    start = end + 2;
  }
  if (c.depth > 1) {
    EXPECT_GT(count, 1u) << "a long command is broken: " << raw;
  }
  for (const char *shell : {"/bin/sh", "/bin/bash", "/bin/bsd-csh", "/bin/tcsh"}) {
    std::string report = base + "/report";
    unlink(report.c_str());
    EXPECT_EQ(run_typed(shell, clipboard, report), 0) << shell << ": " << clipboard;
    EXPECT_EQ(read_file(report), home) << shell << ": " << clipboard;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Install, CopiedCommand,
    testing::Values(Copied{"plain", "plain-home", 1},
                    Copied{"spaces_and_a_quote", "KORVELIN for Anna's group", 1},
                    Copied{"very_long", "KORVELIN for Anna's group", 34},
                    Copied{"not_utf8", "\xff\xfe home \xc3", 1}),
    [](const testing::TestParamInfo<Copied> &info) { return info.param.name; });

// The command's line holds the keyboard's focus, yet Enter and Escape still
// close the completion dialog, as the keys of its Close button.
TEST(Install, CompletionClosesWithEnterAndEscape) {
  for (const char *answer : {"dialog-enter Close", "dialog-close"}) {
    SCOPED_TRACE(answer);
    std::string cwd = staged_cwd(), home = fresh_dir("keys") + "/home";
    auto steps = press_install(home);
    steps.insert(steps.end(), {"dialog Yes", answer, "key Escape"});
    Outcome run = run_installer(cwd, steps);
    EXPECT_EQ(run.status, 0) << run.log_text();
    EXPECT_EQ(dialogs(run), (std::vector<std::string>{making(home), completed(home)}));
  }
}

// Whether /bin/csh is missing: the completion says that the program needs
// the C shell, and how to get it, exactly then.
class CShellNote : public testing::TestWithParam<bool> {};

TEST_P(CShellNote, AppearsExactlyWhenTheCShellIsMissing) {
  bool missing = GetParam();
  std::string cwd = staged_cwd(), home = fresh_dir("c-shell") + "/home";
  start_x_server(); // here, so that this process stops it
  std::string said = said_in_child([&] {
    if (missing && !hide_c_shell())
      return std::string("cannot hide /bin/csh");
    Outcome run = run_installer(cwd, install(home));
    std::string all = "status " + std::to_string(run.status) + "\n";
    for (auto &dialog : dialogs(run)) all += dialog + "\n";
    return all;
  });
  if (said == "cannot hide /bin/csh")
    GTEST_SKIP() << "hiding /bin/csh needs root";
  std::string note = "\\n\\nStarting the program needs the C shell /bin/csh, which this system "
                     "does not have. Please install it first: Debian's tcsh or csh package "
                     "provides it (for example: sudo apt-get install tcsh).";
  EXPECT_EQ(said, "status 0\n" + making(home) + "\ndialog icon=[K] text=[KORVELIN installation has "
                  "completed.  To launch the program:\\n\\n " + home + "/k &" +
                  (missing ? note : "") + "]\n");
  EXPECT_EQ(entries(home), (std::vector<std::string>{"k", "public", "system", "update"}));
}

INSTANTIATE_TEST_SUITE_P(Install, CShellNote, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                           return info.param ? "missing" : "present";
                         });

// Directories of 40-character names below base, together about length long.
std::string long_dir(const std::string &base, size_t length) {
  std::string path = base;
  while (path.size() + 41 <= length) {
    path += "/" + std::string(40, char('a' + path.size() % 26));
    mkdir(path.c_str(), 0755);
  }
  return path;
}

// The widths of the dialogs a run showed.
std::vector<int> dialog_widths(const Outcome &run) {
  std::vector<int> widths;
  for (auto &line : run.log)
    if (line.rfind("geometry w=", 0) == 0)
      widths.push_back(std::atoi(line.c_str() + 11));
  return widths;
}

// A dialog about a long home, which must still fit the screen.
struct Wide {
  const char *name;
  bool exists;                     // the home is there, and _0 is immutable: it cannot be moved
  Choose how;                      // typed, or entered in the chooser
  std::vector<std::string> answer; // to the dialogs after Install
  std::string starts;              // how the last dialog's text starts; {home} is the home
};

void PrintTo(const Wide &w, std::ostream *os) { *os << w.name; }

class LongHome : public testing::TestWithParam<Wide> {};

TEST_P(LongHome, DialogsFitTheScreen) {
  const Wide &w = GetParam();
  std::string cwd = staged_cwd(), home = long_dir(fresh_dir("wide"), 900) + "/home";
  if (w.exists) {
    mkdir(home.c_str(), 0755);
    write_file(home + "/old", "s\n");
    if (!make_immutable(cwd + "/_0", true))
      GTEST_SKIP() << "no immutable files here: they need root";
  }
  auto steps = press_install(w.how == kEnter ? cwd : home, w.how);
  steps.insert(steps.end(), w.answer.begin(), w.answer.end());
  steps.push_back("key Escape");
  Outcome run = run_installer(cwd, steps);
  if (w.exists)
    make_immutable(cwd + "/_0", false);
  EXPECT_EQ(run.status, 0) << run.log_text();
  auto widths = dialog_widths(run);
  EXPECT_EQ(widths.size(), w.answer.size()) << run.log_text();
  for (int width : widths) EXPECT_LE(width, 800) << run.log_text();
  auto shown = dialogs(run);
  ASSERT_FALSE(shown.empty());
  // Where a long name has no slash near the width, it breaks anywhere: compare unbroken.
  std::string starts =
      replace_all("dialog icon=[K] text=[" + replace_all(w.starts, "{home}", home), "\\n", "");
  EXPECT_EQ(replace_all(shown.back(), "\\n", "").substr(0, starts.size()), starts);
}

INSTANTIATE_TEST_SUITE_P(
    Install, LongHome,
    testing::Values(
        Wide{"completed", false, kNew, {"dialog-geometry Yes", "dialog-geometry Close"},
             "KORVELIN installation has completed.  To launch the program:\\n\\n {home}/k &]"},
        Wide{"failed", true, kNew, {"dialog-geometry Yes", "dialog-geometry Close"},
             "Installation failed!\\n\\nPlease contact the D.R.O. technical support.\\n\\nMoving "
             "_0 to {home}/system failed: "},
        Wide{"refused", false, kEnter, {"dialog-geometry Close"}, "The installation home "}),
    [](const testing::TestParamInfo<Wide> &info) { return info.param.name; });

// What a dialog-geometry step logged of one dialog.
struct Geometry {
  int w = 0, h = 0, x = 0, y = 0, screen_w = 0, screen_h = 0;
  bool buttons_on = false;
  int lines = 0, text_px = 0; // the message's lines, and how wide the widest is drawn
};

std::vector<Geometry> geometries(const Outcome &run) {
  std::vector<Geometry> all;
  for (auto &line : run.log) {
    Geometry g;
    char buttons[8] = "";
    if (std::sscanf(line.c_str(),
                    "geometry w=%d h=%d x=%d y=%d screen=%dx%d buttons=%7s lines=%d text_px=%d",
                    &g.w, &g.h, &g.x, &g.y, &g.screen_w, &g.screen_h, buttons, &g.lines,
                    &g.text_px) == 9) {
      g.buttons_on = std::string(buttons) == "on";
      all.push_back(g);
    }
  }
  return all;
}

// Whether the dialog lies wholly on the screen, its buttons too, within the
// alerts' width, and its message within it as drawn: the dialog gives it its
// width less 80 pixels, for the icon and margins.
void expect_on_screen(const Geometry &g, const std::string &log) {
  EXPECT_LE(g.w, 800) << log;
  EXPECT_LE(g.text_px, g.w - 80) << log;
  EXPECT_GE(g.x, 0) << log;
  EXPECT_GE(g.y, 0) << log;
  EXPECT_LE(g.x + g.w, g.screen_w) << log;
  EXPECT_LE(g.y + g.h, g.screen_h) << log;
  EXPECT_TRUE(g.buttons_on) << log;
}

// A home path with a control character, pasted into the chooser: refused
// before the question, saying which character and where.
struct Control {
  const char *name;
  std::string typed;  // the home's last name as the chooser step takes it, escaped
  std::string last;   // the same, as the path holds it
  size_t at;          // the character's place in the last name, from 1
  std::string which;  // as the refusal names it
};

void PrintTo(const Control &c, std::ostream *os) { *os << c.name; }

class ControlInHome : public testing::TestWithParam<Control> {};

TEST_P(ControlInHome, IsRefusedBeforeTheQuestion) {
  const Control &c = GetParam();
  std::string cwd = staged_cwd(), base = fresh_dir("control");
  auto before = payload_snapshot(cwd);
  std::vector<std::string> steps = {"click Home", "chooser-escaped " + base + "/" + c.typed,
                                    "click terms", "click Install", "dialog-geometry Close",
                                    "key Escape"};
  Outcome run = run_installer(cwd, steps);
  EXPECT_EQ(run.status, 0) << run.log_text();
  std::string shown = replace_all(replace_all(base + "/" + c.last, "\n", "\\n"), "\t", "\\t");
  shown = replace_all(shown, "\x01", "\\x01");
  std::string want = "dialog icon=[K] text=[The installation home path holds a control character " +
                     c.which + " at position " + std::to_string(base.size() + 1 + c.at) + ": " +
                     shown + ". No command that starts KORVELIN from such a home works in every "
                     "shell.\\n\\nPlease choose a path without it.]";
  auto shown_dialogs = dialogs(run);
  ASSERT_EQ(shown_dialogs.size(), 1u) << "the refusal comes alone: " << run.log_text();
  EXPECT_EQ(replace_all(shown_dialogs[0], "\\n", ""), replace_all(want, "\\n", ""));
  auto shapes = geometries(run);
  ASSERT_EQ(shapes.size(), 1u) << run.log_text();
  expect_on_screen(shapes[0], run.log_text());
  EXPECT_EQ(entries(base), std::vector<std::string>{});
  EXPECT_EQ(payload_snapshot(cwd), before);
}

INSTANTIATE_TEST_SUITE_P(
    Install, ControlInHome,
    testing::Values(Control{"line_feed", "two\\nlines", "two\nlines", 4, "(\\n, a line feed)"},
                    Control{"tab", "a\\tb", "a\tb", 2, "(\\t, a tab)"},
                    Control{"start_of_heading", "\\x01kv", "\x01kv", 1, "(\\x01)"}),
    [](const testing::TestParamInfo<Control> &info) { return info.param.name; });

// A text shown with control bytes from the disk in it: a working directory
// or a file in the old home, named by bytes repeated count times in each of
// parts names.
struct FromDisk {
  const char *name;
  char byte;
  size_t count, parts;
  bool in_old_home; // a stuck file in the old home, else the working directory
};

void PrintTo(const FromDisk &f, std::ostream *os) { *os << f.name; }

class ControlFromDisk : public testing::TestWithParam<FromDisk> {};

TEST_P(ControlFromDisk, ShowsAsEscapesWithinTheAlertsWidth) {
  const FromDisk &f = GetParam();
  std::string base = fresh_dir("from-disk"), cwd = base, named;
  for (size_t i = 0; i < f.parts; ++i) named += "/" + std::string(f.count, f.byte);
  if (!f.in_old_home) {
    cwd = base + named;
    ASSERT_EQ(run_program({"/bin/mkdir", "-p", cwd}), 0);
  }
  stage_payload(cwd);
  std::string home = base + "/home", stuck = home + "/stuck" + named.substr(1);
  std::string escape = f.byte == '\t' ? "\\t" : "\\x01";
  auto escaped = [&](const std::string &path) {
    return replace_all(path, std::string(1, f.byte), escape);
  };
  std::vector<std::string> steps;
  std::string want;
  if (f.in_old_home) {
    mkdir(home.c_str(), 0755);
    write_file(stuck, "s\n");
    if (!make_immutable(stuck, true))
      GTEST_SKIP() << "no immutable files here: they need root";
    steps = press_install(home);
    steps.insert(steps.end(), {"dialog Yes", "dialog-geometry Close", "key Escape"});
    // Installed; the old home, set aside, keeps what cannot be removed, and says so.
    std::string aside = base + "/.home.installing";
    want = "dialog icon=[K] text=[KORVELIN installation has completed.  To launch the program:"
           " " + home + "/k &The old home could not be removed whole: " +
           escaped(aside + "/stuck" + named.substr(1)) + ": Operation not permitted.The rest of "
           "it is " + aside + "; you may delete it.]";
  } else {
    steps = press_install(base, kEnter);
    steps.insert(steps.end(), {"dialog-geometry Close", "key Escape"});
    want = "dialog icon=[K] text=[The installation home " + base + "/ is the working directory " +
           escaped(cwd) + kAbove + kAnother + "]";
  }
  Outcome run = run_installer(cwd, steps);
  if (f.in_old_home) // set aside with the rest of the old home
    make_immutable(base + "/.home.installing/stuck" + named.substr(1), false);
  EXPECT_EQ(run.status, 0) << run.log_text();
  auto shown = dialogs(run);
  ASSERT_FALSE(shown.empty()) << run.log_text();
  EXPECT_EQ(replace_all(shown.back(), "\\n", ""), replace_all(want, "\\n", ""));
  auto shapes = geometries(run);
  ASSERT_EQ(shapes.size(), 1u) << run.log_text();
  expect_on_screen(shapes[0], run.log_text());
}

INSTANTIATE_TEST_SUITE_P(
    Install, ControlFromDisk,
    testing::Values(FromDisk{"working_directory_of_300_start_of_headings", '\x01', 150, 2, false},
                    FromDisk{"working_directory_of_400_tabs", '\t', 200, 2, false},
                    FromDisk{"file_in_the_old_home", '\x01', 3, 1, true}),
    [](const testing::TestParamInfo<FromDisk> &info) { return info.param.name; });

TEST(Install, AlertThatNamesALongWorkingDirectoryManyTimesFitsTheScreen) {
  std::string cwd = long_dir(fresh_dir("tall"), 3795);
  stage_payload(cwd);
  ASSERT_EQ(rename((cwd + "/_1").c_str(), (cwd + "/._1.moved-away").c_str()), 0);
  for (const char *left : {"._1.moved-away", "._1.moved-away-2", "._1.moved-away-3",
                           "._1.partial", "._0.moved-away", "._2.partial"}) { // as moves left them
    std::string path = cwd + "/" + left;
    mkdir(path.c_str(), 0755);
    ASSERT_EQ(setxattr(path.c_str(), "user.korvelin.leftover", "spare", 5, 0), 0) << path;
  }
  Outcome run = run_installer(cwd, {"click Home", "chooser " + fresh_dir("short") + "/home",
                                    "click terms",
                                    "click Install", "dialog-geometry Close", "key Escape"});
  EXPECT_EQ(run.status, 0) << run.log_text();
  std::string geometry; // the log is long: only this line of it
  for (auto &line : run.log)
    if (line.rfind("geometry", 0) == 0)
      geometry = line;
  auto shapes = geometries(run);
  ASSERT_EQ(shapes.size(), 1u) << geometry;
  expect_on_screen(shapes[0], geometry);
  auto shown = dialogs(run);
  ASSERT_EQ(shown.size(), 1u);
  std::string text = replace_all(shown[0], "\\n", "");
  std::string starts = "dialog icon=[K] text=[The staged payload is not whole: ",
              ends = "/_1: No such file or directory.";
  EXPECT_EQ(text.substr(0, starts.size()), starts);
  EXPECT_NE(text.find(ends), std::string::npos);
  EXPECT_NE(text.find("..."), std::string::npos) << "long paths are elided " << geometry;
  std::string remedy = "Start the installer in the directory that holds _0, _1 and _2.]";
  EXPECT_EQ(text.substr(text.size() - remedy.size()), remedy);
}

// How an installation ends: completed, or failed with the window left open.
class FinalAlert : public testing::TestWithParam<bool> {};

TEST_P(FinalAlert, OpensAwayFromThePointerAndIgnoresTheFirstClicks) {
  bool fails = GetParam();
  std::string cwd = staged_cwd(), home = fresh_dir("base") + "/home";
  if (fails && !make_immutable(cwd + "/_0", true)) // it cannot be moved
    GTEST_SKIP() << "no immutable files here: they need root";
  auto steps = press_install(home);
  steps.insert(steps.end(), {"dialog Yes", "dialog-early Close", "key Escape"});
  Outcome run = run_installer(cwd, steps);
  if (fails)
    make_immutable(cwd + "/_0", false);
  EXPECT_EQ(run.status, 0) << run.log_text();
  std::string log = run.log_text();
  EXPECT_NE(log.find(" pointer=off\n"), std::string::npos) << log;
  size_t reached = log.find("early click reached it ");
  ASSERT_NE(reached, std::string::npos) << log;
  if (std::atoi(log.c_str() + reached + 23) >= 400)
    GTEST_SKIP() << "the click came too late to tell: " << log;
  EXPECT_NE(log.find("early click left it open"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Install, FinalAlert, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                           return info.param ? "failed" : "completed";
                         });

} // namespace
