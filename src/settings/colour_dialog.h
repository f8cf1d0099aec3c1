// The colour dialog: one colour item changed on a 16 x 16 grid, or the
// switch between the colour and the monochrome set. Every change is in
// force, and the screen behind the dialog redrawn, at once.
#pragma once

#include <cstdint>

namespace settings {

// Item (1) of the settings dialog; ends on Esc. redrawBehind draws the
// screen the dialog stands on after each change.
void ColourDialog(void (*redrawBehind)());
// The grid with its top-left corner at (left, top); arrows move with wrap
// around, Enter or Esc ends. Returns the attribute under the mark; chosen is
// true when Enter ended it. The screen under the grid is put back.
uint8_t PickColour(int left, int top, uint8_t attribute, bool& chosen);

}  // namespace settings
