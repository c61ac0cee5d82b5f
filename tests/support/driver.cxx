// A test driver preloaded into the real installer: it plays a script of user
// actions on the real windows, with real X pointer and key events (XTest), and
// logs what the windows show. Script: $KDRIVER_SCRIPT, one step a line;
// log: $KDRIVER_LOG. A step that waits too long ends the process with 99.
// The windows are polled every kTick; the progress window is also looked at
// in every turn of the event loop, so each of its serves is seen.
// Under a window manager, a step that sends keys waits until their window
// has the keyboard.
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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const double kTick = 0.02;       // seconds between polls of the windows
const int kPatience = 30 / 0.02; // polls a step may wait: 30 seconds

std::vector<std::string> steps;
size_t next_step;
int waited;
int chooser_phase; // of a chooser step: 0 paste the name, 1 press Enter, 2 press OK
int answer_clicks;  // of a chooser-ok or chooser-cancel step: the clicks sent so far
int dialog_answers; // of a dialog step: the answers sent so far to the message shown
std::string answered; // the message that the dialog step answered
std::chrono::steady_clock::time_point dialog_seen; // when the dialog step first saw it
// When the driver started: the times it logs count from here.
const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
bool early_click; // a dialog-early click is on its way
// X releases sent with XTest, and those the program has received: the X
// server may deliver them late, so a step waits until all have arrived.
long releases_sent, releases_seen;
long exposes_seen; // windows the X server has asked to draw
long polls;        // of the windows, so far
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

// Moves the real pointer to the centre of w and clicks the left button.
void click(Fl_Widget *w) {
  Fl_Window *win = w->as_window() ? w->as_window() : w->window();
  int x, y;
  root_position(win, &x, &y);
  if (w != win)
    x += w->x(), y += w->y();
  XTestFakeMotionEvent(fl_display, -1, x + w->w() / 2, y + w->h() / 2, 0);
  XTestFakeButtonEvent(fl_display, 1, True, 0);
  XTestFakeButtonEvent(fl_display, 1, False, 0);
  XFlush(fl_display);
  ++releases_sent;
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
// manager gives the keyboard to one window, a while after it shows: win
// must have it, since a poll before, so that the program has taken in
// the change too.
bool keys_reach(Fl_Window *win) {
  static Window focused; // as the last look found it
  static long since;     // the poll of that look
  if (!window_manager_runs())
    return true;
  Window focus;
  int revert;
  XGetInputFocus(fl_display, &focus, &revert);
  if (focus != focused)
    focused = focus, since = polls;
  return focus == fl_xid(win) && since < polls;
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

// Answers the message dialog d as the step says: Escape, or a click on a button.
void answer(Fl_Window *d, const std::string &verb, const std::string &button) {
  if (verb == "dialog-close")
    press_keys(d, {XK_Escape});
  else if (verb == "dialog-enter")
    press_keys(d, {XK_Return});
  else
    click(labelled(d, button));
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

// A dialog step: logs the message dialog, answers it and is done once it has
// closed or shows another message. An answer the dialog did not take (it
// may ignore input at first) is sent again every second. "dialog-geometry"
// also logs its size and the pointer; "dialog-early" does too, and logs when
// its first click reached the dialog, and whether the dialog stayed open.
// "dialog-hold" logs its X window and leaves it open. "dialog-timed" logs
// when it sent its answer.
bool dialog_step(const std::string &verb, const std::string &arg, Fl_Window *main) {
  std::string text;
  Fl_Window *d = shown_dialog(main, &text);
  bool up = d != nullptr;
  if (dialog_answers > 0) {
    if (answered_dialog_gone(main))
      return true;
    if (dialog_answers == 1 && verb == "dialog-early")
      note("early click left it open");
    if (dialog_answers++ % 50 == 0)
      answer(d, verb, arg);
    return false;
  }
  if (!up || ((verb == "dialog-close" || verb == "dialog-enter") && !keys_reach(d)))
    return false;
  note_dialog(d, text);
  if (verb == "dialog-hold") { // left open, for a screenshot of its X window
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(fl_xid(d)));
    note(std::string("window ") + id);
    return true;
  }
  if (verb == "dialog-geometry" || verb == "dialog-early")
    note_geometry(d);
  dialog_seen = std::chrono::steady_clock::now();
  early_click = verb == "dialog-early";
  answered = text;
  answer(d, verb, arg);
  if (verb == "dialog-timed")
    note("answered" + timestamp());
  dialog_answers = 1;
  return false;
}

int copy_phase; // of a line-copy step: 0 before the dialog, 1 waiting, 2 clicked, 3 copied
std::chrono::steady_clock::time_point copy_wait; // until when the line-copy step waits

// The read-only line that the message dialog d shows below its text, if any.
Fl_Input_ *dialog_line(Fl_Window *d) {
  return static_cast<Fl_Input_ *>(find(d, [](Fl_Widget *w) {
    return dynamic_cast<Fl_Input_ *>(w) != nullptr && w->visible();
  }));
}

// A line-copy step: logs the message dialog, then, in its read-only line,
// selects everything with a triple click, as a user would, which makes it
// the primary selection, and copies it with Ctrl+C; logs the line's text and
// what was selected; the dialog stays open. It waits first until the dialog
// takes input (it ignores it for its first half second) and until the clicks
// are no longer counted with earlier ones (for a second), and again before a
// triple click that selected less is tried again.
bool line_copy_step(Fl_Window *main) {
  Fl_Window *d = shown_window(nullptr);
  Fl_Input_ *line = d && d != main && !own_dialog(d) ? dialog_line(d) : nullptr;
  if (!line)
    return false;
  auto now = std::chrono::steady_clock::now();
  int start = std::min(line->position(), line->mark());
  int end = std::max(line->position(), line->mark());
  bool all = start == 0 && end == line->size();
  if (copy_phase == 0) {
    Fl_Widget *message = dialog_message(d);
    note_dialog(d, message ? one_line(shown_label(message->label()).c_str()) : "");
  }
  if (copy_phase == 0 || (copy_phase == 2 && !all)) {
    copy_wait = now + std::chrono::milliseconds(1200);
    copy_phase = 1;
    return false;
  }
  if (copy_phase == 1) {
    if (now < copy_wait)
      return false;
    for (int i = 0; i < 3; ++i)
      click(line);
    copy_phase = 2;
    return false;
  }
  if (copy_phase == 2) { // the clicks have arrived and selected it all
    press_keys(d, {XK_Control_L, XK_c});
    copy_phase = 3;
    return false;
  }
  copy_phase = 0;
  note("line value=[" + one_line(line->value()) + "] selected=" +
       (all ? "all" : std::to_string(start) + "-" + std::to_string(end)) +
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

// A dialog-pointer step: once the message dialog has stood still for a few
// polls (a window manager may still move it), logs what lies under the
// pointer, as the X server has both, and which button has the focus; leaves
// the dialog open.
bool pointer_step(Fl_Window *main) {
  static int last_x, last_y, still;
  Fl_Window *d = shown_window(nullptr);
  if (!d || d == main || own_dialog(d)) {
    still = 0;
    return false;
  }
  int x, y;
  root_position(d, &x, &y);
  still = x == last_x && y == last_y ? still + 1 : 0;
  last_x = x, last_y = y;
  if (still < 5)
    return false;
  still = 0;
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
Fl_Input_ *name_field(Fl_Window *chooser) {
  return static_cast<Fl_Input_ *>(
      find(chooser, [](Fl_Widget *w) { return dynamic_cast<Fl_File_Input *>(w); }));
}

// Selects all text in the chooser's name field, over two calls: the click
// on the field, then, once it has arrived, the keys, since a window manager
// may hold a click back while keys go ahead of it. True once done.
bool select_name(Fl_Window *chooser) {
  static bool clicked;
  if (!clicked) {
    click(name_field(chooser));
    clicked = true;
    return false;
  }
  clicked = false;
  press_keys(chooser, {XK_End});
  press_keys(chooser, {XK_Shift_L, XK_Home});
  return true;
}

// Pastes text over all of the chooser's name field, as a user would: keys
// typed one by one into the stock chooser get completed. Over the calls
// select_name takes; true once done.
bool paste_name(Fl_Window *chooser, const std::string &text) {
  if (!select_name(chooser))
    return false;
  Fl::copy(text.data(), text.size(), 1);
  press_keys(chooser, {XK_Control_L, XK_v});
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

// A progress step: waits until the progress window shows a step whose text
// starts with arg, and its work begun (the bar moved since the step showed),
// logs it, then asks it to stop as the verb says: a click on Cancel,
// Escape, or the close control.
bool progress_step(const std::string &verb, const std::string &arg) {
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
  if (bar <= bar_seen)
    return false;
  step_seen.clear();
  note(verb + " at [" + step + "]");
  if (verb == "progress-click")
    click(labelled(win, "Cancel"));
  else if (verb == "progress-escape")
    press_keys(win, {XK_Escape});
  else
    request_close(win); // progress-close
  return true;
}

// A progress-hold step, "progress-hold <file> <step>": once the progress
// window shows a step starting with step and the time left (or the bar past
// its middle), logs its X window and holds the program still, window drawn,
// until file exists: for a screenshot of the work under way.
bool progress_hold_step(const std::string &arg) {
  std::string file = arg.substr(0, arg.find(' ')), prefix = arg.substr(file.size() + 1);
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
  char id[32];
  std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(fl_xid(win)));
  note(std::string("window ") + id);
  while (access(file.c_str(), F_OK) != 0)
    usleep(100000);
  return true;
}

// Runs one step; returns false while the step is still waiting.
bool run_step(const std::string &step) {
  std::string verb = step.substr(0, step.find(' '));
  std::string arg = step.size() > verb.size() ? step.substr(verb.size() + 1) : "";
  if (verb == "chooser-escaped") // as "chooser", with the escapes in the name turned to bytes
    arg = unescaped(arg);
  if (verb == "touch") { // tells another process that this one got here
    std::ofstream{arg};
    return true;
  }
  if (verb == "await") // until another process got where it touches arg
    return access(arg.c_str(), F_OK) == 0;
  Fl_Window *main = shown_window(kMain);
  if (verb == "dialog-pointer") // the modal message dialog, left open
    return pointer_step(main);
  if (verb.rfind("dialog", 0) == 0) // the modal message dialog
    return dialog_step(verb, arg, main);
  if (verb == "line-copy") // the message dialog's read-only line
    return line_copy_step(main);
  if (verb == "chooser-cancel" || verb == "chooser-ok") { // at once, typing nothing
    // Done once the chooser has closed. A click that came while the chooser
    // was still being laid out (seen under the sanitizers) is sent again.
    Fl_Window *c = shown_window(kChooser);
    if (!c) {
      bool done = answer_clicks > 0;
      answer_clicks = done ? 0 : answer_clicks;
      return done;
    }
    if (answer_clicks == 0)
      note("chooser title=[" + std::string(c->label()) + "]");
    if (answer_clicks++ % 50 == 0) // at once, then every second
      click(labelled(c, verb == "chooser-ok" ? "OK" : "Cancel"));
    return false;
  }
  if (verb.rfind("name-", 0) == 0) { // the chooser's name field, leaving the chooser open
    Fl_Window *c = shown_window(kChooser);
    if (!c || !keys_reach(c))
      return false;
    if (verb == "name-paste")
      return paste_name(c, arg);
    if (verb == "name-select") // all of it, so typing replaces it
      return select_name(c);
    if (verb == "name-type") // into the field as it stands, where it has the focus
      type_text(c, arg);
    else if (verb == "name-key")
      press_keys(c, {XStringToKeysym(arg.c_str())});
    else
      note("chooser name=[" + one_line(name_field(c)->value()) + "]"); // name-show
    return true;
  }
  if (verb.rfind("chooser", 0) == 0) { // the file chooser
    Fl_Window *c = shown_window(kChooser);
    if (!c || !keys_reach(c))
      return false;
    // Paste the whole name. Each phase waits until the keys of the one
    // before have arrived.
    Fl_Input_ *name = name_field(c);
    if (chooser_phase == 0) { // select the field's text and paste over it
      if (paste_name(c, arg))
        chooser_phase = verb == "chooser-enter" ? 1 : 2;
      return false;
    }
    if (chooser_phase == 1) { // Enter opens the directory named
      press_keys(c, {XK_Return});
      chooser_phase = 2;
      return false;
    }
    chooser_phase = 0;
    Fl_Widget *ok = labelled(c, "OK");
    note("chooser title=[" + std::string(c->label()) + "] name=[" + one_line(name->value()) + "]" +
         (ok->active() ? "" : " ok=inactive"));
    click(ok);
    return true;
  }
  if (verb == "look") { // at once, whatever is open
    if (!main)
      return false;
    note_look(main);
    return true;
  }
  if (verb == "busy" || verb == "state-busy") { // while the progress window is up
    if (!main || !shown_window(kProgress))
      return false;
    if (verb == "state-busy") {
      note_state(main);
      return true;
    }
    // Everything a user might try on the installer window meanwhile: Home,
    // Install, the box, Escape and the close control.
    for (const char *label : {"Home", "Install"})
      click(labelled(main, label));
    click(terms_box(main));
    press_keys(main, {XK_Escape});
    request_close(main);
    return true;
  }
  if (verb == "progress-hold")
    return progress_hold_step(arg);
  if (verb.rfind("progress-", 0) == 0) // once the progress window shows a step starting with arg
    return progress_step(verb, arg);
  if (!main || Fl::modal()) // the rest act on the main window while it is idle
    return false;
  if ((verb == "key" || verb == "focus") && !keys_reach(main))
    return false;
  if (verb == "state")
    note_state(main);
  else if (verb == "layout")
    note_layout(main);
  else if (verb == "click")
    click(arg == "terms" ? terms_box(main) : labelled(main, arg));
  else if (verb == "key" && XStringToKeysym(arg.c_str()) != NoSymbol) // Escape, Return, ...
    press_keys(main, {XStringToKeysym(arg.c_str())});
  else if (verb == "focus")
    note("focus [" + focus_name() + "]");
  else if (verb == "logo") { // once the window was exposed: drawing before is lost
    if (!exposes_seen)
      return false;
    note_logo(main);
  }
  else if (verb == "size-hints")
    note_size_hints(main);
  else if (verb == "terms-fit") { // once the window was exposed, as for the logo
    if (!exposes_seen)
      return false;
    note_terms_fit(main);
  }
  else {
    note("unknown step [" + step + "]");
    _exit(98);
  }
  return true;
}

// Counts the releases and exposures that reach the program, before the
// toolkit handles them.
int count_events(void *event, void *) {
  int type = static_cast<XEvent *>(event)->type;
  if (type == ButtonRelease || type == KeyRelease)
    ++releases_seen;
  if (type == ButtonRelease && early_click) { // logged before the dialog may close
    early_click = false;
    auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - dialog_seen);
    note("early click reached it " + std::to_string(after.count()) + " ms after it showed");
  }
  if (type == Expose)
    ++exposes_seen;
  return 0;
}

// Runs the step in a turn of the event loop, if it is one that may run in
// any: one that acts on the progress window while it is up, a look at the
// installer window, or a dialog step whose answer is sent, done once its
// dialog has closed. False while it waits, or if it is none of these.
bool run_in_turn(const std::string &step) {
  if (step.rfind("dialog", 0) == 0)
    return dialog_answers > 0 && answered_dialog_gone(shown_window(kMain));
  bool any_turn = step.rfind("busy", 0) == 0 || step.rfind("state-busy", 0) == 0 ||
                  step.rfind("progress-", 0) == 0 || step == "look";
  return any_turn && run_step(step);
}

// Polls the windows and plays the script, one step at a time.
void poll(void *) {
  ++polls;
  watch_progress();
  if (next_step < steps.size()) {
    if (releases_seen < releases_sent) { // the last action is still on its way
      if (++waited > kPatience) {
        note("timeout: the X server did not deliver the input of the step before [" +
             steps[next_step] + "]");
        _exit(99);
      }
    } else if (run_step(steps[next_step])) { // and the steps after it that can run now
      waited = 0;
      while (++next_step < steps.size() && releases_seen >= releases_sent &&
             run_step(steps[next_step]))
        ;
    } else if (++waited > kPatience) {
      note("timeout at step [" + steps[next_step] + "]");
      _exit(99);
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
         run_in_turn(steps[next_step])) {
    waited = 0;
    ++next_step;
  }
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
  Fl::add_system_handler(count_events, nullptr);
  Fl::add_timeout(kTick, poll);
  Fl::add_check(turn, nullptr);
}

} // namespace
