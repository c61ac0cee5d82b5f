// Control bytes shown as visible escapes, everything else as it is.
#include <gtest/gtest.h>

#include "visible_text.h"

namespace {

struct Shown {
  std::string text, visible, lines; // the text, as visible_text and visible_lines show it
};

TEST(VisibleText, EscapesEveryControlByteAndNothingElse) {
  const Shown table[] = {
      {"", "", ""},
      {"/opt/kv", "/opt/kv", "/opt/kv"},
      {"two\nlines", "two\\nlines", "two\nlines"},
      {"a\tb\rc", "a\\tb\\rc", "a\\tb\\rc"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f", "\\x01\\x1f\\x7f"},
      {"\x1b[31m", "\\x1b[31m", "\\x1b[31m"},
      {std::string("a\0b", 3), "a\\x00b", "a\\x00b"},
      {"back\\slash \\n", "back\\slash \\n", "back\\slash \\n"}, // a backslash stays
      {"M\xc3\xbcller \xe2\x80\x94 \x80\xff", "M\xc3\xbcller \xe2\x80\x94 \x80\xff",
       "M\xc3\xbcller \xe2\x80\x94 \x80\xff"}, // bytes from 0x80 on are no control bytes
      {" !~@%&", " !~@%&", " !~@%&"},
  };
  for (const Shown &s : table) {
    EXPECT_EQ(visible_text(s.text), s.visible) << s.text;
    EXPECT_EQ(visible_lines(s.text), s.lines) << s.text;
    EXPECT_EQ(visible_text(s.visible), s.visible) << "escaped again, it stays: " << s.text;
  }
}

TEST(VisibleText, EachByteBelowASpaceAndDeleteIsAControlByte) {
  for (int c = 0; c < 256; ++c) {
    bool control = c < 0x20 || c == 0x7f;
    EXPECT_EQ(is_control(c), control) << c;
    std::string shown = visible_text(std::string(1, char(c)));
    if (!control) {
      EXPECT_EQ(shown, std::string(1, char(c))) << c;
      continue;
    }
    EXPECT_EQ(shown, control_escape(c)) << c;
    EXPECT_EQ(shown[0], '\\') << c;
    for (char s : shown) EXPECT_FALSE(is_control(s)) << c;
  }
}

TEST(VisibleText, NamesTheCommonControlBytes) {
  const std::pair<unsigned char, const char *> table[] = {
      {'\t', "a tab"},     {'\n', "a line feed"}, {'\r', "a carriage return"},
      {0x1b, "an escape"}, {0x7f, "a delete"},    {0x01, ""},
  };
  for (auto &[c, name] : table) EXPECT_EQ(control_name(c), name) << int(c);
}

} // namespace
