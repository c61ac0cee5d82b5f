// The order of an installation's flushes, read from the system calls it
// makes under strace (io_uring forbidden, so the ring's work shows as plain
// calls): what was copied is on the disk before any source is set aside and
// before the new home takes the old one's place, the swap itself is flushed,
// and the completion alert comes after the last flush.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <sstream>

#include "background_installer.h"
#include "disk_images.h"
#include "harness.h"

namespace {

// One system call of the trace: the lines where it began and where it
// returned (the same for a call strace shows whole), and its text, with the
// part after a resumption appended.
struct Call {
  size_t begun = 0, ended = 0;
  std::string name, text;
};

// Reads strace -f output: "PID name(args) = result", or a call split into
// "PID name(args <unfinished ...>" and "PID <... name resumed>rest".
std::vector<Call> read_trace(const std::string &path) {
  std::vector<Call> calls;
  std::map<std::string, size_t> open; // by thread, the call it has begun
  std::istringstream in(read_file(path));
  size_t number = 0;
  for (std::string line; std::getline(in, line); ++number) {
    size_t space = line.find(' ');
    if (space == std::string::npos)
      continue;
    std::string thread = line.substr(0, space);
    std::string rest = line.substr(line.find_first_not_of(' ', space));
    if (rest.rfind("<... ", 0) == 0) {
      auto it = open.find(thread);
      if (it != open.end()) {
        calls[it->second].ended = number;
        calls[it->second].text += rest.substr(rest.find('>') + 1);
        open.erase(it);
      }
      continue;
    }
    size_t paren = rest.find('(');
    if (paren == std::string::npos)
      continue;
    Call call{number, number, rest.substr(0, paren), rest};
    const std::string unfinished = " <unfinished ...>";
    if (rest.size() > unfinished.size() &&
        rest.compare(rest.size() - unfinished.size(), unfinished.size(), unfinished) == 0) {
      open[thread] = calls.size();
      call.text.resize(rest.size() - unfinished.size());
    }
    calls.push_back(call);
  }
  return calls;
}

bool succeeded(const Call &c) { return c.text.find(") = 0") != std::string::npos; }
bool mentions(const Call &c, const std::string &what) {
  return c.text.find(what) != std::string::npos;
}

// The first call for which test holds, or null.
template <class Test> const Call *first(const std::vector<Call> &calls, Test test) {
  for (auto &c : calls)
    if (test(c))
      return &c;
  return nullptr;
}

std::string shown(const Call *c) {
  return c ? "line " + std::to_string(c->begun + 1) + ": " + c->text : "none";
}

TEST(FlushOrder, CopiesAreFlushedBeforeSourcesGoAndTheSwapBeforeTheAlert) {
  auto disks = ext4_disks();
  if (disks.size() != 2)
    GTEST_SKIP() << "no two ext4 disks: the tests run as root to mount them";
  std::string cwd = disks[0].mount + "/c", parent = disks[1].mount + "/h",
              home = parent + "/home";
  mkdir(cwd.c_str(), 0755);
  mkdir(parent.c_str(), 0755);
  stage_payload(cwd);
  mkdir(home.c_str(), 0755);
  write_file(home + "/old", "old\n");
  std::string trace = fresh_dir("trace") + "/strace";
  Running running =
      start_installer(cwd,
                      {"click Home", "chooser " + home, "click terms", "click Install",
                       "dialog Yes", "dialog Close", "key Escape"},
                      trace);
  Outcome run = finish(running);
  ASSERT_EQ(run.status, 0) << run.log_text();
  ASSERT_NE(run.log_text().find("installation has completed"), std::string::npos)
      << run.log_text();
  auto calls = read_trace(trace);

  auto is_flush = [](const Call &c) {
    return (c.name == "syncfs" || c.name == "fsync" || c.name == "fdatasync") && succeeded(c);
  };
  // The copies' flush: syncfs of the home's disk (every descriptor strace
  // shows with its path), or an fsync of the copy of the payload's file.
  const Call *copies = first(calls, [&](const Call &c) {
    return is_flush(c) && ((c.name == "syncfs" && mentions(c, "<" + disks[1].mount)) ||
                           mentions(c, "/system/system.dat>"));
  });
  // The first source set aside or removed: a staged entry renamed (a rename
  // to the other disk fails, and the entry is copied instead), or anything
  // unlinked in one.
  const Call *source_goes = first(calls, [&](const Call &c) {
    return succeeded(c) && ((c.name.rfind("rename", 0) == 0 && mentions(c, "<" + cwd + ">, \"_")) ||
                            (c.name == "unlinkat" && mentions(c, "<" + cwd + "/")));
  });
  const Call *swap = first(calls, [&](const Call &c) {
    return c.name == "renameat2" && mentions(c, "\".home.installing") &&
           mentions(c, "<" + parent + ">, \"home\"") && succeeded(c) &&
           (mentions(c, "RENAME_EXCHANGE") || mentions(c, "RENAME_NOREPLACE"));
  });
  const Call *alert = first(calls, [](const Call &c) {
    return c.name == "write" && mentions(c, "installation has completed");
  });
  ASSERT_TRUE(alert) << "the driver's log line of the completion alert is not in the trace";
  ASSERT_TRUE(copies) << "no flush of the copies on " << disks[1].mount;
  ASSERT_TRUE(source_goes) << "no source of " << cwd << " was set aside";
  ASSERT_TRUE(swap) << "no swap of the new home with " << home;
  EXPECT_LT(copies->ended, source_goes->begun)
      << "flush " << shown(copies) << "\nsource " << shown(source_goes);
  EXPECT_LT(copies->ended, swap->begun) << "flush " << shown(copies) << "\nswap " << shown(swap);
  const Call *parent_flushed = first(calls, [&](const Call &c) {
    return c.name == "fsync" && succeeded(c) && c.begun > swap->ended &&
           mentions(c, "<" + parent + ">");
  });
  ASSERT_TRUE(parent_flushed) << "the home's parent is not flushed after " << shown(swap);
  EXPECT_LT(parent_flushed->ended, alert->begun) << "alert " << shown(alert);
  const Call *late = first(calls, [&](const Call &c) { return is_flush(c) && c.ended > alert->begun; });
  EXPECT_FALSE(late) << "a flush after the completion alert: " << shown(late);
}

} // namespace
