// The text of the C-shell launcher script that an installation writes.
#ifndef KORVELIN_LAUNCHER_H
#define KORVELIN_LAUNCHER_H

#include <string>

// Quotes path as one C-shell word that the shell gives back byte for byte.
std::string csh_word(const std::string &path);

// The launcher script for a home and its update directory.
std::string launcher_script(const std::string &home, const std::string &update);

#endif
