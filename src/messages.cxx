// The texts of the installer's dialogs that speak of the home.
#include "messages.h"

#include "launcher.h"

// The bare question, and after a blank line what the home holds.
std::string question_text(const std::string &home, const Home_Contents &contents) {
  std::string question = "Start KORVELIN installation?";
  switch (contents.kind) {
  case Home_Contents::kNothing:
    return question;
  case Home_Contents::kNotDirectory:
    return question + "\n\n" + home + " exists and is not a folder.\nIt will be deleted.";
  case Home_Contents::kEntries:
    break;
  }
  std::string holds = contents.entries < 0 ? " exists and cannot be read."
                      : contents.entries == 1
                          ? " exists and holds 1 entry."
                          : " exists and holds " + std::to_string(contents.entries) + " entries.";
  return question + "\n\n" + home + holds + "\nEverything in it will be deleted.";
}

// The failure's fixed lines, then why.
std::string failure_text(const std::string &why) {
  return "Installation failed!\n\nPlease contact the D.R.O. technical support.\n\n" + why;
}

// The completion's fixed line, then the launcher as a command in the background.
std::string completion_text(const std::string &home) {
  return "KORVELIN installation has completed.  To launch the program:\n\n " +
         command_word(home + "/k") + " &";
}
