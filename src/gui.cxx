// The installer window: widgets in a fixed layout, the Install rule, the logo.
#include "gui.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Pixmap.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "text_fit.h"
#include "visible_text.h"

// How wide line is drawn in the current font. The toolkit's measure wraps
// around past 32,767 pixels, so a long line is measured in parts of whole
// characters, each far narrower, and their widths added.
static double drawn_width(const std::string &line) {
  const size_t part = 512;
  double width = 0;
  for (size_t start = 0; start < line.size();) {
    size_t end = std::min(start + part, line.size());
    while (end < line.size() && (line[end] & 0xC0) == 0x80) // inside a UTF-8 sequence
      ++end;
    width += fl_width(line.data() + start, int(end - start));
    start = end;
  }
  return width;
}

// Text as a label shows it: the toolkit draws "@" and what follows as a
// symbol, and "@@" as one "@".
static std::string label_text(const std::string &text) {
  std::string label;
  for (char c : text)
    label += c == '@' ? "@@" : std::string(1, c);
  return label;
}

// Logo palette: 38 greys, pixel characters '!' to 'F', 4 bytes an entry
// (character, red, green, blue). 'F' is the toolkit's background grey.
static const unsigned char logo_palette[] = {
#define GREY(c, v) c, v, v, v
  GREY('!', 0),   GREY('"', 5),   GREY('#', 14),  GREY('$', 16),
  GREY('%', 25),  GREY('&', 36),  GREY('\'', 45), GREY('(', 50),
  GREY(')', 59),  GREY('*', 64),  GREY('+', 65),  GREY(',', 68),
  GREY('-', 73),  GREY('.', 77),  GREY('/', 88),  GREY('0', 92),
  GREY('1', 94),  GREY('2', 97),  GREY('3', 103), GREY('4', 107),
  GREY('5', 116), GREY('6', 121), GREY('7', 127), GREY('8', 131),
  GREY('9', 136), GREY(':', 145), GREY(';', 149), GREY('<', 154),
  GREY('=', 157), GREY('>', 165), GREY('?', 169), GREY('@', 174),
  GREY('A', 182), GREY('B', 183), GREY('C', 186), GREY('D', 189),
  GREY('E', 191), GREY('F', 192),
#undef GREY
};
static_assert(sizeof logo_palette == 152, "38 entries of 4 bytes");

// The logo in the toolkit's in-memory XPM form with a compact colour table.
static const char *const idata_dro[] = {
  "178 25 -38 1",
  reinterpret_cast<const char *>(logo_palette),
#include "logo_rows.inc"
};
static_assert(sizeof idata_dro / sizeof *idata_dro == 27, "header, table, 25 rows");

static Fl_Pixmap image_dro(idata_dro);

// Builds the window and its children in their fixed order; shows nothing.
Install_UI::Install_UI() {
  winInstall = new Fl_Double_Window(320, 180, "KORVELIN  Installation");
  winInstall->box(FL_ENGRAVED_BOX);
  winInstall->user_data(this);

  Fl_Button *home = new Fl_Button(18, 25, 64, 25, "Home");
  home->box(FL_PLASTIC_UP_BOX);
  home->selection_color(2);
  home->labelfont(FL_HELVETICA_BOLD);
  home->labelcolor(35);
  home->callback(reinterpret_cast<Fl_Callback *>(cb_Home));

  outHome = new Fl_Output(95, 25, 210, 25);
  outHome->labeltype(FL_NO_LABEL);
  outHome->textsize(12);
  outHome->textcolor(4);

  Fl_Check_Button *terms = new Fl_Check_Button(
      25, 72, 25, 25, "I accept this freeware for academic use only.");
  terms->down_box(FL_DOWN_BOX);
  terms->labelsize(12);
  terms->labelcolor(36);
  terms->align(FL_ALIGN_RIGHT);
  terms->callback(reinterpret_cast<Fl_Callback *>(cb_I));

  btnInstall = new Fl_Button(110, 110, 100, 25, "Install");
  btnInstall->box(FL_PLASTIC_UP_BOX);
  btnInstall->selection_color(2);
  btnInstall->labelfont(FL_HELVETICA_BOLD_ITALIC);
  btnInstall->labelcolor(4);
  btnInstall->callback(reinterpret_cast<Fl_Callback *>(cb_btnInstall));
  btnInstall->deactivate();

  Fl_Box *logo = new Fl_Box(0, 150, 320, 30);
  logo->box(FL_ENGRAVED_BOX);
  logo->image(image_dro);

  winInstall->end();
}

// Shows the installer window.
void Install_UI::show() { winInstall->show(); }

// Home button: choose the installation home.
void Install_UI::cb_Home(Fl_Button *, void *) { setHome_CB(); }

// Terms box: Install is active exactly while the box is ticked.
void Install_UI::cb_I(Fl_Check_Button *o, void *) {
  Install_UI *ui = static_cast<Install_UI *>(o->window()->user_data());
  if (o->value())
    ui->btnInstall->activate();
  else
    ui->btnInstall->deactivate();
}

// Install button: run the installation.
void Install_UI::cb_btnInstall(Fl_Button *, void *) { install_CB(); }

// Builds the progress window: the step, its path and the bar; shows nothing.
Progress_UI::Progress_UI() {
  winProgress = new Fl_Double_Window(300, 92, "Installing KORVELIN");
  winProgress->set_modal();
  winProgress->callback(reinterpret_cast<Fl_Callback *>(cb_winProgress));

  boxStep = new Fl_Box(10, 8, 280, 22);
  boxStep->labelfont(FL_HELVETICA_BOLD);
  boxStep->labelsize(13);
  boxStep->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_CLIP);

  boxPath = new Fl_Box(10, 30, 280, 20);
  boxPath->labelsize(11);
  boxPath->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_CLIP);

  barWork = new Fl_Progress(10, 58, 280, 22);
  barWork->selection_color(2);
  barWork->minimum(0);
  barWork->maximum(1);

  winProgress->end();
}

// Centres the window over parent's top and shows it.
void Progress_UI::show_over(Fl_Window *parent) {
  winProgress->position(parent->x() + (parent->w() - winProgress->w()) / 2, parent->y() + 40);
  winProgress->show();
  winProgress->cursor(FL_CURSOR_WAIT);
}

// Shows path, its control bytes escaped and elided to the box's width,
// unless it is shown already.
void Progress_UI::show_path(const std::string &path) {
  if (path == shownPath)
    return;
  shownPath = path;
  fl_font(boxPath->labelfont(), boxPath->labelsize());
  std::string shown = elide_middle(visible_text(path), boxPath->w() - 6, drawn_width);
  boxPath->copy_label(label_text(shown).c_str());
}

// Closing the progress window, or Escape in it, does nothing: the work goes on.
void Progress_UI::cb_winProgress(Fl_Double_Window *, void *) {}

// The first widget of type T below group, depth first, or null.
template <class T> static T *find_child(Fl_Group *group) {
  for (int i = 0; i < group->children(); ++i) {
    if (T *found = dynamic_cast<T *>(group->child(i)))
      return found;
    if (Fl_Group *inner = group->child(i)->as_group())
      if (T *found = find_child<T>(inner))
        return found;
  }
  return nullptr;
}

// A name as typed, made absolute against the directory dir.
static std::string absolute_name(const std::string &name, const std::string &dir) {
  if (name[0] == '/')
    return name;
  return (dir == "/" ? dir : dir + "/") + name;
}

// Builds the chooser, opening at the working directory, and takes over its
// name field's callback.
Home_Chooser::Home_Chooser(const char *title) {
  chooser = new Fl_File_Chooser(".", "*", Fl_File_Chooser::CREATE | Fl_File_Chooser::DIRECTORY,
                                title);
  Fl_Window *win = chooser->newButton->window();
  fileName = find_child<Fl_File_Input>(win);
  okButton = find_child<Fl_Return_Button>(win);
  fileName->callback(reinterpret_cast<Fl_Callback *>(cb_fileName), this);
  fileName->when(FL_WHEN_CHANGED | FL_WHEN_ENTER_KEY_ALWAYS);
}

// Shows the chooser and waits for its answer; notes whether the name field
// was full.
const char *Home_Chooser::choose() {
  chooser->show();
  while (chooser->shown())
    Fl::wait();
  const char *name = chooser->value();
  full = fileName->size() >= fileName->maximum_size();
  if (!name)
    return nullptr;
  chosen = absolute_name(name, chooser->directory());
  return chosen.c_str();
}

// OK is active while there is a name. Enter opens the directory the name
// gives, unless the field shows that directory as the chooser shows an open
// one, or the chooser cannot hold its path; otherwise Enter takes the name.
// Nothing rewrites what the user typed.
void Home_Chooser::name_changed() {
  const char *name = fileName->value();
  if (!*name) {
    okButton->deactivate();
    return;
  }
  okButton->activate();
  if (Fl::event() != FL_KEYBOARD || (Fl::event_key() != FL_Enter && Fl::event_key() != FL_KP_Enter))
    return;
  std::string path = absolute_name(name, chooser->directory()), shown = chooser->directory();
  struct stat st;
  if (path.size() < FL_PATH_MAX && path != (shown == "/" ? shown : shown + "/") &&
      stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    chooser->directory(path.c_str());
  else
    chooser->hide();
}

int Home_Chooser::name_most() const { return fileName->maximum_size(); }

// Name field: a change or Enter.
void Home_Chooser::cb_fileName(Fl_File_Input *, void *chooser) {
  static_cast<Home_Chooser *>(chooser)->name_changed();
}

// What a message dialog adds to its text: its icon, margins and buttons
// (as the toolkit lays it out), and room for a window manager's frame.
const int kDialogWidth = 90 + 40, kDialogHeight = 75 + 40;

// Text with its control bytes escaped, broken into lines that keep a
// message dialog within about 800 pixels and within the work area of the
// screen under the pointer, where the dialog opens, and shown as it is.
static std::string fitted(const std::string &text) {
  fl_font(fl_message_font_, fl_message_size_ > 0 ? fl_message_size_ : FL_NORMAL_SIZE);
  int px, py, sx, sy, sw, sh;
  Fl::get_mouse(px, py);
  Fl::screen_work_area(sx, sy, sw, sh, px, py);
  double max = std::max(100, std::min(700, sw - kDialogWidth));
  size_t lines = std::max(1, (sh - kDialogHeight) / std::max(1, fl_height()));
  return label_text(fit_text(visible_lines(text), max, lines, drawn_width));
}

// The toolkit's alert, with fitted lines.
void alert(const std::string &text) { fl_alert("%s", fitted(text).c_str()); }

// The toolkit's question, with fitted lines.
bool ask(const std::string &text) {
  return fl_choice("%s", "No", "Yes", nullptr, fitted(text).c_str()) == 1;
}

using Clock = std::chrono::steady_clock;
static Clock::time_point deaf_until; // the end of a final alert's first half second

// Drops clicks and keys until deaf_until; hands every other event to the toolkit.
static int deaf_dispatch(int event, Fl_Window *window) {
  bool input = event == FL_PUSH || event == FL_RELEASE || event == FL_KEYDOWN || event == FL_KEYUP;
  if (input && Clock::now() < deaf_until)
    return 0;
  return Fl::handle_(event, window);
}

// Places the message dialog for text centred over parent, wholly above or
// below the pointer, on the side with more room, within the screen's work area.
static void place_away_from_pointer(const std::string &text, Fl_Window *parent) {
  Fl_Window *form = fl_message_icon()->window();
  int tw = 0, th = 0;
  fl_measure(text.c_str(), tw, th, 0);
  int w = std::max(tw, 300) + 90, h = std::max(th, 50) + 75; // as the dialog lays itself out
  int px, py, sx, sy, sw, sh;
  Fl::get_mouse(px, py);
  Fl::screen_work_area(sx, sy, sw, sh, px, py);
  int x = parent->x() + (parent->w() - w) / 2;
  int y = py - sy > sy + sh - py ? py - h - 30 : py + 30;
  form->position(std::max(sx, std::min(x, sx + sw - w)), std::max(sy, std::min(y, sy + sh - h)));
}

// The toolkit's alert, placed by hand and deaf at first; other dialogs keep
// the toolkit's placement under the pointer.
void final_alert(const std::string &text, Fl_Window *parent) {
  std::string lines = fitted(text);
  place_away_from_pointer(lines, parent);
  fl_message_hotspot(0);
  deaf_until = Clock::now() + std::chrono::milliseconds(500);
  Fl::event_dispatch(deaf_dispatch);
  fl_alert("%s", lines.c_str());
  Fl::event_dispatch(nullptr);
  fl_message_hotspot(1);
}
