// How far a run of file-system work has come and how long it has left,
// learned from the run's own pace.
#include "work_estimate.h"

#include <algorithm>

namespace {

// How much the prior weighs against what was seen, as a share of the whole
// work by the weights: a kind's own pace counts half once this share of the
// kind is seen; before, the kind goes at the pace of all work seen, which
// counts half once this share of all work is.
const double kKindPrior = 0.2, kAllPrior = 0.05;

} // namespace

Work_Estimate::Work_Estimate(const Work &whole, double now) : started_(now), last_(0) {
  double shares[kKinds];
  weigh(whole, shares);
  for (int k = 0; k < kKinds; ++k) kinds_[k].whole = shares[k];
}

void Work_Estimate::weigh(const Work &work, double out[kKinds]) {
  out[kCopy] = (double(work.bytes) * kCopiedBytePs + double(work.copied) * kCopiedEntryPs) * 1e-12;
  out[kRemoval] = double(work.removed) * kRemovedEntryPs * 1e-12;
}

double Work_Estimate::work_clock(double now) const {
  double paused = paused_ + (pause_start_ >= 0 ? std::max(0.0, now - pause_start_) : 0);
  return std::max(0.0, now - started_ - paused);
}

double Work_Estimate::ran(double now) const { return work_clock(now); }

void Work_Estimate::learn(double t, const double shares[kKinds]) {
  double dt = std::max(0.0, t - last_), total = 0;
  for (int k = 0; k < kKinds; ++k) total += shares[k];
  if (total > 0)
    for (int k = 0; k < kKinds; ++k) {
      kinds_[k].seen += shares[k];
      kinds_[k].spent += dt * shares[k] / total;
    }
  last_ = t;
}

void Work_Estimate::advance(const Work &done, double now) {
  double t = work_clock(now), shares[kKinds];
  weigh(done, shares);
  for (int k = 0; k < kKinds; ++k) kinds_[k].done += shares[k];
  if (shares[kCopy] + shares[kRemoval] <= 0)
    return;
  // Work told first after a pause may have gone on, on other threads,
  // while the clock stood: what it took is unknown.
  if (skip_next_)
    last_ = t, skip_next_ = false;
  else
    learn(t, shares);
  last_kind_ = shares[kCopy] >= shares[kRemoval] ? kCopy : kRemoval;
}

void Work_Estimate::step(double now) {
  // The time since the last work told is the last kind's: its end, or a
  // step without work of its own, such as the flush of what was copied.
  double t = work_clock(now);
  if (last_kind_ >= 0 && !skip_next_)
    kinds_[last_kind_].spent += std::max(0.0, t - last_);
  last_ = t;
}

void Work_Estimate::pause(double now) {
  if (pause_start_ < 0)
    pause_start_ = now;
}

void Work_Estimate::resume(double now) {
  if (pause_start_ < 0)
    return;
  paused_ += std::max(0.0, now - pause_start_);
  pause_start_ = -1;
  skip_next_ = true;
}

double Work_Estimate::rate(int kind) const {
  double whole = 0, seen = 0, spent = 0;
  for (const Kind &k : kinds_) whole += k.whole, seen += k.seen, spent += k.spent;
  double all_prior = kAllPrior * whole;
  double pace = seen + all_prior > 0 ? (spent + all_prior) / (seen + all_prior) : 1;
  const Kind &k = kinds_[kind];
  double prior = kKindPrior * k.whole;
  return k.seen + prior > 0 ? (k.spent + prior * pace) / (k.seen + prior) : pace;
}

double Work_Estimate::seconds_left(double now) const {
  (void)now;
  double left = 0;
  for (int k = 0; k < kKinds; ++k)
    left += rate(k) * std::max(0.0, kinds_[k].whole - kinds_[k].done);
  return left;
}

double Work_Estimate::fraction(double now) {
  double t = work_clock(now), left = seconds_left(now);
  if (kinds_[kCopy].whole + kinds_[kRemoval].whole <= 0 || t + left <= 0)
    return shown_;
  // Where the pace learned puts the bar behind what it showed, the bar
  // goes on from there, spreading the rest over the time left: it never
  // goes back, and never stands while the work goes on.
  double dt = std::max(0.0, t - shown_at_);
  double on = shown_ + (1 - shown_) * (dt + left > 0 ? dt / (dt + left) : 0);
  shown_ = std::min(std::max(t / (t + left), on), 0.99);
  shown_at_ = t;
  return shown_;
}
