// Text as the user is shown it: control bytes, and bytes that are no UTF-8,
// written as visible escapes. The toolkit draws a control byte as "^" and a
// letter, and a tab as spaces to the next stop, while it measures them as
// other glyphs; it draws a byte that is no UTF-8 as the Latin-1 letter of
// that number, which is not what one types. Once escaped, text is drawn as
// wide as it is measured, and as it is typed.
#include "visible_text.h"

#include <algorithm>

namespace {

// A byte as \x and two hex digits.
std::string hex_escape(unsigned char c) {
  const char digits[] = "0123456789abcdef";
  return std::string("\\x") + digits[c >> 4] + digits[c & 15];
}

} // namespace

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
  return hex_escape(c);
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

// The first byte tells the length and the range of the second (which keeps
// out overlong forms, surrogates and code points past U+10FFFF); every
// further byte is a continuation byte.
size_t utf8_length(const std::string &text, size_t at) {
  if (at >= text.size())
    return 0;
  auto byte = [&](size_t i) { return at + i < text.size() ? (unsigned char)text[at + i] : 0u; };
  unsigned first = byte(0);
  if (first < 0x80)
    return 1;
  size_t length = first >= 0xC2 && first <= 0xDF   ? 2
                  : first >= 0xE0 && first <= 0xEF ? 3
                  : first >= 0xF0 && first <= 0xF4 ? 4
                                                   : 0;
  unsigned low = first == 0xE0 ? 0xA0 : first == 0xF0 ? 0x90 : 0x80;
  unsigned high = first == 0xED ? 0x9F : first == 0xF4 ? 0x8F : 0xBF;
  if (length == 0 || byte(1) < low || byte(1) > high)
    return 0;
  for (size_t i = 2; i < length; ++i)
    if ((byte(i) & 0xC0) != 0x80)
      return 0;
  return length;
}

namespace {

// What becomes of line feeds in escaped text.
enum class Line_Feeds { kEscaped, kKept };

// Text with its control bytes and the bytes of no UTF-8 character escaped,
// line feeds as line_feeds says.
std::string escaped(const std::string &text, Line_Feeds line_feeds) {
  bool keep_lines = line_feeds == Line_Feeds::kKept;
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    unsigned char c = text[at];
    size_t length = utf8_length(text, at);
    if (length == 0)
      out += hex_escape(c);
    else if (is_control(c) && !(keep_lines && c == '\n'))
      out += control_escape(c);
    else
      out.append(text, at, length);
    at += std::max<size_t>(length, 1);
  }
  return out;
}

} // namespace

std::string visible_text(const std::string &text) { return escaped(text, Line_Feeds::kEscaped); }

std::string visible_lines(const std::string &text) { return escaped(text, Line_Feeds::kKept); }
