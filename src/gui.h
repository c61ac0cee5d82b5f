// The installer window: its widgets, the rule that enables Install, the logo.
#ifndef KORVELIN_GUI_H
#define KORVELIN_GUI_H

#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Output.H>

// Asks for the installation home and shows it in the window.
void setHome_CB();
// Checks, confirms and runs the installation.
void install_CB();

class Install_UI {
public:
  Fl_Double_Window *winInstall;
  Fl_Output *outHome;
  Fl_Button *btnInstall;

  Install_UI();
  void show();

  static void cb_Home(Fl_Button *, void *);
  static void cb_I(Fl_Check_Button *o, void *);
  static void cb_btnInstall(Fl_Button *, void *);
};

#endif
