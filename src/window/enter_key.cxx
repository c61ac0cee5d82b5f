// The Enter key on buttons: it presses the focused one, in every window.
#include "enter_key.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

#include "dialogs.h"

namespace {

// The button that has the focus and that Enter presses, or null: an active
// plain or toggle button, in the modal window while one is shown.
Fl_Button *focused_button() {
  auto *button = dynamic_cast<Fl_Button *>(Fl::focus());
  if (!button || dynamic_cast<Fl_Return_Button *>(button) || !button->active_r() ||
      !button->visible_r() || (Fl::modal() && !Fl::modal()->contains(button)))
    return nullptr;
  return button->type() == FL_NORMAL_BUTTON || button->type() == FL_TOGGLE_BUTTON ? button
                                                                                  : nullptr;
}

// Presses button as Space does: a toggle button turns over, then the
// callback runs.
void press(Fl_Button *button) {
  if (button->type() == FL_TOGGLE_BUTTON)
    button->value(!button->value());
  button->set_changed();
  if (button->when() & (FL_WHEN_CHANGED | FL_WHEN_RELEASE))
    button->do_callback();
}

// Takes a press of Enter or keypad Enter, without Shift, Control, Alt or
// Super, from the X server before the toolkit sees it, and presses the
// focused button with it; other events go on to the toolkit, as does a
// press that the open dialog ignores, for the dialog to drop.
int on_x_event(void *event, void *) {
  XEvent *x = static_cast<XEvent *>(event);
  if (x->type != KeyPress)
    return 0;
  KeySym key = XLookupKeysym(&x->xkey, 0);
  if ((key != XK_Return && key != XK_KP_Enter) ||
      (x->xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask)))
    return 0;
  Fl_Button *button = focused_button();
  if (!button || dialog_ignores_key(x->xkey.keycode))
    return 0;
  press(button);
  return 1;
}

} // namespace

void enter_presses_focused_button() { Fl::add_system_handler(on_x_event, nullptr); }
