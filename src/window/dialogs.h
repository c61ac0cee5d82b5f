// The installer's message dialogs: the toolkit's, with their text fitted to
// the screen, each deaf to clicks and keys for its first half second once
// it shows, and to a key held since before it opened, so that the rest of a
// double-click or a held key meant for what opened it does not answer it.
#ifndef KORVELIN_DIALOGS_H
#define KORVELIN_DIALOGS_H

#include <FL/Fl_Window.H>

#include <string>

// Shows an alert whose lines fit the screen, its control bytes escaped.
void alert(const std::string &text);
// Asks a question whose lines fit the screen, with No and Yes; true for Yes.
bool ask(const std::string &text);
// Asks a question that says something will be deleted, with No and Yes;
// true for Yes. No is its default, which has the focus and answers Enter as
// well as Escape and closing, and it opens over parent away from the pointer,
// so that neither a second click nor a key meant for what opened it answers Yes.
bool ask_before_deleting(const std::string &text, Fl_Window *parent);
// Shows an alert that ends an installation, like alert, but away from the
// pointer over parent, so that clicks meant for the work before it, which
// may come after its first half second, do not close it unread.
// Where command is not empty, the line of text that holds it after its
// indent breaks only where no character is lost to the eye, each continued
// part marked, and below the text a read-only line holds it whole, selected,
// to be copied.
void final_alert(const std::string &text, Fl_Window *parent, const std::string &command = "");
// Whether the dialog open now takes no notice of a press of the key of this
// X keycode: in its first half second, or a key held since before it opened.
bool dialog_ignores_key(unsigned keycode);

#endif
