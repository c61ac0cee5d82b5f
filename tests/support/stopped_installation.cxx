// Installations stopped part way and the next run's restore.
#include "stopped_installation.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <utility>

#include "install.h"
#include "lock.h"
#include "restore.h"
#include "test_support.h"
#include "tree_snapshot.h"

// Call it before the installation starts: expect_installed compares the finished home with
// s->payload, so a later snapshot would have nothing untouched to hold it against.
void take_snapshots(Site *s) {
  s->payload = payload_snapshot(s->cwd);
  s->old = tree_snapshot(s->home);
}

void expect_installed(const Site &s, bool done) {
  if (done) {
    EXPECT_EQ(entries(s.home), (std::vector<std::string>{"k", "public", "system", "update"}));
  }
  EXPECT_EQ(installed_snapshot(s.home), s.payload);
}

// The marks match anywhere in a name, and a name holding two of them is listed twice. A directory
// comes before what lies below it. mode_of does not follow symbolic links, so a link to a
// directory is not entered and cannot lead the walk in a circle.
std::vector<std::string> own_leftovers(const std::string &dir) {
  std::vector<std::string> found;
  for (const std::string &name : entries(dir)) {
    std::string path = dir + "/" + name;
    for (const char *mark : {".installing", ".partial", ".moved-away", ".korvelin-journal",
                             ".korvelin-install.lock"})
      if (name.find(mark) != std::string::npos)
        found.push_back(path);
    if (S_ISDIR(mode_of(path))) {
      auto below = own_leftovers(path);
      found.insert(found.end(), below.begin(), below.end());
    }
  }
  return found;
}

std::string from_child(const Child_User &who, const std::function<std::string()> &f) {
  // Made before the fork, as root, in the scratch tree.
  std::string user_home = who.second_user && who.own_home ? fresh_dir("user-home") : "";
  // The umask, user and HOME change in the child alone. An _exit(1) here closes the pipe with
  // nothing written, which the caller sees as "".
  return said_in_child([&] {
    umask(who.mask);
    if (who.second_user && !become_second_user())
      _exit(1);
    if (!user_home.empty() && setenv("HOME", user_home.c_str(), 1) != 0)
      _exit(1);
    return f();
  });
}

std::string install_from(const std::string &cwd, const std::string &home, const Child_User &who) {
  return from_child(who, [&] {
    std::string failure;
    if (chdir(cwd.c_str()) != 0)
      return "0cannot enter " + cwd;
    // The first character is the outcome and the rest is the failure's text, so an empty result
    // can only mean that the child ended before it could say.
    return (install_payload(home, &failure) ? "1" : "0") + failure;
  });
}

Restore_Said restore_said(const std::string &cwd, const std::string &home) {
  // A NUL parts what it told from its refusal: either may span lines.
  std::string said = from_child({}, [&] {
    // Lives until the lambda returns, so the lock object outlasts the restore. The last + below
    // takes refusal by reference and so reads it after restore_stopped has had the chance to fill
    // it.
    Install_Lock lock;
    std::string refusal;
    if (chdir(cwd.c_str()) != 0)
      refusal = "cannot enter " + cwd;
    else if ((refusal = lock_installation(home, &lock)).empty())
      return restore_stopped(home, lock, &refusal).told + '\0' + refusal;
    // Nothing was told, so the NUL comes first: a refusal "busy" arrives as "\0busy", at is 0, and
    // told stays empty.
    return '\0' + refusal;
  });
  size_t at = said.find('\0');
  if (at == std::string::npos)
    return {"", "the restore said nothing: " + said};
  return {said.substr(0, at), said.substr(at + 1)};
}

std::string restore_from(const std::string &cwd, const std::string &home) {
  Restore_Said said = restore_said(cwd, home);
  return said.told + "\n" + said.refusal;
}

// The callbacks share one Count, which the shared_ptr keeps alive after this function returns.
// With {"copy", 2, 3}, the second "copy" step sets advances to 0 and the third advance after it
// kills; any step that begins sooner kills instead. A null what never matches a step, so advances
// stays at -1 and only committed kills. The text what points to is not copied and must outlive the
// Progress.
Progress killing_at(const Kill_Point &kill) {
  struct Count {
    std::atomic<int> steps{0};
    std::atomic<int> advances{-1}; // counting once the step is reached
  };
  auto count = std::make_shared<Count>();
  Progress progress;
  progress.step = [count, kill](const std::string &what, const std::string &) {
    if (kill.what && what == kill.what && ++count->steps == kill.nth) {
      if (kill.advances == 0)
        raise(SIGKILL);
      count->advances = 0;
    } else if (count->advances >= 0) {
      raise(SIGKILL); // the step ended before as many advances: killed at its end
    }
  };
  progress.advance = [count, kill](const Work &) {
    if (count->advances >= 0 && ++count->advances >= kill.advances)
      raise(SIGKILL);
  };
  progress.committed = [kill] {
    if (!kill.what)
      raise(SIGKILL);
  };
  return progress;
}

bool killed_installing(const std::string &cwd, const std::string &home, const Progress &progress) {
  pid_t pid = fork();
  if (pid == 0) {
    std::string failure;
    if (chdir(cwd.c_str()) == 0)
      install_payload(home, &failure, progress);
    // Reached when progress killed nothing or cwd could not be entered; both give false. _exit
    // keeps the child from running on into the parent's tests and exit handlers.
    _exit(0);
  }
  int status;
  return waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

Held_Installation::Held_Installation(const std::string &cwd, const std::string &home,
                                     const char *step) {
  // The child reports on at that it reached the step, waits on go until the parent closes its end,
  // and sends its result on said. Where a pipe cannot be made, held() is false and finish()
  // returns "".
  int at[2], go[2], said[2];
  if (pipe(at) != 0 || pipe(go) != 0 || pipe(said) != 0)
    return;
  pid_ = fork();
  if (pid_ == 0) {
    close(at[0]);
    // Without this the child would itself keep go open for writing, and its read in hold would not
    // end when the parent lets go.
    close(go[1]);
    close(said[0]);
    auto hold = [&] {
      char c;
      if (write(at[1], "c", 1) == 1)
        (void)!read(go[0], &c, 1); // until let go: the end closed
    };
    Progress progress;
    if (step) {
      progress.step = [&](const std::string &what, const std::string &) {
        if (what == step)
          hold();
      };
    } else {
      progress.committed = hold;
    }
    std::string message;
    bool done = chdir(cwd.c_str()) == 0 && install_payload(home, &message, progress);
    std::string text = (done ? "1" : "0") + message;
    (void)!write(said[1], text.data(), text.size());
    _exit(0);
  }
  // With the parent's copy closed, the read below ends with 0 bytes when the child finishes
  // without reaching the step, instead of waiting forever.
  close(at[1]);
  close(go[0]);
  close(said[1]);
  go_ = go[1];
  said_ = said[0];
  char c;
  held_ = read(at[0], &c, 1) == 1; // none where it ended first
  close(at[0]);
}

Held_Installation::~Held_Installation() { finish(); }

// The order matters: closing go releases the child, reading said to its end lets it write a
// message of any length, and only then is it waited for. Each member is set to -1 as it is used
// up, so the destructor's call after an explicit one does nothing and returns "".
std::string Held_Installation::finish() {
  if (go_ >= 0)
    close(std::exchange(go_, -1));
  std::string text;
  char buffer[4096];
  for (ssize_t n; said_ >= 0 && (n = read(said_, buffer, sizeof buffer)) > 0;)
    text.append(buffer, n);
  if (said_ >= 0)
    close(std::exchange(said_, -1));
  if (pid_ > 0)
    waitpid(std::exchange(pid_, -1), nullptr, 0);
  return text;
}
