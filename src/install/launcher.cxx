// The text of the C-shell launcher script that an installation writes.
#include "launcher.h"

// Inside single quotes the C shell still expands history on '!' and ends
// the line at a line feed; a backslash before either keeps it literal, and a
// single quote is closed, escaped and reopened. Every other byte stays as is.
std::string csh_word(const std::string &path) {
  std::string word = "'";
  for (char c : path) {
    if (c == '\'')
      word += "'\\''";
    else if (c == '!' || c == '\n')
      word += std::string("\\") + c;
    else
      word += c;
  }
  return word + "'";
}

// Single quotes serve both shell families but for ' and !, which go outside.
std::string command_word(const std::string &path) {
  const std::string plain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,:@%=";
  if (path.find_first_not_of(plain) == std::string::npos)
    return path;
  std::string word = "'";
  for (char c : path) {
    if (c == '\'')
      word += "'\\''";
    else if (c == '!')
      word += "'\\!'";
    else
      word += c;
  }
  return word + "'";
}

std::string launcher_script(const std::string &home, const std::string &update) {
  const std::string program = csh_word(home + "/korvelin");
  const std::string waiting = csh_word(update + "/korvelin");
  return "#!/bin/csh -f\n"
         "\n"
         "setenv KORVELIN_HOME " + csh_word(home) + "\n"
         "\n"
         "if ( -e " + waiting + " ) then\n"
         "  mv " + waiting + " " + csh_word(home) + "\n"
         "  chmod 755 " + program + "\n"
         "endif\n"
         "\n" +
         program + "\n"
         "\n"
         "# END\n";
}
