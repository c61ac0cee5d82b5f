// The estimate of a run's progress, fed tables of what a run tells and when:
// its pace learned per kind of work, the clock standing while the work
// waits, and a bar that never goes back.
#include <gtest/gtest.h>

#include <vector>

#include "work_estimate.h"

namespace {

// What a run tells the estimate, at time t.
struct Told {
  enum { kAdvance, kStep, kPause, kResume } what;
  double t;
  Work work = {};
};

// A run fed to an estimate begun at time 0, and what the estimate says at
// time at: the work time ran, the time left and the bar, each near a value.
struct Case {
  const char *name;
  Work whole;
  std::vector<Told> told;
  double at, ran, left, left_within, fraction;
};

// By the weights: 10,000 removals take 1.2 s, 10,000 copied entries 0.3 s.
const Work kRemovals{0, 0, 10'000}, kTwiceRemovals{0, 0, 20'000}, kCopyThenRemove{0, 10'000, 10'000};

const Case kCases[] = {
    {"nothing done yet: the weights' time", kRemovals, {}, 0, 0, 1.2, 1e-9, 0},
    {"a run at the weights' pace", kRemovals, {{Told::kAdvance, 0.6, {0, 0, 5'000}}}, 0.6, 0.6, 0.6,
     1e-9, 0.5},
    {"a run twice as slow as weighed: its own pace, mostly",
     kRemovals,
     {{Told::kAdvance, 0.6, {0, 0, 2'500}}, {Told::kAdvance, 1.2, {0, 0, 2'500}}},
     1.2, 1.2, 1.2, 0.03, 0.5033},
    {"an 85 s question answered No is no work time",
     kRemovals,
     {{Told::kAdvance, 0.3, {0, 0, 2'500}},
      {Told::kPause, 0.3},
      {Told::kResume, 85.3},
      {Told::kAdvance, 85.6, {0, 0, 2'500}}},
     85.6, 0.6, 0.6, 1e-9, 0.5},
    {"the clock stands during an open question",
     kRemovals,
     {{Told::kAdvance, 0.6, {0, 0, 5'000}}, {Told::kPause, 0.6}},
     50, 0.6, 0.6, 1e-9, 0.5},
    {"work told first after a question, done meanwhile on other threads, is not learned from",
     kTwiceRemovals,
     {{Told::kAdvance, 0.3, {0, 0, 2'500}},
      {Told::kPause, 0.3},
      {Told::kResume, 10.3},
      {Told::kAdvance, 10.31, {0, 0, 5'000}},
      {Told::kAdvance, 10.61, {0, 0, 2'500}}},
     10.61, 0.61, 1.2, 1e-9, 0.61 / 1.81},
    {"a kind not seen yet goes at the pace of all work seen",
     kCopyThenRemove,
     {{Told::kAdvance, 0.6, {0, 10'000, 0}}},
     0.6, 0.6, 1.2 * 1.8, 1e-9, 0.6 / (0.6 + 1.2 * 1.8)},
    {"a step without work, a flush, is the last kind's time",
     kCopyThenRemove,
     {{Told::kAdvance, 0.3, {0, 10'000, 0}}, {Told::kStep, 0.3}, {Told::kStep, 0.6}},
     0.6, 0.6, 1.2 * 1.8, 1e-9, 0.6 / (0.6 + 1.2 * 1.8)},
    {"no work to weigh: the bar stays empty", Work(), {{Told::kStep, 1}}, 1, 1, 0, 1e-9, 0},
};

TEST(WorkEstimate, LearnsThePaceOfTheRunAtHand) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    Work_Estimate estimate(c.whole, 0);
    for (const Told &told : c.told) switch (told.what) {
      case Told::kAdvance: estimate.advance(told.work, told.t); break;
      case Told::kStep: estimate.step(told.t); break;
      case Told::kPause: estimate.pause(told.t); break;
      case Told::kResume: estimate.resume(told.t); break;
      }
    EXPECT_NEAR(estimate.ran(c.at), c.ran, 1e-9);
    EXPECT_NEAR(estimate.seconds_left(c.at), c.left, c.left_within);
    EXPECT_NEAR(estimate.fraction(c.at), c.fraction, 1e-4);
  }
}

// A run whose removals turn out far slower than its copies: after the first
// slow removal the bar would go back to 0.138 by the pace learned, and goes
// on from where it was instead, spreading the rest over the time then left
// (2.185 s), until the end nears.
TEST(WorkEstimate, TheBarNeverGoesBack) {
  const struct {
    double t;
    Work work;
    double fraction;
  } steps[] = {
      {0.15, {0, 10'000, 0}, 0.15 / (0.15 + 0.6 * 1.2)}, // copies twice as fast as weighed
      {0.35, {0, 0, 100}, 0.2418},
      {3.0, {0, 0, 9'900}, 0.99}, // all done: full but for the end
  };
  Work_Estimate estimate(kCopyThenRemove, 0);
  for (const auto &s : steps) {
    SCOPED_TRACE(s.t);
    estimate.advance(s.work, s.t);
    EXPECT_NEAR(estimate.fraction(s.t), s.fraction, 1e-4);
  }
}

} // namespace
