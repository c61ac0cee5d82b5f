// The progress window's Cancel on a real X server: it asks, Yes stops the
// work and No lets it go on, and once the work has committed nothing asks.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

#include <cstdlib>
#include <string>

#include "harness.h"
#include "progress_window.h"

namespace {

// The first widget below group whose label is label.
Fl_Widget *labelled(Fl_Group *group, const std::string &label) {
  for (int i = 0; i < group->children(); ++i) {
    Fl_Widget *w = group->child(i);
    if (w->label() && label == w->label())
      return w;
    if (Fl_Group *g = w->as_group())
      if (Fl_Widget *found = labelled(g, label))
        return found;
  }
  return nullptr;
}

// The shown window titled title.
Fl_Window *shown(const std::string &title) {
  for (Fl_Window *w = Fl::first_window(); w; w = Fl::next_window(w))
    if (w->label() && title == w->label())
      return w;
  return nullptr;
}

const char *kProgress = "Installing KORVELIN";

// What the open question said, and the button that answers it.
std::string asked;
const char *answer;

// Answers the question open over the progress window, if there is one.
void answer_question(void *) {
  Fl_Window *question = Fl::modal();
  if (!question || (question->label() && kProgress == std::string(question->label())))
    return;
  for (int i = 0; i < question->children(); ++i)
    if (Fl_Widget *w = question->child(i);
        w->label() && std::string(w->label()).size() > 1 && !dynamic_cast<Fl_Button *>(w))
      asked = w->label();
  labelled(question, answer)->do_callback();
}

// A parent window and the progress of work begun, its window shown.
class ProgressWindow : public testing::Test {
protected:
  static void SetUpTestSuite() {
    setenv("DISPLAY", start_x_server().c_str(), 1);
    fl_open_display();
    parent = new Fl_Window(320, 180, "parent");
    parent->show();
  }
  void SetUp() override {
    progress = window_progress(parent);
    progress.begin(Work{0, 10, 10});
    progress.step("Installing the program files", "/home/system");
    win = shown(kProgress);
    ASSERT_NE(win, nullptr);
    cancel = labelled(win, "Cancel");
    ASSERT_NE(cancel, nullptr);
    asked.clear();
  }
  void TearDown() override { end_progress(true); }
  // Asks to stop as Cancel does, answering the question with button.
  void ask_to_stop(Fl_Widget *from, const char *button) {
    answer = button;
    Fl::add_timeout(0.2, answer_question);
    from->do_callback();
    Fl::remove_timeout(answer_question);
  }
  static Fl_Window *parent;
  Progress progress;
  Fl_Window *win = nullptr;
  Fl_Widget *cancel = nullptr;
};
Fl_Window *ProgressWindow::parent;

const std::string kQuestion = "Stop the installation? Everything will be put back as it was.";

TEST_F(ProgressWindow, CancelAnsweredYesStops) {
  EXPECT_TRUE(cancel->active());
  EXPECT_FALSE(progress.stopped());
  ask_to_stop(cancel, "Yes");
  EXPECT_EQ(asked, kQuestion);
  EXPECT_TRUE(progress.stopped());
  EXPECT_FALSE(cancel->active()) << "a stop asked is not asked again";
  asked.clear();
  ask_to_stop(win, "Yes");
  EXPECT_EQ(asked, "");
}

TEST_F(ProgressWindow, EscapeOrCloseAnsweredNoGoesOn) {
  ask_to_stop(win, "No"); // the window's callback: Escape and the close control
  EXPECT_EQ(asked, kQuestion);
  EXPECT_FALSE(progress.stopped());
  EXPECT_TRUE(cancel->active());
}

TEST_F(ProgressWindow, NothingAsksOnceCommitted) {
  progress.committed();
  EXPECT_FALSE(cancel->active());
  ask_to_stop(cancel, "Yes");
  ask_to_stop(win, "Yes");
  EXPECT_EQ(asked, "");
  EXPECT_FALSE(progress.stopped());
}

TEST_F(ProgressWindow, ANewInstallationCanBeStoppedAgain) {
  progress.committed();
  end_progress(true);
  SetUp();
  EXPECT_TRUE(cancel->active());
  ask_to_stop(cancel, "Yes");
  EXPECT_EQ(asked, kQuestion);
  EXPECT_TRUE(progress.stopped());
}

} // namespace
