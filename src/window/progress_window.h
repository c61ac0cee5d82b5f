// The window that shows an installation at work, and the installation's
// progress turned into it.
#ifndef KORVELIN_PROGRESS_WINDOW_H
#define KORVELIN_PROGRESS_WINDOW_H

#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Progress.H>

#include <string>

#include "progress.h"

// The window that shows an installation at work: modal over the installer
// window, fixed in size. Its Cancel button, Escape and its close control ask
// whether to stop the work, until the work can no longer be undone.
class Progress_UI {
public:
  Fl_Double_Window *winProgress;
  Fl_Box *boxStep;
  Fl_Box *boxPath;
  Fl_Progress *barWork;
  Fl_Box *boxDetail;
  Fl_Button *btnCancel;
  std::string shownPath;

  Progress_UI();
  // Shows the window over parent, with the busy cursor.
  void show_over(Fl_Window *parent);
  // Shows path under the step, its control bytes escaped, elided in the
  // middle when it is too long.
  void show_path(const std::string &path);

  static void cb_winProgress(Fl_Widget *, void *);
  static void cb_btnCancel(Fl_Widget *, void *);
};

// Shows that the checks before the question run on home: the busy cursor
// over parent at once and, once they have run a moment, the progress
// window saying so, drawn and served while the checks read directories,
// its Cancel stopping them. No input reaches parent meanwhile. Ends with
// end_checking, which closes the window again.
void begin_checking(Fl_Window *parent, const std::string &home);
void end_checking();

// Whether the checks begun with begin_checking were stopped: by Cancel,
// which asks nothing, since nothing is changed yet, or by a stop signal.
bool checks_stopped();

// The progress of an installation that starts now, shown at once in the
// progress window over parent, and served while the installation reads
// directories too. The bar is the share of the whole work's time gone, at
// the pace this work has kept so far (work_estimate.h); under it stand the
// data copied and, once it can be told, the time left. The work's clock
// stands while the question whether to stop is open. Its stopped is true
// once the user has asked to stop and answered Yes; the work then ends with
// no failure told.
Progress window_progress(Fl_Window *parent);

// Stops the work as Cancel answered Yes does, without asking, and closes
// the Stop question where it is open; nothing once the work can no longer
// be undone or before it has begun.
void stop_unasked();

// Shows the bar full for a moment where the work was done whole, so the
// end can be seen, then closes the progress window.
void end_progress(bool whole);

#endif
