// The start-up floor: the smallest toolkit program with a window the size
// of the installer's, built and linked as the installer is.
#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>

int main() {
  Fl_Double_Window window(320, 180, "KORVELIN");
  Fl_Button button(110, 110, 100, 25, "Install");
  window.end();
  window.show();
  return Fl::run();
}
