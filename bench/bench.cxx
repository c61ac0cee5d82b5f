// Benchmarks the installer against its floors, the fastest small programs
// that end with the same trees (floors.h) or a minimal toolkit window, and
// against what a user would otherwise run: coreutils mv and rm -rf on
// identical trees, and xmessage; and its peak memory. Who goes first rotates
// after a warm-up round; each case prints medians and the ratios ours/floor
// and ours/coreutils with their spread, and a round counts only once every
// side produced the same tree.
// Usage: korvelin-bench [--smoke] [CASE...]   (inside tests/support/sandbox, which
// gives the scratch tree and a second file system); CASE names the cases to
// run (many, cold, big, home, synced, to-disk, journal, disk-to-disk, deep-wide,
// install, install-rename, rename, window, progress), all of them unless given.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "floors.h"
#include "harness.h"
#include "install.h"
#include "launcher.h"
#include "remove.h"
#include "move.h"
#include "progress_estimate.h"
#include "tree_snapshot.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

bool smoke;        // tiny trees, one pair: checks agreement, times nothing
int pairs = 6;     // timed rounds after the warm-up, at least; each side goes first as often
bool all_met = true;
std::vector<std::string> chosen; // the cases to run; empty: all

// Whether the case id is to run.
bool wanted(const std::string &id) {
  return chosen.empty() || std::find(chosen.begin(), chosen.end(), id) != chosen.end();
}

[[noreturn]] void die(const std::string &why) {
  std::fprintf(stderr, "korvelin-bench: %s\n", why.c_str());
  std::exit(2);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void write_data(const std::string &path, size_t size, char fill) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string block(1 << 20, fill);
  for (size_t done = 0; fd >= 0 && done < size;) {
    size_t n = std::min(block.size(), size - done);
    if (write(fd, block.data(), n) != ssize_t(n))
      die("cannot write " + path);
    done += n;
  }
  if (fd < 0 || close(fd) != 0)
    die("cannot write " + path);
}

// dirs directories of files files of 4 KiB, with a symbolic link and a hard
// link in every tenth directory.
void build_many_files(const std::string &root, int dirs, int files) {
  mkdir(root.c_str(), 0755);
  std::string data(4096, 'k');
  for (int d = 0; d < dirs; ++d) {
    std::string dir = root + "/d" + std::to_string(d);
    mkdir(dir.c_str(), 0755);
    for (int f = 0; f < files; ++f) {
      std::string path = dir + "/f" + std::to_string(f);
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || write(fd, data.data(), data.size()) != 4096 || close(fd) != 0)
        die("cannot write " + path);
    }
    if (d % 10 == 0) {
      symlink("f0", (dir + "/link").c_str());
      link((dir + "/f1").c_str(), (dir + "/hard").c_str());
    }
  }
}

// One big file of real (not sparse) data.
void build_big_file(const std::string &root, size_t size) {
  mkdir(root.c_str(), 0755);
  write_data(root + "/big", size, 'b');
}

// 100,000 entries (files and their directories), or fewer for the smoke run.
void build_home(const std::string &root, int dirs, int files) {
  mkdir(root.c_str(), 0755);
  for (int d = 0; d < dirs; ++d) {
    std::string dir = root + "/d" + std::to_string(d);
    mkdir(dir.c_str(), 0755);
    for (int f = 0; f < files; ++f) {
      int fd = open((dir + "/f" + std::to_string(f)).c_str(), O_WRONLY | O_CREAT, 0644);
      close(fd);
    }
  }
}

// A chain of depth directories, the last holding width empty subdirectories:
// below the levels a walk keeps open, with many subdirectories in one.
void build_deep_wide(const std::string &root, int depth, int width) {
  std::string dir = root;
  mkdir(dir.c_str(), 0755);
  for (int level = 1; level < depth; ++level) mkdir((dir += "/d").c_str(), 0755);
  for (int i = 0; i < width; ++i) mkdir((dir + "/s" + std::to_string(i)).c_str(), 0755);
}

// Gives every entry of a tree the same fixed times, so two trees built apart
// compare equal; directories after their contents.
void stamp_tree(const std::string &root) {
  nftw(root.c_str(),
       [](const char *path, const struct stat *, int, FTW *) {
         struct timespec times[2] = {{1500000000, 111111111}, {1500000000, 222222222}};
         utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW);
         return 0;
       },
       64, FTW_PHYS | FTW_DEPTH);
}

std::string scratch, other_fs, second_disk;

// The file systems a case works on: the disk, a tmpfs, a second disk.
enum Place { kDisk, kTmpfs, kSecondDisk };

const std::string &root_of(Place place) {
  return place == kDisk ? scratch : place == kTmpfs ? other_fs : second_disk;
}
std::vector<std::string> report;

// A row of the table for a measure with one peer (in the floor's column)
// or none, in the tree cases' columns.
void row(const std::string &name, double ours, double peer, const std::string &unit,
         double target, const std::string &note) {
  char line[400];
  double ratio = peer > 0 ? ours / peer : 0;
  bool met = target <= 0 || ratio <= target;
  all_met = all_met && met;
  char verdict[32] = "none";
  if (target > 0)
    std::snprintf(verdict, sizeof verdict, "<= %.2f %s", target, met ? "met" : "MISSED");
  if (peer > 0)
    std::snprintf(line, sizeof line, "| %s | %.4g %s | %.4g %s | - | %.3f | %s | - | - | %s |",
                  name.c_str(), ours, unit.c_str(), peer, unit.c_str(), ratio, verdict,
                  note.c_str());
  else
    std::snprintf(line, sizeof line, "| %s | %.4g %s | - | - | - | - | - | - | %s |", name.c_str(),
                  ours, unit.c_str(), note.c_str());
  report.push_back(line);
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// What moves or removes a tree: from, and for a move the new path to.
using Act = std::function<void(const std::string &from, const std::string &to)>;

// Times a tree operation of ours against its floor and against coreutils on
// identical fresh trees. build makes a tree at a path; the case's floor is
// the fastest of floors by its median; targets bound ours/floor and
// ours/coreutils (0: none).
struct TreeCase {
  std::string id, name, peer_name; // id names its trees
  std::function<void(const std::string &)> build;
  Act ours;
  std::vector<std::pair<std::string, Act>> floors;
  Act peer;
  bool removes; // the result is nothing at all
  double target, peer_target;
  Place from = kDisk, to = kTmpfs; // where the tree is built, and where it moves
  bool cold = false; // the caches are dropped before each run, as after a restart
  // What is at to before a run (nothing unless set); what a run left at from
  // and to, described and removed (result_of at to unless set); and further
  // sides, timed for information only, each against the first floor.
  std::function<void(const std::string &)> build_to = {};
  std::function<std::vector<std::string>(const std::string &, const std::string &)> describe = {};
  std::vector<std::pair<std::string, Act>> extras = {};
};

// Drops the clean page cache, dentries and inodes of every file system.
void drop_caches() {
  int fd = open("/proc/sys/vm/drop_caches", O_WRONLY);
  if (fd < 0 || write(fd, "3\n", 2) != 2 || close(fd) != 0)
    die("cannot drop the caches (/proc/sys/vm/drop_caches)");
}

// Describes what an operation left at path, then removes it: a removal must
// leave nothing there.
std::vector<std::string> result_of(const std::string &path, bool removes) {
  struct stat st;
  if (removes) {
    if (lstat(path.c_str(), &st) == 0)
      die(path + ": a tree is left after its removal");
    return {};
  }
  std::vector<std::string> described = tree_snapshot(path);
  std::string why;
  if (!remove_tree(path, &why))
    die(why);
  return described;
}

// A median with the spread of the values it is the median of.
std::string with_spread(const std::vector<double> &v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f (%.2f-%.2f)", median(v),
                *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
  return text;
}

// Whether a ratio's median meets its target (0: none), and the words for it.
std::string verdict(const std::vector<double> &ratios, double target) {
  if (target <= 0)
    return "none";
  bool met = median(ratios) <= target;
  all_met = all_met && met;
  char text[32];
  std::snprintf(text, sizeof text, "<= %.2f %s", target, met ? "met" : "MISSED");
  return text;
}

// Runs one side's turn of a round on a fresh synced tree and returns its
// seconds and, described, what it left.
std::pair<double, std::vector<std::string>> turn(const TreeCase &c, const Act &act,
                                                 const std::string &tag) {
  std::string from = root_of(c.from) + "/" + tag, to = root_of(c.to) + "/" + tag;
  c.build(from);
  if (c.build_to)
    c.build_to(to);
  stamp_tree(from);
  sync();
  if (c.cold && !smoke) // the smoke run checks agreement only
    drop_caches();
  Clock::time_point start = Clock::now();
  act(from, to);
  double t = seconds_since(start);
  if (c.describe)
    return {t, c.describe(from, to)};
  return {t, result_of(c.removes ? from : to, c.removes)};
}

// Runs a case and returns the median of ours (0 when not run).
double run_tree_case(const TreeCase &c) {
  if (!wanted(c.id))
    return 0;
  if (root_of(c.to).empty() || root_of(c.from).empty()) {
    std::printf("%s: skipped, no second disk (KTEST_EXT4_SIZE)\n", c.name.c_str());
    return 0;
  }
  std::vector<std::pair<std::string, Act>> sides{{"ours", c.ours}};
  sides.insert(sides.end(), c.floors.begin(), c.floors.end());
  sides.insert(sides.end(), c.extras.begin(), c.extras.end());
  sides.push_back({c.peer_name, c.peer});
  std::vector<double> ours, peer, to_peer;
  std::vector<std::vector<double>> floor_times(c.floors.size()), extra_times(c.extras.size());
  int rounds = (pairs + sides.size() - 1) / sides.size() * sides.size();
  for (int round = 0; round <= (smoke ? 0 : rounds); ++round) {
    // Who goes first rotates: a later side meets an earlier one's leftover
    // disk work (discards, writeback). Each result is described and removed
    // before the next side starts, so that all start with the same free
    // memory and space.
    std::vector<double> times(sides.size());
    std::vector<std::vector<std::string>> results(sides.size());
    for (size_t i = 0; i < sides.size(); ++i) {
      size_t side = (i + round) % sides.size();
      std::string tag = c.id + "-" + std::to_string(round) + "-" + std::to_string(side);
      std::tie(times[side], results[side]) = turn(c, sides[side].second, tag);
    }
    // Every side must have made the same result before a time counts.
    for (size_t side = 1; side < sides.size(); ++side)
      if (results[side] != results[0])
        die(c.name + ": ours and " + sides[side].first + " made different results");
    if (round == 0 && !smoke) // the warm-up
      continue;
    ours.push_back(times[0]);
    for (size_t f = 0; f < c.floors.size(); ++f) floor_times[f].push_back(times[f + 1]);
    for (size_t e = 0; e < c.extras.size(); ++e)
      extra_times[e].push_back(times[c.floors.size() + e + 1]);
    peer.push_back(times.back());
    to_peer.push_back(times[0] / times.back());
  }
  if (smoke) {
    std::printf("%s: ours, its floor and %s agree\n", c.name.c_str(), c.peer_name.c_str());
    return 0;
  }
  // The floor is one program, the fastest: the fastest of several in each
  // round would be the luckiest of their draws from the disk's noise.
  size_t best = 0;
  for (size_t f = 1; f < c.floors.size(); ++f)
    if (median(floor_times[f]) < median(floor_times[best]))
      best = f;
  const std::vector<double> &floor = floor_times[best];
  std::vector<double> to_floor;
  for (size_t r = 0; r < ours.size(); ++r) to_floor.push_back(ours[r] / floor[r]);
  std::string floors = c.floors[best].first;
  for (size_t f = 0; f < c.floors.size(); ++f)
    if (f != best)
      floors += " (" + c.floors[f].first + ": " + std::to_string(median(floor_times[f])).substr(0, 5) + " s)";
  char line[600];
  std::snprintf(line, sizeof line, "| %s | %.3f s | %.3f s | %.3f s | %s | %s | %s | %s | %s |",
                c.name.c_str(), median(ours), median(floor), median(peer),
                with_spread(to_floor).c_str(), verdict(to_floor, c.target).c_str(),
                with_spread(to_peer).c_str(), verdict(to_peer, c.peer_target).c_str(),
                ("floor: " + floors + "; peer: " + c.peer_name).c_str());
  report.push_back(line);
  std::printf("%s\n", line);
  std::fflush(stdout);
  for (size_t e = 0; e < c.extras.size(); ++e) {
    std::vector<double> to_first;
    for (size_t r = 0; r < ours.size(); ++r)
      to_first.push_back(extra_times[e][r] / floor_times[0][r]);
    std::snprintf(line, sizeof line, "|   %s | %.3f s | %.3f s | - | %s | none | - | - | against "
                  "the floor %s |",
                  c.extras[e].first.c_str(), median(extra_times[e]), median(floor_times[0]),
                  with_spread(to_first).c_str(), c.floors[0].first.c_str());
    report.push_back(line);
    std::printf("%s\n", line);
    std::fflush(stdout);
  }
  return median(ours);
}

// What a move across devices spends on removing the source, and any move
// at least: rm -rf alone on the same synced tree, one unlink at a time.
void run_removal_share(const std::string &id, const std::string &name,
                       const std::function<void(const std::string &)> &build) {
  if (smoke || !wanted(id))
    return;
  std::vector<double> times;
  for (int round = 0; round <= pairs; ++round) {
    std::string tree = scratch + "/share-" + std::to_string(round);
    build(tree);
    stamp_tree(tree);
    sync();
    Clock::time_point start = Clock::now();
    if (run_program({"/bin/rm", "-rf", tree}) != 0)
      die("rm -rf failed");
    if (round > 0)
      times.push_back(seconds_since(start));
  }
  row("  of which: removing " + name + " (rm -rf alone)", median(times), 0, "s", 0,
      "mv spends this after the copy");
}

void move_ours(const std::string &from, const std::string &to) {
  std::string why;
  if (!move_tree(from, to, {&why}))
    die("move: " + why);
}

void move_peer(const std::string &from, const std::string &to) {
  if (run_program({"/bin/mv", from, to}) != 0)
    die("mv failed");
}

void remove_ours(const std::string &from, const std::string &) {
  std::string why;
  if (!remove_tree(from, &why))
    die("remove: " + why);
}

void remove_peer(const std::string &from, const std::string &) {
  if (run_program({"/bin/rm", "-rf", from}) != 0)
    die("rm -rf failed");
}

// The installation's cases: a staged payload _0, _1, _2 in the working
// directory work replaces the old home "home" in the directory parent.
const char *const kStaged[3] = {"_0", "_1", "_2"}, *const kInstalled[3] = {"system", "public",
                                                                            "update"};

// A payload of 20,000 files / 80 MB in all, or a tiny one for the smoke run.
void build_payload(const std::string &work) {
  mkdir(work.c_str(), 0755);
  int dirs[3] = {100, 60, 40};
  for (int i = 0; i < 3; ++i)
    build_many_files(work + "/" + kStaged[i], smoke ? 1 + i : dirs[i], smoke ? 4 : 100);
}

// An old home of 20,000 files of 4 KiB.
void build_old_home(const std::string &parent) {
  mkdir(parent.c_str(), 0755);
  build_many_files(parent + "/home", smoke ? 3 : 200, smoke ? 4 : 100);
}

std::string launcher_of(const std::string &parent) {
  return launcher_script(parent + "/home", parent + "/home/update");
}

// What an installation left: the names in its places, which must be the
// installed home alone; the installed trees and the launcher. Removed then.
std::vector<std::string> installed(const std::string &work, const std::string &parent) {
  std::string home = parent + "/home";
  std::vector<std::string> described;
  for (const std::string &name : entries(parent)) described.push_back("beside the home: " + name);
  for (const std::string &name : entries(work)) described.push_back("in the working dir: " + name);
  for (const std::string &name : entries(home)) described.push_back("in the home: " + name);
  for (const char *tree : kInstalled)
    for (const std::string &line : tree_snapshot(home + "/" + tree))
      described.push_back(std::string(tree) + ": " + line);
  struct stat k;
  bool launcher = read_file(home + "/k") == launcher_of(parent) &&
                  stat((home + "/k").c_str(), &k) == 0 && (k.st_mode & 07777) == 0755;
  described.push_back(launcher ? "k: the launcher" : "k: not the launcher");
  std::string why;
  if (!remove_tree(parent, &why) || !remove_tree(work, &why))
    die(why);
  return described;
}

void install_ours(const std::string &work, const std::string &parent) {
  int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (here < 0 || chdir(work.c_str()) != 0)
    die(work + ": cannot enter");
  std::string failure;
  bool done = install_payload(Home_Path(parent + "/home"), &failure);
  if (fchdir(here) != 0 || close(here) != 0)
    die("cannot go back to the scratch directory");
  if (!done)
    die("install: " + failure);
}

// The same job by the coreutils a user would run, removing the old home
// first: rm -rf, mkdir, three mv, the launcher written here, sync.
void install_coreutils(const std::string &work, const std::string &parent) {
  std::string home = parent + "/home";
  bool ok = run_program({"/bin/rm", "-rf", home}) == 0 && run_program({"/bin/mkdir", home}) == 0;
  for (int i = 0; ok && i < 3; ++i)
    ok = run_program({"/bin/mv", work + "/" + kStaged[i], home + "/" + kInstalled[i]}) == 0;
  if (!ok)
    die("coreutils installation failed");
  floor_write_launcher(home + "/k", launcher_of(parent), false);
  if (run_program({"/bin/sync"}) != 0)
    die("sync failed");
}

// The installation floor with a removal floor, flushing or not.
std::pair<std::string, Act> install_floor(const std::string &name,
                                          void (*remove)(const std::string &), bool flush) {
  return {name, [=](const std::string &work, const std::string &parent) {
            floor_install(work, parent + "/home", launcher_of(parent), remove, flush);
          }};
}

TreeCase installation_case(const std::string &id, const std::string &name, Place from) {
  TreeCase c{id, name, "coreutils", build_payload, install_ours,
             {install_floor("copy or rename, syncfs, exchange, 64 threads", floor_remove_threads,
                            true)},
             install_coreutils, false, 1.10, 0, from, kDisk};
  c.build_to = build_old_home;
  c.describe = installed;
  c.extras = {install_floor("the same floor without its flush (what durability costs)",
                            floor_remove_threads, false)};
  return c;
}

// The floors, as sides of a case: removals, and moves as the floor copy and
// then a floor removal of the source.
const std::pair<std::string, Act> kThreads{
    "64 threads", [](const std::string &from, const std::string &) { floor_remove_threads(from); }};
const std::pair<std::string, Act> kUring{
    "io_uring 64", [](const std::string &from, const std::string &) { floor_remove_uring(from); }};
const std::pair<std::string, Act> kPlain{
    "plain remover",
    [](const std::string &from, const std::string &) { floor_remove_plain(from); }};
std::pair<std::string, Act> split_copy_then(const std::pair<std::string, Act> &removal) {
  return {"2 threads on every other top directory + " + removal.first,
          [removal](const std::string &from, const std::string &to) {
            floor_copy_split(from, to);
            removal.second(from, to);
          }};
}
std::pair<std::string, Act> copy_then(const std::pair<std::string, Act> &removal) {
  return {"2 threads + " + removal.first,
          [removal](const std::string &from, const std::string &to) {
            floor_copy(from, to);
            removal.second(from, to);
          }};
}

// A rename of a big tree against a rename of a one-file tree, on one file
// system: each sample moves the tree there and back 100 times.
void run_rename_case() {
  if (!wanted("rename"))
    return;
  std::string big = scratch + "/rename-big", small = scratch + "/rename-small";
  build_many_files(big, smoke ? 2 : 200, smoke ? 3 : 100);
  mkdir(small.c_str(), 0755);
  write_data(small + "/one", 4096, 'o');
  auto sample = [](const std::string &tree) {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < 100; ++i) {
      move_ours(tree, tree + "-moved");
      move_ours(tree + "-moved", tree);
    }
    return seconds_since(start) / 200;
  };
  auto before = tree_snapshot(big);
  std::vector<double> ours, peer;
  for (int round = 0; round <= (smoke ? 0 : pairs); ++round) {
    double a = sample(big), b = sample(small);
    if (round > 0) {
      ours.push_back(a);
      peer.push_back(b);
    }
  }
  if (tree_snapshot(big) != before)
    die("a tree moved on one file system changed");
  if (smoke)
    std::printf("rename: a tree moved on one file system stays whole\n");
  else
    row("move on one file system (20,000-file tree vs one file)", median(ours) * 1e6,
        median(peer) * 1e6, "us", 1.5, "peer: ours on a one-file tree");
}

// Starts a program and returns when its first window is mapped, with the
// seconds that took; the program is left running in *pid.
double time_to_map(Display *d, const std::vector<std::string> &argv, pid_t *pid) {
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XSync(d, True); // drop older events
  std::vector<char *> args;
  for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  Clock::time_point start = Clock::now();
  if (posix_spawn(pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
    die("cannot start " + argv[0]);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == MapNotify)
      return seconds_since(start);
  }
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// Peak resident memory of a process, in MiB, from /proc.
double peak_rss_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0)
      return std::atof(line.c_str() + 6) / 1024;
  return -1;
}

void run_window_cases(const std::string &installer) {
  if (!wanted("window"))
    return;
  setenv("DISPLAY", start_x_server().c_str(), 1);
  Display *d = XOpenDisplay(nullptr);
  if (!d)
    die("no X display");
  const std::vector<std::vector<std::string>> sides{
      {installer}, {FLOOR_WINDOW_PATH}, {"/usr/bin/xmessage", "KORVELIN"}};
  std::vector<double> times[3], to_floor, to_peer;
  double rss = 0;
  for (int round = 0; round <= (smoke ? 0 : pairs); ++round) {
    double t[3];
    for (size_t i = 0; i < sides.size(); ++i) { // who goes first rotates
      size_t side = (i + round) % sides.size();
      pid_t pid;
      t[side] = time_to_map(d, sides[side], &pid);
      if (side == 0) {
        usleep(300000); // let it draw, then read its peak memory
        rss = std::max(rss, peak_rss_mib(pid));
      }
      stop(pid);
    }
    if (round == 0 && !smoke)
      continue;
    for (int side = 0; side < 3; ++side) times[side].push_back(t[side] * 1000);
    to_floor.push_back(t[0] / t[1]);
    to_peer.push_back(t[0] / t[2]);
  }
  XCloseDisplay(d);
  if (smoke) {
    std::printf("start-up: the window maps; peak memory %.1f MiB\n", rss);
    return;
  }
  char line[400];
  std::snprintf(line, sizeof line,
                "| start-up until the window is mapped | %.1f ms | %.1f ms | %.1f ms | %s | %s | "
                "%s | none | floor: a minimal FLTK window; peer: xmessage |",
                median(times[0]), median(times[1]), median(times[2]), with_spread(to_floor).c_str(),
                verdict(to_floor, 1.15).c_str(), with_spread(to_peer).c_str());
  report.push_back(line);
  std::printf("%s\n", line);
  char note[64];
  std::snprintf(note, sizeof note, "target <= 10 MiB: %s", rss <= 10 ? "met" : "MISSED");
  all_met = all_met && rss <= 10;
  row("peak resident memory, window shown", rss, 0, "MiB", 0, note);
}

void print_machine() {
  utsname u;
  uname(&u);
  std::string cpu = "unknown";
  std::ifstream info("/proc/cpuinfo");
  for (std::string line; std::getline(info, line);)
    if (line.rfind("model name", 0) == 0) {
      cpu = line.substr(line.find(':') + 2);
      break;
    }
  long mem = sysconf(_SC_PHYS_PAGES) * sysconf(_SC_PAGE_SIZE) >> 30;
  std::printf("machine: %s %s, %s, %ld cores, %ld GiB; from the disk (%s) to a tmpfs (%s)\n",
              u.sysname, u.release, cpu.c_str(), sysconf(_SC_NPROCESSORS_ONLN), mem,
              scratch.c_str(), other_fs.c_str());
  std::printf("medians of %d rounds or more after a warm-up round, who goes first rotating; ratios "
              "are medians of each round's ratio (lowest-highest); a case's floor is its fastest "
              "floor program by median\n\n",
              pairs);
  std::printf("| case | ours | floor | coreutils | ours/floor | target | ours/coreutils | target "
              "| notes |\n|---|---|---|---|---|---|---|---|---|\n");
}

} // namespace

int main(int argc, char **argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0); // each line as it is made, even into a file
  smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  chosen.assign(argv + 1 + smoke, argv + argc);
  const char *s = std::getenv("KTEST_SCRATCH"), *fs = std::getenv("KTEST_SMALLFS");
  if (!s || !fs)
    die("run me through tests/support/sandbox as root, which mounts the second file system");
  scratch = s;
  other_fs = fs;
  if (const char *disk = std::getenv("KTEST_EXT4FS"))
    second_disk = disk;
  if (!smoke)
    print_machine();
  int dirs = smoke ? 3 : 200, files = smoke ? 4 : 100;
  auto many = [&](const std::string &p) { build_many_files(p, dirs, files); };
  // Targets: ours/floor, then ours/coreutils.
  run_tree_case({"many", "move across devices, 20,000 files / 80 MB", "mv", many, move_ours,
                 {copy_then(kThreads), copy_then(kUring)}, move_peer, false, 1.05, 0.35});
  run_removal_share("many", "the 20,000-file source", many);
  run_tree_case({"cold", "the same from a cold cache (dropped before each run)", "mv", many,
                 move_ours, {copy_then(kThreads), copy_then(kUring)}, move_peer, false, 0, 0,
                 kDisk, kTmpfs, true});
  run_tree_case({"big", "move across devices, one 1 GiB file", "mv",
                 [&](const std::string &p) { build_big_file(p, smoke ? 100000 : size_t(1) << 30); },
                 move_ours, {copy_then(kPlain)}, move_peer, false, 1.10, 1.0});
  run_removal_share("big", "the 1 GiB source",
                    [&](const std::string &p) { build_big_file(p, size_t(1) << 30); });
  run_tree_case({"home", "removal of a 100,000-entry home", "rm -rf",
                 [&](const std::string &p) { build_home(p, smoke ? 3 : 1000, smoke ? 5 : 99); },
                 remove_ours, {kPlain}, remove_peer, true, 1.05, 1.0});
  run_tree_case({"synced", "removal of 20,000 synced 4 KiB files", "rm -rf", many, remove_ours,
                 {kThreads, kUring}, remove_peer, true, 1.05, 0.55});
  run_tree_case({"to-disk", "move tmpfs to disk, 20,000 files / 80 MB", "mv", many, move_ours,
                 {split_copy_then(kPlain), copy_then(kPlain)}, move_peer, false, 1.15, 0.25,
                 kTmpfs, kDisk});
  run_tree_case({"journal", "removal of 20,000 synced files, journaled ext4 without discard",
                 "rm -rf", many, remove_ours, {kPlain}, remove_peer, true, 1.05, 1.0, kSecondDisk,
                 kSecondDisk});
  run_tree_case({"disk-to-disk", "move to a second disk, 20,000 files / 80 MB", "mv", many,
                 move_ours, {copy_then(kThreads), copy_then(kUring)}, move_peer, false, 0, 0.30,
                 kDisk, kSecondDisk});
  // A directory below the levels a walk keeps open, with many subdirectories:
  // its time must grow with their number, not with its square.
  double deep[2];
  for (int i = 0; i < 2; ++i)
    deep[i] = run_tree_case({"deep-wide",
                             "move across devices, " + std::to_string(2000 << (2 * i)) +
                                 " subdirectories at depth 18",
                             "mv",
                             [=](const std::string &p) {
                               build_deep_wide(p, 18, smoke ? 5 : 2000 << (2 * i));
                             },
                             move_ours, {copy_then(kPlain)}, move_peer, false, 0, 1.5});
  if (deep[0] > 0)
    row("  growth: a quarter of ours at 8,000 over ours at 2,000", deep[1] / 4, deep[0], "s", 1.5,
        "1 is linear, 4 quadratic");
  run_tree_case(installation_case("install", "installation over a 20,000-file home, payload "
                                  "of 20,000 files / 80 MB copied from a tmpfs", kTmpfs));
  run_tree_case(installation_case("install-rename", "installation over a 20,000-file home, "
                                  "payload of 20,000 files renamed on the disk", kDisk));
  run_rename_case();
  run_window_cases(INSTALLER_PATH);
  if (wanted("progress"))
    run_progress_cases(scratch, other_fs, second_disk, smoke);
  if (smoke)
    return 0;
  std::printf("\n%s\n", all_met ? "every target met" : "some targets MISSED");
  return 0;
}
