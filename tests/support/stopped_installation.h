// Installations stopped part way and the next run's restore: a site to
// install in, a run killed or held at a chosen point, the restore after it
// and what the installation leaves in its places. Each run of the
// installation's own calls is made in a child process, which a kill or a
// change of user ends with it.
#ifndef KORVELIN_TEST_STOPPED_INSTALLATION_H
#define KORVELIN_TEST_STOPPED_INSTALLATION_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "progress.h"

// A working directory that holds a staged payload and a home in base, with
// what the payload and the old home were before the installation.
struct Site {
  std::string cwd, base, home;
  std::vector<std::string> payload, old;
  Site(const std::string &cwd, const std::string &base)
      : cwd(cwd), base(base), home(base + "/home") {}
};

// Takes the snapshots of s's staged payload and of its old home.
void take_snapshots(Site *s);

// Checks that s's home holds the whole new installation of its payload, and
// nothing else once it is done (a killed one keeps its journal there).
void expect_installed(const Site &s, bool done = true);

// Every entry below dir whose name is one the installation gives what it
// makes for itself: a new home, a partial copy, a source set aside, the
// journal, a lock file.
std::vector<std::string> own_leftovers(const std::string &dir);

// Who a child runs as: this process's user, or the second user, with a
// fresh HOME of their own where own_home; under umask mask.
struct Child_User {
  bool second_user = false;
  bool own_home = false;
  mode_t mask = 022;
};

// What f returns, run in a child process as who says ("" where it cannot
// become the second user, or ends without saying).
std::string from_child(const Child_User &who, const std::function<std::string()> &f);

// Installs into home from the working directory cwd in a child, as who
// says: "1", or "0" and the failure.
std::string install_from(const std::string &cwd, const std::string &home,
                         const Child_User &who = {});

// What the rerun's restore told and what it refused, or why it could not
// be run.
struct Restore_Said {
  std::string told, refusal;
};

// Runs the rerun's restore from cwd in a child, under the locks of an
// installation into home, as the window does before its question.
Restore_Said restore_said(const std::string &cwd, const std::string &home);

// restore_said as one text: what the restore told, a line feed, and its
// refusal.
std::string restore_from(const std::string &cwd, const std::string &home);

// Where a run is killed: as the step what begins (the nth of that name),
// after advances units of its work; or, with no what, just after the new
// home took the home's place (Progress.committed).
struct Kill_Point {
  const char *what;
  int nth, advances;
};

// The kill just after the new home took the home's place.
inline constexpr Kill_Point kJustAfterTheExchange{nullptr, 0, 0};

// A Progress that kills its process at the point kill names; where the
// step ends before as many advances, it is killed at the step's end.
Progress killing_at(const Kill_Point &kill);

// Runs an installation into home from cwd in a child that progress may
// kill; whether it was killed.
bool killed_installing(const std::string &cwd, const std::string &home, const Progress &progress);

// An installation from cwd into home in a child process, held as the step
// named step begins, or once its new home has the home's place where step
// is null, until it is let go.
class Held_Installation {
public:
  Held_Installation(const std::string &cwd, const std::string &home, const char *step = nullptr);
  ~Held_Installation();
  Held_Installation(const Held_Installation &) = delete;
  Held_Installation &operator=(const Held_Installation &) = delete;

  // Whether it was held; not where it ended first.
  bool held() const { return held_; }

  // Lets it go on and waits for its end: "1" and its message once it
  // completed, or "0" and why not.
  std::string finish();

private:
  pid_t pid_ = -1;
  int go_ = -1, said_ = -1;
  bool held_ = false;
};

#endif
