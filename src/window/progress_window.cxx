// The window that shows an installation at work, and the installation's
// progress turned into it.
#include "progress_window.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "dialogs.h"
#include "dir.h"
#include "drawn_text.h"
#include "install.h"
#include "messages.h"
#include "progress_text.h"
#include "text_fit.h"
#include "visible_text.h"
#include "work_estimate.h"

// Builds the progress window: the step, its path, the bar, the line under
// it and Cancel below; shows nothing.
Progress_UI::Progress_UI() {
  winProgress = new Fl_Double_Window(300, 142, "Installing KORVELIN");
  winProgress->set_modal();
  winProgress->callback(cb_winProgress);

  boxStep = new Fl_Box(10, 8, 280, 22);
  boxStep->labelfont(FL_HELVETICA_BOLD);
  boxStep->labelsize(13);
  boxStep->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_CLIP);

  boxPath = new Fl_Box(10, 30, 280, 20);
  boxPath->labelsize(11);
  boxPath->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_CLIP);

  barWork = new Fl_Progress(10, 56, 280, 22);
  barWork->selection_color(2);
  barWork->labelsize(12);
  barWork->minimum(0);
  barWork->maximum(1);

  boxDetail = new Fl_Box(10, 80, 280, 20);
  boxDetail->labelsize(11);
  boxDetail->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_CLIP);

  btnCancel = new Fl_Button(110, 108, 80, 24, "Cancel");
  btnCancel->callback(cb_btnCancel);

  winProgress->end();
}

// Centres the window over parent's top and shows it.
void Progress_UI::show_over(Fl_Window *parent) {
  winProgress->position(parent->x() + (parent->w() - winProgress->w()) / 2, parent->y() + 40);
  winProgress->show();
  winProgress->cursor(FL_CURSOR_WAIT);
}

// Shows path, its control bytes escaped and elided to the box's width,
// unless it is shown already.
void Progress_UI::show_path(const std::string &path) {
  if (path == shownPath)
    return;
  shownPath = path;
  fl_font(boxPath->labelfont(), boxPath->labelsize());
  std::string shown = elide_middle(visible_text(path), boxPath->w() - 6, drawn_width);
  boxPath->copy_label(label_text(shown).c_str());
}

namespace {

using Clock = std::chrono::steady_clock;

// How often the window is served while the work goes on.
const auto kServeEvery = std::chrono::milliseconds(50);
// Checks shorter than this show no window before the question.
const auto kMoment = std::chrono::milliseconds(300);
// The time left is told once the work has run this long and done 1%.
const double kEstimateAfter = 2;

// The steady clock in seconds, as the estimate takes it.
double seconds_now() {
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// What the progress window shows, and of what.
struct Progress_View {
  Progress_UI *ui; // made at first need, kept for a later Install
  Fl_Window *parent; // the window it shows over
  std::thread::id thread; // the window's: listings on other threads are not served
  Clock::time_point started, served; // the checks' or the work's start; the last serve
  bool checking;  // before the question: the window waits a moment to show
  bool begun;     // the whole work is known
  bool ended;     // the work has ended: the bar is full
  bool step_told; // the step has told of work done since it began
  Work whole, done;
  Work_Estimate estimate{Work(), 0}; // learns the work's pace once it is begun
  std::string what, path;
  // Set on the window's thread, read by the work's threads too.
  std::atomic<bool> stop;
  bool may_stop; // the work can still be undone
} view;

// Asks whether to stop the work, while it can still be undone and no stop
// is asked yet; on Yes the work is told to stop, and Cancel goes inactive.
// The work's clock stands while the question is open: the work waits on it
// (the copy's other threads may go on, but their work is told only after).
void ask_to_stop() {
  if (!view.may_stop || view.stop)
    return;
  view.estimate.pause(seconds_now());
  bool yes = ask(stop_question_text());
  view.estimate.resume(seconds_now());
  if (!yes)
    return;
  view.stop = true;
  view.ui->btnCancel->deactivate();
}

// The share of the whole work's time done, below 1 until the work ends.
double fraction() {
  if (view.ended)
    return 1;
  return view.begun ? view.estimate.fraction(seconds_now()) : 0;
}

// The seconds the work has left at the pace it learned so far, or -1
// while it has run too short a time to tell.
double seconds_left() {
  double now = seconds_now();
  if (!view.begun || view.ended || view.estimate.ran(now) < kEstimateAfter || fraction() < 0.01)
    return -1;
  return view.estimate.seconds_left(now);
}

// Brings the progress window up to date and serves the event loop, so every
// window is drawn; the modal progress window keeps input from the others.
void serve_progress() {
  Progress_UI *ui = view.ui;
  if (!ui->winProgress->shown())
    ui->show_over(view.parent);
  ui->boxStep->copy_label(view.what.c_str());
  ui->show_path(view.path);
  ui->barWork->value(std::max(float(fraction()), ui->barWork->value())); // only forward
  ui->barWork->copy_label(view.begun ? percent_text(ui->barWork->value()).c_str() : "");
  ui->boxDetail->copy_label(
      view.begun ? detail_text(view.done.bytes, view.whole.bytes, seconds_left()).c_str() : "");
  view.served = Clock::now();
  Fl::check();
}

// The listings' pulse: serves the window about every kServeEvery while
// file-system work lists directories on the window's thread; before the
// question, once the checks have run a moment.
void serve_listing() {
  if (std::this_thread::get_id() != view.thread)
    return;
  Clock::time_point now = Clock::now();
  if (now - view.served < kServeEvery ||
      (view.checking && !view.ui->winProgress->shown() && now - view.started < kMoment))
    return;
  serve_progress();
}

// Readies the view for checks or work that start now over parent, and
// serves listings from here on.
void start_view(Fl_Window *parent, bool checking) {
  if (!view.ui)
    view.ui = new Progress_UI;
  view.parent = parent;
  view.thread = std::this_thread::get_id();
  view.started = view.served = Clock::now();
  view.checking = checking;
  view.begun = view.ended = view.step_told = false;
  view.whole = view.done = Work();
  view.what.clear();
  view.path.clear();
  view.stop = false;
  view.may_stop = true;
  view.ui->barWork->value(0);
  view.ui->btnCancel->activate();
  set_listing_pulse(serve_listing);
}

} // namespace

void stop_unasked() {
  if (!view.may_stop || view.stop)
    return;
  view.stop = true;
  view.ui->btnCancel->deactivate();
  if (Fl_Window *question = Fl::modal(); question && question != view.ui->winProgress)
    question->hide(); // the Stop question, answered by the stop itself
}

// Closing the progress window, or Escape in it, does what Cancel does
// during the work; during the checks, keys and the close control meant for
// the installer window must stop nothing.
void Progress_UI::cb_winProgress(Fl_Widget *, void *) {
  if (!view.checking)
    ask_to_stop();
}

// During the checks nothing is changed yet: Cancel stops them, asking nothing.
void Progress_UI::cb_btnCancel(Fl_Widget *, void *) {
  if (view.checking)
    return stop_unasked();
  ask_to_stop();
}

void begin_checking(Fl_Window *parent, const std::string &home) {
  start_view(parent, true);
  view.what = kCheckingStep;
  view.path = home;
  parent->cursor(FL_CURSOR_WAIT);
  Fl::flush();
}

bool checks_stopped() { return view.stop.load(); }

void end_checking() {
  set_listing_pulse(nullptr);
  view.checking = false;
  view.may_stop = false;
  if (view.ui->winProgress->shown())
    view.ui->winProgress->hide();
  view.parent->cursor(FL_CURSOR_DEFAULT);
}

// Shows a whole work's end, then closes the window. Input that came since
// the window was last served is taken first, while the modal window still
// keeps it from the others, and nothing is left to stop: a click on Install
// or Cancel then starts or asks nothing.
void end_progress(bool whole) {
  set_listing_pulse(nullptr);
  if (!view.ui->winProgress->shown())
    return;
  view.may_stop = false;
  if (whole) {
    view.ended = true;
    serve_progress();
    for (Clock::time_point end = Clock::now() + std::chrono::milliseconds(150);
         Clock::now() < end;)
      Fl::wait(std::chrono::duration<double>(end - Clock::now()).count());
  } else {
    Fl::check();
  }
  view.ui->winProgress->hide();
  Fl::check();
}

// The installation's progress, turned into the progress window, shown now.
Progress window_progress(Fl_Window *parent) {
  start_view(parent, false);
  view.ui->show_over(parent);
  Progress progress;
  progress.begin = [](const Work &whole) {
    view.whole = whole;
    view.begun = true;
    view.estimate = Work_Estimate(whole, seconds_now());
  };
  // Each step is shown as it begins, and again at its first work done, so
  // that the window shows every step and its work, however short.
  progress.step = [](const std::string &what, const std::string &path) {
    view.what = what;
    view.path = path;
    view.step_told = false;
    if (view.begun)
      view.estimate.step(seconds_now());
    serve_progress();
  };
  progress.advance = [](const Work &done) {
    view.done += done;
    view.estimate.advance(done, seconds_now());
    if (!std::exchange(view.step_told, true) || Clock::now() - view.served >= kServeEvery)
      serve_progress();
  };
  progress.stopped = [] { return view.stop.load(); };
  // Told on the window's thread, by the work that runs on it.
  progress.committed = [] {
    view.may_stop = false;
    view.ui->btnCancel->deactivate();
    Fl::flush(); // drawn inactive now, whenever the window serves next
  };
  return progress;
}
