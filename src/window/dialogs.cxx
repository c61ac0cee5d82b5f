// The installer's message dialogs: the toolkit's, with their text fitted to
// the screen.
#include "dialogs.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Input.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <chrono>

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
Clock::time_point deaf_until; // the end of a final alert's first half second

// Drops clicks and keys until deaf_until; hands every other event to the toolkit.
int deaf_dispatch(int event, Fl_Window *window) {
  bool input = event == FL_PUSH || event == FL_RELEASE || event == FL_KEYDOWN || event == FL_KEYUP;
  if (input && Clock::now() < deaf_until)
    return 0;
  return Fl::handle_(event, window);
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

// The toolkit's alert, with fitted lines.
void alert(const std::string &text) { fl_alert("%s", fitted(text).c_str()); }

// The toolkit's question, with fitted lines.
bool ask(const std::string &text) {
  return fl_choice("%s", "No", "Yes", nullptr, fitted(text).c_str()) == 1;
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

// The toolkit's question, placed by hand, with No as its first button,
// which Escape and closing answer, and no Return button, which would take
// Enter whatever has the focus. Once the dialog shows, No takes the focus
// (the toolkit gives it to the first button it finds, Yes), so that Enter,
// which presses the focused button, answers No.
bool ask_before_deleting(const std::string &text, Fl_Window *parent) {
  std::string lines = fitted(text);
  place_away_from_pointer(lines, false, parent);
  int hotspot = fl_message_hotspot();
  fl_message_hotspot(0);
  Fl::add_timeout(0.0, focus_no);
  int answer = fl_choice("%s", "No", nullptr, "Yes", lines.c_str());
  fl_message_hotspot(hotspot);
  return answer == 2;
}

// The toolkit's alert, placed by hand and deaf at first, with the command
// in its input line; the other alerts keep the toolkit's placement under
// the pointer, and no input line.
void final_alert(const std::string &text, Fl_Window *parent, const std::string &command) {
  std::string lines = fitted(text, command);
  Fl_Input *line = command.empty() ? nullptr : dialog_line();
  place_away_from_pointer(lines, line != nullptr, parent);
  if (line)
    show_command_line(line, command);
  fl_message_hotspot(0);
  deaf_until = Clock::now() + std::chrono::milliseconds(500);
  Fl::event_dispatch(deaf_dispatch);
  fl_alert("%s", lines.c_str());
  Fl::event_dispatch(nullptr);
  fl_message_hotspot(1);
  if (line)
    hide_command_line(line);
}
