// Real X input through XTest, from outside the program.
#include "x_input.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>

namespace {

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
  // A request for TARGETS only asks which formats there are; the requestor asks again for the
  // text, so paste must go on serving.
  bool text_sent = request.target != targets;
  if (!text_sent) {
    Atom offered[] = {utf8, XA_STRING};
    // Xlib takes items of format 32 as an array of longs, which is what Atom is, even where a long
    // has 64 bits.
    XChangeProperty(d, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(offered), 2);
  } else {
    XChangeProperty(d, request.requestor, request.property, request.target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(text.data()), text.size());
  }
  // The property is filled before this notice, as the requestor reads it once the notice arrives.
  XSendEvent(d, request.requestor, False, 0, reinterpret_cast<XEvent *>(&reply));
  XFlush(d);
  return text_sent;
}

} // namespace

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
    // The name is copied into the string before Xlib's own is freed.
    shown.push_back({children[i], name ? name : ""});
    XFree(name);
  }
  XFree(children);
  return shown;
}

// Waits until a window that is not one of known, nor named passed_over, is
// shown; returns it, or 0 after seconds.
static Window await_window(Display *d, const std::set<Window> &known, std::string *name,
                           int seconds, const std::string &passed_over) {
  // Looks ten times a second, so 30 seconds are 300 looks; with 0 seconds it returns 0 without
  // looking.
  for (int i = 0; i < seconds * 10; ++i) {
    for (auto &[w, n] : shown_windows(d))
      if (!known.count(w) && (passed_over.empty() || n != passed_over)) {
        if (name)
          *name = n;
        return w;
      }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}

Window await_new_window(Display *d, const std::set<Window> &known, std::string *name,
                        int seconds) {
  // The empty name turns the name test off, so a new window without a name is found as well.
  return await_window(d, known, name, seconds, "");
}

Window await_new_dialog(Display *d, const std::set<Window> &known, std::string *name,
                        int seconds) {
  return await_window(d, known, name, seconds, "Installing KORVELIN");
}

void point_at(Display *d, Window w, int x, int y) {
  int rx, ry;
  Window child;
  // XTest moves the pointer in coordinates of the root window, so the place inside w is translated
  // first.
  XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &rx, &ry, &child);
  XTestFakeMotionEvent(d, -1, rx, ry, 0);
}

// A faked button event names no window: it goes where the pointer is, which is why the pointer
// moves first.
void click(Display *d, Window w, int x, int y) {
  point_at(d, w, x, y);
  XTestFakeButtonEvent(d, 1, True, 0);
  XTestFakeButtonEvent(d, 1, False, 0);
  XFlush(d);
}

void press(Display *d, Window w, const std::vector<KeySym> &keys) {
  point_at(d, w, 20, 20);
  for (KeySym k : keys)
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, 0);
  // Keys are let go in reverse order, so a modifier is held around the key: Control down, v down,
  // v up, Control up.
  for (auto k = keys.rbegin(); k != keys.rend(); ++k)
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, *k), False, 0);
  XFlush(d);
}

bool answer(Display *d, Window dialog, KeySym key, int seconds) {
  // A dialog that is hidden but not destroyed counts as gone, too.
  auto shown = [&] {
    for (auto &[window, name] : shown_windows(d))
      if (window == dialog)
        return true;
    return false;
  };
  // shown is asked before each press, so that no key is sent once the dialog is seen to be gone
  // and reaches another window.
  for (int tries = 0; tries < seconds * 10 && shown(); ++tries) {
    press(d, dialog, {key});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return !shown();
}

void paste(Display *d, Window w, const std::string &text) {
  // The server keeps no clipboard text, only its owner: this window, never mapped, holds the
  // selection while the loop below hands the text over.
  Window owner = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), owner, CurrentTime);
  // End and then Shift+Home select the whole field, so that the paste replaces the old text
  // instead of adding to it.
  press(d, w, {XK_End});
  press(d, w, {XK_Shift_L, XK_Home});
  press(d, w, {XK_Control_L, XK_v});
  // Only idle waits are counted, 300 of 100 ms or about 30 seconds; events that arrive do not use
  // them up.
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
