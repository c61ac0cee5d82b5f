// The line said when the X display cannot be opened.
#include <gtest/gtest.h>

#include "display.h"

namespace {

TEST(DisplayText, SaysWhichDisplayAndWhatToDo) {
  const std::string start = "KORVELIN installer: cannot open the X display",
                    end = "; start it from a desktop session";
  struct Case {
    const char *display;
    std::string says;
  } cases[] = {
      {nullptr, ": DISPLAY is not set"},
      {"", " \"\""},
      {":99999", " \":99999\""},
      {"host:0.1", " \"host:0.1\""},
      {":0\nx", " \":0\\nx\""}, // kept on one line
  };
  for (auto &c : cases)
    EXPECT_EQ(no_display_text(c.display), start + c.says + end) << (c.display ? c.display : "unset");
}

} // namespace
