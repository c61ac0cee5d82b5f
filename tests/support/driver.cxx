// A test driver preloaded into the real installer: it plays a script of user
// actions on the real windows, with real X pointer and key events (XTest), and
// logs what the windows show. Script: $KDRIVER_SCRIPT, one step a line;
// log: $KDRIVER_LOG. Every step waits for events: its window shown, the
// input before it delivered, a click's point on a window of the program, the
// keyboard focus on the window its keys go to. A step that has waited
// kPatience, or still waits $KDRIVER_DEADLINE seconds after the start (set
// by a harness that stops the program later), ends the process with 99,
// naming what it awaited. The windows are looked at every kTick; the
// progress window also in every turn of the event loop, so each of its
// serves is seen.
#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_File_Input.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input_.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <poll.h>
#include <set>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace {

const double kTick = 0.02; // seconds between polls of the windows
// How long a step may wait for what it awaits, however loaded the machine.
const std::chrono::seconds kPatience(120);

std::vector<std::string> steps;
size_t next_step;
std::chrono::steady_clock::time_point step_began; // when the current step became current
std::string awaited; // what the current step waits for, where it names it
int chooser_phase; // of a chooser step: 0 paste the name, 1 press Enter, 2 press OK
int answer_clicks;  // of a chooser-ok or chooser-cancel step: the clicks sent so far
int dialog_answers; // of a dialog step: the answers sent so far to the message shown
std::string answered; // the message that the dialog step answered
std::chrono::steady_clock::time_point dialog_seen; // when the dialog step first saw it
// When the driver started: the times it logs count from here.
const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
std::chrono::steady_clock::time_point deadline; // when the steps must be done
bool early_click;     // a dialog-early click is on its way
bool early_left_open; // and it was logged to have left the dialog open
// X releases sent with XTest, and those the program has received: the X
// server may deliver them late, so a step waits until all have arrived.
long releases_sent, releases_seen;
// The key a key-hold step holds down, from its press until its release has
// arrived, or 0; whether its release is sent; the X server's autorepeats of
// it that have arrived.
KeyCode held_key;
bool hold_released;
long repeats_seen;
std::set<Window> exposed; // the windows the X server has asked to draw, while mapped
Window focus_seen;        // the window the program was last told has the keyboard, or 0
FILE *log_file;

// Writes one line to the log, at once, since the process may exit any time.
void note(const std::string &line) {
  std::fprintf(log_file, "%s\n", line.c_str());
  std::fflush(log_file);
}

// The seconds since the driver started, as " t=S.mmm" at a log line's end.
std::string timestamp() {
  char t[32];
  std::snprintf(t, sizeof t, " t=%.3f",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  return t;
}

// Notes what the current step waits for; false, for a step to return.
bool waiting(const std::string &what) {
  awaited = what;
  return false;
}

// Escapes line feeds, so one observation stays on one log line.
std::string one_line(const char *text) {
  std::string out;
  for (const char *p = text ? text : ""; *p; ++p) {
    if (*p == '\n')
      out += "\\n";
    else
      out += *p;
  }
  return out;
}

// A label's text as the toolkit shows it: "@@" is one "@", and a lone "@"
// starts a symbol, shown here as {symbol}, which hides the rest.
std::string shown_label(const char *label) {
  std::string out;
  for (const char *p = label ? label : ""; *p; ++p) {
    if (*p != '@')
      out += *p;
    else if (p[1] == '@')
      out += *p++;
    else
      return out + "{symbol}";
  }
  return out;
}

// Finds the first widget below group for which match holds, depth first.
Fl_Widget *find(Fl_Group *group, const std::function<bool(Fl_Widget *)> &match) {
  for (int i = 0; i < group->children(); ++i) {
    Fl_Widget *w = group->child(i);
    if (match(w))
      return w;
    if (Fl_Group *g = w->as_group())
      if (Fl_Widget *found = find(g, match))
        return found;
  }
  return nullptr;
}

// Finds the shown window whose label is title, or the modal dialog if title is null.
Fl_Window *shown_window(const char *title) {
  for (Fl_Window *w = Fl::first_window(); w; w = Fl::next_window(w)) {
    XWindowAttributes attributes;
    if (!w->shown() || !w->visible() || !XGetWindowAttributes(fl_display, fl_xid(w), &attributes) ||
        attributes.map_state != IsViewable)
      continue;
    if (title ? (w->label() && std::string(w->label()) == title) : w == Fl::modal())
      return w;
  }
  return nullptr;
}

void note(const std::string &line);

// The shown widget of win with this label; ends the run if there is none.
// A dialog keeps the labels of the buttons it hides.
Fl_Widget *labelled(Fl_Window *win, const std::string &label) {
  Fl_Widget *found = find(win, [&](Fl_Widget *w) {
    return w->visible() && w->label() && label == w->label();
  });
  if (!found) {
    note("no widget [" + label + "] in window [" + (win->label() ? win->label() : "") + "]");
    _exit(97);
  }
  return found;
}

// Where the top-left corner of win lies on the screen, as the X server has it.
void root_position(Fl_Window *win, int *x, int *y) {
  Window child;
  XTranslateCoordinates(fl_display, fl_xid(win), RootWindow(fl_display, fl_screen), 0, 0, x, y,
                        &child);
}

// A point on the screen.
struct Point {
  int x, y;
};

// The point of w at the fraction across of its width, halfway down, on the
// screen, as the X server has its window.
Point point_in(Fl_Widget *w, double across = 0.5) {
  Fl_Window *win = w->as_window() ? w->as_window() : w->window();
  Point p;
  root_position(win, &p.x, &p.y);
  if (w != win)
    p.x += w->x(), p.y += w->y();
  return {p.x + int(w->w() * across), p.y + w->h() / 2};
}

// Whether the deepest window at p, as the X server has the windows now, is
// one of this program's: there a click goes. A window another client shows
// over it, as a window manager's frame of a window the program has just
// closed until the manager takes it down, would take the click, and its
// release would never reach the program.
bool reaches(Point p) {
  Window root = RootWindow(fl_display, fl_screen), at = root, child;
  int x, y;
  while (XTranslateCoordinates(fl_display, root, at, p.x, p.y, &x, &y, &child) && child)
    at = child;
  for (Fl_Window *w = Fl::first_window(); w; w = Fl::next_window(w))
    if (fl_xid(w) == at)
      return true;
  char there[32];
  std::snprintf(there, sizeof there, "0x%lx", static_cast<unsigned long>(at));
  return waiting("a window of this program at " + std::to_string(p.x) + "," +
                 std::to_string(p.y) + " for a click, where the X server has window " + there);
}

// Whether a click on w, at the fraction across of its width, would reach the program.
bool reaches(Fl_Widget *w, double across = 0.5) { return reaches(point_in(w, across)); }

// Moves the real pointer to w, at the fraction across of its width, and
// clicks the left button, once the click reaches the program: false,
// sending nothing, until then.
bool click(Fl_Widget *w, double across = 0.5) {
  Point p = point_in(w, across);
  if (!reaches(p))
    return false;
  XTestFakeMotionEvent(fl_display, -1, p.x, p.y, 0);
  XTestFakeButtonEvent(fl_display, 1, True, 0);
  XTestFakeButtonEvent(fl_display, 1, False, 0);
  XFlush(fl_display);
  ++releases_sent;
  return true;
}

// Presses keys together and releases them, with the pointer over win.
void press_keys(Fl_Window *win, std::vector<KeySym> keys) {
  int x, y;
  root_position(win, &x, &y);
  XTestFakeMotionEvent(fl_display, -1, x + 5, y + 5, 0);
  for (KeySym k : keys)
    XTestFakeKeyEvent(fl_display, XKeysymToKeycode(fl_display, k), True, 0);
  for (auto k = keys.rbegin(); k != keys.rend(); ++k)
    XTestFakeKeyEvent(fl_display, XKeysymToKeycode(fl_display, *k), False, 0);
  XFlush(fl_display);
  releases_sent += keys.size();
}

// Whether a window manager runs: it names its check window on the root
// window, as EWMH asks.
bool window_manager_runs() {
  Atom check = XInternAtom(fl_display, "_NET_SUPPORTING_WM_CHECK", False), type;
  int format;
  unsigned long count, after;
  unsigned char *data = nullptr;
  bool found = XGetWindowProperty(fl_display, RootWindow(fl_display, fl_screen), check, 0, 1,
                                  False, XA_WINDOW, &type, &format, &count, &after,
                                  &data) == Success &&
               count == 1;
  if (data)
    XFree(data);
  return found;
}

// Whether keys sent now reach win. Without a window manager they go to the
// window under the pointer, which press_keys moves onto win. A window
// manager gives the keyboard to one window, a while after it shows: the X
// server must have it on win, and the program must have been told so, so
// that the toolkit has taken in the change too.
bool keys_reach(Fl_Window *win) {
  if (!window_manager_runs())
    return true;
  Window focus;
  int revert;
  XGetInputFocus(fl_display, &focus, &revert);
  if (focus == fl_xid(win) && focus_seen == focus)
    return true;
  return waiting(std::string("the keyboard on [") + (win->label() ? win->label() : "") +
                 "], as the X server has it and as the program was told");
}

// Types text key by key into win's focused widget, with Shift where the
// keyboard map needs it: printable ASCII characters are their own keysyms.
void type_text(Fl_Window *win, const std::string &text) {
  for (unsigned char c : text) {
    KeySym sym = c;
    KeyCode code = XKeysymToKeycode(fl_display, sym);
    if (XkbKeycodeToKeysym(fl_display, code, 0, 0) == sym)
      press_keys(win, {sym});
    else
      press_keys(win, {XK_Shift_L, sym});
  }
}

const char *kMain = "KORVELIN  Installation";
const char *kChooser = "KORVELIN Installation Home";
const char *kProgress = "Installing KORVELIN";

// Whether win is the chooser or the progress window, not a message dialog.
bool own_dialog(Fl_Window *win) {
  return win->label() &&
         (std::string(win->label()) == kChooser || std::string(win->label()) == kProgress);
}

// Logs what the progress window shows whenever it changes, with the time,
// and when it closes.
void watch_progress() {
  static std::string last;
  Fl_Window *win = shown_window(kProgress);
  std::string now;
  if (win) {
    auto *bar = static_cast<Fl_Progress *>(
        find(win, [](Fl_Widget *w) { return dynamic_cast<Fl_Progress *>(w) != nullptr; }));
    Fl_Widget *step = win->child(0), *path = win->child(1), *detail = win->child(3);
    char value[32];
    std::snprintf(value, sizeof value, "%.3f", bar->value());
    // The path as wide as it is drawn, and the width its box gives it.
    int drawn = 0, high = 0;
    fl_font(path->labelfont(), path->labelsize());
    fl_measure(path->label() ? path->label() : "", drawn, high);
    int room = path->w() - Fl::box_dw(path->box()) - 6;
    Fl_Widget *cancel = find(win, [](Fl_Widget *w) {
      return dynamic_cast<Fl_Button *>(w) && w->label() && std::string(w->label()) == "Cancel";
    });
    now = "progress step=[" + std::string(step->label() ? step->label() : "") + "] path=[" +
          (path->label() ? path->label() : "") + "] value=" + value +
          " modal=" + (Fl::modal() == win ? "yes" : "no") + " count=[" +
          (bar->label() ? bar->label() : "") + "] detail=[" +
          (detail->label() ? detail->label() : "") + "] path_px=" + std::to_string(drawn) +
          " box_px=" + std::to_string(room) +
          " cancel=" + (!cancel ? "none" : cancel->active() ? "active" : "inactive");
  } else if (!last.empty()) {
    now = "";
    note("progress closed");
  }
  if (now != last && !now.empty())
    note(now + timestamp());
  last = now;
}

// Sends the window manager's close request to win, as its close control does.
void request_close(Fl_Window *win) {
  XEvent e = {};
  e.xclient.type = ClientMessage;
  e.xclient.window = fl_xid(win);
  e.xclient.message_type = XInternAtom(fl_display, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = XInternAtom(fl_display, "WM_DELETE_WINDOW", False);
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(fl_display, fl_xid(win), False, NoEventMask, &e);
  XFlush(fl_display);
}

Fl_Check_Button *terms_box(Fl_Window *main) {
  return static_cast<Fl_Check_Button *>(
      find(main, [](Fl_Widget *w) { return dynamic_cast<Fl_Check_Button *>(w); }));
}

// Logs what the main window shows: the home field, the box, the Install button.
void note_state(Fl_Window *main) {
  auto *field = static_cast<Fl_Input_ *>(find(main, [](Fl_Widget *w) {
    return dynamic_cast<Fl_Input_ *>(w) != nullptr;
  }));
  note("state field=[" + one_line(field->value()) + "] ticked=" +
       std::to_string(terms_box(main)->value()) +
       " install=" + (labelled(main, "Install")->active() ? "active" : "inactive"));
}

// Names the box types the window uses; others show as numbers.
std::string box_name(Fl_Boxtype box) {
  if (box == FL_NO_BOX) return "none";
  if (box == FL_DOWN_BOX) return "down";
  if (box == FL_ENGRAVED_BOX) return "engraved";
  if (box == FL_PLASTIC_UP_BOX) return "plastic_up";
  return std::to_string(box);
}

// Logs every child of the main window: class, geometry and look.
void note_layout(Fl_Window *main) {
  note("window w=" + std::to_string(main->w()) + " h=" + std::to_string(main->h()) +
       " box=" + box_name(main->box()) + " resizable=" +
       (main->resizable() == main ? "self" : main->resizable() ? "child" : "none") +
       " children=" + std::to_string(main->children()));
  for (int i = 0; i < main->children(); ++i) {
    Fl_Widget *w = main->child(i);
    char line[512];
    std::snprintf(line, sizeof line,
                  "child %d xywh=%d,%d,%d,%d label=[%s] box=%s sel=%u font=%d "
                  "lcolor=%u lsize=%d align=%d ltype=%d image=%s",
                  i, w->x(), w->y(), w->w(), w->h(), one_line(w->label()).c_str(),
                  box_name(w->box()).c_str(), w->selection_color(), w->labelfont(), w->labelcolor(),
                  w->labelsize(), w->align(), w->labeltype(), w->image() ? "yes" : "no");
    std::string extra;
    if (auto *in = dynamic_cast<Fl_Input_ *>(w))
      extra = " textsize=" + std::to_string(in->textsize()) +
              " textcolor=" + std::to_string(in->textcolor()) +
              " readonly=" + (in->readonly() ? "yes" : "no");
    if (auto *cb = dynamic_cast<Fl_Check_Button *>(w))
      extra = " downbox=" + box_name(cb->down_box());
    if (w->image())
      extra = " imagewh=" + std::to_string(w->image()->w()) + "x" +
              std::to_string(w->image()->h());
    note(line + extra);
  }
}

// Logs the size limits the window gives the window manager.
void note_size_hints(Fl_Window *main) {
  XSizeHints hints = {};
  long supplied;
  XGetWMNormalHints(fl_display, fl_xid(main), &hints, &supplied);
  char line[128];
  std::snprintf(line, sizeof line, "hints min=%dx%d max=%dx%d",
                hints.flags & PMinSize ? hints.min_width : -1,
                hints.flags & PMinSize ? hints.min_height : -1,
                hints.flags & PMaxSize ? hints.max_width : -1,
                hints.flags & PMaxSize ? hints.max_height : -1);
  note(line);
}

// Logs the pixels where the logo should be, as the palette's characters: the
// box centres the 178 x 25 picture at 71, 152. A grey off the palette is '?'.
void note_logo(Fl_Window *main) {
  static const int levels[] = {0,   5,   14,  16,  25,  36,  45,  50,  59,  64,  65,  68,  73,
                               77,  88,  92,  94,  97,  103, 107, 116, 121, 127, 131, 136, 145,
                               149, 154, 157, 165, 169, 174, 182, 183, 186, 189, 191, 192};
  Fl::flush(); // draw what is due, then read the screen
  XSync(fl_display, False);
  XImage *image = XGetImage(fl_display, fl_xid(main), 71, 152, 178, 25, AllPlanes, ZPixmap);
  for (int y = 0; y < 25; ++y) {
    std::string row;
    for (int x = 0; x < 178; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
      char c = '?';
      for (int i = 0; i < 38; ++i)
        if (r == levels[i] && g == r && b == r)
          c = char('!' + i);
      row += c;
    }
    note("logo " + row);
  }
  XDestroyImage(image);
}

// The toolkit's own name for its Helvetica face, before the program names another.
const std::string toolkit_helvetica = Fl::get_font(FL_HELVETICA);

// How wide text is drawn in font at size, rounded to whole pixels.
int drawn_width(const char *text, Fl_Font font, int size) {
  fl_font(font, size);
  return int(fl_width(text) + 0.5);
}

// Logs where the terms box's label lies: from where the toolkit starts a
// label aligned outside to the right (3 pixels after the box) to where its
// width in the window's font ends it, and to where the toolkit's own
// Helvetica face would end it; where the window's frame begins; and the
// first and last columns before the frame that show ink, read from the screen.
void note_terms_fit(Fl_Window *main) {
  Fl_Check_Button *terms = terms_box(main);
  int from = terms->x() + terms->w() + 3;
  int to = from + drawn_width(terms->label(), terms->labelfont(), terms->labelsize());
  Fl::set_font(FL_FREE_FONT, toolkit_helvetica.c_str());
  int toolkit_to = from + drawn_width(terms->label(), FL_FREE_FONT, terms->labelsize());
  int frame = main->w() - (Fl::box_dw(main->box()) - Fl::box_dx(main->box()));
  uchar r, g, b;
  Fl::get_color(main->color(), r, g, b);
  unsigned long background = (unsigned long)r << 16 | g << 8 | b;
  Fl::flush(); // draw what is due, then read the screen
  XSync(fl_display, False);
  XImage *image = XGetImage(fl_display, fl_xid(main), from, terms->y(), frame - from, terms->h(),
                            AllPlanes, ZPixmap);
  int first = -1, last = -1;
  for (int x = 0; x < frame - from; ++x)
    for (int y = 0; y < terms->h(); ++y)
      if ((XGetPixel(image, x, y) & 0xffffff) != background) {
        first = first < 0 ? from + x : first;
        last = from + x;
      }
  XDestroyImage(image);
  note("terms from=" + std::to_string(from) + " to=" + std::to_string(to) +
       " toolkit_to=" + std::to_string(toolkit_to) + " frame=" + std::to_string(frame) +
       " ink=" + (first < 0 ? "none" : std::to_string(first) + "-" + std::to_string(last)));
}

// The message of a message dialog: its one label longer than a letter.
Fl_Widget *dialog_message(Fl_Window *d) {
  return find(d, [](Fl_Widget *w) {
    return w->label() && !dynamic_cast<Fl_Button *>(w) && std::string(w->label()).size() > 1;
  });
}

// How wide the widest line of text is drawn in the font of widget w. The
// toolkit's measure wraps around past 32,767 pixels: lines are measured in
// parts, far narrower, and the parts' widths added.
int widest_drawn(const std::string &text, Fl_Widget *w) {
  fl_font(w->labelfont(), w->labelsize());
  double widest = 0;
  for (size_t start = 0; start <= text.size();) {
    size_t end = std::min(text.find('\n', start), text.size());
    double width = 0;
    for (size_t at = start; at < end;) {
      size_t next = std::min(at + 256, end);
      while (next < end && (text[next] & 0xC0) == 0x80)
        ++next;
      width += fl_width(text.data() + at, int(next - at));
      at = next;
    }
    widest = std::max(widest, width);
    start = end + 1;
  }
  return int(widest + 0.5);
}

// Logs the dialog's width and height, where it lies on the screen, the
// screen's size, whether every button lies wholly on the screen, the lines
// of its message and how wide the widest is drawn, and whether the pointer
// lies on it.
void note_geometry(Fl_Window *d) {
  Window root, child;
  int px, py, wx, wy, x, y;
  unsigned mask;
  XQueryPointer(fl_display, fl_xid(d), &root, &child, &px, &py, &wx, &wy, &mask);
  root_position(d, &x, &y);
  bool on = px >= x && px < x + d->w() && py >= y && py < y + d->h();
  int sw = DisplayWidth(fl_display, fl_screen), sh = DisplayHeight(fl_display, fl_screen);
  bool buttons = true;
  find(d, [&](Fl_Widget *w) {
    if (dynamic_cast<Fl_Button *>(w) && w->visible())
      buttons = buttons && x + w->x() >= 0 && y + w->y() >= 0 && x + w->x() + w->w() <= sw &&
                y + w->y() + w->h() <= sh;
    return false;
  });
  Fl_Widget *message = dialog_message(d);
  std::string text = message ? shown_label(message->label()) : "";
  note("geometry w=" + std::to_string(d->w()) + " h=" + std::to_string(d->h()) +
       " x=" + std::to_string(x) + " y=" + std::to_string(y) + " screen=" + std::to_string(sw) +
       "x" + std::to_string(sh) + " buttons=" + (buttons ? "on" : "off") +
       " lines=" + std::to_string(1 + std::count(text.begin(), text.end(), '\n')) +
       " text_px=" + std::to_string(message ? widest_drawn(text, message) : 0) +
       " pointer=" + (on ? "on" : "off"));
}

// Logs the message dialog d, whose message is text: its icon and its text.
void note_dialog(Fl_Window *d, const std::string &text) {
  Fl_Widget *icon = find(d, [](Fl_Widget *w) {
    return w->label() && !dynamic_cast<Fl_Button *>(w) && std::string(w->label()).size() == 1;
  });
  note("dialog icon=[" + one_line(icon ? icon->label() : "") + "] text=[" + text + "]");
}

// Logs the X window of win, for a screenshot of it.
void note_window_id(Fl_Window *win) {
  char id[32];
  std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(fl_xid(win)));
  note(std::string("window ") + id);
}

// The message dialog shown over main, if any, and its message.
Fl_Window *shown_dialog(Fl_Window *main, std::string *text) {
  Fl_Window *d = shown_window(nullptr);
  bool up = d && d != main && !own_dialog(d);
  Fl_Widget *message = up ? dialog_message(d) : nullptr;
  *text = message ? one_line(shown_label(message->label()).c_str()) : "";
  return up ? d : nullptr;
}

// Whether the dialog that a dialog step answered has closed, or shows
// another message: then the step is done, and the next one starts afresh.
bool answered_dialog_gone(Fl_Window *main) {
  std::string text;
  if (!shown_dialog(main, &text) || text != answered) {
    dialog_answers = 0;
    return true;
  }
  return false;
}

// What a dialog step logs besides the dialog: its size and place and the
// pointer; when its first click reached it, and whether it stayed open;
// each time it sent its answer.
enum Dialog_Logs { kGeometry = 1, kEarly = 2, kTimed = 4 };

void click_button(Fl_Window *d, const std::string &label) { click(labelled(d, label)); }
void press_escape(Fl_Window *d, const std::string &) { press_keys(d, {XK_Escape}); }
void press_return(Fl_Window *d, const std::string &) { press_keys(d, {XK_Return}); }

// Whether an answer sent with send now reaches the dialog d: a click on its
// button labelled label (where there is none, the click says so), or keys.
bool answer_reaches(Fl_Window *d, void (*send)(Fl_Window *, const std::string &),
                    const std::string &label) {
  if (send != click_button)
    return keys_reach(d);
  Fl_Widget *button = find(d, [&](Fl_Widget *w) {
    return w->visible() && w->label() && label == w->label();
  });
  return !button || reaches(button);
}

// Logs the message dialog and what logs names, answers it with send and is
// done once it has closed or shows another message. An answer the dialog
// did not take (it ignores input at first) is sent again once it has
// arrived and left the dialog open.
bool answer_dialog(void (*send)(Fl_Window *, const std::string &), const std::string &arg,
                   int logs = 0) {
  Fl_Window *main = shown_window(kMain);
  std::string text;
  Fl_Window *d = shown_dialog(main, &text);
  if (dialog_answers > 0) {
    if (answered_dialog_gone(main))
      return true;
    if (dialog_answers == 1 && (logs & kEarly) && !early_left_open)
      note("early click left it open"), early_left_open = true;
    if (answer_reaches(d, send, arg)) {
      send(d, arg), ++dialog_answers;
      if (logs & kTimed) // the last one logged is the one the dialog took
        note("answered" + timestamp());
    }
    return false;
  }
  if (!d || !answer_reaches(d, send, arg))
    return false;
  note_dialog(d, text);
  if (logs & kGeometry)
    note_geometry(d);
  dialog_seen = std::chrono::steady_clock::now();
  early_click = logs & kEarly;
  early_left_open = false;
  answered = text;
  send(d, arg);
  if (logs & kTimed)
    note("answered" + timestamp());
  dialog_answers = 1;
  return false;
}

int copy_phase; // of a line-copy step: 0 before the dialog, 1 probing, 2 selecting, 3 copied
int probes;     // of a line-copy step: the probing clicks sent so far

// The read-only line that the message dialog d shows below its text, if any.
Fl_Input_ *dialog_line(Fl_Window *d) {
  return static_cast<Fl_Input_ *>(find(d, [](Fl_Widget *w) {
    return dynamic_cast<Fl_Input_ *>(w) != nullptr && w->visible();
  }));
}

// Whether all of line is selected.
bool all_selected(Fl_Input_ *line) {
  return std::min(line->position(), line->mark()) == 0 &&
         std::max(line->position(), line->mark()) == line->size();
}

// A line-copy step: logs the message dialog, then, in its read-only line,
// selects everything with a triple click, as a user would, which makes it
// the primary selection, and copies it with Ctrl+C; logs the line's text and
// what was selected; the dialog stays open. The dialog ignores input for
// its first half second: single clicks, each on another spot so that the
// toolkit counts none with the one before, probe it until one has arrived
// and moved the cursor, which shows that the dialog takes input. Each phase
// runs once the input of the one before has arrived; a triple click that
// selected less is sent again.
bool line_copy_step(Fl_Window *main) {
  Fl_Window *d = shown_window(nullptr);
  Fl_Input_ *line = d && d != main && !own_dialog(d) ? dialog_line(d) : nullptr;
  if (!line)
    return false;
  if (copy_phase == 0) {
    Fl_Widget *message = dialog_message(d);
    note_dialog(d, message ? one_line(shown_label(message->label()).c_str()) : "");
    copy_phase = 1, probes = 0;
  }
  if (copy_phase == 1) { // it shows all selected until a click is taken
    double spot = probes % 2 ? 0.75 : 0.25;
    if (probes > 0 && !all_selected(line))
      copy_phase = 2;
    else if (click(line, spot))
      ++probes;
    if (copy_phase == 1)
      return false;
  }
  if (copy_phase == 2) {
    if (!all_selected(line)) {
      if (reaches(line))
        for (int i = 0; i < 3; ++i)
          click(line);
      return false;
    }
    press_keys(d, {XK_Control_L, XK_c});
    copy_phase = 3;
    return false;
  }
  copy_phase = 0;
  int start = std::min(line->position(), line->mark());
  int end = std::max(line->position(), line->mark());
  note("line value=[" + one_line(line->value()) + "] selected=" +
       (all_selected(line) ? "all" : std::to_string(start) + "-" + std::to_string(end)) +
       " readonly=" + (line->readonly() ? "yes" : "no"));
  return true;
}

// What lies at the root position x, y in the message dialog d: the label of
// the button there, "dialog" elsewhere on it, or "outside".
std::string at_point(Fl_Window *d, int x, int y) {
  int dx, dy;
  root_position(d, &dx, &dy);
  if (x < dx || y < dy || x >= dx + d->w() || y >= dy + d->h())
    return "outside";
  Fl_Widget *button = find(d, [&](Fl_Widget *w) {
    return dynamic_cast<Fl_Button *>(w) && w->visible() && x >= dx + w->x() &&
           x < dx + w->x() + w->w() && y >= dy + w->y() && y < dy + w->y() + w->h();
  });
  return button ? shown_label(button->label()) : "dialog";
}

// The label of the widget that has the keyboard focus, "field" for a text
// field, or "none".
std::string focus_name() {
  Fl_Widget *w = Fl::focus();
  if (!w)
    return "none";
  if (dynamic_cast<Fl_Input_ *>(w))
    return "field";
  return one_line(shown_label(w->label()).c_str());
}

// A dialog-pointer step: once the message dialog is drawn (its Expose has
// arrived) where the program has it, as the X server's notices of its
// placement told it (a window manager places it after it shows), logs what
// lies under the pointer, as the X server has both, and which button has
// the focus; leaves the dialog open.
bool pointer_step(Fl_Window *main) {
  Fl_Window *d = shown_window(nullptr);
  if (!d || d == main || own_dialog(d))
    return false;
  int x, y;
  root_position(d, &x, &y);
  if (!exposed.count(fl_xid(d)) || x != d->x() || y != d->y())
    return waiting("the dialog drawn, and placed where the program has it");
  Window root, child;
  int px, py, wx, wy;
  unsigned mask;
  XQueryPointer(fl_display, fl_xid(d), &root, &child, &px, &py, &wx, &wy, &mask);
  note("pointer over=[" + at_point(d, px, py) + "] focus=[" + focus_name() + "]");
  return true;
}

// The installer window's pixels as the X server has them.
std::vector<unsigned long> pixels(Fl_Window *win) {
  XSync(fl_display, False);
  XImage *image = XGetImage(fl_display, fl_xid(win), 0, 0, win->w(), win->h(), AllPlanes, ZPixmap);
  std::vector<unsigned long> all;
  for (int y = 0; y < win->h(); ++y)
    for (int x = 0; x < win->w(); ++x)
      all.push_back(XGetPixel(image, x, y));
  XDestroyImage(image);
  return all;
}

// Logs whether the installer window shows what it draws: stale when what is
// on the screen changes once the window has drawn itself whole.
void note_look(Fl_Window *main) {
  std::vector<unsigned long> shown = pixels(main);
  main->redraw();
  Fl::flush();
  note(shown == pixels(main) ? "look fresh" : "look stale");
}

// The chooser's name field.
Fl_Input_ *name_field(Fl_Window *c) {
  return static_cast<Fl_Input_ *>(
      find(c, [](Fl_Widget *w) { return dynamic_cast<Fl_File_Input *>(w); }));
}

// Selects all text in the chooser's name field, over two calls: the click
// on the field, then, once it has arrived, the keys, since a window manager
// may hold a click back while keys go ahead of it. True once done.
bool select_name(Fl_Window *c) {
  static bool clicked;
  if (!clicked) {
    if (!click(name_field(c)))
      return false;
    clicked = true;
    return false;
  }
  clicked = false;
  press_keys(c, {XK_End});
  press_keys(c, {XK_Shift_L, XK_Home});
  return true;
}

// Pastes text over all of the chooser's name field, as a user would: keys
// typed one by one into the stock chooser get completed. Over the calls
// select_name takes; true once done.
bool paste_name(Fl_Window *c, const std::string &text) {
  if (!select_name(c))
    return false;
  Fl::copy(text.data(), text.size(), 1);
  press_keys(c, {XK_Control_L, XK_v});
  return true;
}

// Text with the escapes \n, \t, \\ and \x and two hex digits turned into
// the bytes they stand for: a step, one line of the script, holds no line feed.
std::string unescaped(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (text[i] != '\\' || !std::strchr("nt\\x", next) || !next) {
      out += text[i];
    } else if (next == 'x' && i + 3 < text.size()) {
      out += char(std::stoi(text.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
      ++i;
    }
  }
  return out;
}

// Answers the chooser at once with its button labelled button, typing
// nothing; done once the chooser has closed. A click that arrived and left
// the chooser open (one that came while it was still being laid out, seen
// under the sanitizers) is sent again.
bool answer_chooser(const char *button) {
  Fl_Window *c = shown_window(kChooser);
  if (!c) {
    bool done = answer_clicks > 0;
    answer_clicks = done ? 0 : answer_clicks;
    return done;
  }
  Fl_Widget *b = labelled(c, button);
  if (!reaches(b))
    return false;
  if (answer_clicks++ == 0)
    note("chooser title=[" + std::string(c->label()) + "]");
  click(b);
  return false;
}

// Pastes name into the chooser's name field, presses Enter with enter, which
// opens the directory named, and clicks OK. Each phase waits until the keys
// of the one before have arrived.
bool choose(const std::string &name, bool enter) {
  Fl_Window *c = shown_window(kChooser);
  if (!c || !keys_reach(c))
    return false;
  if (chooser_phase == 0) { // select the field's text and paste over it
    if (paste_name(c, name))
      chooser_phase = enter ? 1 : 2;
    return false;
  }
  if (chooser_phase == 1) {
    press_keys(c, {XK_Return});
    chooser_phase = 2;
    return false;
  }
  Fl_Widget *ok = labelled(c, "OK");
  if (!reaches(ok))
    return false;
  chooser_phase = 0;
  note("chooser title=[" + std::string(c->label()) + "] name=[" + one_line(name_field(c)->value()) +
       "]" + (ok->active() ? "" : " ok=inactive"));
  click(ok);
  return true;
}

// The chooser, once it shows and has the keyboard, or null.
Fl_Window *chooser_with_keys() {
  Fl_Window *c = shown_window(kChooser);
  return c && keys_reach(c) ? c : nullptr;
}

// Waits until the progress window shows a step whose text starts with arg,
// and its work begun (the bar moved since the step showed), asks it to stop
// with stop (false while it cannot yet) and logs it with the verb.
bool stop_progress(const std::string &verb, const std::string &arg, bool (*stop)(Fl_Window *)) {
  static std::string step_seen; // the step shown, and the bar as it first showed it
  static float bar_seen;
  Fl_Window *win = shown_window(kProgress);
  if (!win || Fl::modal() != win)
    return false;
  const char *step = win->child(0)->label();
  if (!step || std::string(step).rfind(arg, 0) != 0)
    return false;
  float bar = static_cast<Fl_Progress *>(win->child(2))->value();
  if (step != step_seen) {
    step_seen = step;
    bar_seen = bar;
  }
  if (bar <= bar_seen || !stop(win))
    return false;
  step_seen.clear();
  note(verb + " at [" + step + "]");
  return true;
}

// The installer window while the progress window is up, or null.
Fl_Window *main_while_busy() {
  Fl_Window *main = shown_window(kMain);
  return main && shown_window(kProgress) ? main : nullptr;
}

// The installer window while it is idle: shown, and no window modal.
Fl_Window *idle_main() {
  Fl_Window *main = shown_window(kMain);
  return main && !Fl::modal() ? main : nullptr;
}

int double_phase;    // of a double-click step: 0 before the first click, 1 after it
Point double_point;  // of a double-click step: where both clicks go
int hold_phase;      // of a key-hold step: 0 before the press, 1 held, 2 held under a dialog
long repeats_before; // of a key-hold step: the autorepeats that arrived before the dialog showed

// A double-click step: clicks the installer window's widget w, then, as
// soon as the X server shows a message dialog over the window, before the
// program may have been told, clicks again at the same point, as a quick
// double-click's second click comes, or on the dialog's button labelled
// second where that is not empty, as if placed there; logs what lies where
// it goes. A second click that another client's window takes (a window
// manager's frame) is not awaited. True once the second click is sent.
bool double_click(Fl_Widget *w, const std::string &second) {
  if (double_phase == 0) {
    if (!w || !click(w))
      return false;
    double_point = point_in(w);
    double_phase = 1;
    return false;
  }
  std::string text;
  Fl_Window *d = shown_dialog(shown_window(kMain), &text);
  if (!d)
    return waiting("a message dialog over the installer window, for the second click");
  if (!second.empty())
    double_point = point_in(labelled(d, second));
  bool reached = reaches(double_point);
  std::string on = reached ? at_point(d, double_point.x, double_point.y) : "another client";
  XTestFakeMotionEvent(fl_display, -1, double_point.x, double_point.y, 0);
  XTestFakeButtonEvent(fl_display, 1, True, 0);
  XTestFakeButtonEvent(fl_display, 1, False, 0);
  XFlush(fl_display);
  releases_sent += reached;
  note("second click on=[" + on + "]");
  double_phase = 0;
  return true;
}

// A key-hold step: presses key (an X keysym) in the installer window, once
// it has the keyboard, and holds it down, so that the X server repeats it
// after its delay; once a message dialog shows over the window and count
// autorepeats have arrived since, releases it and logs them with the
// dialog then shown. True once the release is sent.
bool hold_key(KeySym key, long count) {
  if (hold_phase == 0) {
    Fl_Window *main = idle_main();
    if (!main || !keys_reach(main))
      return false;
    int x, y;
    root_position(main, &x, &y);
    XTestFakeMotionEvent(fl_display, -1, x + 5, y + 5, 0);
    held_key = XKeysymToKeycode(fl_display, key);
    hold_released = false;
    XTestFakeKeyEvent(fl_display, held_key, True, 0);
    XFlush(fl_display);
    hold_phase = 1;
    return false;
  }
  std::string text;
  Fl_Window *d = shown_dialog(shown_window(kMain), &text);
  if (hold_phase == 1) {
    if (!d)
      return waiting("a message dialog over the installer window, the key held");
    repeats_before = repeats_seen;
    hold_phase = 2;
  }
  long repeats = repeats_seen - repeats_before;
  if (repeats < count)
    return waiting(std::to_string(count) + " autorepeats of the held key under the dialog (" +
                   std::to_string(repeats) + " arrived)");
  XTestFakeKeyEvent(fl_display, held_key, False, 0);
  XFlush(fl_display);
  hold_released = true;
  ++releases_sent;
  note("held repeats=" + std::to_string(repeats) + " then dialog=[" + (d ? text : "none") + "]");
  hold_phase = 0;
  return true;
}

// Runs f on win once there is one: false while win is null.
bool on(Fl_Window *win, void (*f)(Fl_Window *)) {
  if (win)
    f(win);
  return win != nullptr;
}

// One step of the script: its whole line, its verb and what follows the verb.
struct Step {
  std::string line, verb, arg;
};

[[noreturn]] void unknown(const Step &step) {
  note("unknown step [" + step.line + "]");
  _exit(98);
}

// When the current step's wait must end: kPatience after it began, or at
// the deadline.
std::chrono::steady_clock::time_point wait_ends() {
  return std::min(step_began + kPatience, deadline);
}

// Ends the run, since the current step has waited until wait_ends for what.
[[noreturn]] void timed_out(const std::string &what) {
  auto waited = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::steady_clock::now() - step_began);
  note("timeout: step [" + steps[next_step] + "] waited " + std::to_string(waited.count()) +
       " s for " + what);
  _exit(99);
}

// Waits, the program held still, until the file at path exists, as
// inotify tells of its directory's new entries.
void await_file(const std::string &path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = inotify_init1(IN_CLOEXEC);
  inotify_add_watch(fd, dir.c_str(), IN_CREATE | IN_MOVED_TO);
  while (access(path.c_str(), F_OK) != 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        wait_ends() - std::chrono::steady_clock::now());
    pollfd events = {fd, POLLIN, 0};
    char buffer[4096];
    if (left.count() <= 0 || ::poll(&events, 1, int(left.count())) <= 0 ||
        read(fd, buffer, sizeof buffer) < 0)
      timed_out("the file " + path);
  }
  ::close(fd);
}

// The verbs' functions, each true once its step is done, false while it
// waits. Those on the chooser, the progress window and the installer window
// wait until that window shows; those on the installer window's own widgets
// until no dialog is open over it.

bool touch(const Step &s) {
  std::ofstream{s.arg};
  return true;
}
bool await(const Step &s) { return access(s.arg.c_str(), F_OK) == 0; }

bool dialog(const Step &s) { return answer_dialog(click_button, s.arg); }
bool dialog_close(const Step &s) { return answer_dialog(press_escape, s.arg); }
bool dialog_enter(const Step &s) { return answer_dialog(press_return, s.arg); }
bool dialog_geometry(const Step &s) { return answer_dialog(click_button, s.arg, kGeometry); }
bool dialog_early(const Step &s) { return answer_dialog(click_button, s.arg, kGeometry | kEarly); }
bool dialog_timed(const Step &s) { return answer_dialog(click_button, s.arg, kTimed); }
bool dialog_hold(const Step &) {
  std::string text;
  Fl_Window *d = shown_dialog(shown_window(kMain), &text);
  if (d)
    note_dialog(d, text), note_window_id(d);
  return d != nullptr;
}
bool dialog_pointer(const Step &) { return pointer_step(shown_window(kMain)); }
bool line_copy(const Step &) { return line_copy_step(shown_window(kMain)); }

bool chooser_ok(const Step &) { return answer_chooser("OK"); }
bool chooser_cancel(const Step &) { return answer_chooser("Cancel"); }
bool chooser(const Step &s) { return choose(s.arg, false); }
bool chooser_enter(const Step &s) { return choose(s.arg, true); }
bool chooser_escaped(const Step &s) { return choose(unescaped(s.arg), false); }

bool name_paste(const Step &s) {
  Fl_Window *c = chooser_with_keys();
  return c && paste_name(c, s.arg);
}
bool name_select(const Step &) {
  Fl_Window *c = chooser_with_keys();
  return c && select_name(c);
}
bool name_type(const Step &s) {
  Fl_Window *c = chooser_with_keys();
  if (c)
    type_text(c, s.arg);
  return c != nullptr;
}
bool name_key(const Step &s) {
  Fl_Window *c = chooser_with_keys();
  if (c)
    press_keys(c, {XStringToKeysym(s.arg.c_str())});
  return c != nullptr;
}
bool name_show(const Step &) {
  Fl_Window *c = chooser_with_keys();
  if (c)
    note("chooser name=[" + one_line(name_field(c)->value()) + "]");
  return c != nullptr;
}

bool look(const Step &) { return on(shown_window(kMain), note_look); }
bool state_busy(const Step &) { return on(main_while_busy(), note_state); }
// Everything a user might try on the installer window meanwhile: Home,
// Install, the box, Escape and the close control.
bool busy(const Step &) {
  Fl_Window *main = main_while_busy();
  if (!main)
    return false;
  Fl_Widget *targets[] = {labelled(main, "Home"), labelled(main, "Install"), terms_box(main)};
  for (Fl_Widget *w : targets)
    if (!reaches(w))
      return false;
  for (Fl_Widget *w : targets)
    click(w);
  press_keys(main, {XK_Escape});
  request_close(main);
  return true;
}

bool click_cancel(Fl_Window *win) { return click(labelled(win, "Cancel")); }
bool escape_key(Fl_Window *win) { return press_keys(win, {XK_Escape}), true; }
bool close_control(Fl_Window *win) { return request_close(win), true; }
bool progress_click(const Step &s) { return stop_progress(s.verb, s.arg, click_cancel); }
bool progress_escape(const Step &s) { return stop_progress(s.verb, s.arg, escape_key); }
bool progress_close(const Step &s) { return stop_progress(s.verb, s.arg, close_control); }
// Once the progress window shows the checks before the question, clicks
// its Cancel, logging the step it showed.
bool checks_click(const Step &s) {
  Fl_Window *win = shown_window(kProgress);
  const char *step = win ? win->child(0)->label() : nullptr;
  if (!step || std::string(step).rfind("Checking", 0) != 0 || !click_cancel(win))
    return false;
  note(s.verb + " at [" + step + "]");
  return true;
}
// Once the progress window shows a step starting with the step given and
// the time left (or the bar past its middle), logs its X window and holds
// the program still, window drawn, until the file given exists.
bool progress_hold(const Step &s) {
  std::string file = s.arg.substr(0, s.arg.find(' ')), prefix = s.arg.substr(file.size() + 1);
  Fl_Window *win = shown_window(kProgress);
  if (!win || !win->child(0)->label() || std::string(win->child(0)->label()).rfind(prefix, 0) != 0)
    return false;
  bool time_left = find(win, [](Fl_Widget *w) {
    return w->label() && std::string(w->label()).find(" left") != std::string::npos;
  }) != nullptr;
  if (!time_left && static_cast<Fl_Progress *>(win->child(2))->value() < 0.5)
    return false;
  Fl::flush();
  XSync(fl_display, False);
  note_window_id(win);
  await_file(file);
  return true;
}

bool state(const Step &) { return on(idle_main(), note_state); }
bool layout(const Step &) { return on(idle_main(), note_layout); }
bool size_hints(const Step &) { return on(idle_main(), note_size_hints); }
// The installer window once idle and drawn: drawing before it was exposed is lost.
Fl_Window *drawn_main() {
  Fl_Window *main = idle_main();
  return main && exposed.count(fl_xid(main)) ? main : nullptr;
}

bool logo(const Step &) { return on(drawn_main(), note_logo); }
bool terms_fit(const Step &) { return on(drawn_main(), note_terms_fit); }
bool click_widget(const Step &s) {
  Fl_Window *main = idle_main();
  Fl_Widget *w = !main ? nullptr : s.arg == "terms" ? terms_box(main) : labelled(main, s.arg);
  return w && click(w);
}
bool key(const Step &s) {
  Fl_Window *main = idle_main();
  if (!main || !keys_reach(main))
    return false;
  KeySym sym = XStringToKeysym(s.arg.c_str());
  if (sym == NoSymbol)
    unknown(s);
  press_keys(main, {sym});
  return true;
}
bool focus(const Step &) {
  Fl_Window *main = idle_main();
  if (!main || !keys_reach(main))
    return false;
  note("focus [" + focus_name() + "]");
  return true;
}
bool double_click_widget(const Step &s) {
  std::string first = s.arg.substr(0, s.arg.find(' '));
  std::string second = first.size() < s.arg.size() ? s.arg.substr(first.size() + 1) : "";
  Fl_Window *main = double_phase == 0 ? idle_main() : nullptr;
  return double_click(main ? labelled(main, first) : nullptr, second);
}
bool key_hold(const Step &s) {
  KeySym sym = XStringToKeysym(s.arg.substr(0, s.arg.find(' ')).c_str());
  if (sym == NoSymbol || s.arg.find(' ') == std::string::npos)
    unknown(s);
  return hold_key(sym, std::atol(s.arg.c_str() + s.arg.find(' ') + 1));
}
bool dialog_now(const Step &) {
  std::string text;
  note("now dialog=[" + (shown_dialog(shown_window(kMain), &text) ? text : "none") + "]");
  return true;
}

// The signals named, comma-separated without "SIG" ("INT,TERM"), raised in
// this process one after the other, as a terminal or a session sends them.
bool raise_signals(const std::string &names) {
  for (size_t at = 0; at <= names.size();) {
    size_t end = std::min(names.find(',', at), names.size());
    std::string name = names.substr(at, end - at);
    int number = name == "INT" ? SIGINT : name == "HUP" ? SIGHUP : name == "TERM" ? SIGTERM : 0;
    if (number == 0)
      return false;
    note("signal " + name);
    kill(getpid(), number);
    at = end + 1;
  }
  return true;
}
bool signal_now(const Step &s) {
  if (!raise_signals(s.arg))
    unknown(s);
  return true;
}
// The signals of the step's first word, raised as progress-click clicks.
std::string signals_of_step;
bool raise_step_signals(Fl_Window *) { return raise_signals(signals_of_step); }
bool progress_signal(const Step &s) {
  signals_of_step = s.arg.substr(0, s.arg.find(' '));
  if (s.arg.find(' ') == std::string::npos)
    unknown(s);
  return stop_progress(s.verb, s.arg.substr(signals_of_step.size() + 1), raise_step_signals);
}

// In which turns of the event loop a verb's step runs.
enum class When {
  kPoll,    // only in the polls of the windows
  kAnyTurn, // in every turn too: it acts on the progress window while it is up, or looks at once
  kAnswer,  // a dialog step: its end, its dialog gone once answered, seen in every turn too
};

// A verb of the script, what its step does, and when, by which function.
struct Verb {
  const char *name;
  const char *description;
  When when;
  bool (*play)(const Step &);
};

// Every verb. The chooser, dialog and progress steps act on their window
// once it shows; the steps on the installer window's own widgets once no
// dialog is open over it. A step's argument is what follows its verb.
const Verb kVerbs[] = {
    {"touch", "creates the file named, to tell another process this one got here", When::kPoll,
     touch},
    {"await", "waits until the file named exists: another process got where it touches it",
     When::kPoll, await},
    {"dialog", "logs the message dialog and clicks its button named; done once it closed",
     When::kAnswer, dialog},
    {"dialog-close", "as dialog, answering with Escape once the dialog has the keyboard",
     When::kAnswer, dialog_close},
    {"dialog-enter", "as dialog, answering with Enter once the dialog has the keyboard",
     When::kAnswer, dialog_enter},
    {"dialog-geometry", "as dialog, logging its size and place and the pointer first",
     When::kAnswer, dialog_geometry},
    {"dialog-early", "as dialog-geometry, logging when the click reached it and if it stayed open",
     When::kAnswer, dialog_early},
    {"dialog-timed", "as dialog, logging each time it sent the answer", When::kAnswer,
     dialog_timed},
    {"dialog-hold", "logs the message dialog and its X window, and leaves it open", When::kPoll,
     dialog_hold},
    {"dialog-pointer", "logs what lies under the pointer on the dialog once placed, and the focus",
     When::kPoll, dialog_pointer},
    {"line-copy", "selects the dialog's read-only line with a triple click, copies it, logs it",
     When::kPoll, line_copy},
    {"chooser-ok", "clicks the chooser's OK at once, typing nothing; done once it closed",
     When::kPoll, chooser_ok},
    {"chooser-cancel", "clicks the chooser's Cancel at once; done once it closed", When::kPoll,
     chooser_cancel},
    {"chooser", "pastes the name given over the chooser's name field and clicks OK", When::kPoll,
     chooser},
    {"chooser-enter", "as chooser, pressing Enter, which opens the directory named, before OK",
     When::kPoll, chooser_enter},
    {"chooser-escaped", "as chooser, the escapes \\n, \\t, \\\\ and \\xHH in the name made bytes",
     When::kPoll, chooser_escaped},
    {"name-paste", "pastes the text given over the chooser's name field, leaving it open",
     When::kPoll, name_paste},
    {"name-select", "selects all of the chooser's name field, so that typing replaces it",
     When::kPoll, name_select},
    {"name-type", "types the text given into the chooser's name field as it stands", When::kPoll,
     name_type},
    {"name-key", "presses the key named (an X keysym) in the chooser", When::kPoll, name_key},
    {"name-show", "logs the chooser's name field", When::kPoll, name_show},
    {"look", "logs whether the installer window shows what it draws", When::kAnyTurn, look},
    {"busy", "while the progress window is up, clicks, keys and closes the installer window",
     When::kAnyTurn, busy},
    {"state-busy", "while the progress window is up, logs the installer window as state does",
     When::kAnyTurn, state_busy},
    {"progress-click", "once the progress window's step starts with the text given and its work "
     "began, clicks Cancel", When::kAnyTurn, progress_click},
    {"progress-escape", "as progress-click, pressing Escape", When::kAnyTurn, progress_escape},
    {"progress-close", "as progress-click, with the close control", When::kAnyTurn,
     progress_close},
    {"checks-click", "once the progress window shows the checks before the question, clicks "
     "Cancel", When::kAnyTurn, checks_click},
    {"progress-hold", "<file> <step>: logs the progress window's X window and holds the program "
     "until file exists", When::kAnyTurn, progress_hold},
    {"state", "logs the home field, the box and the Install button", When::kPoll, state},
    {"layout", "logs every child of the installer window: class, geometry and look", When::kPoll,
     layout},
    {"size-hints", "logs the size limits the window gives the window manager", When::kPoll,
     size_hints},
    {"logo", "logs the pixels where the logo is drawn", When::kPoll, logo},
    {"terms-fit", "logs where the box's label lies and where it shows ink", When::kPoll,
     terms_fit},
    {"click", "clicks the installer window's widget labelled so (\"terms\": the box)",
     When::kPoll, click_widget},
    {"key", "presses the key named (an X keysym) in the installer window", When::kPoll, key},
    {"focus", "logs the widget that has the keyboard focus", When::kPoll, focus},
    {"double-click", "<widget> [<button>]: clicks the installer window's widget, and at the same "
     "point (or on the dialog's button) again as soon as a message dialog shows", When::kAnyTurn,
     double_click_widget},
    {"key-hold", "<key> <n>: holds the key named down in the installer window until n "
     "autorepeats have arrived while a message dialog shows", When::kPoll, key_hold},
    {"dialog-now", "logs the message dialog open now, or none, once the input before arrived",
     When::kPoll, dialog_now},
    {"signal", "raises the signals named (\"INT,TERM\") in the program at once", When::kAnyTurn,
     signal_now},
    {"progress-signal", "<signals> <step>: as progress-click, raising the signals named instead",
     When::kAnyTurn, progress_signal},
};

// The step of a script line.
Step parsed(const std::string &line) {
  Step step{line, line.substr(0, line.find(' ')), ""};
  if (line.size() > step.verb.size())
    step.arg = line.substr(step.verb.size() + 1);
  return step;
}

// The verb named, or null.
const Verb *verb_named(const std::string &name) {
  for (const Verb &verb : kVerbs)
    if (name == verb.name)
      return &verb;
  return nullptr;
}

// Runs one step; returns false while the step is still waiting.
bool run_step(const std::string &line) {
  Step step = parsed(line);
  const Verb *verb = verb_named(step.verb);
  if (!verb)
    unknown(step);
  return verb->play(step);
}

// Whether the key release e is the X server's autorepeat of a held key: the
// press it repeats, of the same key at the same time, is next in the queue,
// as the toolkit tells it too.
bool autorepeat(const XKeyEvent &e) {
  XEvent next;
  if (!XPending(fl_display))
    return false;
  XPeekEvent(fl_display, &next);
  return next.type == KeyPress && next.xkey.keycode == e.keycode && next.xkey.time == e.time;
}

// Counts the releases that reach the program and the autorepeats of a held
// key, and keeps which of its windows are drawn and which has the keyboard,
// before the toolkit handles the events. Until the held key's release is
// sent, each release of it is an autorepeat's; after, one whose press does
// not follow is its own.
int count_events(void *event, void *) {
  const XEvent &e = *static_cast<XEvent *>(event);
  int type = e.type;
  bool held = held_key && type == KeyRelease && e.xkey.keycode == held_key;
  if (held && (!hold_released || autorepeat(e.xkey))) {
    repeats_seen += !hold_released;
    return 0;
  }
  if (held) // its own release
    held_key = 0;
  if (type == ButtonRelease || type == KeyRelease)
    ++releases_seen;
  if (type == ButtonRelease && early_click) { // logged before the dialog may close
    early_click = false;
    auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - dialog_seen);
    note("early click reached it " + std::to_string(after.count()) + " ms after it showed");
  }
  if (type == Expose)
    exposed.insert(e.xany.window);
  if (type == UnmapNotify || type == DestroyNotify)
    exposed.erase(e.xany.window);
  if (type == FocusIn)
    focus_seen = e.xany.window;
  if (type == FocusOut && focus_seen == e.xany.window)
    focus_seen = 0;
  return 0;
}

// Runs the step in a turn of the event loop, if its verb runs in any (see
// When). False while it waits, or if it runs in polls only.
bool run_in_turn(const std::string &line) {
  Step step = parsed(line);
  const Verb *verb = verb_named(step.verb);
  if (verb && verb->when == When::kAnswer)
    return dialog_answers > 0 && answered_dialog_gone(shown_window(kMain));
  return verb && verb->when == When::kAnyTurn && verb->play(step);
}

// Goes on to the next step.
void step_done() {
  ++next_step;
  step_began = std::chrono::steady_clock::now();
  awaited.clear();
}

// Polls the windows and plays the script, one step at a time.
void poll(void *) {
  watch_progress();
  if (next_step < steps.size()) {
    awaited.clear();
    if (releases_seen < releases_sent) { // the last action is still on its way
      awaited = "the X server to deliver the input of the step before (" +
                std::to_string(releases_seen) + " of " + std::to_string(releases_sent) +
                " releases arrived)";
    } else if (run_step(steps[next_step])) { // and the steps after it that can run now
      do
        step_done();
      while (next_step < steps.size() && releases_seen >= releases_sent &&
             run_step(steps[next_step]));
    }
    if (next_step < steps.size() && std::chrono::steady_clock::now() > wait_ends()) {
      const Verb *verb = verb_named(parsed(steps[next_step]).verb);
      timed_out(!awaited.empty() ? awaited : std::string("what it awaits: ") + verb->description);
    }
  }
  Fl::repeat_timeout(kTick, poll);
}

// In every turn of the event loop, the progress window's serves among them:
// logs the progress window and plays the steps that act on it. Their input
// is delivered before the turn goes on to handle events, so it is handled
// while the window still shows what the step saw, however soon the
// installation goes on.
void turn(void *) {
  watch_progress();
  long sent = releases_sent;
  while (next_step < steps.size() && releases_seen >= releases_sent &&
         run_in_turn(steps[next_step]))
    step_done();
  if (releases_sent != sent)
    XSync(fl_display, False);
}

// Loads the script and starts polling once the toolkit runs. A static object
// defined last, so the globals above are built before it.
struct Start {
  Start();
} start;

Start::Start() {
  const char *script = std::getenv("KDRIVER_SCRIPT");
  const char *log = std::getenv("KDRIVER_LOG");
  if (!script || !log)
    return;
  std::ifstream in(script);
  for (std::string line; std::getline(in, line);)
    if (!line.empty())
      steps.push_back(line);
  log_file = std::fopen(log, "w");
  step_began = started;
  const char *seconds = std::getenv("KDRIVER_DEADLINE");
  deadline = seconds ? started + std::chrono::seconds(std::atoi(seconds))
                     : std::chrono::steady_clock::time_point::max();
  Fl::add_system_handler(count_events, nullptr);
  Fl::add_timeout(kTick, poll);
  Fl::add_check(turn, nullptr);
}

} // namespace
