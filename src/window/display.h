// The X display, opened before any window is made.
#ifndef KORVELIN_DISPLAY_H
#define KORVELIN_DISPLAY_H

#include <string>

// The one line said when the X display cannot be opened; display is
// DISPLAY's value, or null when it is unset.
std::string no_display_text(const char *display);

// Opens the X display as the toolkit does, on the connection it keeps; where
// that fails, says so on standard error and exits with status 1.
void open_display();

#endif
