// The installer's message dialogs: the toolkit's, with their text fitted to
// the screen.
#include "dialogs.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Input.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <chrono>
#include <functional>

#include "drawn_text.h"
#include "text_fit.h"
#include "visible_text.h"

namespace {

// What a message dialog adds to its text: its icon, margins and buttons
// (as the toolkit lays it out), and room for a window manager's frame; and
// the height of its input line, which the toolkit puts below the text.
const int kDialogWidth = 90 + 40, kDialogHeight = 75 + 40, kLineHeight = 25;

// Text with each line that is command after its indent broken as a command.
std::string command_broken(const std::string &text, const std::string &command, double max) {
  std::string out;
  for (size_t start = 0; start <= text.size();) {
    size_t end = std::min(text.find('\n', start), text.size());
    std::string line = text.substr(start, end - start);
    size_t indent = line.find_first_not_of(' ');
    bool holds = !command.empty() && indent != std::string::npos && line.substr(indent) == command;
    out += holds ? break_command(line, max, drawn_width) : line;
    if (end < text.size())
      out += "\n";
    start = end + 1;
  }
  return out;
}

// Text with its control bytes and bytes that are no UTF-8 escaped, broken
// into lines that keep a message dialog within about 800 pixels and within
// the work area of the screen under the pointer, where the dialog opens, and
// shown as it is; the line of command broken as a command is, and room left
// for the input line below the text where command is shown there.
std::string fitted(const std::string &text, const std::string &command = "") {
  fl_font(fl_message_font_, fl_message_size_ > 0 ? fl_message_size_ : FL_NORMAL_SIZE);
  int px, py, sx, sy, sw, sh;
  Fl::get_mouse(px, py);
  Fl::screen_work_area(sx, sy, sw, sh, px, py);
  double max = std::max(100, std::min(700, sw - kDialogWidth));
  int below = command.empty() ? 0 : kLineHeight;
  size_t lines = std::max(1, (sh - kDialogHeight - below) / std::max(1, fl_height()));
  std::string shown = command_broken(visible_lines(text), visible_lines(command), max);
  return label_text(fit_text(shown, max, lines, drawn_width));
}

using Clock = std::chrono::steady_clock;
const auto kDeafTime = std::chrono::milliseconds(500);

// The dialog open now, while one is: until it shows and for kDeafTime after,
// it takes no click or key; after that, no press of a key down since before
// it opened, such as the autorepeat of a held Enter, until that key is up.
struct Deafness {
  Fl_Window *form = nullptr; // the dialog, or null while none is open
  bool shown = false;        // the X server has told that it is mapped
  Clock::time_point until;   // the end of its first half second, once shown
  char held[32] = {};        // the keys down as it opened, one bit a keycode
} deafness;

// Whether the X server has the key of keycode down now.
bool key_down(unsigned keycode) {
  char keys[32];
  XQueryKeymap(fl_display, keys);
  return keys[keycode / 8 & 31] & (1 << keycode % 8);
}

// Whether the open dialog drops this event of the toolkit, for the key of
// keycode where it is a key's; a held key's release, as the X server has
// it (not autorepeat's), ends its hold.
bool ignored(int event, unsigned keycode) {
  bool key = event == FL_KEYDOWN || event == FL_KEYUP;
  if (!deafness.form || !(key || event == FL_PUSH || event == FL_RELEASE))
    return false;
  char &byte = deafness.held[keycode / 8 & 31], bit = char(1 << keycode % 8);
  bool held = key && (byte & bit);
  if (held && event == FL_KEYUP && !key_down(keycode)) // released, even in the first half second
    byte &= char(~bit);
  return !deafness.shown || Clock::now() < deafness.until || held;
}

Fl_Event_Dispatch dispatch_before; // the dispatch in use while no dialog is open

// Starts the open dialog's half second once it is mapped, and drops what it
// ignores; hands every other event on.
int deaf_dispatch(int event, Fl_Window *window) {
  if (event == FL_SHOW && window == deafness.form && !deafness.shown) {
    deafness.shown = true;
    deafness.until = Clock::now() + kDeafTime;
  }
  bool key = event == FL_KEYDOWN || event == FL_KEYUP;
  if (ignored(event, key && fl_xevent ? fl_xevent->xkey.keycode : 0))
    return 0;
  return dispatch_before ? dispatch_before(event, window) : Fl::handle_(event, window);
}

// Runs show, which opens the toolkit's message dialog and returns its answer
// once it has closed, with the dialog deaf at first; the keys down now are
// those it ignores while they stay down.
int deaf_at_first(const std::function<int()> &show) {
  Deafness before = deafness;
  deafness = Deafness();
  deafness.form = fl_message_icon()->window();
  XQueryKeymap(fl_display, deafness.held);
  Fl_Event_Dispatch dispatch = Fl::event_dispatch();
  if (dispatch != deaf_dispatch)
    dispatch_before = dispatch;
  Fl::event_dispatch(deaf_dispatch);
  int answer = show();
  deafness = before;
  if (!deafness.form)
    Fl::event_dispatch(dispatch_before);
  return answer;
}

// Places the message dialog for text, with its input line below when line,
// centred over parent, wholly above or below the pointer, on the side with
// more room, within the screen's work area.
void place_away_from_pointer(const std::string &text, bool line, Fl_Window *parent) {
  Fl_Window *form = fl_message_icon()->window();
  int tw = 0, th = 0;
  fl_measure(text.c_str(), tw, th, 0);
  int w = std::max(tw, 300) + 90; // as the dialog lays itself out
  int h = std::max(th, 50) + 75 + (line ? kLineHeight : 0);
  int px, py, sx, sy, sw, sh;
  Fl::get_mouse(px, py);
  Fl::screen_work_area(sx, sy, sw, sh, px, py);
  int x = parent->x() + (parent->w() - w) / 2;
  int y = py - sy > sy + sh - py ? py - h - 30 : py + 30;
  form->position(std::max(sx, std::min(x, sx + sw - w)), std::max(sy, std::min(y, sy + sh - h)));
}

// The message dialog's own input line, which the toolkit shows only in its
// input dialogs, and lays out below the text whenever it is shown.
Fl_Input *dialog_line() {
  Fl_Group *form = fl_message_icon()->window();
  for (int i = 0; i < form->children(); ++i)
    if (auto *line = dynamic_cast<Fl_Input *>(form->child(i)))
      return line;
  return nullptr;
}

// Shows command in the dialog's input line while the next dialog is open:
// read-only, in a font whose spaces one can count, all of it selected with
// its start in view, and focused, so that Ctrl+C copies it at once.
void show_command_line(Fl_Input *line, const std::string &command) {
  line->value(command.data(), int(command.size()));
  line->readonly(1);
  line->textfont(FL_COURIER);
  line->textsize(fl_message_size_ > 0 ? fl_message_size_ : FL_NORMAL_SIZE);
  line->show();
  line->position(0, line->size());
  line->take_focus();
}

// Puts the dialog's input line back as the toolkit made it, for its input
// dialogs.
void hide_command_line(Fl_Input *line) {
  line->hide();
  line->value("");
  line->readonly(0);
  line->textfont(FL_HELVETICA);
  line->textsize(FL_NORMAL_SIZE);
}

} // namespace

bool dialog_ignores_key(unsigned keycode) { return ignored(FL_KEYDOWN, keycode); }

// The toolkit's alert, with fitted lines, deaf at first.
void alert(const std::string &text) {
  std::string lines = fitted(text);
  deaf_at_first([&] { return fl_alert("%s", lines.c_str()), 0; });
}

// The toolkit's question, with fitted lines, deaf at first.
bool ask(const std::string &text) {
  std::string lines = fitted(text);
  int answer = deaf_at_first([&] { return fl_choice("%s", "No", "Yes", nullptr, lines.c_str()); });
  return answer == 1;
}

namespace {

// Gives the focus to the shown question's No.
void focus_no(void *) {
  Fl_Window *form = fl_message_icon()->window();
  for (int i = 0; i < form->children(); ++i) {
    Fl_Widget *w = form->child(i);
    if (dynamic_cast<Fl_Button *>(w) && w->visible() && w->label() &&
        std::string(w->label()) == "No")
      w->take_focus();
  }
}

} // namespace

// The toolkit's question, placed by hand and deaf at first, with No as its
// first button, which Escape and closing answer, and no Return button, which
// would take Enter whatever has the focus. Once the dialog shows, No takes
// the focus (the toolkit gives it to the first button it finds, Yes), so
// that Enter, which presses the focused button, answers No.
bool ask_before_deleting(const std::string &text, Fl_Window *parent) {
  std::string lines = fitted(text);
  place_away_from_pointer(lines, false, parent);
  int hotspot = fl_message_hotspot();
  fl_message_hotspot(0);
  Fl::add_timeout(0.0, focus_no);
  int answer =
      deaf_at_first([&] { return fl_choice("%s", "No", nullptr, "Yes", lines.c_str()); });
  fl_message_hotspot(hotspot);
  return answer == 2;
}

// The toolkit's alert, placed by hand and deaf at first as every dialog
// is, with the command in its input line; the other alerts keep the
// toolkit's placement under the pointer, and no input line.
void final_alert(const std::string &text, Fl_Window *parent, const std::string &command) {
  std::string lines = fitted(text, command);
  Fl_Input *line = command.empty() ? nullptr : dialog_line();
  place_away_from_pointer(lines, line != nullptr, parent);
  if (line)
    show_command_line(line, command);
  fl_message_hotspot(0);
  deaf_at_first([&] { return fl_alert("%s", lines.c_str()), 0; });
  fl_message_hotspot(1);
  if (line)
    hide_command_line(line);
}
