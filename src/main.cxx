// The installer's entry, its installation home and the installation itself.
#include <FL/Fl.H>
#include <FL/fl_ask.H>
#include <FL/Fl_File_Chooser.H>

#include <cstdlib>
#include <cstring>
#include <string>

#include "gui.h"
#include "install.h"
#include "preflight.h"

char InstallHome[4096];
Install_UI *gui;

// Asks for the installation home; a cancel or a refused path forgets it.
void setHome_CB() {
  const char *path = fl_file_chooser("KORVELIN Installation Home", nullptr, nullptr, 0);
  if (path && std::strlen(path) < sizeof InstallHome) {
    std::strcpy(InstallHome, path);
    gui->outHome->value(InstallHome);
    return;
  }
  if (path) {
    std::string why = "The chosen path is " + std::to_string(std::strlen(path)) +
                      " characters long; a home path may have at most " +
                      std::to_string(sizeof InstallHome - 1) +
                      ".\n\nPlease choose a shorter path.";
    fl_alert("%s", why.c_str());
  }
  InstallHome[0] = '\0';
  gui->outHome->value(" ");
}

// Checks, asks, installs and reports; exits with status 0 once installed.
void install_CB() {
  if (!InstallHome[0]) {
    fl_alert("Please set the installation HOME!");
    return;
  }
  if (std::string refusal = install_refusal(InstallHome); !refusal.empty()) {
    fl_alert("%s", refusal.c_str());
    return;
  }
  if (fl_choice("Start KORVELIN installation?", "No", "Yes", nullptr) != 1)
    return;
  gui->winInstall->cursor(FL_CURSOR_WAIT);
  Fl::flush();
  std::string failure;
  bool installed = install_payload(InstallHome, &failure);
  gui->winInstall->cursor(FL_CURSOR_DEFAULT);
  if (!installed) {
    fl_alert("Installation failed!\n\nPlease contact the D.R.O. technical support.\n\n%s",
             failure.c_str());
    return;
  }
  fl_alert("KORVELIN installation has completed.  To launch the program:\n\n %s/k &", InstallHome);
  std::exit(0);
}

int main() {
  Fl::visual(FL_DOUBLE | FL_ALPHA | FL_DEPTH);
  gui = new Install_UI;
  gui->show();
  fl_message_icon()->label("K");
  Fl::run();
  return 0;
}
