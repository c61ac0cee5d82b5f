// The real installer under the driver, started without waiting for it.
#include "background_installer.h"

#include <cstdlib>
#include <sstream>

namespace {

// finish stops the installer after this long; the driver ends a run whose
// steps still wait 10 s before, and logs what the step awaited.
const int kStopAfter = 120;

} // namespace

Running start_installer(const std::string &cwd, const std::vector<std::string> &steps,
                        const std::string &trace, const std::vector<std::string> &options) {
  std::string display_name = start_x_server();
  std::string script = fresh_dir("driver") + "/script";
  std::string text;
  for (auto &s : steps) text += s + "\n";
  write_file(script, text);
  Running run;
  run.log = script + ".log";
  write_file(run.log, "");
  std::vector<std::string> env = {"DISPLAY=" + display_name, "PATH=/usr/bin:/bin",
                                  "HOME=" + std::string(std::getenv("KTEST_SCRATCH")),
                                  "KDRIVER_SCRIPT=" + script, "KDRIVER_LOG=" + run.log,
                                  "KDRIVER_DEADLINE=" + std::to_string(kStopAfter - 10)};
  for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char *value = std::getenv(name);
    std::string options = value ? value : "";
    // LeakSanitizer cannot look for leaks under ptrace, and ends the program
    // with a failure when it tries: the traced run leaves it out.
    if (!trace.empty() && std::string(name) == "ASAN_OPTIONS")
      options += (options.empty() ? "" : ":") + std::string("detect_leaks=0");
    if (!options.empty())
      env.push_back(std::string(name) + "=" + options);
  }
  std::vector<std::string> argv = {INSTALLER_PATH, "-geometry", "50x50", "-iconic"};
  if (trace.empty()) {
    env.push_back("LD_PRELOAD=" DRIVER_PATH);
  } else { // the driver goes into the traced program only, not into strace
    std::vector<std::string> traced = {"/usr/bin/strace", "-f",  "-y", "-s",
                                       "256",             "-o",  trace, "-E",
                                       "LD_PRELOAD=" DRIVER_PATH, NO_URING_PATH};
    traced.insert(traced.begin() + 1, options.begin(), options.end());
    argv.insert(argv.begin(), traced.begin(), traced.end());
  }
  run.pid = spawn(argv, env, cwd, nullptr);
  return run;
}

std::string log_so_far(const Running &run) { return read_file(run.log); }

Outcome finish(const Running &run) {
  Outcome outcome;
  outcome.status = wait_status(run.pid, kStopAfter);
  std::istringstream in(read_file(run.log));
  for (std::string line; std::getline(in, line);) outcome.log.push_back(line);
  return outcome;
}
