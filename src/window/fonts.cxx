// The faces the toolkit draws its Helvetica family in. The toolkit's Xft
// font names start with a letter for the style (' ' plain, 'B' bold, 'I'
// italic, 'P' bold italic), and the rest is a family that fontconfig
// matches: its metric aliases map "Helvetica" to a face with the same
// metrics where one is installed (Liberation Sans, Nimbus Sans, ...).
#include "fonts.h"

#include <FL/Fl.H>

void use_helvetica_metrics() {
  Fl::set_font(FL_HELVETICA, " Helvetica");
  Fl::set_font(FL_HELVETICA_BOLD, "BHelvetica");
  Fl::set_font(FL_HELVETICA_ITALIC, "IHelvetica");
  Fl::set_font(FL_HELVETICA_BOLD_ITALIC, "PHelvetica");
}
