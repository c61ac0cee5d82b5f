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

// Puts a click at x, y in win into the queue of the X events that have come
// in: as the X server delivers a click made while the work runs, after the
// window was last served.
void put_back_click(Fl_Window *win, int x, int y) {
  XEvent click{};
  click.xbutton.display = fl_display;
  click.xbutton.window = fl_xid(win);
  click.xbutton.root = RootWindow(fl_display, fl_screen);
  click.xbutton.button = Button1;
  click.xbutton.same_screen = True;
  click.xbutton.x = x, click.xbutton.y = y;
  click.xbutton.x_root = win->x() + x, click.xbutton.y_root = win->y() + y;
  click.type = ButtonRelease; // put back before the press, which comes out first
  click.xbutton.state = Button1Mask;
  XPutBackEvent(fl_display, &click);
  click.type = ButtonPress;
  click.xbutton.state = 0;
  XPutBackEvent(fl_display, &click);
}

// A click on the parent window while a step takes long: the ends of a
// whole, a failed and a stopped installation take it while the progress
// window still keeps input from the parent.
TEST_F(ProgressWindow, AClickThatCameDuringTheWorkNeverReachesTheParent) {
  int pressed = 0;
  auto *install = new Fl_Button(10, 10, 100, 30, "Install");
  install->callback([](Fl_Widget *, void *count) { ++*static_cast<int *>(count); }, &pressed);
  parent->add(install);
  for (bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "whole" : "not whole");
    pressed = 0;
    if (!win->shown())
      SetUp();
    put_back_click(parent, 20, 20);
    end_progress(whole);
    Fl::check();
    EXPECT_EQ(pressed, 0);
  }
  parent->remove(install);
  delete install;
}

// A click on Cancel that came as the work failed asks nothing.
TEST_F(ProgressWindow, CancelAsksNothingOnceTheWorkHasEnded) {
  answer = "No";
  Fl::add_timeout(0.2, answer_question);
  put_back_click(win, cancel->x() + 5, cancel->y() + 5);
  end_progress(false);
  Fl::remove_timeout(answer_question);
  EXPECT_EQ(asked, "");
}

} // namespace
