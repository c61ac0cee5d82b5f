// Test harness: a private X server, the real installer under the driver,
// and the installation's fixtures.
#include "harness.h"

#include <X11/Xlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace {

pid_t x_server_pid;
std::string display_name;

// Stops the X server when the test program ends.
void stop_x_server() {
  if (x_server_pid > 0) {
    kill(x_server_pid, SIGTERM);
    waitpid(x_server_pid, nullptr, 0);
  }
}

[[noreturn]] void fail(const std::string &what) { throw std::runtime_error(what); }

} // namespace

std::string start_x_server() {
  if (x_server_pid)
    return display_name;
  int fds[2];
  if (pipe(fds) != 0)
    fail("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // A wide screen, so that dialogs with long paths fit on it whole. Without
  // -noreset the server resets when its last client leaves, and refuses
  // connections meanwhile: the check below is such a client.
  x_server_pid = spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen",
                        "0", "4000x1600x24", "-nolisten", "tcp", "-noreset"},
                       {}, "", &actions);
  close(fds[1]);
  std::atexit(stop_x_server);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty())
    fail("Xvfb gave no display number");
  display_name = ":" + number;
  for (int i = 0; i < 200; ++i) { // wait until the server answers
    if (Display *d = XOpenDisplay(display_name.c_str())) {
      XCloseDisplay(d);
      return display_name;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  fail("Xvfb on " + display_name + " does not answer");
}

namespace {

// Whether window has the property named name.
bool has_property(Display *display, Window window, const char *name) {
  Atom property = XInternAtom(display, name, False), type;
  int format;
  unsigned long count, after;
  unsigned char *data = nullptr;
  bool found = XGetWindowProperty(display, window, property, 0, 1, False, AnyPropertyType, &type,
                                  &format, &count, &after, &data) == Success &&
               type != None;
  if (data)
    XFree(data);
  return found;
}

// Waits until a window manager has taken charge of the screen of display
// and manages the windows shown from then on, for up to seconds: it names
// its check window on the root window, as EWMH asks, and a probe window
// gets the state that a window manager gives the windows it manages.
// Openbox names its check window before it manages windows, and a window
// shown in between is never shown; so a new probe is shown every half
// second until one of them is managed.
bool await_window_manager(Display *display, int seconds) {
  Window root = DefaultRootWindow(display);
  std::vector<Window> probes;
  bool managed = false;
  for (int i = 0; i < seconds * 20 && !managed; ++i) {
    if (i % 10 == 0 && has_property(display, root, "_NET_SUPPORTING_WM_CHECK")) {
      probes.push_back(XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0));
      XMapWindow(display, probes.back());
    }
    XSync(display, False);
    for (Window probe : probes)
      managed = managed || has_property(display, probe, "WM_STATE");
    if (!managed)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (Window probe : probes)
    XDestroyWindow(display, probe);
  XSync(display, False);
  return managed;
}

} // namespace

Window_Manager::Window_Manager() {
  std::string display_name = start_x_server();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string home = fresh_dir("window-manager"); // its settings, none kept
  pid_ = spawn({"/usr/bin/openbox", "--sm-disable"},
               {"DISPLAY=" + display_name, "HOME=" + home, "PATH=/usr/bin:/bin"}, "", &actions);
  Display *display = XOpenDisplay(display_name.c_str());
  bool ready = display && await_window_manager(display, 60);
  if (display)
    XCloseDisplay(display);
  if (!ready) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    fail("openbox on " + display_name + " does not manage windows");
  }
}

Window_Manager::~Window_Manager() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

void stage_payload(const std::string &dir) {
  for (const char *name : {"_0", "_1", "_2"}) mkdir((dir + "/" + name).c_str(), 0755);
  write_file(dir + "/_0/system.dat", "system files\n");
  write_file(dir + "/_1/public.dat", "public files\n");
  std::string program = dir + "/_2/korvelin";
  write_file(program, "#!/bin/sh\nprintf '%s' \"$KORVELIN_HOME\" > \"$REPORT\"\n");
  chmod(program.c_str(), 0644);
}

// Reads the links first: the tmpfs hides them.
bool hide_c_shell() {
  const std::string dir = "/etc/alternatives";
  std::vector<std::pair<std::string, std::string>> links; // name, target
  DIR *d = opendir(dir.c_str());
  if (!d)
    return false;
  while (dirent *e = readdir(d)) {
    char target[4096];
    ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target);
    if (n > 0 && std::string(e->d_name) != "csh")
      links.emplace_back(e->d_name, std::string(target, n));
  }
  closedir(d);
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", dir.c_str(), "tmpfs", 0, "mode=0755") != 0)
    return false;
  for (auto &[name, target] : links)
    if (symlink(target.c_str(), (dir + "/" + name).c_str()) != 0)
      return false;
  return access("/bin/csh", F_OK) != 0;
}

std::vector<std::string> dialogs(const Outcome &run) {
  std::vector<std::string> lines;
  for (auto &line : run.log)
    if (line.rfind("dialog", 0) == 0) {
      std::string joined = replace_all(line, "\u2192\\n ", ""); // a command's continued part
      lines.push_back(replace_all(replace_all(joined, "/\\n", "/"), " \\n", " "));
    }
  return lines;
}

int hold_room_in_old_home(const std::string &dir, size_t bytes) {
  mkdir(dir.c_str(), 0755);
  write_file(dir + "/in-use", std::string(bytes, 'u'));
  return open((dir + "/in-use").c_str(), O_RDONLY | O_CLOEXEC);
}
