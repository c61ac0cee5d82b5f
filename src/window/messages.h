// The texts of the installer's dialogs that speak of the home.
#ifndef KORVELIN_MESSAGES_H
#define KORVELIN_MESSAGES_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "home_contents.h"

// Why a chosen path of length bytes is refused, where a home path may have
// at most most; field_full when the chooser's name field is full, keeping
// field_most bytes and cutting off the rest of a longer name.
std::string long_choice_text(size_t length, size_t most, bool field_full, size_t field_most);

// number with a comma between each three digits: 50,557.
std::string grouped(uint64_t number);

// An amount of data as the user reads it: 2 bytes, 12.3 kB, 340 MB, 1.2 GB.
std::string data_size(uint64_t bytes);

// The question before an installation, with the home it makes or replaces
// and what it would delete there,
// and, when old_home_first, that the old home goes before the new
// installation is complete, for lack of room for both.
std::string question_text(const std::string &home, const Home_Contents &contents,
                          bool old_home_first = false);

// Whether the question of question_text says that the installation will
// delete something.
bool question_deletes(const Home_Contents &contents, bool old_home_first = false);

// The message after a failed installation, with why it failed.
std::string failure_text(const std::string &why);

// The question that Cancel asks while an installation runs.
std::string stop_question_text();

// The message after an installation that the user stopped.
std::string cancelled_text();

// The line on standard error after a stop signal (named as signal) ended
// the installer: nothing changed, or the installation into home had been
// installed, or had failed first, saying failure.
std::string stopped_text(const std::string &signal, bool installed, const std::string &failure,
                         const std::string &home);

// The command that launches the program from home in the background, as
// the user types or copies it in any of the usual shells.
std::string completion_command(const std::string &home);

// The message after a completed installation, with completion_command on
// a line of its own, and, when c_shell_missing, that starting the program
// needs the C shell and how to get it.
std::string completion_text(const std::string &home, bool c_shell_missing);

#endif
