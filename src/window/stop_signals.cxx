// A stop from the terminal or the session, taken as a Cancel without its
// question: the handler only notes it and wakes the event loop through a
// pipe, and the toolkit's thread does the rest.
#include "stop_signals.h"

#include <FL/Fl.H>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

const int kStopSignals[] = {SIGINT, SIGHUP, SIGTERM};

volatile sig_atomic_t caught = 0;
int wake[2] = {-1, -1}; // written by the handler, read by the event loop
void (*stop_callback)(int);

void note(int signal) {
  if (caught != 0)
    return;
  caught = signal;
  int saved = errno;
  ssize_t written = write(wake[1], "s", 1); // a full pipe has woken the loop already
  (void)written;
  errno = saved;
}

// Called by the event loop once the pipe holds a byte: the first signal's
// callback, once.
void woken(int fd, void *) {
  char byte;
  while (read(fd, &byte, 1) == 1) {
  }
  Fl::remove_fd(fd);
  if (stop_callback)
    stop_callback(caught);
}

} // namespace

void catch_stop_signals(void (*on_stop)(int signal)) {
  stop_callback = on_stop;
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
    return; // without the pipe the signals keep their default: they end the process
  Fl::add_fd(wake[0], FL_READ, woken);
  struct sigaction action {};
  action.sa_handler = note;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : kStopSignals) {
    struct sigaction was {};
    if (sigaction(signal, nullptr, &was) == 0 && was.sa_handler == SIG_IGN)
      continue; // ignored by whoever started it (nohup): it stays so
    sigaction(signal, &action, nullptr);
  }
}

int stop_signal() { return caught; }

std::string signal_name(int signal) {
  const char *abbreviation = sigabbrev_np(signal);
  return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
}

void end_by_signal(int signal, const std::string &line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  _exit(128 + signal); // not reached: the signal's default ends the process
}
