// Text as the toolkit draws it: how wide a line is in the current font, and
// text made safe to show as a label.
#include "drawn_text.h"

#include <FL/fl_draw.H>

#include <algorithm>

// The toolkit's measure wraps around past 32,767 pixels, so a long line is
// measured in parts of whole characters, each far narrower, and their
// widths added.
double drawn_width(const std::string &line) {
  const size_t part = 512;
  double width = 0;
  for (size_t start = 0; start < line.size();) {
    size_t end = std::min(start + part, line.size());
    while (end < line.size() && (line[end] & 0xC0) == 0x80) // inside a UTF-8 sequence
      ++end;
    width += fl_width(line.data() + start, int(end - start));
    start = end;
  }
  return width;
}

// Doubles each "@".
std::string label_text(const std::string &text) {
  std::string label;
  for (char c : text)
    label += c == '@' ? "@@" : std::string(1, c);
  return label;
}
