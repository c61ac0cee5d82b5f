// The installer's entry, its installation home and the installation itself.
#include <FL/Fl.H>
#include <FL/fl_ask.H>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "gui.h"
#include "home_contents.h"
#include "install.h"
#include "lock.h"
#include "messages.h"
#include "preflight.h"

char InstallHome[4096];
Install_UI *gui;

// Asks for the installation home; a cancel or a refused path forgets it.
void setHome_CB() {
  static Home_Chooser chooser("KORVELIN Installation Home");
  const char *path = chooser.choose();
  if (path && std::strlen(path) < sizeof InstallHome) {
    std::strcpy(InstallHome, path);
    gui->outHome->value(InstallHome);
    return;
  }
  if (path)
    alert(long_choice_text(std::strlen(path), sizeof InstallHome - 1, chooser.name_full(),
                           chooser.name_most()));
  InstallHome[0] = '\0';
  gui->outHome->value(" ");
}

namespace {

using Clock = std::chrono::steady_clock;

// The progress of the running installation, as the progress window shows it.
struct Progress_View {
  Progress_UI *ui; // made at first need, kept for a later Install
  Clock::time_point started, served;
  uint64_t total, done;
  uint64_t entries, entries_done; // of the step, counted when it goes through entries
  std::string what, path;
} view;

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
    view.ui->show_over(gui->winInstall);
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

// Shows the bar full for a moment, so the end can be seen, then closes the
// progress window if it was opened.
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
Progress window_progress() {
  if (!view.ui)
    view.ui = new Progress_UI;
  view.ui->barWork->value(0);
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
  return progress;
}

} // namespace

// Checks, asks, installs and reports; exits with status 0 once installed.
void install_CB() {
  if (!InstallHome[0]) {
    fl_alert("Please set the installation HOME!");
    return;
  }
  Install_Lock lock; // held from here until the steps have ended
  std::string refusal = lock_installation(InstallHome, &lock);
  if (refusal.empty())
    refusal = install_refusal(InstallHome);
  if (!refusal.empty()) {
    alert(refusal);
    return;
  }
  if (!ask(question_text(InstallHome, home_contents(InstallHome))))
    return;
  gui->winInstall->redraw(); // the question's remains
  gui->winInstall->cursor(FL_CURSOR_WAIT);
  Fl::flush();
  std::string failure;
  bool installed = install_payload(InstallHome, &failure, window_progress(), std::move(lock));
  end_progress();
  gui->winInstall->cursor(FL_CURSOR_DEFAULT);
  if (!installed) {
    final_alert(failure_text(failure), gui->winInstall);
    return;
  }
  final_alert(completion_text(InstallHome), gui->winInstall);
  std::exit(0);
}

int main() {
  Fl::visual(FL_DOUBLE | FL_ALPHA | FL_DEPTH);
  gui = new Install_UI;
  gui->show();
  fl_message_icon()->label("K");
  Fl::run();
  return 0;
}
