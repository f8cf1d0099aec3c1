/*
 * Keeps two colour sets one after the other in State.ColourTable, colour first and monochrome
 * second, and a working copy of the one MonochromeOn selects. Colour and SetColourItem use the
 * working copy; SaveWorkingSet writes it to the table and ApplyColours reads it back, losing
 * unsaved changes.
 */
#include "settings/colours.h"

#include <cstring>

#include "dosutil/options.h"
#include "settings/state.h"
#include "toolkit/screen.h"

namespace settings {

const char* const ColourItemNames[kColourItems] = {
    "(1)  Background",           "(2)  Title Window",           "(3)  Command Window",
    "(4)  Configuration Window", "(5)  Window Shadows",         "(6)  Hot- / Navigation keys",
    "(7)  Conf. fields",         "(8)  Selected Configuration", "(9)  Info windows",
    "(A)  Dialog windows",       "(B)  Variables / Flags",
};

namespace {

// Indexed by item number, so item 1 is the second byte; Colour and SetColourItem do not reach
// entry 0.
constexpr uint8_t kBuiltInColourSet[kColourSetSize] = {0xFF, 0x7F, 0x1F, 0x1B, 0x5F, 0x00,
                                                       0x1E, 0x1E, 0x8F, 0x17, 0x6E, 0x1F};
constexpr uint8_t kBuiltInMonochromeSet[kColourSetSize] = {0x00, 0x07, 0x70, 0x78, 0x70, 0x0F,
                                                           0x7F, 0x07, 0x8F, 0x07, 0x0F, 0x7F};

uint8_t* SelectedSet() {
  return State.ColourTable + (dosutil::WorkingOptions.MonochromeOn ? kColourSetSize : 0);
}

}  // namespace

void LoadBuiltInColours() {
  std::memcpy(State.ColourTable, kBuiltInColourSet, kColourSetSize);
  std::memcpy(State.ColourTable + kColourSetSize, kBuiltInMonochromeSet, kColourSetSize);
  // Comes last, because it copies from the table filled just above.
  std::memcpy(State.WorkingColourSet, SelectedSet(), kColourSetSize);
}

void ApplyColours() {
  // The monochrome look comes from the monochrome set, not from the map.
  toolkit::BuildColourMap(false);
  std::memcpy(State.WorkingColourSet, SelectedSet(), kColourSetSize);
}

void SaveWorkingSet() {
  std::memcpy(SelectedSet(), State.WorkingColourSet, kColourSetSize);
}

uint8_t Colour(int n) {
  // An item number out of range gives light grey on black; SetColourItem ignores such a number.
  return n >= 1 && n <= kColourItems ? State.WorkingColourSet[n] : 0x07;
}

void SetColourItem(int n, uint8_t value) {
  if (n >= 1 && n <= kColourItems) State.WorkingColourSet[n] = value;
}

}  // namespace settings
