// The shipped, standalone installer where neither the toolkit nor the C++
// runtime is installed: the sandbox hides their shared libraries, and the
// window is driven from outside with real X events, since nothing can be
// preloaded into a binary that carries its own toolkit.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "harness.h"
#include "x_input.h"

namespace {

const char *const kMasked[] = {"/usr/lib/x86_64-linux-gnu/libfltk.so.1.3",
                               "/usr/lib/x86_64-linux-gnu/libstdc++.so.6",
                               "/usr/lib/x86_64-linux-gnu/libgcc_s.so.1"};

TEST(Standalone, NeedsNoToolkitOrCxxRuntime) {
  std::string listing = fresh_dir("ldd") + "/listing";
  posix_spawn_file_actions_t out;
  posix_spawn_file_actions_init(&out);
  posix_spawn_file_actions_addopen(&out, 1, listing.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(wait_status(spawn({"/usr/bin/ldd", INSTALLER_PATH}, {"PATH=/usr/bin:/bin"}, "", &out), 30),
            0);
  std::string text = read_file(listing);
  for (const char *library : {"libfltk", "libstdc++", "libgcc_s"})
    EXPECT_EQ(text.find(library), std::string::npos) << library << " in\n" << text;
  EXPECT_NE(text.find("libX11.so.6"), std::string::npos) << text;
}

TEST(Standalone, InstallsWhereTheSharedLibrariesAreMissing) {
  for (const char *library : kMasked) {
    struct stat st;
    ASSERT_EQ(stat(library, &st), 0) << library;
    ASSERT_EQ(st.st_size, 0) << library << " is not hidden: run through tests/support/sandbox";
  }
  std::string cwd = fresh_dir("cwd");
  stage_payload(cwd);
  Display *d = XOpenDisplay(start_x_server().c_str());
  ASSERT_TRUE(d);
  XSetErrorHandler([](Display *, XErrorEvent *) { return 0; }); // windows may go any time
  pid_t pid = spawn({INSTALLER_PATH},
                    {"DISPLAY=" + start_x_server(), "HOME=" + cwd, "PATH=/usr/bin:/bin"}, cwd);
  std::string name;
  Window main = await_new_window(d, {}, &name);
  ASSERT_TRUE(main) << "no window opened";
  EXPECT_EQ(name, "KORVELIN  Installation");
  click(d, main, 50, 37); // Home
  Window chooser = await_new_window(d, {main}, &name);
  ASSERT_TRUE(chooser);
  EXPECT_EQ(name, "KORVELIN Installation Home");
  paste(d, chooser, cwd + "/home"); // a new name
  press(d, chooser, {XK_Return});
  for (int i = 0; i < 100 && shown_windows(d).size() > 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  click(d, main, 37, 84);   // the terms box
  click(d, main, 160, 122); // Install
  Window question = await_new_dialog(d, {main}, &name);
  ASSERT_TRUE(question);
  fprintf(stderr, "question [%s]\n", name.c_str());
  EXPECT_TRUE(answer(d, question, XK_Return)); // Yes
  Window alert = await_new_dialog(d, {main, question}, &name);
  ASSERT_TRUE(alert);
  fprintf(stderr, "alert [%s]\n", name.c_str());
  EXPECT_TRUE(answer(d, alert, XK_Escape));
  EXPECT_EQ(wait_status(pid, 60), 0);
  XCloseDisplay(d);
  EXPECT_EQ(entries(cwd + "/home"), (std::vector<std::string>{"k", "public", "system", "update"}));
  EXPECT_EQ(read_file(cwd + "/home/system/system.dat"), "system files\n");
}

} // namespace
