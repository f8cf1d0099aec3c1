// The colour table (settings field 14): the colour set in bytes 0 to 11,
// the monochrome set in bytes 12 to 23; byte 1 to 11 of a set are the text
// attributes of colour items (1) to (B). The working set is the copy in
// force, chosen by WorkingOptions.MonochromeOn. Both are kept in State
// (state.h).
#pragma once

#include <cstdint>

namespace settings {

constexpr int kColourItems = 11;
constexpr int kColourTableSize = 256;
constexpr int kColourSetSize = 12;

// The dialog texts of items 1 to 11, at index 0 to 10.
extern const char* const ColourItemNames[kColourItems];

enum ColourItem : int {
  kColourBackground = 1,
  kColourTitleWindow = 2,
  kColourCommandWindow = 3,
  kColourConfigurationWindow = 4,
  kColourWindowShadows = 5,
  kColourHotKeys = 6,
  kColourConfFields = 7,
  kColourSelected = 8,
  kColourInfoWindows = 9,
  kColourDialogWindows = 10,
  kColourVariables = 11,
};

// The built-in sets into bytes 0 to 23, then the selected set into the
// working set.
void LoadBuiltInColours();
// Identity attribute map, then the selected set of the table into the
// working set.
void ApplyColours();
// The working set back into the table's selected set.
void SaveWorkingSet();
// Colour item n (1 to 11) of the working set; other n give 0x07.
uint8_t Colour(int n);
void SetColourItem(int n, uint8_t value);

}  // namespace settings
