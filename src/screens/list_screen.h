// The configuration list screen: title, command and configurations panels,
// the status row, the ten list rows and the list view state that the editor
// and the boot menu share.
#pragma once

#include <cstdint>
#include <string>

#include "toolkit/screen.h"

namespace screens {

constexpr int kListRows = 10;

// One list row. The attribute byte of cCell holds ConfigPresent, that of
// aCell AutoexecPresent; nameCell's attribute is not used. The records are
// taken when the configurations panel is drawn.
struct ListSlot {
  toolkit::CursorRecord nameCell{};
  toolkit::CursorRecord cCell{};
  toolkit::CursorRecord aCell{};
  int16_t index = 0;  // configuration shown, 0 for an empty row
};
// Rows 1 to 10 (entry 0 unused). The boot menu uses the index fields of as
// many rows as its panel shows.
constexpr int kSlotCount = 26;
extern ListSlot ListSlots[kSlotCount];

// List view state.
extern int16_t SelectedIndex;
extern int16_t SelectedRow;
// Bit 0: the C cell, bit 1: the A cell, bit 2: the name cell.
extern uint8_t CellSelection;
extern uint8_t HighlightedRow;
extern bool AtFirst;
extern bool AtLast;

// The title of the current screen, at most 80 characters.
extern std::string ListTitle;

// The number of stored configurations.
int ConfigCount();
// Back to the state of a fresh run (no selection, no highlighted row).
void ResetListSelection();

// 0: the status row only; 1: the MS-DOS editor screen; 2: the boot-menu
// frame (the boot menu draws its panels on it); 3: the INI editor screen. Variants 1 to 3 end the
// run with error 7 while the screen output is redirected.
void DrawListScreen(int variant);
// 1 editor title, 2 command panel (text kind 1 or 3), 3 configurations.
void DrawPanel(int kind, int textKind);
// A filled panel with its shadow; the panel becomes the current window.
void OpenPanel(int left, int top, int right, int bottom, uint8_t colour);

// These need the whole screen as the current window (absolute cells).
void ShowInRow(int row, int index);
void DrawListRow(int row, bool highlighted);
// kind 0/1: C cell, 2: A cell, 3: whole, 4: keep (whole stays whole),
// 5: Left, 6: Right. A file that does not exist is never selected.
void SetSelection(int kind, int row);
// Selects the configuration called name (dots ignored), or the one at the
// fallback index, on the requested row; rescan > 0 redraws the screen and
// rescans the directory first.
void ShowList(const std::string& name, int fallback, int row, int kind, int rescan);

void MoveUp();
void MoveDown();
void PageUp();
void PageDown();
void MoveHome();
void MoveEnd();
void SelectLeft();
void SelectRight();
void SelectWhole();

}  // namespace screens
