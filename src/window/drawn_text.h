// Text as the toolkit draws it: how wide a line is in the current font, and
// text made safe to show as a label.
#ifndef KORVELIN_DRAWN_TEXT_H
#define KORVELIN_DRAWN_TEXT_H

#include <string>

// How wide line is drawn in the current font.
double drawn_width(const std::string &line);

// Text as a label shows it: the toolkit draws "@" and what follows as a
// symbol, and "@@" as one "@".
std::string label_text(const std::string &text);

#endif
