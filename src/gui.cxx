// The installer window: widgets in a fixed layout, the Install rule, the logo.
#include "gui.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Pixmap.H>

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
  home->callback([](Fl_Widget *w, void *data) { cb_Home(static_cast<Fl_Button *>(w), data); });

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
  terms->callback([](Fl_Widget *w, void *data) { cb_I(static_cast<Fl_Check_Button *>(w), data); });

  btnInstall = new Fl_Button(110, 110, 100, 25, "Install");
  btnInstall->box(FL_PLASTIC_UP_BOX);
  btnInstall->selection_color(2);
  btnInstall->labelfont(FL_HELVETICA_BOLD_ITALIC);
  btnInstall->labelcolor(4);
  btnInstall->callback(
      [](Fl_Widget *w, void *data) { cb_btnInstall(static_cast<Fl_Button *>(w), data); });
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
