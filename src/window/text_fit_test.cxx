// Texts fitted to a width and a number of lines, measured a pixel a byte or
// a unit a character.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "text_fit.h"

namespace {

double bytes(const std::string &line) { return double(line.size()); }

size_t line_count(const std::string &text) {
  return 1 + std::count(text.begin(), text.end(), '\n');
}

// The widest line of text.
size_t widest(const std::string &text) {
  size_t most = 0;
  for (size_t start = 0; start <= text.size();) {
    size_t end = std::min(text.find('\n', start), text.size());
    most = std::max(most, end - start);
    start = end + 1;
  }
  return most;
}

struct Fit {
  const char *name;
  std::string text;
  double max;
  size_t lines;
  std::string fitted;
};

void PrintTo(const Fit &f, std::ostream *os) { *os << f.name; }

class FitText : public testing::TestWithParam<Fit> {};

TEST_P(FitText, KeepsWithinTheWidthAndTheLines) {
  const Fit &f = GetParam();
  std::string fitted = fit_text(f.text, f.max, f.lines, bytes);
  EXPECT_EQ(fitted, f.fitted);
  EXPECT_LE(line_count(fitted), f.lines);
  EXPECT_LE(widest(fitted), f.max);
}

const std::string kPath = "/" + std::string(60, 'a') + "/" + std::string(60, 'b'); // 122 bytes

INSTANTIATE_TEST_SUITE_P(
    TextFit, FitText,
    testing::Values(
        // What fits the lines is only broken, as break_lines breaks it.
        Fit{"short", "Start?\n\nYes.", 40, 3, "Start?\n\nYes."},
        Fit{"broken_after_a_slash", "In " + kPath + " now.", 80, 3,
            "In /" + std::string(60, 'a') + "/\n" + std::string(60, 'b') + " now."},
        // A long path elided in the middle, keeping as much as the lines allow.
        Fit{"one_path_elided", "In " + kPath + " now.\n\nPlease go.", 80, 3,
            "In /" + std::string(33, 'a') + "..." + std::string(34, 'b') + " now.\n\nPlease go."},
        Fit{"one_path_over_lines", "In " + kPath + " now.", 40, 3,
            "In /" + std::string(36, 'a') + "\n" + std::string(17, 'a') + "..." +
                std::string(20, 'b') + "\n" + std::string(34, 'b') + " now."},
        // Two paths, each keeping as much, the words around them whole.
        Fit{"two_paths_elided", "From " + kPath + " to " + kPath + ".", 40, 4,
            "From /" + std::string(34, 'a') + "\na..." + std::string(36, 'b') + "\n to /" +
                std::string(35, 'a') + "\n..." + std::string(35, 'b') + "."},
        // Words too short to elide: the lines in the middle give way.
        Fit{"many_short_lines", "1\n2\n3\n4\n5\n6\n7", 10, 4, "1\n2\n...\n7"},
        Fit{"one_line_left", "1\n2\n3", 10, 1, "..."}),
    [](const testing::TestParamInfo<Fit> &info) { return info.param.name; });

// How wide a line is at one unit a character: a UTF-8 sequence counts once.
double characters(const std::string &line) {
  auto starts = [](char c) { return (c & 0xC0) != 0x80; };
  return double(std::count_if(line.begin(), line.end(), starts));
}

// Whether text is whole UTF-8 characters: every sequence has as many
// continuation bytes as its first byte says, none more, none fewer.
bool whole_characters(const std::string &text) {
  for (size_t at = 0; at < text.size();) {
    unsigned char first = text[at];
    size_t length = first < 0x80   ? 1
                    : first >= 0xF0 ? 4
                    : first >= 0xE0 ? 3
                    : first >= 0xC0 ? 2
                                    : 0; // a continuation byte cannot start one
    if (length == 0 || at + length > text.size())
      return false;
    for (size_t i = 1; i < length; ++i)
      if ((text[at + i] & 0xC0) != 0x80)
        return false;
    at += length;
  }
  return true;
}

// The lines of text, split at its line feeds.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start <= text.size();) {
    size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string without_line_feeds(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  return text;
}

// A text, the width bound, and what comes out.
struct Shaped {
  const char *name;
  std::string text;
  double max;
  std::string shaped;
};

void PrintTo(const Shaped &s, std::ostream *os) { *os << s.name; }

const std::string kU = "\xc3\xbc"; // ü, two bytes
const std::string kEuro = "\xe2\x82\xac"; // three bytes

std::string times(size_t n, const std::string &s) {
  std::string out;
  while (n--) out += s;
  return out;
}

class BreakLines : public testing::TestWithParam<Shaped> {};

TEST_P(BreakLines, KeepsCharactersWholeWithinTheWidth) {
  const Shaped &s = GetParam();
  std::string broken = break_lines(s.text, s.max, characters);
  EXPECT_EQ(broken, s.shaped);
  for (const std::string &line : lines_of(broken)) {
    EXPECT_TRUE(whole_characters(line)) << line;
    EXPECT_LE(characters(line), s.max) << line;
  }
  EXPECT_EQ(without_line_feeds(broken), without_line_feeds(s.text)); // only line feeds added
  EXPECT_GE(lines_of(broken).size(), lines_of(s.text).size());
}

INSTANTIATE_TEST_SUITE_P(
    TextFit, BreakLines,
    testing::Values(
        Shaped{"fits", "abc def", 7, "abc def"},
        Shaped{"empty", "", 3, ""},
        Shaped{"after_a_space", "hello world again", 12, "hello world \nagain"},
        Shaped{"after_a_slash", "/usr/local/share/korvelin", 12, "/usr/local/\nshare/\nkorvelin"},
        // A space in the first half is no place to break: the line breaks where it is full.
        Shaped{"space_too_early", "a bcdefghijklmnop", 8, "a bcdefg\nhijklmno\np"},
        Shaped{"no_place_to_break", "abcdefghij", 4, "abcd\nefgh\nij"},
        Shaped{"own_line_feeds_kept", "ab\n\nabcdef", 4, "ab\n\nabcd\nef"},
        Shaped{"two_byte_characters", times(5, kU), 2,
               times(2, kU) + "\n" + times(2, kU) + "\n" + kU},
        Shaped{"mixed_lengths", "a" + kU + kEuro + "b", 1, "a\n" + kU + "\n" + kEuro + "\nb"},
        Shaped{"three_byte_after_a_space", "ab " + times(6, kEuro), 5,
               "ab \n" + times(5, kEuro) + "\n" + kEuro}),
    [](const testing::TestParamInfo<Shaped> &info) { return info.param.name; });

// A character wider than the bound takes a line of its own, whole.
TEST(TextFit, CharacterWiderThanTheBoundStaysWhole) {
  for (const std::string &c : {kU, kEuro, std::string("\xf0\x9f\x98\x80")}) {
    std::string broken = break_lines("a" + times(2, c), 0.5, characters);
    EXPECT_EQ(broken, "a\n" + c + "\n" + c);
    EXPECT_TRUE(whole_characters(without_line_feeds(broken)));
    EXPECT_EQ(break_command(" " + times(2, c), 0.5, characters),
              " " + c + "\u2192\n " + c); // nothing fits beside the indent and the mark
  }
}

// A command's line, broken to a width, with its mark "→" unless it holds one.
class BreakCommand : public testing::TestWithParam<Shaped> {};

TEST_P(BreakCommand, LosesNoCharacterAndMarksEachContinuedPart) {
  const Shaped &s = GetParam();
  std::string broken = break_command(s.text, s.max, characters);
  EXPECT_EQ(broken, s.shaped);
  std::string indent = s.text.substr(0, s.text.find_first_not_of(' '));
  std::string mark = continuation_mark(s.text), whole;
  std::vector<std::string> lines = lines_of(broken);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string &line = lines[i];
    EXPECT_TRUE(whole_characters(line)) << line;
    EXPECT_LE(characters(line), s.max) << line;
    EXPECT_EQ(line.substr(0, indent.size()), i == 0 ? s.text.substr(0, indent.size()) : indent);
    std::string part = i == 0 ? line : line.substr(indent.size());
    if (i + 1 < lines.size()) {
      ASSERT_GE(part.size(), mark.size()) << line;
      EXPECT_EQ(part.substr(part.size() - mark.size()), mark) << line;
      part.erase(part.size() - mark.size());
    }
    whole += part;
  }
  EXPECT_EQ(whole, s.text); // only marks, line feeds and indents added
}

INSTANTIATE_TEST_SUITE_P(
    TextFit, BreakCommand,
    testing::Values(
        Shaped{"fits", " /opt/kv/k &", 12, " /opt/kv/k &"},
        Shaped{"after_a_slash", " /usr/local/share/korvelin/k", 14,
               " /usr/local/\u2192\n share/\u2192\n korvelin/k"},
        Shaped{"without_an_indent", "/usr/local/share", 8, "/usr/\u2192\nlocal/\u2192\nshare"},
        // Neither after a space nor before one, where prose would break.
        Shaped{"never_beside_a_space", " ab cd", 5, " a\u2192\n b cd"},
        Shaped{"quoted_with_spaces", " 'my home dir/k' &", 8,
               " 'my ho\u2192\n me dir\u2192\n /k' &"},
        // A slash in the first half is no place to break: the part breaks where it is full.
        Shaped{"slash_too_early", " /abcdefghijk", 8, " /abcde\u2192\n fghijk"},
        Shaped{"characters_kept_whole", " " + times(6, kEuro), 4,
               " " + times(2, kEuro) + "\u2192\n " + times(2, kEuro) + "\u2192\n " +
                   times(2, kEuro)},
        // A command that holds "→" gets another mark.
        Shaped{"mark_not_in_the_command", " /a\u2192b/cd/ef", 7, " /a\u2192b/\u00bb\n cd/ef"},
        // Where a part has no place between two characters but spaces, it breaks where full.
        Shaped{"only_spaces_to_break_at", " a     b", 4, " a \u2192\n   \u2192\n   b"}),
    [](const testing::TestParamInfo<Shaped> &info) { return info.param.name; });

TEST(TextFit, ContinuationMarkIsOneTheCommandDoesNotHold) {
  const std::pair<std::string, std::string> table[] = {
      {"/opt/kv/k", "\u2192"},
      {"/a\u2192b", "\u00bb"},
      {"/a\u2192b\u00bb", "\u00ac"},
      {"/\u00bb\u00ac", "\u2192"},
  };
  for (auto &[command, mark] : table) EXPECT_EQ(continuation_mark(command), mark) << command;
}

class ElideMiddle : public testing::TestWithParam<Shaped> {};

TEST_P(ElideMiddle, KeepsBothEndsOfWholeCharacters) {
  const Shaped &s = GetParam();
  std::string elided = elide_middle(s.text, s.max, characters);
  EXPECT_EQ(elided, s.shaped);
  EXPECT_TRUE(whole_characters(elided)) << elided;
  if (characters(s.text) <= s.max) {
    EXPECT_EQ(elided, s.text); // a line that fits is left whole
    return;
  }
  size_t dots = elided.find("...");
  ASSERT_NE(dots, std::string::npos) << elided;
  EXPECT_EQ(s.text.substr(0, dots), elided.substr(0, dots)); // the line's start
  std::string tail = elided.substr(dots + 3);
  EXPECT_EQ(s.text.substr(s.text.size() - tail.size()), tail); // and its end
  if (s.max >= 3) {
    EXPECT_LE(characters(elided), s.max);
  }
}

INSTANTIATE_TEST_SUITE_P(
    TextFit, ElideMiddle,
    testing::Values(
        Shaped{"fits", "abcdef", 10, "abcdef"},
        Shaped{"fits_exactly", "abcdef", 6, "abcdef"},
        Shaped{"empty", "", 0, ""},
        Shaped{"fits_with_dots_inside", "a...b", 5, "a...b"},
        Shaped{"both_ends_grown", "abcdefghij", 7, "ab...ij"},
        // The end is grown first, so an odd room goes to the end.
        Shaped{"odd_room", "abcdefghij", 8, "ab...hij"},
        Shaped{"two_byte_characters", times(10, kU), 7, times(2, kU) + "..." + times(2, kU)},
        Shaped{"mixed_lengths", kEuro + "abcdefgh" + kEuro, 6, kEuro + "...h" + kEuro},
        Shaped{"room_for_the_dots_only", "abcdef", 3, "..."},
        // Narrower than the dots: they are all that is left.
        Shaped{"narrower_than_the_dots", "abcdef", 2, "..."}),
    [](const testing::TestParamInfo<Shaped> &info) { return info.param.name; });

TEST(TextFit, ElidedCharactersAreWholeCharacters) {
  std::string name;
  for (int i = 0; i < 100; ++i) name += "\xc3\xbc"; // ü, two bytes
  std::string fitted = fit_text("/" + name + "\n\nEnd.", 41, 3, bytes);
  size_t dots = fitted.find("...");
  ASSERT_NE(dots, std::string::npos) << fitted;
  EXPECT_EQ(dots % 2, 1u) << fitted; // "/" and whole ü before it
  EXPECT_EQ(fitted.substr(fitted.find('\n')), "\n\nEnd.");
}

} // namespace
