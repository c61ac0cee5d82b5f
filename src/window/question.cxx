// The question before an installation.
#include "question.h"

#include "dialogs.h"
#include "home_contents.h"
#include "messages.h"

// What is at home, told in the question, decides its default.
bool ask_to_install(const std::string &home, const Survey &survey, bool old_home_first,
                    Fl_Window *parent) {
  Home_Contents contents = home_contents(survey.home);
  std::string text = question_text(home, contents, old_home_first);
  if (question_deletes(contents, old_home_first))
    return ask_before_deleting(text, parent);
  return ask(text);
}
