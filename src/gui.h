// The installer window: its widgets, the rule that enables Install, the logo.
#ifndef KORVELIN_GUI_H
#define KORVELIN_GUI_H

#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Progress.H>

#include <string>

// Asks for the installation home and shows it in the window.
void setHome_CB();
// Checks, confirms and runs the installation.
void install_CB();

// Shows an alert whose lines fit the screen, its control bytes escaped.
void alert(const std::string &text);
// Asks a question whose lines fit the screen, with No and Yes; true for Yes.
bool ask(const std::string &text);
// Shows an alert that ends an installation, like alert, but away from the
// pointer over parent and deaf to clicks and keys for its first half
// second, so that clicks meant for the work before it do not close it unread.
void final_alert(const std::string &text, Fl_Window *parent);

class Install_UI {
public:
  Fl_Double_Window *winInstall;
  Fl_Output *outHome;
  Fl_Button *btnInstall;

  Install_UI();
  void show();

  static void cb_Home(Fl_Button *, void *);
  static void cb_I(Fl_Check_Button *o, void *);
  static void cb_btnInstall(Fl_Button *, void *);
};

// The chooser of the installation home: the toolkit's file chooser for a
// directory, existing or new. Its name field takes a typed or pasted name
// as it is: the stock field makes each key's name absolute against the
// working directory and puts the cursor before it, which garbles typed
// names, and its completion calls itself without end on long paths.
class Home_Chooser {
public:
  explicit Home_Chooser(const char *title);
  // Runs the chooser until it closes: the chosen path, made absolute against
  // the chooser's directory, or null when cancelled. Valid until the next choice.
  const char *choose();
  // Whether the name field was full as the chooser closed: it keeps at most
  // name_most() characters, and cuts off the rest of a longer name.
  bool name_full() const { return full; }
  int name_most() const;

private:
  Fl_File_Chooser *chooser;
  Fl_File_Input *fileName;
  Fl_Return_Button *okButton;
  std::string chosen;
  bool full = false;

  void name_changed();
  static void cb_fileName(Fl_File_Input *, void *);
};

// The window that shows an installation at work: modal over the installer
// window, fixed in size, and deaf to closing until the work ends.
class Progress_UI {
public:
  Fl_Double_Window *winProgress;
  Fl_Box *boxStep;
  Fl_Box *boxPath;
  Fl_Progress *barWork;
  std::string shownPath;

  Progress_UI();
  // Shows the window over parent, with the busy cursor.
  void show_over(Fl_Window *parent);
  // Shows path under the step, its control bytes escaped, elided in the
  // middle when it is too long.
  void show_path(const std::string &path);

  static void cb_winProgress(Fl_Double_Window *, void *);
};

#endif
