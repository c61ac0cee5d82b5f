// The shipped, standalone installer where neither the toolkit nor the C++
// runtime is installed: the sandbox hides their shared libraries, and the
// window is driven from outside with real X events, since nothing can be
// preloaded into a binary that carries its own toolkit.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "harness.h"

namespace {

const char *const kMasked[] = {"/usr/lib/x86_64-linux-gnu/libfltk.so.1.3",
                               "/usr/lib/x86_64-linux-gnu/libstdc++.so.6",
                               "/usr/lib/x86_64-linux-gnu/libgcc_s.so.1"};

// The viewable top-level windows, each with its name ("" when it has none).
std::vector<std::pair<Window, std::string>> shown_windows(Display *d) {
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  std::vector<std::pair<Window, std::string>> shown;
  XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count);
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable)
      continue;
    char *name = nullptr;
    XFetchName(d, children[i], &name);
    shown.push_back({children[i], name ? name : ""});
    XFree(name);
  }
  XFree(children);
  return shown;
}

// Waits until a window that is not one of known is shown; returns it, or 0
// after 30 seconds.
Window await_new_window(Display *d, const std::set<Window> &known, std::string *name = nullptr) {
  for (int i = 0; i < 300; ++i) {
    for (auto &[w, n] : shown_windows(d))
      if (!known.count(w)) {
        if (name)
          *name = n;
        return w;
      }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}

// Moves the real pointer to x, y inside w.
void point_at(Display *d, Window w, int x, int y) {
  int rx, ry;
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &rx, &ry, &child);
  XTestFakeMotionEvent(d, -1, rx, ry, 0);
}

void click(Display *d, Window w, int x, int y) {
  point_at(d, w, x, y);
  XTestFakeButtonEvent(d, 1, True, 0);
  XTestFakeButtonEvent(d, 1, False, 0);
  XFlush(d);
}

// Presses keys together in w, which has the pointer and so the keyboard.
void press(Display *d, Window w, const std::vector<KeySym> &keys) {
  point_at(d, w, 20, 20);
  for (KeySym k : keys)
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, 0);
  for (auto k = keys.rbegin(); k != keys.rend(); ++k)
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, *k), False, 0);
  XFlush(d);
}

// Answers one selection request with text (or with the targets it offers).
// Returns true once the text itself was handed over.
bool answer(Display *d, const XSelectionRequestEvent &request, const std::string &text) {
  Atom targets = XInternAtom(d, "TARGETS", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
  XSelectionEvent reply = {};
  reply.type = SelectionNotify;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.property = request.property;
  reply.time = request.time;
  bool text_sent = request.target != targets;
  if (!text_sent) {
    Atom offered[] = {utf8, XA_STRING};
    XChangeProperty(d, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(offered), 2);
  } else {
    XChangeProperty(d, request.requestor, request.property, request.target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(text.data()), text.size());
  }
  XSendEvent(d, request.requestor, False, 0, reinterpret_cast<XEvent *>(&reply));
  XFlush(d);
  return text_sent;
}

// Replaces the text of the focused field of w with text, pasted from the
// clipboard as a user would: keys typed one by one get completed by the chooser.
void paste(Display *d, Window w, const std::string &text) {
  Window owner = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), owner, CurrentTime);
  press(d, w, {XK_End});
  press(d, w, {XK_Shift_L, XK_Home});
  press(d, w, {XK_Control_L, XK_v});
  for (int i = 0; i < 300;) {
    if (!XPending(d)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ++i;
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == SelectionRequest && answer(d, e.xselectionrequest, text))
      break;
  }
  XDestroyWindow(d, owner);
}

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
  Window question = await_new_window(d, {main}, &name);
  ASSERT_TRUE(question);
  fprintf(stderr, "question [%s]\n", name.c_str());
  press(d, question, {XK_Return}); // Yes
  Window alert = await_new_window(d, {main, question}, &name);
  ASSERT_TRUE(alert);
  fprintf(stderr, "alert [%s]\n", name.c_str());
  // The alert that ends an installation ignores keys in its first half second.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  press(d, alert, {XK_Escape});
  EXPECT_EQ(wait_status(pid, 60), 0);
  XCloseDisplay(d);
  EXPECT_EQ(entries(cwd + "/home"), (std::vector<std::string>{"k", "public", "system", "update"}));
  EXPECT_EQ(read_file(cwd + "/home/system/system.dat"), "system files\n");
}

} // namespace
