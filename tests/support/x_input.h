// Real X input from outside a program: its windows found on the screen,
// clicks, keys and pasted text sent through XTest, for programs that carry
// their own toolkit, into which no driver can be preloaded.
#ifndef KORVELIN_TEST_X_INPUT_H
#define KORVELIN_TEST_X_INPUT_H

#include <X11/Xlib.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

// The viewable top-level windows, each with its name ("" when it has none).
std::vector<std::pair<Window, std::string>> shown_windows(Display *d);

// Waits until a window that is not one of known is shown; returns it, or 0
// after seconds.
Window await_new_window(Display *d, const std::set<Window> &known, std::string *name = nullptr,
                        int seconds = 30);

// As await_new_window, for a message dialog: the progress window, which
// shows while the checks and the work run, is passed over.
Window await_new_dialog(Display *d, const std::set<Window> &known, std::string *name = nullptr,
                        int seconds = 30);

// Moves the real pointer to x, y inside w.
void point_at(Display *d, Window w, int x, int y);

void click(Display *d, Window w, int x, int y);

// Presses keys together in w, which has the pointer and so the keyboard.
void press(Display *d, Window w, const std::vector<KeySym> &keys);

// Answers the dialog with key: presses it, and again while the dialog stays
// shown, as a user presses again when a press came too early (a dialog
// takes no key in its first half second); false where it stays shown after
// seconds.
bool answer(Display *d, Window dialog, KeySym key, int seconds = 30);

// Replaces the text of the focused field of w with text, pasted from the
// clipboard as a user would: keys typed one by one get completed by the chooser.
void paste(Display *d, Window w, const std::string &text);

#endif
