// What the screens unit keeps between calls, in one record: the list view
// state that the editor and the boot menu share, the screen's title, and
// the command panel's width, value spots and text, and the text window's
// options. Reset puts it back as a fresh process has it, for the start of
// the program and for tests and fuzz targets that run the units many times
// in one process.
#pragma once

#include <cstdint>
#include <string>

#include "screens/list_screen.h"
#include "screens/list_view.h"
#include "screens/panel.h"
#include "toolkit/screen.h"

namespace screens {

struct StateRecord {
  // Rows 1 to 10 (entry 0 unused). The boot menu uses the index fields of
  // as many rows as its panel shows.
  ListSlot ListSlots[kSlotCount] = {};

  // The selection in the list shown (the editor's rows or the boot menu's).
  ListView List;
  // A bit set of the cells selected in the highlighted row (kCell...).
  uint8_t CellSelection = 0;
  uint8_t HighlightedRow = 0;

  // The title of the current screen, at most 80 characters.
  std::string ListTitle;

  // The panel width W last computed by CommandText.
  int CommandPanelWidth = 0;
  // Value spots 1 to 10 (entry 0 unused): absColumn 0 means not drawn.
  toolkit::CursorRecord ValueSpot[kValueSpots + 1] = {};
  // First text-memory line of the command text last put there.
  uint32_t CommandFirstLine = 0;
  // The text last drawn into the command panel (the key help is not drawn
  // there).
  CommandTextKind DrawnTextKind = CommandTextKind::kDosEditor;

  // Text window options read by the viewer: section digits (0: none) and
  // the line-range indicator (0: none, else column * 256 + row).
  uint8_t TextWindowSectionDigits = 0;
  uint16_t TextWindowRangeIndicator = 0;
};
extern StateRecord State;

void Reset();

}  // namespace screens
