// When a removal's unlinks go one at a time and when through the ring, from
// the times they took, whether a ring can be had and the spare descriptors.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "unlink_pacing.h"

namespace {

using std::chrono::microseconds;

// The times of unlinks, one letter each: s slow (waiting on the disk), f
// fast, b just at the bound, which is not slow yet.
microseconds took(char letter) {
  return letter == 's' ? microseconds(115) : letter == 'b' ? kSlowUnlink : microseconds(8);
}

TEST(UnlinkPacing, GoesThroughTheRingOnceUnlinksKeepWaiting) {
  const struct {
    const char *name;
    const char *unlinks;  // the times, in order
    bool ring;            // whether a ring can be had
    size_t spare;         // the descriptors to spare
    size_t open_waiting;  // directories already waiting open
    int through_ring_from; // the unlink after which the rest go through the ring, or 0
    size_t bound;          // then the directories that may wait open at once
    int spare_asked;       // how often the spare descriptors were counted
  } cases[] = {
      {"eight slow in a row", "ssssssss", true, 1000, 0, 8, kOpenWaiting, 1},
      {"seven slow then fast", "sssssssffffffffffff", true, 1000, 0, 0, 0, 0},
      {"eight slow of sixteen", "ffffffffssssssss", true, 1000, 0, 16, kOpenWaiting, 1},
      {"eight slow of seventeen", "fffffffffssssssss", true, 1000, 0, 0, 0, 0},
      {"one slow by chance", "fffsffffffffffffffff", true, 1000, 0, 0, 0, 0},
      {"at the bound is not slow", "bbbbbbbbbbbb", true, 1000, 0, 0, 0, 0},
      {"no ring", "ssssssssssss", false, 1000, 0, 0, 0, 0},
      {"too few descriptors", "ssssssssssss", true, kWorkingDescriptors + kFewestWaiting - 1, 0,
       0, kFewestWaiting - 1, 1},
      {"just enough descriptors", "ssssssss", true, kWorkingDescriptors + kFewestWaiting, 0, 8,
       kFewestWaiting, 1},
      {"fewer than the working ones", "ssssssss", true, kWorkingDescriptors - 1, 2, 0, 2, 1},
      {"directories already waiting count", "ssssssss", true, kWorkingDescriptors + 1, 3, 8, 4,
       1},
      {"no limit", "ssssssss", true, SIZE_MAX, 0, 8, kOpenWaiting, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    int spare_asked = 0;
    Unlink_Pacing pacing({[&] { return c.ring; },
                          [&] {
                            ++spare_asked;
                            return c.spare;
                          }});
    int from = 0;
    std::string times = c.unlinks;
    for (size_t i = 0; i < times.size() && !from; ++i)
      if (pacing.through_ring_after(took(times[i]), c.open_waiting))
        from = int(i) + 1;
    EXPECT_EQ(from, c.through_ring_from);
    EXPECT_EQ(pacing.waiting_bound(), c.bound);
    EXPECT_EQ(spare_asked, c.spare_asked);
  }
}

// Until the unlinks keep waiting, whether a ring can be had is not asked.
TEST(UnlinkPacing, AsksForTheRingOnlyOnceUnlinksKeepWaiting) {
  int ring_asked = 0;
  Unlink_Pacing pacing({[&] { return ++ring_asked, false; }, [] { return size_t(1000); }});
  for (int i = 0; i < 7; ++i)
    EXPECT_FALSE(pacing.through_ring_after(took('s'), 0));
  EXPECT_EQ(ring_asked, 0);
  EXPECT_FALSE(pacing.through_ring_after(took('s'), 0));
  EXPECT_EQ(ring_asked, 1);
}

} // namespace
