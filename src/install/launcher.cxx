// The text of the C-shell launcher script that an installation writes.
#include "launcher.h"

#include <unistd.h>

#include "visible_text.h"

const char *const kLauncherShell = "/bin/csh";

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

namespace {

// Bytes, closing the quotes around them, as printf makes them from their
// octal escapes, in double quotes that keep them one word; no shell
// substitutes anything within printf's single-quoted format.
std::string printed_bytes(const std::string &bytes) {
  std::string format;
  for (unsigned char c : bytes)
    format += {'\\', char('0' + (c >> 6)), char('0' + ((c >> 3) & 7)), char('0' + (c & 7))};
  return "'\"`printf '" + format + "'`\"'";
}

} // namespace

// Single quotes serve both shell families but for ' and !, which go
// outside, and for bytes that are no UTF-8, which printf makes.
std::string command_word(const std::string &path) {
  const std::string plain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,:@%=";
  if (path.find_first_not_of(plain) == std::string::npos)
    return path;
  std::string word = "'";
  for (size_t at = 0; at < path.size();) {
    size_t length = utf8_length(path, at);
    if (length == 0) { // the whole run of such bytes
      size_t end = at;
      while (end < path.size() && utf8_length(path, end) == 0)
        ++end;
      word += printed_bytes(path.substr(at, end - at));
      at = end;
      continue;
    }
    if (path[at] == '\'')
      word += "'\\''";
    else if (path[at] == '!')
      word += "'\\!'";
    else
      word.append(path, at, length);
    at += length;
  }
  return word + "'";
}

bool launcher_shell_present() { return access(kLauncherShell, X_OK) == 0; }

std::string launcher_script(const std::string &home, const std::string &update) {
  const std::string program = csh_word(home + "/korvelin");
  const std::string waiting = csh_word(update + "/korvelin");
  return std::string("#!") + kLauncherShell + " -f\n"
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
