// The installer started where there is no X display: one line on standard
// error that says which display and what to do, exit status 1, nothing
// touched.
#include <gtest/gtest.h>
#include <fcntl.h>

#include "harness.h"

namespace {

struct Ended {
  int status;
  std::string out, err;
};

// Runs the real installer in cwd with env, its output kept in files there.
Ended run_without_window(const std::string &cwd, const std::vector<std::string> &env) {
  std::string out = fresh_dir("out");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, (out + "/stdout").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (out + "/stderr").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int status = wait_status(spawn({INSTALLER_PATH}, env, cwd, &actions), 60);
  return {status, read_file(out + "/stdout"), read_file(out + "/stderr")};
}

TEST(NoDisplay, SaysWhyAndExitsWithStatus1) {
  const std::string start = "KORVELIN installer: cannot open the X display",
                    end = "; start it from a desktop session\n";
  struct Case {
    std::vector<std::string> display;
    std::string says;
  } cases[] = {
      {{}, ": DISPLAY is not set"},
      {{"DISPLAY=:99999"}, " \":99999\""}, // no such server
      {{"DISPLAY="}, " \"\""},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.says);
    std::string cwd = fresh_dir("cwd");
    stage_payload(cwd);
    std::string home = fresh_dir("user");
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "HOME=" + home};
    env.insert(env.end(), c.display.begin(), c.display.end());
    Ended run = run_without_window(cwd, env);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, start + c.says + end);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(entries(cwd), (std::vector<std::string>{"_0", "_1", "_2"}));
    EXPECT_EQ(entries(home), std::vector<std::string>{});
  }
}

} // namespace
