// The text of the C-shell launcher script that an installation writes.
#ifndef KORVELIN_LAUNCHER_H
#define KORVELIN_LAUNCHER_H

#include <string>

// Quotes path as one C-shell word that the shell gives back byte for byte.
std::string csh_word(const std::string &path);

// Path as a word the user may type in sh, bash, csh or tcsh: as it is when
// no character in it is special to any of them, else single-quoted, with a
// single quote and a '!' written outside the quotes, escaped, and each run
// of bytes that are no UTF-8, which no keyboard types, made by printf from
// their octal escapes in a command substitution.
std::string command_word(const std::string &path);

// The C shell that the launcher script names as its interpreter.
extern const char *const kLauncherShell;

// Whether the launcher's C shell is there for this user to run.
bool launcher_shell_present();

// The launcher script for a home and its update directory.
std::string launcher_script(const std::string &home, const std::string &update);

#endif
