// The Enter key on buttons: it presses the focused one, in every window.
#ifndef KORVELIN_ENTER_KEY_H
#define KORVELIN_ENTER_KEY_H

// From now on, Enter and keypad Enter press the button that has the focus,
// as Space does, in every window of the program; the toolkit would move the
// focus on to the next widget instead. A Return button, which answers Enter
// itself, keeps doing so. A dialog deaf to the key leaves it unpressed.
void enter_presses_focused_button();

#endif
