// The measure of a tree's work, taken with few descriptors however deep the
// tree goes.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "measure.h"
#include "progress.h"
#include "test_support.h"
#include "trees.h"

namespace {

TEST(Tree, DeepTreeIsMeasuredWithFewDescriptors) {
  std::string dir = fresh_dir("deep");
  build_deep_tree(dir + "/tree", 10000);
  for (rlim_t limit : kFewDescriptors)
    EXPECT_TRUE(with_descriptors(limit, [&] {
      uint64_t entries = 10000 + 2; // the levels, the file at the bottom and the top
      return tree_work(dir + "/tree", Work_Kind::kRemoval) == Work{0, 0, entries} &&
             tree_work(dir + "/tree", Work_Kind::kMoveAcross) == Work{0, entries, entries};
    })) << "a measure short of the whole tree under " << limit << " descriptors";
}

} // namespace
