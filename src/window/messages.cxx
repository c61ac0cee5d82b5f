// The texts of the installer's dialogs that speak of the home.
#include "messages.h"

#include "launcher.h"
#include "visible_text.h"

// The length as it is, or, where the field cut the name, what it keeps; in
// bytes, as the limits count (a character outside ASCII takes several).
std::string long_choice_text(size_t length, size_t most, bool field_full, size_t field_most) {
  if (field_full)
    return "The chosen name fills the chooser's name field, which keeps at most " +
           std::to_string(field_most) + " bytes and cuts off the rest of a longer name; "
           "a home path may have at most " + std::to_string(most) +
           " bytes.\n\nPlease choose a shorter path.";
  return "The chosen path is " + std::to_string(length) +
         " bytes long; a home path may have at most " + std::to_string(most) +
         " bytes.\n\nPlease choose a shorter path.";
}

std::string grouped(uint64_t number) {
  std::string digits = std::to_string(number);
  for (size_t at = digits.size(); at > 3; at -= 3)
    digits.insert(at - 3, ",");
  return digits;
}

// One decimal below 100 of a unit, whole numbers above, each rounded to
// the nearest; the next unit once the whole number reaches 1000.
std::string data_size(uint64_t bytes) {
  if (bytes < 1000)
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static const char *const units[] = {" kB", " MB", " GB", " TB", " PB", " EB"};
  const size_t last = sizeof units / sizeof *units - 1;
  unsigned __int128 amount = bytes, unit = 1000;
  for (size_t u = 0;; ++u, unit *= 1000) {
    auto tenths = uint64_t((amount * 10 + unit / 2) / unit);
    if (tenths < 1000)
      return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + units[u];
    auto whole = uint64_t((amount + unit / 2) / unit);
    if (whole < 1000 || u == last)
      return std::to_string(whole) + units[u];
  }
}

// What a directory of entries holds, counted at every depth.
static std::string holds(const Home_Contents &contents) {
  if (contents.entries < 0)
    return " exists and cannot be read.";
  std::string holds = " exists and holds " + grouped(uint64_t(contents.entries)) +
                      (contents.entries == 1 ? " entry" : " entries");
  if (contents.in_all > uint64_t(contents.entries))
    holds += ", " + grouped(contents.in_all) + " files and folders in all";
  return holds + " (" + data_size(contents.bytes) + ").";
}

// The bare question, and after a blank line where it installs and what the
// home holds.
static std::string home_question(const std::string &home, const Home_Contents &contents) {
  std::string question = "Start KORVELIN installation?";
  const std::string shown = visible_text(home); // its line feeds too: the text has its own
  const std::string stays = "; the link will be replaced, the ";
  switch (contents.kind) {
  case Home_Contents::kNothing:
    return question + "\n\n" + shown + " does not exist yet and will be made.";
  case Home_Contents::kEmpty:
    return question + "\n\n" + shown + " is an empty folder, which will be replaced.";
  case Home_Contents::kEarlierInstallation:
    return question + "\n\n" + shown + " holds an earlier installation of KORVELIN, which will "
                                         "be replaced.";
  case Home_Contents::kNotDirectory:
    return question + "\n\n" + shown + " exists and is not a folder.\nIt will be deleted.";
  case Home_Contents::kLinkToDirectory:
    return question + "\n\n" + shown + " is a link to a folder" + stays +
           "folder it leads to and its contents stay.";
  case Home_Contents::kLinkToOther:
    return question + "\n\n" + shown + " is a link to a file" + stays + "file it leads to stays.";
  case Home_Contents::kLinkToNothing:
    return question + "\n\n" + shown + " is a link that leads nowhere; the link will be replaced.";
  case Home_Contents::kEntries:
    break;
  }
  return question + "\n\n" + shown + holds(contents) + "\nEverything in it will be deleted.";
}

std::string question_text(const std::string &home, const Home_Contents &contents,
                          bool old_home_first) {
  std::string question = home_question(home, contents);
  if (old_home_first)
    question += "\n\nThe disk has no room for both the old home and the new installation, so "
                "the old home will be deleted before the new installation is complete.";
  return question;
}

// What the home holds, or the home itself, or the old home before the new
// installation is complete.
bool question_deletes(const Home_Contents &contents, bool old_home_first) {
  return contents.kind == Home_Contents::kEntries ||
         contents.kind == Home_Contents::kNotDirectory || old_home_first;
}

// The failure's fixed lines, then why.
std::string failure_text(const std::string &why) {
  return "Installation failed!\n\nPlease contact the D.R.O. technical support.\n\n" + why;
}

std::string stop_question_text() {
  return "Stop the installation? Everything will be put back as it was.";
}

std::string cancelled_text() { return "The installation was cancelled. Nothing was changed."; }

std::string stopped_text(const std::string &signal, bool installed, const std::string &failure,
                         const std::string &home) {
  const std::string stopped = "KORVELIN installer: the installation was stopped by " + signal;
  if (installed)
    return stopped + " once the new installation had taken the place of " + home +
           ", so it was completed first. To launch the program: " + completion_command(home);
  if (!failure.empty())
    return stopped + " after it had failed: " + failure;
  return stopped + "; nothing was changed.";
}

std::string completion_command(const std::string &home) {
  return command_word(home + "/k") + " &";
}

// The completion's fixed line, then the command, then what it needs.
std::string completion_text(const std::string &home, bool c_shell_missing) {
  std::string text = "KORVELIN installation has completed.  To launch the program:\n\n " +
                     completion_command(home);
  if (c_shell_missing)
    text += "\n\nStarting the program needs the C shell " + std::string(kLauncherShell) +
            ", which this system does not have. Please install it first: Debian's tcsh or "
            "csh package provides it (for example: sudo apt-get install tcsh).";
  return text;
}
