// The chooser of the installation home.
#include "home_chooser.h"

#include <FL/Fl.H>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "tilde.h"

namespace {

// The first widget of type T below group, depth first, or null.
template <class T> T *find_child(Fl_Group *group) {
  for (int i = 0; i < group->children(); ++i) {
    if (T *found = dynamic_cast<T *>(group->child(i)))
      return found;
    if (Fl_Group *inner = group->child(i)->as_group())
      if (T *found = find_child<T>(inner))
        return found;
  }
  return nullptr;
}

// A name as typed, its leading tilde expanded as the shell does, made
// absolute against the directory dir.
std::string absolute_name(const std::string &typed, const std::string &dir) {
  std::string name = tilde_expanded(typed, process_homes());
  if (name[0] == '/')
    return name;
  return (dir == "/" ? dir : dir + "/") + name;
}

// Where the chooser opens, and so what a name typed there is relative to: the
// directory KORVELIN_START_DIR names, where the user started the installer
// from (the archive runs it elsewhere), when it is an absolute path to a
// directory; else the working directory.
const char *start_dir() {
  const char *dir = std::getenv("KORVELIN_START_DIR");
  struct stat st;
  if (dir && dir[0] == '/' && std::strlen(dir) < FL_PATH_MAX && stat(dir, &st) == 0 &&
      S_ISDIR(st.st_mode))
    return dir;
  return ".";
}

} // namespace

// Builds the chooser, opening at the start directory, and takes over its
// name field's callback.
Home_Chooser::Home_Chooser(const char *title) {
  chooser = new Fl_File_Chooser(start_dir(), "*",
                                Fl_File_Chooser::CREATE | Fl_File_Chooser::DIRECTORY, title);
  Fl_Window *win = chooser->newButton->window();
  fileName = find_child<Fl_File_Input>(win);
  okButton = find_child<Fl_Return_Button>(win);
  fileName->callback(cb_fileName, this);
  fileName->when(FL_WHEN_CHANGED | FL_WHEN_ENTER_KEY_ALWAYS);
}

// Shows the chooser and waits for its answer; notes whether the name field
// was full.
const char *Home_Chooser::choose() {
  chooser->show();
  while (chooser->shown())
    Fl::wait();
  const char *name = chooser->value();
  full = fileName->size() >= fileName->maximum_size();
  if (!name)
    return nullptr;
  chosen = absolute_name(name, chooser->directory());
  return chosen.c_str();
}

// OK is active while there is a name. Enter opens the directory the name
// gives, a leading tilde expanded, unless the field shows that directory as
// the chooser shows an open one, or the chooser cannot hold its path;
// otherwise Enter takes the name. Nothing rewrites what the user typed.
void Home_Chooser::name_changed() {
  const char *name = fileName->value();
  if (!*name) {
    okButton->deactivate();
    return;
  }
  okButton->activate();
  if (Fl::event() != FL_KEYBOARD || (Fl::event_key() != FL_Enter && Fl::event_key() != FL_KP_Enter))
    return;
  std::string path = absolute_name(name, chooser->directory()), shown = chooser->directory();
  struct stat st;
  if (path.size() < FL_PATH_MAX && path != (shown == "/" ? shown : shown + "/") &&
      stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    chooser->directory(path.c_str());
  else
    chooser->hide();
}

int Home_Chooser::name_most() const { return fileName->maximum_size(); }

// Name field: a change or Enter.
void Home_Chooser::cb_fileName(Fl_Widget *, void *chooser) {
  static_cast<Home_Chooser *>(chooser)->name_changed();
}
