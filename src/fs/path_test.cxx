// Paths split into their parent directory and last name, as the removal and
// the moves take them apart.
#include <gtest/gtest.h>

#include "path.h"

namespace {

TEST(SplitPath, ParentAndLastName) {
  const struct {
    const char *path, *parent, *name;
  } cases[] = {
      {"a", ".", "a"},     {"a/", ".", "a"},     {"/", "/", ""},        {"//", "/", ""},
      {"/a", "/", "a"},    {"/a//", "/", "a"},   {"a/b/", "a", "b"},    {".", ".", "."},
      {"..", ".", ".."},   {"/a/b", "/a", "b"},
  };
  for (const auto &c : cases) {
    auto [parent, name] = split_path(c.path);
    EXPECT_EQ(parent, c.parent) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
  }
}

} // namespace
