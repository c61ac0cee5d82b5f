// The progress case of the benchmark: real installations recorded as they
// tell their progress, then replayed through the fixed weights and through
// the learned rates.
#include "progress_estimate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fail.h"
#include "install.h"
#include "remove.h"
#include "work_estimate.h"

namespace {

using Clock = std::chrono::steady_clock;

// What an installation told, and when: its whole work, a step, work done,
// its end; times in seconds since the whole work was told.
struct Event {
  enum Type { kBegin, kStep, kAdvance, kEnd } type;
  double t;
  Work work;
};
using Trace = std::vector<Event>;

// The files of a payload's tree: dirs directories of files files of size bytes.
struct Shape {
  int dirs, files;
  size_t size;
};

void build_tree(const std::string &root, const Shape &shape) {
  check(mkdir(root.c_str(), 0755) == 0, root);
  std::string block(std::min<size_t>(shape.size, 1 << 20), 'p');
  for (int d = 0; d < shape.dirs; ++d) {
    std::string dir = root + "/d" + std::to_string(d);
    check(mkdir(dir.c_str(), 0755) == 0, dir);
    for (int f = 0; f < shape.files; ++f) {
      std::string path = dir + "/f" + std::to_string(f);
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      check(fd >= 0, path);
      for (size_t done = 0; done < shape.size;) {
        size_t n = std::min(block.size(), shape.size - done);
        check(write(fd, block.data(), n) == ssize_t(n), path);
        done += n;
      }
      check(close(fd) == 0, path);
    }
  }
}

// A payload: the shapes of the staged _0, _1 and _2.
struct Payload {
  const char *name;
  Shape staged[3];
};

const Payload kMany{"30,000 files of 4 KiB", {{150, 100, 4096}, {90, 100, 4096}, {60, 100, 4096}}};
const Payload kBig{"5 files of 64-128 MB, 200 small",
                   {{1, 3, size_t(128) << 20}, {1, 2, size_t(64) << 20}, {2, 100, 4096}}};
const Payload kTinyPayload{"tiny", {{2, 3, 4096}, {1, 2, 100000}, {1, 1, 10}}};
const Shape kOldHome{200, 100, 4096}, kTinyHome{2, 3, 4096};

// Drops the clean page cache, dentries and inodes of every file system.
void drop_caches() {
  int fd = open("/proc/sys/vm/drop_caches", O_WRONLY);
  check(fd >= 0 && write(fd, "3\n", 2) == 2 && close(fd) == 0, "/proc/sys/vm/drop_caches");
}

// Installs payload staged at from over an old home at to, and records its progress.
Trace record(const Payload &payload, const std::string &from, const std::string &to, bool cold,
             bool smoke) {
  std::string work = from + "/progress-work", parent = to + "/progress-parent";
  check(mkdir(work.c_str(), 0755) == 0, work);
  const char *staged[3] = {"_0", "_1", "_2"};
  for (int i = 0; i < 3; ++i) build_tree(work + "/" + staged[i], payload.staged[i]);
  check(mkdir(parent.c_str(), 0755) == 0, parent);
  build_tree(parent + "/home", smoke ? kTinyHome : kOldHome);
  sync();
  if (cold && !smoke)
    drop_caches();
  Trace trace;
  Clock::time_point start;
  auto now = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  Progress progress;
  progress.begin = [&](const Work &whole) {
    start = Clock::now();
    trace.push_back({Event::kBegin, 0, whole});
  };
  progress.step = [&](const std::string &, const std::string &) {
    if (!trace.empty())
      trace.push_back({Event::kStep, now(), Work()});
  };
  progress.advance = [&](const Work &done) { trace.push_back({Event::kAdvance, now(), done}); };
  int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  check(here >= 0 && chdir(work.c_str()) == 0, work);
  std::string failure;
  bool done = install_payload(Home_Path(parent + "/home"), &failure, progress);
  trace.push_back({Event::kEnd, now(), Work()});
  check(fchdir(here) == 0 && close(here) == 0, "the scratch directory");
  if (!done)
    die("install: " + failure);
  std::string why;
  check(remove_tree(parent, &why) && remove_tree(work, &why), why);
  return trace;
}

// What the progress window shows at a moment: the bar, and the time left
// (below 0: none).
struct Shown {
  double fraction, left;
};

// The estimate by the fixed weights: the bar is the share of the work's
// weighed time done, the time left the time gone at that pace.
struct Fixed {
  Work whole, done;
  double shown = 0;
  void begin(const Work &w) { whole = w; }
  void step(double) {}
  Shown advance(const Work &w, double t) {
    done += w;
    return at(t);
  }
  Shown at(double t) {
    uint64_t all = work_time(whole);
    double part = all ? std::min(double(work_time(done)) / all, 0.99) : 0;
    shown = std::max(shown, part);
    return {shown, part > 0 ? t * (1 - part) / part : -1};
  }
};

// The estimate by the rates learned from the run.
struct Learned {
  Work_Estimate estimate{Work(), 0};
  void begin(const Work &w) { estimate = Work_Estimate(w, 0); }
  void step(double t) { estimate.step(t); }
  Shown advance(const Work &w, double t) {
    estimate.advance(w, t);
    return at(t);
  }
  Shown at(double t) { return {estimate.fraction(t), estimate.seconds_left(t)}; }
};

// How near an estimate came: the error of the time left shown after a
// fifth of the time, as a share of the time then left (below 0: none
// shown), and the largest gap between the bar and the share of the time
// gone, in points, at each moment the window shows anew, before and after.
struct Nearness {
  double fifth_error = -1, gap = 0;
};

template <class Estimate> Nearness replay(const Trace &trace) {
  Estimate estimate;
  double total = trace.back().t;
  Nearness near;
  Shown shown{0, -1};
  for (const Event &e : trace) {
    if (e.type == Event::kEnd)
      break;
    near.gap = std::max(near.gap, std::fabs(shown.fraction - e.t / total) * 100);
    if (e.type == Event::kBegin)
      estimate.begin(e.work);
    else if (e.type == Event::kStep)
      estimate.step(e.t);
    Shown now = e.type == Event::kAdvance ? estimate.advance(e.work, e.t) : estimate.at(e.t);
    near.gap = std::max(near.gap, std::fabs(now.fraction - e.t / total) * 100);
    if (e.t <= total / 5) {
      near.fifth_error =
          now.left < 0 ? -1 : std::fabs(now.left - (total - e.t)) / (total - e.t) * 100;
    }
    shown = now;
  }
  return near;
}

// A case: its payload, where it is staged and where the home is, and
// whether the caches are dropped before it.
struct Case {
  std::string name;
  const Payload *payload;
  std::string from, to;
  bool cold;
};

std::string percent(double p) {
  char text[32];
  if (p < 0)
    return "none";
  std::snprintf(text, sizeof text, "%.0f %%", p);
  return text;
}

std::string points(double p) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", p);
  return text;
}

void print_trace(const std::string &name, int round, const Trace &trace) {
  for (const Event &e : trace)
    std::printf("trace\t%s\t%d\t%d\t%.6f\t%llu\t%llu\t%llu\n", name.c_str(), round, int(e.type),
                e.t, (unsigned long long)e.work.bytes, (unsigned long long)e.work.copied,
                (unsigned long long)e.work.removed);
}

// The records printed before, by case name, in their order.
std::vector<std::pair<std::string, std::vector<Trace>>> read_traces(const char *path) {
  std::vector<std::pair<std::string, std::vector<Trace>>> cases;
  std::ifstream in(path);
  check(bool(in), path);
  std::map<std::pair<std::string, int>, size_t> seen;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("trace\t", 0) != 0)
      continue;
    std::istringstream fields(line.substr(6));
    std::string name;
    int round, type;
    Event e{};
    unsigned long long b, c, r;
    std::getline(fields, name, '\t');
    fields >> round >> type >> e.t >> b >> c >> r;
    e.type = Event::Type(type);
    e.work = Work{b, c, r};
    if (cases.empty() || cases.back().first != name)
      cases.push_back({name, {}});
    std::vector<Trace> &rounds = cases.back().second;
    if (type == Event::kBegin)
      rounds.emplace_back();
    rounds.back().push_back(e);
  }
  return cases;
}

void print_row(const std::string &name, const std::vector<Trace> &rounds) {
  // The worst round of each figure.
  Nearness fixed, learned;
  double seconds = 0;
  for (const Trace &trace : rounds) {
    Nearness f = replay<Fixed>(trace), l = replay<Learned>(trace);
    fixed = {std::max(fixed.fifth_error, f.fifth_error), std::max(fixed.gap, f.gap)};
    learned = {std::max(learned.fifth_error, l.fifth_error), std::max(learned.gap, l.gap)};
    seconds = std::max(seconds, trace.back().t);
  }
  std::printf("| %s | %.2f s | %s | %s | %s | %s |\n", name.c_str(), seconds,
              percent(fixed.fifth_error).c_str(), percent(learned.fifth_error).c_str(),
              points(fixed.gap).c_str(), points(learned.gap).c_str());
  std::fflush(stdout);
}

void print_head() {
  std::printf("\nprogress: the time left shown after a fifth of the time, its error as a share "
              "of the time then left; the largest gap between the bar and the share of the time "
              "gone, in points; the worst of the rounds\n\n"
              "| installation over a 20,000-file home | time | error at 1/5, fixed weights | "
              "learned | bar gap, fixed weights | learned |\n|---|---|---|---|---|---|\n");
}

} // namespace

void run_progress_cases(const std::string &disk, const std::string &tmpfs,
                        const std::string &ext4, bool smoke) {
  if (const char *traces = std::getenv("KORVELIN_PROGRESS_TRACES")) {
    print_head();
    for (const auto &[name, rounds] : read_traces(traces)) print_row(name, rounds);
    return;
  }
  const std::vector<Case> cases{
      {"many small, disk to tmpfs, warm", &kMany, disk, tmpfs, false},
      {"many small, disk to tmpfs, cold", &kMany, disk, tmpfs, true},
      {"few big, disk to tmpfs, warm", &kBig, disk, tmpfs, false},
      {"few big, disk to tmpfs, cold", &kBig, disk, tmpfs, true},
      {"many small, tmpfs to disk", &kMany, tmpfs, disk, false},
      {"few big, tmpfs to disk", &kBig, tmpfs, disk, false},
      {"many small, renamed on the disk, warm", &kMany, disk, disk, false},
      {"many small, renamed on the disk, cold", &kMany, disk, disk, true},
      {"many small, ext4 image to tmpfs, cold", &kMany, ext4, tmpfs, true},
      {"many small, disk to ext4 image", &kMany, disk, ext4, false},
  };
  const int rounds = smoke ? 1 : 2;
  std::vector<std::pair<std::string, std::vector<Trace>>> recorded;
  for (const Case &c : cases) {
    if (c.from.empty() || c.to.empty())
      continue;
    std::vector<Trace> traces;
    for (int round = 0; round < rounds; ++round) {
      traces.push_back(record(smoke ? kTinyPayload : *c.payload, c.from, c.to, c.cold, smoke));
      if (!smoke)
        print_trace(c.name, round, traces.back());
    }
    recorded.push_back({c.name, traces});
  }
  if (smoke) {
    for (const auto &[name, traces] : recorded)
      for (const Trace &trace : traces)
        check(replay<Learned>(trace).gap >= 0 && replay<Fixed>(trace).gap >= 0, name);
    std::printf("progress: the installations recorded replay through both estimates\n");
    return;
  }
  print_head();
  for (const auto &[name, traces] : recorded) print_row(name, traces);
}
