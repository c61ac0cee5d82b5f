// Text as the user is shown it: control bytes written as visible escapes.
// The toolkit draws a control byte as "^" and a letter, and a tab as
// spaces to the next stop, while it measures them as other glyphs: once
// escaped, text is drawn as wide as it is measured.
#include "visible_text.h"

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

std::string control_escape(unsigned char c) {
  switch (c) {
  case '\n':
    return "\\n";
  case '\t':
    return "\\t";
  case '\r':
    return "\\r";
  }
  const char digits[] = "0123456789abcdef";
  return std::string("\\x") + digits[c >> 4] + digits[c & 15];
}

std::string control_name(unsigned char c) {
  switch (c) {
  case '\a':
    return "a bell";
  case '\b':
    return "a backspace";
  case '\t':
    return "a tab";
  case '\n':
    return "a line feed";
  case '\v':
    return "a vertical tab";
  case '\f':
    return "a form feed";
  case '\r':
    return "a carriage return";
  case 0x1b:
    return "an escape";
  case 0x7f:
    return "a delete";
  }
  return "";
}

namespace {

// What becomes of line feeds in escaped text.
enum class Line_Feeds { kEscaped, kKept };

// Text with its control bytes escaped, line feeds as line_feeds says.
std::string escaped(const std::string &text, Line_Feeds line_feeds) {
  bool keep_lines = line_feeds == Line_Feeds::kKept;
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (is_control(c) && !(keep_lines && c == '\n'))
      out += control_escape(c);
    else
      out += c;
  }
  return out;
}

} // namespace

std::string visible_text(const std::string &text) { return escaped(text, Line_Feeds::kEscaped); }

std::string visible_lines(const std::string &text) { return escaped(text, Line_Feeds::kKept); }
