// Fitting text to a width, and to a number of lines: breaking it into
// lines, or eliding its middle.
#ifndef KORVELIN_TEXT_FIT_H
#define KORVELIN_TEXT_FIT_H

#include <functional>
#include <string>

// How wide a line of text is drawn.
using Text_Width = std::function<double(const std::string &line)>;

// Text with each line wider than max broken in two until every part fits:
// after the last '/' or space at which the first part fits and is at least
// half of max wide, else after the last character that fits. Taking out
// the line feeds added gives the text back.
std::string break_lines(const std::string &text, double max, const Text_Width &width);

// The mark after each continued part of a broken command: the first of
// "→", "»" and "¬" that command does not hold, so that it cannot be taken
// for part of it.
std::string continuation_mark(const std::string &command);

// Line, a command after an indent of spaces, as break_lines breaks it, but
// only between two characters neither of which is a space, so that no
// character is lost to the eye at either end of a part: each part but the
// last ends in continuation_mark, each but the first starts with the
// indent. Only a part with no such place within max breaks where it is full.
std::string break_command(const std::string &line, double max, const Text_Width &width);

// Line as it is when it fits max, else its start and its end around "...",
// each grown a character at a time, in turn, while the whole still fits.
std::string elide_middle(const std::string &line, double max, const Text_Width &width);

// Text broken as break_lines breaks it, into at most lines lines: where it
// needs more, each long word (a run without spaces and line feeds) keeps
// only as many characters at either end, around "...", as let the text fit,
// but at least 8; where even that needs more lines, the lines in the middle
// give way to one "...".
std::string fit_text(const std::string &text, double max, size_t lines, const Text_Width &width);

#endif
