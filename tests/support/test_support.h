// The sandbox's helpers for tests of files and processes: scratch
// directories, files, programs, mounts and a second user. They need neither
// the installer nor an X server, so the engine's tests link only these.
#ifndef KORVELIN_TEST_SUPPORT_H
#define KORVELIN_TEST_SUPPORT_H

#include <spawn.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// text with every from replaced by to.
std::string replace_all(std::string text, const std::string &from, const std::string &to);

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

// Runs f as a second, unprivileged user (uid and gid 1234) in a child process;
// true if it returned true.
bool as_second_user(const std::function<bool()> &f);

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

// Mounts dir over itself read-only (a bind mount); false where mounting is
// not allowed.
bool bind_read_only(const std::string &dir);

// The names in a directory, sorted.
std::vector<std::string> entries(const std::string &dir);

// The type and mode of the entry at path, not following a link; 0 where
// there is none.
mode_t mode_of(const std::string &path);

// The inode number of the entry at path, not following a link; 0 where
// there is none.
ino_t inode_of(const std::string &path);

// The real path of an existing entry, as the installation's messages name
// it; path itself where it cannot be resolved.
std::string real_path(const std::string &path);

// A tree_snapshot's lines without the access times, which reading a file
// changes.
std::vector<std::string> without_access_times(std::vector<std::string> lines);

#endif
