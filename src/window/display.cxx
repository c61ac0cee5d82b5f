// The X display, opened through the toolkit, so that it keeps its own
// locale, error handlers and connection; only its fatal error, which says
// no more than "Can't open display", is replaced while it opens.
#include "display.h"

#include <FL/Fl.H>
#include <FL/x.H>

#include <cstdio>
#include <cstdlib>

#include "visible_text.h"

std::string no_display_text(const char *display) {
  std::string which = display ? " \"" + visible_text(display) + "\"" : ": DISPLAY is not set";
  return "KORVELIN installer: cannot open the X display" + which +
         "; start it from a desktop session";
}

namespace {

// The toolkit's fatal error while the display opens: the only one it can
// raise there is that the display cannot be opened.
[[noreturn]] void no_display(const char *, ...) {
  std::fprintf(stderr, "%s\n", no_display_text(std::getenv("DISPLAY")).c_str());
  std::exit(1);
}

} // namespace

void open_display() {
  auto fatal = Fl::fatal;
  Fl::fatal = no_display;
  fl_open_display();
  Fl::fatal = fatal;
}
