// Texts fitted to a width and a number of lines, measured a pixel a byte.
#include <gtest/gtest.h>

#include <algorithm>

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
