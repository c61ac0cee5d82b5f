// How far a run of file-system work has come and how long it has left,
// learned from the run's own pace: what each kind of its work took so far,
// blended with the fixed weights of progress.h by how much of it was seen.
// The bar is the share of the whole time gone: the work time so far over
// itself and the time left.
#ifndef KORVELIN_WORK_ESTIMATE_H
#define KORVELIN_WORK_ESTIMATE_H

#include "progress.h"

// The estimate of one run of work, fed its progress as it comes. Every time
// is in seconds on one clock, from any origin, never going back; the time
// between a pause and its resume is no work time.
class Work_Estimate {
public:
  // Starts the estimate of the whole work, begun at time now.
  Work_Estimate(const Work &whole, double now);
  // The work done just now.
  void advance(const Work &done, double now);
  // A new step of the work begins now.
  void step(double now);
  // The work waits from now on, until resume, on something that is no work.
  void pause(double now);
  // The work goes on again now.
  void resume(double now);

  // The seconds of work time since the work began, up to now.
  double ran(double now) const;
  // The seconds the work has left at now, at the rates learned so far.
  double seconds_left(double now) const;
  // The share of the whole work's time done at now, below 1, never lower
  // than it was told before and higher once time went on.
  double fraction(double now);

private:
  // The kinds of work whose rates are learned apart: copies (bytes and
  // entries, weighed together) and removals.
  enum { kCopy, kRemoval, kKinds };
  struct Kind {
    double whole = 0;  // the whole work of this kind, in seconds by the weights
    double done = 0;   // of it, done so far
    double seen = 0;   // of it, done in time learned from
    double spent = 0;  // the seconds that seen took
  };
  // The kinds' shares of work, in seconds by the weights.
  static void weigh(const Work &work, double out[kKinds]);
  // Gives the work time from last to the time t to the kinds, by shares.
  void learn(double t, const double shares[kKinds]);
  // The seconds a second of the kind's work by the weights takes, learned.
  double rate(int kind) const;
  double work_clock(double now) const;

  Kind kinds_[kKinds];
  double started_, paused_ = 0; // the start; the pauses' time so far
  double pause_start_ = -1;     // the open pause's start, or -1
  double last_;                 // the work time of the last work or step told
  int last_kind_ = -1;          // the kind last worked on
  bool skip_next_ = false;      // the next work told spans a pause: not learned from
  double shown_ = 0;            // the fraction told last, the highest
  double shown_at_ = 0;         // the work time it was told at
};

#endif
