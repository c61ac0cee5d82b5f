// The texts of the installer's dialogs that speak of the home.
#ifndef KORVELIN_MESSAGES_H
#define KORVELIN_MESSAGES_H

#include <string>

#include "home_contents.h"

// The question before an installation, with what it would delete at home.
std::string question_text(const std::string &home, const Home_Contents &contents);

// The message after a failed installation, with why it failed.
std::string failure_text(const std::string &why);

// The message after a completed installation, with the command that
// launches the program, typed as shown in any of the usual shells.
std::string completion_text(const std::string &home);

#endif
