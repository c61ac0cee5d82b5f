// The chooser of the installation home.
#ifndef KORVELIN_HOME_CHOOSER_H
#define KORVELIN_HOME_CHOOSER_H

#include <FL/Fl_File_Chooser.H>

#include <string>

// The chooser of the installation home: the toolkit's file chooser for a
// directory, existing or new, opening in the directory KORVELIN_START_DIR
// names (where the user started the archive that runs the installer) or
// else the working directory. Its name field takes a typed or pasted name
// as it is: the stock field makes each key's name absolute against the
// working directory and puts the cursor before it, which garbles typed
// names, and its completion calls itself without end on long paths.
class Home_Chooser {
public:
  explicit Home_Chooser(const char *title);
  // Runs the chooser until it closes: the chosen path, a leading "~" or
  // "~user" expanded as the shell does and made absolute against the
  // chooser's directory, or null when cancelled. Valid until the next choice.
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
  static void cb_fileName(Fl_Widget *, void *);
};

#endif
