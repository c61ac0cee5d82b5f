// Control bytes and bytes that are no UTF-8 shown as visible escapes,
// everything else as it is.
#include <gtest/gtest.h>

#include "visible_text.h"

namespace {

struct Shown {
  std::string text, visible, lines; // the text, as visible_text and visible_lines show it
};

TEST(VisibleText, EscapesEveryControlByteAndByteOfNoUtf8AndNothingElse) {
  const Shown table[] = {
      {"", "", ""},
      {"/opt/kv", "/opt/kv", "/opt/kv"},
      {"two\nlines", "two\\nlines", "two\nlines"},
      {"a\tb\rc", "a\\tb\\rc", "a\\tb\\rc"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f", "\\x01\\x1f\\x7f"},
      {"\x1b[31m", "\\x1b[31m", "\\x1b[31m"},
      {std::string("a\0b", 3), "a\\x00b", "a\\x00b"},
      {"back\\slash \\n", "back\\slash \\n", "back\\slash \\n"}, // a backslash stays
      {"M\xc3\xbcller \xe2\x80\x94 \xf0\x9f\x98\x80", "M\xc3\xbcller \xe2\x80\x94 \xf0\x9f\x98\x80",
       "M\xc3\xbcller \xe2\x80\x94 \xf0\x9f\x98\x80"}, // UTF-8 stays, of any length
      {"/h/\xff\xfe\n\xc3", "/h/\\xff\\xfe\\n\\xc3", "/h/\\xff\\xfe\n\\xc3"}, // no UTF-8
      {"\x80" "a\xbf", "\\x80a\\xbf", "\\x80a\\xbf"}, // continuation bytes alone
      {"\xc3\xbc\xc3", "\xc3\xbc\\xc3", "\xc3\xbc\\xc3"}, // cut short at the end
      {"\xe2\x82(", "\\xe2\\x82(", "\\xe2\\x82("}, // cut short before another
      {"\xc0\xaf\xe0\x80\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf",
       "\\xc0\\xaf\\xe0\\x80\\xaf"}, // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"}, // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\\xf4\\x90\\x80\\x80"}, // past U+10FFFF
      {"\xc2\x85", "\xc2\x85", "\xc2\x85"}, // U+0085 is UTF-8, and no control byte
      {" !~@%&", " !~@%&", " !~@%&"},
  };
  for (const Shown &s : table) {
    EXPECT_EQ(visible_text(s.text), s.visible) << s.text;
    EXPECT_EQ(visible_lines(s.text), s.lines) << s.text;
    EXPECT_EQ(visible_text(s.visible), s.visible) << "escaped again, it stays: " << s.text;
  }
}

// A byte alone: a control byte shows as its escape, any other below 0x80
// as it is, and one from 0x80 on, which alone is no UTF-8, as \x and hex.
TEST(VisibleText, EachByteBelowASpaceAndDeleteIsAControlByte) {
  for (int c = 0; c < 256; ++c) {
    bool control = c < 0x20 || c == 0x7f;
    EXPECT_EQ(is_control(c), control) << c;
    std::string shown = visible_text(std::string(1, char(c)));
    if (!control && c < 0x80) {
      EXPECT_EQ(shown, std::string(1, char(c))) << c;
      continue;
    }
    std::string hex = std::string("\\x") + "0123456789abcdef"[c >> 4] + "0123456789abcdef"[c & 15];
    EXPECT_EQ(shown, control ? control_escape(c) : hex) << c;
    EXPECT_EQ(shown[0], '\\') << c;
    for (char s : shown) EXPECT_FALSE(is_control(s) || (s & 0x80)) << c;
  }
}

TEST(VisibleText, TellsTheLengthOfEachValidUtf8Character) {
  const std::pair<std::string, size_t> table[] = {
      {"", 0},
      {"a", 1},
      {std::string(1, '\0'), 1},
      {"\xc3\xbc", 2}, // U+00FC
      {"\xc2\x80", 2}, // U+0080, the first of two bytes
      {"\xdf\xbf", 2}, // U+07FF, the last
      {"\xe0\xa0\x80", 3}, // U+0800, the first of three
      {"\xed\x9f\xbf", 3}, // U+D7FF, just below the surrogates
      {"\xee\x80\x80", 3}, // U+E000, just above them
      {"\xef\xbf\xbf", 3}, // U+FFFF
      {"\xf0\x90\x80\x80", 4}, // U+10000, the first of four
      {"\xf4\x8f\xbf\xbf", 4}, // U+10FFFF, the last code point
      {"\x80", 0}, // a continuation byte
      {"\xc0\x80", 0}, // U+0000, overlong
      {"\xc1\xbf", 0}, // overlong
      {"\xe0\x9f\xbf", 0}, // overlong
      {"\xf0\x8f\xbf\xbf", 0}, // overlong
      {"\xed\xa0\x80", 0}, // U+D800, a surrogate
      {"\xf4\x90\x80\x80", 0}, // past U+10FFFF
      {"\xf5\x80\x80\x80", 0}, // no first byte
      {"\xff", 0},
      {"\xc3", 0}, // cut short
      {"\xe2\x82", 0}, // cut short
      {"\xe2\x82" "a", 0}, // a byte that continues nothing
  };
  for (auto &[text, length] : table) EXPECT_EQ(utf8_length(text, 0), length) << text;
  EXPECT_EQ(utf8_length("a\xc3\xbc", 1), 2u);
  EXPECT_EQ(utf8_length("a\xc3\xbc", 2), 0u); // inside the character
  EXPECT_EQ(utf8_length("a", 1), 0u);          // past the end
}

TEST(VisibleText, NamesTheCommonControlBytes) {
  const std::pair<unsigned char, const char *> table[] = {
      {'\t', "a tab"},     {'\n', "a line feed"}, {'\r', "a carriage return"},
      {0x1b, "an escape"}, {0x7f, "a delete"},    {0x01, ""},
  };
  for (auto &[c, name] : table) EXPECT_EQ(control_name(c), name) << int(c);
}

} // namespace
