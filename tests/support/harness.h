// Test harness: a private X server, the real installer run under the preloaded
// driver, and scratch directories.
#ifndef KORVELIN_TEST_HARNESS_H
#define KORVELIN_TEST_HARNESS_H

#include <spawn.h>

#include <functional>
#include <string>
#include <vector>

// What one run of the installer did: its exit status and the driver's log.
struct Outcome {
  int status = -1; // exit status, or 128 + signal
  std::vector<std::string> log;
  std::string log_text() const;
};

// text with every from replaced by to.
std::string replace_all(std::string text, const std::string &from, const std::string &to);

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

// Starts a program in cwd (this directory when empty) with exactly env;
// actions, when given, are used and destroyed.
pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env,
            const std::string &cwd, posix_spawn_file_actions_t *actions = nullptr);

// Waits for pid to end, killing it after seconds; its exit status, or 128 + signal.
int wait_status(pid_t pid, int seconds);

// Runs a program with PATH, LC_ALL=C.UTF-8 and env; returns its exit status.
int run_program(const std::vector<std::string> &argv, const std::vector<std::string> &env = {});

// A fresh, empty directory in the sandbox's scratch tree.
std::string fresh_dir(const std::string &name);

// The second, small file system, or "" when the sandbox has none.
std::string small_fs();

// Writes text to path, creating or truncating the file.
void write_file(const std::string &path, const std::string &text);

// The whole content of a file.
std::string read_file(const std::string &path);

// Makes a staged payload _0, _1, _2 in dir; _2 holds a korvelin program that
// writes its KORVELIN_HOME to the file $REPORT.
void stage_payload(const std::string &dir);

// Sets or clears a file's immutable flag; false where the file system or
// the privileges do not allow it (it needs root on ext4).
bool make_immutable(const std::string &path, bool on);

// Takes a write lease on the file at path, as a file server does for a
// client that has it open: until it is given up, no other program can open
// the file without waiting. Its notices of such opens are not heeded. The
// lease's descriptor, or -1 where it cannot be taken.
int hold_lease(const std::string &path);

// Gives up a lease hold_lease took (nothing for -1).
void give_up_lease(int fd);

// Writes out everything and drops the clean caches (pages, dentries, inodes),
// so that files are read from the disk again, as after a restart; false
// where that is not allowed (it needs root).
bool drop_caches();

// Runs f in a child process, so it may change the process (its user, its
// limits) or be killed; true if f returned true.
bool in_child(const std::function<bool()> &f);

// What f returns, run in a child process as in_child does ("" where it
// ends without saying).
std::string said_in_child(const std::function<std::string()> &f);

// Makes this process the second user (uid and gid 1234, no other groups);
// false where it cannot.
bool become_second_user();

// Makes /bin/csh missing for this process and those it starts, as on a
// system without a C shell: /bin/csh leads through /etc/alternatives, which
// a tmpfs covers, holding every link there again but csh's, in a mount
// namespace of the process's own (so call it in a child). False where that
// cannot be done (it needs root) or /bin/csh is still there.
bool hide_c_shell();

// Mounts a fresh tmpfs at dir, making dir first, read-only with read_only;
// false where mounting is not allowed (it needs root).
bool mount_tmpfs(const std::string &dir, bool read_only = false);

// Mounts a fresh tmpfs of size (as tmpfs's size=, "1m") at dir, making dir
// first, with mount flags (MS_NOEXEC, ...); false where mounting is not allowed.
bool mount_tmpfs_with(const std::string &dir, unsigned long flags, const std::string &size);

// Mounts a fresh tmpfs of size at dir, making dir first, that holds at most
// inodes entries, its root among them (tmpfs's nr_inodes=, 0 for no limit);
// false where mounting is not allowed.
bool mount_tmpfs_with_inodes(const std::string &dir, const std::string &size,
                             unsigned long inodes);

// Mounts the entry at from also at to, which must exist (a bind mount);
// false where mounting is not allowed.
bool bind_mount(const std::string &from, const std::string &to);

// Runs f as a second, unprivileged user (uid and gid 1234) in a child process;
// true if it returned true.
bool as_second_user(const std::function<bool()> &f);

// Makes the directory dir (if missing) an old home that holds a file of
// bytes kept open: the checks before an installation count its room as
// freed by removing the old home, yet it stays taken until the descriptor
// returned is closed, so the disk is found full during the copy.
int hold_room_in_old_home(const std::string &dir, size_t bytes);

// The names in a directory, sorted.
std::vector<std::string> entries(const std::string &dir);

#endif
