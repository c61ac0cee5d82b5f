// The installer's entry, its installation home and the installation itself.
#include <FL/Fl.H>
#include <FL/fl_ask.H>
#include <FL/Fl_File_Chooser.H>

#include <cstring>
#include <string>

#include "gui.h"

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

// Runs the installation (not yet).
void install_CB() {}

int main() {
  Fl::visual(FL_DOUBLE | FL_ALPHA | FL_DEPTH);
  gui = new Install_UI;
  gui->show();
  fl_message_icon()->label("K");
  Fl::run();
  return 0;
}
