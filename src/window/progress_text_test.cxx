// The texts of the progress window: percentage, data copied and time left.
#include <gtest/gtest.h>

#include "progress_text.h"

namespace {

// The fraction is clamped before it is scaled and floored, so -0.1 and 1.5 land on the two ends,
// while 0.999 becomes 99.9 and is cut to 99.
TEST(ProgressText, PercentIsRoundedDownSoOnlyTheWholeShowsAHundred) {
  struct Case {
    double fraction;
    const char *says;
  } cases[] = {{0, "0%"},          {0.004, "0%"},   {0.32, "32%"},  {0.8, "80%"},
               {0.999, "99%"},     {1, "100%"},     {-0.1, "0%"},   {1.5, "100%"}};
  // The left side is a std::string, so this compares the characters, not the pointers.
  for (auto &c : cases) EXPECT_EQ(percent_text(c.fraction), c.says) << c.fraction;
}

// The size of whole alone picks the unit. 9,999,999 bytes are just under 100 tenths, rounded up to
// 100 and shown as "10.0"; at 10 MB exactly the tenths go.
TEST(ProgressText, CopiedSaysTheDataDoneOfTheWholeInMegabytes) {
  // 64 bits wide, since products such as 2345678 * MB would overflow an int.
  const uint64_t MB = 1000 * 1000;
  struct Case {
    uint64_t done, whole;
    const char *says;
  } cases[] = {
      {0, 0, ""}, // nothing to copy: nothing said
      {0, 1024 * MB, "0 of 1,024 MB"},
      {312 * MB + 999999, 1024 * MB, "312 of 1,024 MB"},
      {1024 * MB - 1, 1024 * MB, "1,023 of 1,024 MB"},
      {1024 * MB, 1024 * MB, "1,024 MB copied"},
      {80 * MB - 1, 80 * MB + 400000, "79 of 81 MB"}, // never full before the end
      {80 * MB + 400000, 80 * MB + 400000, "81 MB copied"},
      {400000, 2500000, "0.4 of 2.5 MB"}, // below 10 MB, in tenths
      {2499999, 2500000, "2.4 of 2.5 MB"},
      {5, 5, "0.1 MB copied"},
      {0, 9999999, "0.0 of 10.0 MB"},
      {10 * MB, 10 * MB, "10 MB copied"},
      {1234567 * MB, 2345678 * MB, "1,234,567 of 2,345,678 MB"},
  };
  for (auto &c : cases) EXPECT_EQ(copied_text(c.done, c.whole), c.says) << c.done << " " << c.whole;
}

// Rows stand on either side of the limits at 10, 55 and 90 seconds. Minutes are rounded before
// hours are split off: 3570 / 60 is 59.5, which becomes 60 and so "1 hour", its zero minutes left
// out.
TEST(ProgressText, TimeLeftIsSaidAsPeopleSayIt) {
  struct Case {
    double seconds;
    const char *says;
  } cases[] = {
      {-1, ""}, // not known yet
      {0, "a few seconds left"},
      {9.9, "a few seconds left"},
      {10, "about 10 seconds left"},
      {12.4, "about 10 seconds left"},
      {12.6, "about 15 seconds left"},
      {40, "about 40 seconds left"},
      {54, "about 55 seconds left"},
      {55, "about a minute left"},
      {89, "about a minute left"},
      {90, "about 2 minutes left"},
      {725, "about 12 minutes left"},
      {3569, "about 59 minutes left"},
      {3570, "about 1 hour left"},
      {3600 + 5 * 60, "about 1 hour 5 minutes left"},
      {3600 + 60, "about 1 hour 1 minute left"},
      {2 * 3600 + 20, "about 2 hours left"},
      {26 * 3600, "about 26 hours left"},
  };
  for (auto &c : cases) EXPECT_EQ(time_left_text(c.seconds), c.says) << c.seconds;
}

// Only the first character of the joined line is raised, so "about" keeps its small letter after
// the data and gets a capital where whole is 0.
TEST(ProgressText, DetailJoinsWhatIsKnownWithACapitalFirst) {
  const uint64_t MB = 1000 * 1000;
  struct Case {
    uint64_t done, whole;
    double left;
    const char *says;
  } cases[] = {
      {312 * MB, 1024 * MB, 125, "312 of 1,024 MB, about 2 minutes left"},
      {312 * MB, 1024 * MB, -1, "312 of 1,024 MB"},
      {1024 * MB, 1024 * MB, 40, "1,024 MB copied, about 40 seconds left"},
      {0, 0, 40, "About 40 seconds left"},
      {0, 0, 3, "A few seconds left"},
      {0, 0, -1, ""},
  };
  for (auto &c : cases) EXPECT_EQ(detail_text(c.done, c.whole, c.left), c.says) << c.says;
}

// Commas go in from the right, so an insertion never shifts a place still to come: 1234567 takes
// them at 4, then 1.
TEST(ProgressText, CountsHaveCommasBetweenThousands) {
  struct Case {
    uint64_t n;
    const char *says;
  } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {20102, "20,102"}, {1234567, "1,234,567"}};
  for (auto &c : cases) EXPECT_EQ(with_commas(c.n), c.says) << c.n;
}

} // namespace
