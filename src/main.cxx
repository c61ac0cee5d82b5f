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

// Tells how the installation ended, with what failed or what is left;
// exits with status 0 once installed, and as a stop signal ends the
// program after one.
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
  std::exit(0);
}

// Checks, asks, installs and reports.
void install_CB() {
  if (!InstallHome[0]) {
    alert("Please set the installation HOME!");
    return;
  }
  const Home_Path home(InstallHome); // split once, for every check and step
  Install_Lock lock;                 // held from here until the steps have ended
  begin_checking(gui->winInstall, InstallHome);
  std::string refusal = lock_installation(home, &lock);
  Restored restored;
  if (refusal.empty()) // what a stopped installation left goes back first
    restored = restore_stopped(home, lock, &refusal);
  bool restore_refused = !refusal.empty();
  Survey survey; // each tree walked once, for the checks, the question and the work
  if (refusal.empty())
    refusal = install_refusal(home, &survey, checks_stopped);
  Order order = refusal.empty() && old_home_goes_first(home, &survey) ? Order::kOldHomeFirst
                                                                      : Order::kBesideOld;
  end_checking();
  if (stop_signal())
    return;
  if (checks_stopped()) { // nothing is changed: the window goes on
    if (!restored.told.empty())
      alert(restored.told);
    return;
  }
  if (restored.completed && !restore_refused && !refusal.empty()) { // it is whole: told as done
    lock = Install_Lock();                           // released, as the process ends below
    final_alert(restored.told + "\n\n" + completion_text(InstallHome, !launcher_shell_present()),
                gui->winInstall, completion_command(InstallHome));
    std::exit(0);
  }
  if (!refusal.empty()) {
    alert(restored.told.empty() ? refusal : restored.told + "\n\n" + refusal);
    return;
  }
  if (!restored.told.empty())
    alert(restored.told);
  if (!ask_to_install(InstallHome, survey, order == Order::kOldHomeFirst, gui->winInstall) ||
      stop_signal())
    return;
  gui->winInstall->redraw(); // the question's remains
  gui->winInstall->cursor(FL_CURSOR_WAIT);
  Fl::flush();
  std::string failure;
  working = true;
  bool installed = install_payload(home, &failure, window_progress(gui->winInstall),
                                   std::move(lock), order, std::move(survey));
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
