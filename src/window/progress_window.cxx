// The window that shows an installation at work, and the installation's
// progress turned into it.
#include "progress_window.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "dialogs.h"
#include "drawn_text.h"
#include "messages.h"
#include "text_fit.h"
#include "visible_text.h"

// Builds the progress window: the step, its path, the bar and Cancel below
// it; shows nothing.
Progress_UI::Progress_UI() {
  winProgress = new Fl_Double_Window(300, 124, "Installing KORVELIN");
  winProgress->set_modal();
  winProgress->callback(cb_winProgress);

  boxStep = new Fl_Box(10, 8, 280, 22);
  boxStep->labelfont(FL_HELVETICA_BOLD);
  boxStep->labelsize(13);
  boxStep->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_CLIP);

  boxPath = new Fl_Box(10, 30, 280, 20);
  boxPath->labelsize(11);
  boxPath->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_CLIP);

  barWork = new Fl_Progress(10, 58, 280, 22);
  barWork->selection_color(2);
  barWork->minimum(0);
  barWork->maximum(1);

  btnCancel = new Fl_Button(110, 90, 80, 24, "Cancel");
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

// The progress of the running installation, as the progress window shows it.
struct Progress_View {
  Progress_UI *ui; // made at first need, kept for a later Install
  Fl_Window *parent; // the window it shows over
  Clock::time_point started, served;
  uint64_t total, done;
  uint64_t entries, entries_done; // of the step, counted when it goes through entries
  std::string what, path;
  // Set on the window's thread, read by the work's threads too.
  std::atomic<bool> stop;
  bool committed; // the work can no longer be undone
} view;

// Asks whether to stop the work, while it can still be undone and no stop
// is asked yet; on Yes the work is told to stop, and Cancel goes inactive.
void ask_to_stop() {
  if (view.committed || view.stop)
    return;
  if (!ask(stop_question_text()))
    return;
  view.stop = true;
  view.ui->btnCancel->deactivate();
}

// A count as people write it, with commas between thousands.
std::string with_commas(uint64_t n) {
  std::string digits = std::to_string(n);
  for (int at = int(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(at, ",");
  return digits;
}

// How many of the step's entries are done, as the bar says it; "" for a
// step that does not count them.
std::string count_text() {
  if (!view.entries)
    return "";
  return with_commas(std::min(view.entries_done, view.entries)) + " of " +
         with_commas(view.entries) + (view.entries == 1 ? " file" : " files");
}

// Brings the progress window up to date and serves the event loop, so every
// window is drawn; the modal progress window keeps input from the others.
void serve_progress() {
  if (!view.ui->winProgress->shown())
    view.ui->show_over(view.parent);
  view.ui->boxStep->copy_label(view.what.c_str());
  view.ui->show_path(view.path);
  view.ui->barWork->copy_label(count_text().c_str());
  float part = view.total ? float(std::min(view.done, view.total)) / view.total : 0;
  view.ui->barWork->value(std::max(part, view.ui->barWork->value())); // only forward
  Fl::check();
}

// Serves the window about every 50 ms once the work has run a third of a
// second: short installations show no window at all.
void tick_progress() {
  Clock::time_point now = Clock::now();
  if (now - view.served < std::chrono::milliseconds(50) ||
      now - view.started < std::chrono::milliseconds(333))
    return;
  view.served = now;
  serve_progress();
}

} // namespace

// Closing the progress window, or Escape in it, does what Cancel does.
void Progress_UI::cb_winProgress(Fl_Widget *, void *) { ask_to_stop(); }

void Progress_UI::cb_btnCancel(Fl_Widget *, void *) { ask_to_stop(); }

// Shows the end, then closes the window.
void end_progress() {
  if (!view.ui->winProgress->shown())
    return;
  view.done = view.total;
  serve_progress();
  for (Clock::time_point end = Clock::now() + std::chrono::milliseconds(150);
       Clock::now() < end;)
    Fl::wait(std::chrono::duration<double>(end - Clock::now()).count());
  view.ui->winProgress->hide();
  Fl::check();
}

// The installation's progress, turned into the progress window.
Progress window_progress(Fl_Window *parent) {
  if (!view.ui)
    view.ui = new Progress_UI;
  view.parent = parent;
  view.ui->barWork->value(0);
  view.ui->btnCancel->activate();
  view.stop = false;
  view.committed = false;
  view.started = view.served = Clock::now();
  view.done = 0;
  Progress progress;
  progress.begin = [](uint64_t total) { view.total = total; };
  progress.step = [](const std::string &what, const std::string &path, uint64_t entries) {
    view.what = what;
    view.path = path;
    view.entries = entries;
    view.entries_done = 0;
    tick_progress();
  };
  progress.advance = [](uint64_t units, uint64_t entries) {
    view.done += units;
    view.entries_done += entries; // a move's removal of its source counts on beyond the step's
    tick_progress();
  };
  progress.stopped = [] { return view.stop.load(); };
  // Told on the window's thread, by the work that runs on it.
  progress.committed = [] {
    view.committed = true;
    view.ui->btnCancel->deactivate();
    Fl::flush(); // drawn inactive now, whenever the window serves next
  };
  return progress;
}
