// Power cuts during an installation: the working directory and the home's
// parent lie on two ext4 disks, and a cut at a moment is a copy of both disks'
// images taken then, the working directory's first, repaired as at the next
// boot. At every cut the home is either the old home or the whole new
// installation, and the payload is whole somewhere.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "background_installer.h"
#include "disk_images.h"
#include "harness.h"
#include "tree_snapshot.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMostCuts = 60;
const char *const kEntries[] = {"_0", "_1", "_2"};
const char *const kInstalled[] = {"system", "public", "update"};

// Writes count files of different sizes and contents below dir/sub-N.
void write_files(const std::string &dir, const std::string &tag, int count) {
  for (int i = 0; i < count; ++i) {
    std::string sub = dir + "/sub-" + std::to_string(i % 8);
    mkdir(sub.c_str(), 0755);
    write_file(sub + "/" + tag + "-" + std::to_string(i),
               std::string(512 + 397 * (i % 40), char('a' + i % 26)) + tag + std::to_string(i));
  }
}

// A staged payload of 424 files, with links and modes, in the working directory.
void stage_large_payload(const std::string &cwd) {
  stage_payload(cwd);
  write_files(cwd + "/_0", "sys", 320);
  write_files(cwd + "/_1", "pub", 80);
  write_files(cwd + "/_2", "upd", 21);
  symlink("sub-1/sys-1", (cwd + "/_0/link").c_str());
  chmod((cwd + "/_0/sub-3").c_str(), 0750);
  chmod((cwd + "/_2/korvelin").c_str(), 0755);
}

// The two places and what each must hold.
struct Scene {
  Disk source, target;          // the working directory's disk, the home's
  std::string cwd, parent, home; // on the live disks
  std::vector<std::string> old_home;
  std::vector<std::string> payload[3]; // of _0, _1, _2
};

Scene make_scene() {
  auto disks = ext4_disks();
  Scene s;
  s.source = disks[0];
  s.target = disks[1];
  s.cwd = s.source.mount + "/c";
  s.parent = s.target.mount + "/h";
  s.home = s.parent + "/home";
  mkdir(s.cwd.c_str(), 0755);
  mkdir(s.parent.c_str(), 0755);
  stage_large_payload(s.cwd);
  mkdir(s.home.c_str(), 0755);
  mkdir((s.home + "/notes").c_str(), 0700);
  write_file(s.home + "/notes/plan", "the old home's own file\n");
  write_file(s.home + "/settings", "old settings\n");
  s.old_home = kept_snapshot(s.home);
  for (int i = 0; i < 3; ++i) s.payload[i] = kept_snapshot(s.cwd + "/" + kEntries[i]);
  sync(); // the scene itself is on the disks before the installation starts
  return s;
}

// A copy of both disks, taken at a moment named when.
struct Cut {
  std::string when, dir;
};

Cut take_cut(const Scene &s, const std::string &when, const std::string &cuts, int number) {
  Cut cut{when, cuts + "/" + std::to_string(number)};
  mkdir(cut.dir.c_str(), 0755);
  copy_image(s.source.image, cut.dir + "/source.img");
  copy_image(s.target.image, cut.dir + "/target.img");
  return cut;
}

// The names in the home's parent, and in each of its entries that may become
// the home: what changes at each step of an installation.
std::string layout(const Scene &s) {
  std::string text;
  for (auto &name : entries(s.parent)) {
    text += name + "[";
    if (name.find("home") != std::string::npos)
      for (auto &inner : entries(s.parent + "/" + name)) text += inner + " ";
    text += "] ";
  }
  return text + "| " + [&] {
    std::string staged;
    for (auto &name : entries(s.cwd)) staged += name + " ";
    return staged;
  }();
}

bool running(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

bool alert_shown(const std::string &log) {
  return log.find("installation has completed") != std::string::npos ||
         log.find("Installation failed!") != std::string::npos;
}

// What the disks have been sent so far.
std::string writes(const Scene &s) { return disk_writes(s.source) + "| " + disk_writes(s.target); }

// Runs an installation into the scene's home, taking a cut whenever the
// places change or the disks have been sent more, when the closing alert
// shows, and until 8 s after it (past the journal's commit interval of 5 s,
// long before dirty data is written back unless memory runs short).
std::vector<Cut> install_with_cuts(const Scene &s, Outcome *outcome) {
  std::string cuts = fresh_dir("cuts");
  std::vector<Cut> taken;
  Running run = start_installer(s.cwd, {"click Home", "chooser " + s.home, "click terms",
                                        "click Install", "dialog Yes", "dialog Close",
                                        "key Escape"});
  std::string last = layout(s), sent = writes(s);
  Clock::time_point alert{};
  auto watching = [&] {
    return running(run.pid) ||
           (alert != Clock::time_point{} && Clock::now() < alert + std::chrono::seconds(8));
  };
  while (watching()) {
    std::string now = layout(s), now_sent = writes(s);
    if ((now != last || now_sent != sent) && taken.size() < kMostCuts)
      taken.push_back(take_cut(s, now != last ? "when the places became " + now
                                              : "when the disks had been sent " + now_sent,
                               cuts, taken.size()));
    last = now;
    sent = now_sent;
    if (alert == Clock::time_point{} && alert_shown(log_so_far(run))) {
      taken.push_back(take_cut(s, "as the closing alert showed", cuts, taken.size()));
      alert = Clock::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  *outcome = finish(run);
  taken.push_back(take_cut(s, "8 s after the closing alert", cuts, taken.size()));
  return taken;
}

// What one cut holds, once repaired.
struct Found {
  int repair[2];
  std::vector<std::string> home, installed[3], staged[3];
  std::vector<std::string> parent, cwd, home_names;
  std::string k_mode;
};

Found read_cut(const Cut &cut) {
  Found f{};
  f.repair[0] = repair_image(cut.dir + "/source.img", cut.dir + "/e2fsck.log");
  f.repair[1] = repair_image(cut.dir + "/target.img", cut.dir + "/e2fsck.log");
  read_back(cut.dir + "/source.img", "/c", cut.dir);
  read_back(cut.dir + "/target.img", "/h", cut.dir);
  f.home = kept_snapshot(cut.dir + "/h/home");
  for (int i = 0; i < 3; ++i) {
    f.installed[i] = kept_snapshot(cut.dir + "/h/home/" + kInstalled[i]);
    f.staged[i] = kept_snapshot(cut.dir + "/c/" + kEntries[i]);
  }
  f.parent = entries(cut.dir + "/h");
  f.cwd = entries(cut.dir + "/c");
  f.home_names = entries(cut.dir + "/h/home");
  unlink((cut.dir + "/source.img").c_str()); // read: the next cuts need the room
  unlink((cut.dir + "/target.img").c_str());
  struct stat st;
  if (lstat((cut.dir + "/h/home/k").c_str(), &st) == 0)
    f.k_mode = std::to_string(S_ISREG(st.st_mode)) + ":" + std::to_string(st.st_mode & 07777);
  return f;
}

// The whole new installation: the payload, and k with mode 755. Just after
// the exchange the home still holds the installation's journal and its
// record of what its removals may take, which the installation removes
// last, or the next run once it has been cut off.
bool whole_installation(const Scene &s, const Found &f) {
  auto names = f.home_names;
  for (const char *record : {".korvelin-journal", ".korvelin-journal.held"})
    names.erase(std::remove(names.begin(), names.end(), record), names.end());
  bool whole = names == std::vector<std::string>{"k", "public", "system", "update"} &&
               f.k_mode == "1:" + std::to_string(0755);
  for (int i = 0; i < 3; ++i) whole = whole && f.installed[i] == s.payload[i];
  return whole;
}

bool staged_whole(const Scene &s, const Found &f) {
  for (int i = 0; i < 3; ++i)
    if (f.staged[i] != s.payload[i])
      return false;
  return true;
}

// How many of the payload's entries are whole in the home or under their staged names.
std::string whole_count(const Scene &s, const Found &f) {
  size_t whole = 0, all = 0;
  for (int i = 0; i < 3; ++i) {
    std::set<std::string> there(f.installed[i].begin(), f.installed[i].end());
    there.insert(f.staged[i].begin(), f.staged[i].end());
    for (auto &line : s.payload[i]) {
      ++all;
      whole += there.count(line);
    }
  }
  return std::to_string(whole) + " of " + std::to_string(all);
}

std::string joined(const std::vector<std::string> &names) {
  std::string text;
  for (auto &name : names) text += (text.empty() ? "" : " ") + name;
  return text;
}

// Checks one cut; says what it found where it is wrong, and returns it in short.
std::string check_cut(const Scene &s, const Cut &cut) {
  SCOPED_TRACE("the cut " + cut.when);
  Found f = read_cut(cut);
  EXPECT_LT(f.repair[0], 4) << "e2fsck could not repair the working directory's disk";
  EXPECT_LT(f.repair[1], 4) << "e2fsck could not repair the home's disk";
  bool old_home = f.home == s.old_home, installed = whole_installation(s, f);
  std::string where = "\nthe home's parent holds: " + joined(f.parent) + "\nthe home holds: " +
                      joined(f.home_names) + "\nthe working directory holds: " +
                      joined(f.cwd) + "\nwhole entries of the payload: " + whole_count(s, f);
  EXPECT_TRUE(old_home || installed)
      << "the home is neither the old home nor the whole installation" << where;
  EXPECT_TRUE(installed || staged_whole(s, f)) << "the payload is whole nowhere" << where;
  return cut.when + ": " + (old_home ? "the old home" : installed ? "the installation" : "neither") +
         ", " + whole_count(s, f) + " payload entries whole";
}

// Checks every cut, and writes what each held to the test's output.
void check_cuts(const Scene &s, const std::vector<Cut> &cuts) {
  std::string found;
  for (auto &cut : cuts) found += "\n  " + check_cut(s, cut);
  std::printf("cuts:%s\n", found.c_str());
}

// One installation cut at every moment: how often the home's disk commits
// its journal (the working directory's every 5 s, as by default; laptop mode
// makes it far longer, and nothing may depend on two disks committing
// together), and whether the installation fails part way (a staged file that
// another program holds a lease on cannot be opened for the copy, after the
// copy of hundreds of files before it).
struct Case {
  const char *name;
  int home_commit; // seconds
  bool fails;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class PowerCut : public testing::TestWithParam<Case> {};

TEST_P(PowerCut, LeavesTheOldHomeOrTheWholeInstallationAndThePayloadWhole) {
  if (ext4_disks().size() != 2)
    GTEST_SKIP() << "no two ext4 disks: the tests run as root to mount them";
  const Case &c = GetParam();
  Scene s = make_scene();
  std::string commit = "commit=" + std::to_string(c.home_commit);
  ASSERT_EQ(mount(nullptr, s.target.mount.c_str(), nullptr, MS_REMOUNT, commit.c_str()), 0)
      << std::strerror(errno);
  int lease = c.fails ? hold_lease(s.cwd + "/_1/sub-7/pub-79") : -1; // the last file of _1
  if (c.fails) {
    EXPECT_GE(lease, 0) << "no lease on pub-79: " << std::strerror(errno);
  }
  sync();
  Outcome run;
  auto cuts = install_with_cuts(s, &run);
  give_up_lease(lease);
  EXPECT_EQ(run.status, 0) << run.log_text();
  ASSERT_NE(run.log_text().find(c.fails ? "Installation failed!" : "installation has completed"),
            std::string::npos)
      << run.log_text();
  if (c.fails) { // during the copy, at the leased file
    std::string failure = dialogs(run).empty() ? "" : dialogs(run).back();
    EXPECT_NE(failure.find("Moving _1 to " + s.home + "/public failed: "), std::string::npos)
        << failure;
    EXPECT_NE(failure.find("/pub-79: Resource temporarily unavailable."), std::string::npos)
        << failure;
  }
  check_cuts(s, cuts);
}

INSTANTIATE_TEST_SUITE_P(, PowerCut,
                         testing::Values(Case{"completed", 5, false},
                                         Case{"completed_home_disk_commits_late", 30, false},
                                         Case{"failed", 5, true}),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

} // namespace
