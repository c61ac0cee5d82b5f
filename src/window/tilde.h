// A leading tilde in a typed name, expanded as the shell expands it.
#ifndef KORVELIN_TILDE_H
#define KORVELIN_TILDE_H

#include <functional>
#include <optional>
#include <string>

// What tilde expansion draws on: HOME's value (null when unset), and a
// user's home directory from the password database, of the user named, or
// of the user who runs the process for an empty name (none without an entry).
struct Tilde_Homes {
  const char *home_variable;
  std::function<std::optional<std::string>(const std::string &user)> user_home;
};

// Name with a leading "~" or "~user", ended by a slash or by the end of the
// name, replaced by that home: for "~" HOME, or the password database's
// entry where HOME is unset or empty; for "~user" that user's entry. A
// tilde elsewhere, or one whose home is not known or is empty, stays.
std::string tilde_expanded(const std::string &name, const Tilde_Homes &homes);

// What the process's tilde expansion draws on: its environment and the
// password database.
Tilde_Homes process_homes();

#endif
