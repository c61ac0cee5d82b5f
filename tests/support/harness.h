// Test harness: a private X server, the real installer run under the preloaded
// driver, and the installation's fixtures; on top of the sandbox's helpers.
#ifndef KORVELIN_TEST_HARNESS_H
#define KORVELIN_TEST_HARNESS_H

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "test_support.h"

// What one run of the installer did: its exit status, the driver's log and
// what the installer wrote on standard error.
struct Outcome {
  int status = -1; // exit status, or 128 + signal
  std::vector<std::string> log;
  std::string errors;
  std::string log_text() const;
};

// The dialogs a run showed, in order, each line as the driver logged it with
// the lines a dialog broke after a slash or a space, and the parts of a
// command it marked as continued ("→" and the indent of one space), joined
// again.
std::vector<std::string> dialogs(const Outcome &run);

// Starts Xvfb on a free display (once a process), waits until it answers and
// returns its name.
std::string start_x_server();

// A window manager (openbox) on the X server of start_x_server, from when
// it has taken charge of the screen until it is destroyed: placement and
// focus as on a desktop, for the tests that opt into it.
class Window_Manager {
public:
  Window_Manager();
  ~Window_Manager();
  Window_Manager(const Window_Manager &) = delete;
  Window_Manager &operator=(const Window_Manager &) = delete;

private:
  pid_t pid_;
};

// Runs the real installer in cwd, playing steps; stops it after two minutes.
// user_home is its HOME (the scratch tree when empty).
Outcome run_installer(const std::string &cwd, const std::vector<std::string> &steps,
                      const std::string &user_home = "");

// Makes a staged payload _0, _1, _2 in dir; _2 holds a korvelin program that
// writes its KORVELIN_HOME to the file $REPORT.
void stage_payload(const std::string &dir);

// Makes /bin/csh missing for this process and those it starts, as on a
// system without a C shell: /bin/csh leads through /etc/alternatives, which
// a tmpfs covers, holding every link there again but csh's, in a mount
// namespace of the process's own (so call it in a child). False where that
// cannot be done (it needs root) or /bin/csh is still there.
bool hide_c_shell();

// Makes the directory dir (if missing) an old home that holds a file of
// bytes kept open: the checks before an installation count its room as
// freed by removing the old home, yet it stays taken until the descriptor
// returned is closed, so the disk is found full during the copy.
int hold_room_in_old_home(const std::string &dir, size_t bytes);

#endif
