// The faces the toolkit draws its Helvetica family in.
#ifndef KORVELIN_FONTS_H
#define KORVELIN_FONTS_H

// Asks the font system for faces with Helvetica's metrics for the toolkit's
// Helvetica family, plain, bold, italic and bold italic, which every window
// of the installer draws in: the toolkit's own choice, the desktop's sans
// face, is wider on many desktops and cuts off labels at the windows' fixed
// edges. Where no such face is installed, the font system gives its nearest
// sans face, as wide as the toolkit's own choice, so the text still shows.
void use_helvetica_metrics();

#endif
