// The real installer under the driver, started without waiting for it, so a
// test can watch the disks while it works; optionally traced by strace.
#ifndef KORVELIN_TEST_BACKGROUND_INSTALLER_H
#define KORVELIN_TEST_BACKGROUND_INSTALLER_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "harness.h"

// An installer that runs, and the driver's log it writes.
struct Running {
  pid_t pid = -1;
  std::string log;
};

// Starts the installer in cwd playing steps, as run_installer does. With
// trace set, it runs under strace -f (each descriptor shown with its path,
// strings up to 256 bytes), written to trace, where io_uring is forbidden, so
// that the ring's work shows as plain system calls; strace takes options too
// (faults or delays to inject).
Running start_installer(const std::string &cwd, const std::vector<std::string> &steps,
                        const std::string &trace = "",
                        const std::vector<std::string> &options = {});

// What the driver has logged so far.
std::string log_so_far(const Running &run);

// Waits for the installer to end, killing it after two minutes.
Outcome finish(const Running &run);

#endif
