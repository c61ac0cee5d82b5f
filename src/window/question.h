// The question before an installation.
#ifndef KORVELIN_QUESTION_H
#define KORVELIN_QUESTION_H

#include <FL/Fl_Window.H>

#include <string>

#include "survey.h"

// Asks whether to install into home, saying where and what that deletes
// there, as survey walked it, and, with old_home_first, that the old home
// goes before the new installation is complete; true for Yes. A question that says something will be deleted
// has No as its default and opens over parent away from the pointer; any
// other has Yes as its default.
bool ask_to_install(const std::string &home, const Survey &survey, bool old_home_first,
                    Fl_Window *parent);

#endif
