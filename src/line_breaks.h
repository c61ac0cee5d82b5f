// Breaking text into lines no wider than a dialog may be.
#ifndef KORVELIN_LINE_BREAKS_H
#define KORVELIN_LINE_BREAKS_H

#include <functional>
#include <string>

// How wide a line of text is drawn.
using Text_Width = std::function<double(const std::string &line)>;

// Text with each line wider than max broken in two until every part fits:
// after the last '/' or space at which the first part fits and is at least
// half of max wide, else after the last character that fits. Taking out
// the line feeds added gives the text back.
std::string break_lines(const std::string &text, double max, const Text_Width &width);

#endif
