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

// Text with its control bytes escaped, but line feeds where keep_lines.
std::string escaped(const std::string &text, bool keep_lines) {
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

std::string visible_text(const std::string &text) { return escaped(text, false); }

std::string visible_lines(const std::string &text) { return escaped(text, true); }
