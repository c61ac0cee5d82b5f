// The waits the checks make before a copy: the time from Install to the
// question and from Yes to the first copied byte, for a payload of 200,000
// entries over an old home of 100,000, from cold caches and warm. Each round
// makes the checks and the question as the installer does, then installs
// until the first byte is copied, where it stops the installation, which
// puts everything back. Run by hand, as root, in the sandbox with an ext4
// image for the payload (the home lies on the scratch disk):
//   KTEST_EXT4_SIZE=4g tests/support/sandbox BUILD BUILD/bench/korvelin-survey-times [ROUNDS]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "home_contents.h"
#include "install.h"
#include "lock.h"
#include "messages.h"
#include "preflight.h"
#include "restore.h"
#if __has_include("survey.h")
#include "survey.h"
#define WITH_SURVEY 1
#endif

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string &why) {
  std::fprintf(stderr, "korvelin-survey-times: %s\n", why.c_str());
  std::exit(2);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Makes dirs directories of 100 files of 64 bytes each below root.
void build_tree(const std::string &root, int dirs) {
  const std::string data(64, 'p');
  if (mkdir(root.c_str(), 0755) != 0)
    die("mkdir " + root);
  for (int d = 0; d < dirs; ++d) {
    std::string dir = root + "/d" + std::to_string(d);
    if (mkdir(dir.c_str(), 0755) != 0)
      die("mkdir " + dir);
    for (int f = 0; f < 100; ++f) {
      std::string file = dir + "/f" + std::to_string(f);
      int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd < 0 || write(fd, data.data(), data.size()) != ssize_t(data.size()) || close(fd) != 0)
        die("write " + file);
    }
  }
}

void drop_caches() {
  sync();
  int fd = open("/proc/sys/vm/drop_caches", O_WRONLY);
  if (fd < 0 || write(fd, "3\n", 2) != 2 || close(fd) != 0)
    die("cannot drop the caches");
}

struct Times {
  double question = 0, first_byte = -1;
};

// One Install: the checks and the question as install_CB makes them, then
// Yes until the first copied byte.
Times one_round(const std::string &home_path) {
  Times times;
  const Home_Path home(home_path);
  auto start = Clock::now();
  Install_Lock lock;
  std::string refusal = lock_installation(home, &lock);
  if (refusal.empty())
    restore_stopped(home, lock, &refusal);
#ifdef WITH_SURVEY
  Survey survey;
  if (refusal.empty())
    refusal = install_refusal(home, &survey);
  bool first = refusal.empty() && old_home_goes_first(home, &survey);
  Home_Contents contents = home_contents(survey.home);
#else
  if (refusal.empty())
    refusal = install_refusal(home);
  bool first = refusal.empty() && old_home_goes_first(home);
  Home_Contents contents = home_contents(home_path);
#endif
  std::string question = question_text(home_path, contents, first);
  times.question = seconds_since(start);
  if (!refusal.empty() || first)
    die(refusal.empty() ? "the old home would go first" : refusal);
  start = Clock::now();
  std::atomic<bool> copied{false};
  Progress progress;
  progress.advance = [&](const Work &done) {
    if (!copied && done.bytes > 0)
      times.first_byte = seconds_since(start), copied = true;
  };
  progress.stopped = [&] { return bool(copied); };
  std::string message;
#ifdef WITH_SURVEY
  bool installed = install_payload(home, &message, progress, std::move(lock), Order::kBesideOld,
                                   std::move(survey));
#else
  bool installed = install_payload(home, &message, progress, std::move(lock), Order::kBesideOld);
#endif
  if (installed || !copied || !message.empty())
    die("the installation did not stop at its first byte: " + message);
  return times;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Prints the medians of rounds, each after dropping the caches where cold.
void run(const std::string &home, bool cold, int rounds) {
  std::vector<double> question, first_byte;
  if (!cold)
    one_round(home); // warms the caches
  for (int i = 0; i < rounds; ++i) {
    if (cold)
      drop_caches();
    Times t = one_round(home);
    question.push_back(t.question);
    first_byte.push_back(t.first_byte);
  }
  std::printf("%s: Install to the question %.3f s, Yes to the first copied byte %.3f s "
              "(medians of %d)\n",
              cold ? "cold" : "warm", median(question), median(first_byte), rounds);
  std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
  const char *scratch = std::getenv("KTEST_SCRATCH"), *disk = std::getenv("KTEST_EXT4FS");
  if (!scratch || !disk)
    die("run it in the sandbox with KTEST_EXT4_SIZE set (see the head of bench/survey_times.cxx)");
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  std::string cwd = std::string(disk) + "/cwd", home = std::string(scratch) + "/home";
  if (mkdir(cwd.c_str(), 0755) != 0)
    die("mkdir " + cwd);
  build_tree(cwd + "/_0", 990); // 200,000 entries in all
  build_tree(cwd + "/_1", 594);
  build_tree(cwd + "/_2", 396);
  build_tree(home, 990); // 100,000
  if (chdir(cwd.c_str()) != 0)
    die("chdir " + cwd);
  run(home, false, rounds);
  run(home, true, rounds);
  return 0;
}
