// The installer's entry, its installation home and the installation itself.
#include <FL/Fl.H>
#include <FL/fl_ask.H>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "dialogs.h"
#include "display.h"
#include "enter_key.h"
#include "fonts.h"
#include "gui.h"
#include "home_chooser.h"
#include "install.h"
#include "launcher.h"
#include "layout.h"
#include "lock.h"
#include "messages.h"
#include "preflight.h"
#include "progress_window.h"
#include "question.h"
#include "restore.h"
#include "stop_signals.h"

char InstallHome[4096];
Install_UI *gui;
bool working; // an installation is at work, which a stop signal stops as Cancel does

// A stop signal from the terminal or the session: the work stops as Cancel
// answered Yes stops it; before or after the work every window closes, as
// if each were closed or answered No, and the program ends once its loop has.
void stop_CB(int) {
  stop_unasked(); // the checks too
  if (working)
    return;
  while (Fl_Window *window = Fl::first_window())
    window->hide();
}

// Asks for the installation home; a cancel or a refused path forgets it.
void setHome_CB() {
  static Home_Chooser chooser("KORVELIN Installation Home");
  const char *path = chooser.choose();
  if (stop_signal()) // the chooser was closed by it: nothing more is shown
    return;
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

// Ends the program once the installation into the home is whole: with
// status 0, or as a stop signal that came meanwhile ends it.
[[noreturn]] void end_installed() {
  if (int signal = stop_signal())
    end_by_signal(signal, stopped_text(signal_name(signal), true, "", InstallHome));
  std::exit(0);
}

// Tells how the installation ended, with what failed or what is left;
// ends the program once installed, and as a stop signal ends it after one.
void report_installation(bool installed, const std::string &failure) {
  if (int signal = stop_signal())
    end_by_signal(signal, stopped_text(signal_name(signal), installed, failure, InstallHome));
  if (!installed && failure.empty()) { // the user stopped it: all is as it was
    final_alert(cancelled_text(), gui->winInstall);
    return;
  }
  if (!installed) {
    final_alert(failure_text(failure), gui->winInstall);
    return;
  }
  final_alert(completion_text(InstallHome, !launcher_shell_present()) + failure, gui->winInstall,
              completion_command(InstallHome));
  end_installed();
}

// What the checks before the question found, under the locks they took.
struct Checked {
  Install_Lock lock;
  Restored restored;         // what a stopped installation's restore did
  bool restore_refused = false;
  std::string refusal;       // why not to install, or ""
  Survey survey;             // each tree walked once, for the checks, the question and the work
  Order order = Order::kBesideOld;
};

// Locks the places of an installation into home, puts right what a stopped
// one left, and runs the checks, with the progress window saying so.
Checked check_home(const Home_Path &home) {
  Checked c;
  begin_checking(gui->winInstall, InstallHome);
  c.refusal = lock_installation(home, &c.lock);
  if (c.refusal.empty()) // what a stopped installation left goes back first
    c.restored = restore_stopped(home, c.lock, &c.refusal);
  c.restore_refused = !c.refusal.empty();
  if (c.refusal.empty())
    c.refusal = install_refusal(home, &c.survey, checks_stopped);
  if (c.refusal.empty() && old_home_goes_first(home, &c.survey))
    c.order = Order::kOldHomeFirst;
  end_checking();
  return c;
}

// Tells what the checks found where no question follows: a stop, a
// restore that left the installation whole, or a refusal; false where the
// question may be asked.
bool told_instead_of_asking(Checked *c) {
  if (stop_signal())
    return true;
  const std::string &told = c->restored.told;
  if (checks_stopped()) { // nothing is changed: the window goes on
    if (!told.empty())
      alert(told);
    return true;
  }
  if (c->restored.completed && !c->restore_refused && !c->refusal.empty()) { // told as done
    c->lock = Install_Lock(); // released, as the process ends below
    final_alert(told + "\n\n" + completion_text(InstallHome, !launcher_shell_present()),
                gui->winInstall, completion_command(InstallHome));
    end_installed();
  }
  if (!c->refusal.empty()) {
    alert(told.empty() ? c->refusal : told + "\n\n" + c->refusal);
    return true;
  }
  if (!told.empty())
    alert(told);
  return stop_signal() != 0;
}

// Checks, asks, installs and reports.
void install_CB() {
  if (!InstallHome[0]) {
    alert("Please set the installation HOME!");
    return;
  }
  const Home_Path home(InstallHome); // split once, for every check and step
  Checked checked = check_home(home);
  if (told_instead_of_asking(&checked) ||
      !ask_to_install(InstallHome, checked.survey, checked.order == Order::kOldHomeFirst,
                      gui->winInstall) ||
      stop_signal())
    return;
  gui->winInstall->redraw(); // the question's remains
  gui->winInstall->cursor(FL_CURSOR_WAIT);
  Fl::flush();
  std::string failure;
  working = true;
  bool installed = install_payload(home, &failure, window_progress(gui->winInstall),
                                   std::move(checked.lock), checked.order,
                                   std::move(checked.survey));
  working = false;
  end_progress(installed);
  gui->winInstall->cursor(FL_CURSOR_DEFAULT);
  report_installation(installed, failure);
}

int main() {
  open_display(); // says why and exits where there is no display
  use_helvetica_metrics();
  Fl::visual(FL_DOUBLE | FL_ALPHA | FL_DEPTH);
  gui = new Install_UI;
  gui->show();
  enter_presses_focused_button();
  fl_message_icon()->label("K");
  catch_stop_signals(stop_CB);
  Fl::run();
  if (int signal = stop_signal())
    end_by_signal(signal, stopped_text(signal_name(signal), false, "", InstallHome));
  return 0;
}
