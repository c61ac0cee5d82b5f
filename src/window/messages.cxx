// The texts of the installer's dialogs that speak of the home.
#include "messages.h"

#include "launcher.h"
#include "visible_text.h"

// The length as it is, or, where the field cut the name, what it keeps.
std::string long_choice_text(size_t length, size_t most, bool field_full, size_t field_most) {
  if (field_full)
    return "The chosen name fills the chooser's name field, which keeps at most " +
           std::to_string(field_most) + " characters and cuts off the rest of a longer name; "
           "a home path may have at most " + std::to_string(most) +
           ".\n\nPlease choose a shorter path.";
  return "The chosen path is " + std::to_string(length) +
         " characters long; a home path may have at most " + std::to_string(most) +
         ".\n\nPlease choose a shorter path.";
}

// The bare question, and after a blank line what the home holds.
static std::string home_question(const std::string &home, const Home_Contents &contents) {
  std::string question = "Start KORVELIN installation?";
  const std::string shown = visible_text(home); // its line feeds too: the text has its own
  const std::string stays = "; the link will be replaced, the ";
  switch (contents.kind) {
  case Home_Contents::kNothing:
    return question;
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
  std::string holds = contents.entries < 0 ? " exists and cannot be read."
                      : contents.entries == 1
                          ? " exists and holds 1 entry."
                          : " exists and holds " + std::to_string(contents.entries) + " entries.";
  return question + "\n\n" + shown + holds + "\nEverything in it will be deleted.";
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
