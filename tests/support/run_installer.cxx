// Runs the real installer under the preloaded driver and collects its log.
#include "harness.h"

#include <fcntl.h>
#include <spawn.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

std::string Outcome::log_text() const {
  std::string text;
  for (auto &line : log) text += line + "\n";
  return text;
}

Outcome run_installer(const std::string &cwd, const std::vector<std::string> &steps,
                      const std::string &user_home) {
  std::string display_name = start_x_server();
  std::string script = fresh_dir("driver") + "/script", log = script + ".log";
  std::string text;
  for (auto &s : steps) text += s + "\n";
  write_file(script, text);
  // The driver ends a run whose steps still wait 10 s before it is stopped,
  // and logs what the step awaited.
  const int stop_after = 120;
  std::vector<std::string> env = {"DISPLAY=" + display_name, "PATH=/usr/bin:/bin",
                                  "HOME=" + (user_home.empty() ? std::string(std::getenv("KTEST_SCRATCH")) : user_home),
                                  "LD_PRELOAD=" DRIVER_PATH, "KDRIVER_SCRIPT=" + script,
                                  "KDRIVER_LOG=" + log,
                                  "KDRIVER_DEADLINE=" + std::to_string(stop_after - 10)};
  // The sanitizers' options, and a font configuration that a test gives.
  for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "FONTCONFIG_FILE"})
    if (const char *value = std::getenv(name))
      env.push_back(std::string(name) + "=" + value);
  // Toolkit options that must not reach the toolkit: the window keeps its size.
  // Its standard error is kept for the test, and shown after, as it would have been.
  std::string errors = script + ".errors";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // spawn destroys the actions.
  pid_t pid = spawn({INSTALLER_PATH, "-geometry", "50x50", "-iconic"}, env, cwd, &actions);
  Outcome run;
  run.status = wait_status(pid, stop_after);
  run.errors = read_file(errors);
  std::fputs(run.errors.c_str(), stderr);
  std::istringstream in(read_file(log));
  for (std::string line; std::getline(in, line);) run.log.push_back(line);
  return run;
}
