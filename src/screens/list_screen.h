// The configuration list screen: title, command and configurations panels,
// the status row, the ten list rows and the list view state that the editor
// and the boot menu share.
#pragma once

#include <cstdint>
#include <string>

#include "screens/panel.h"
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
// The slots (State.ListSlots, state.h) hold rows 1 to 10 (entry 0 unused);
// the boot menu uses as many as its panel shows.
constexpr int kSlotCount = 26;

// The list view state is in State (state.h). The cells of
// State.CellSelection:
constexpr uint8_t kCellNone = 0;  // nothing selected yet
constexpr uint8_t kCellC = 1;     // the C-kind file
constexpr uint8_t kCellA = 2;     // the A-kind file
constexpr uint8_t kCellName = 4;  // the name: the configuration as a whole
constexpr uint8_t kCellBothFiles = kCellC | kCellA;
constexpr uint8_t kCellWhole = kCellC | kCellA | kCellName;
// Both files of a configuration are selected: no single file to show or
// edit.
bool BothFilesSelected();

// The number of stored configurations.
int ConfigCount();

enum class ListScreen {
  kStatusRow = 0,      // the status row with the directory only
  kDosEditor = 1,      // the whole MS-DOS editor screen
  kBootMenuFrame = 2,  // the boot menu's frame and title; the boot menu draws its panels on it
  kIniEditor = 3,      // the whole INI editor screen
};
// All but the status row end the run with error 7 while the screen output
// is redirected.
void DrawListScreen(ListScreen variant);
// The editor screen in force: the INI editor in the INI mode, else the
// MS-DOS editor.
ListScreen EditorScreen();
// The editor's panels; the boot menu draws its own (kinds 4 to 6).
enum class Panel { kTitle = 1, kCommands = 2, kConfigurations = 3 };
// textKind: the text of the command panel.
void DrawPanel(Panel kind, CommandTextKind textKind = CommandTextKind::kDosEditor);
// A filled panel with its shadow; the panel becomes the current window.
void OpenPanel(int left, int top, int right, int bottom, uint8_t colour);

// These need the whole screen as the current window (absolute cells).
void ShowInRow(int row, int index);
void DrawListRow(int row, bool highlighted);
enum class SelectionKind {
  kCFile = 1,
  kAFile = 2,
  kWhole = 3,
  kKeep = 4,   // a whole selection stays whole, a single file stays selected
  kLeft = 5,   // from the whole the C file, else the other file
  kRight = 6,  // from the whole the A file, else the other file
};
// A file that does not exist is never selected.
void SetSelection(SelectionKind kind, int row);
enum class Rescan : bool { kNo = false, kYes = true };
// The configuration ShowList selects when none is called by the name given.
struct FallbackIndex {
  int index = 0;
};
// None: with an empty name the first configuration is selected.
inline constexpr FallbackIndex kNoFallback{0};
// The list row ShowList shows the selected configuration on, where the list
// allows it.
struct OnRow {
  int row = 0;
};
inline constexpr OnRow kTopRow{0};
// Selects the configuration called name (dots ignored), or the one at the
// fallback index, on the requested row; Rescan::kYes redraws the screen and
// rescans the directory first.
void ShowList(const std::string& name, FallbackIndex fallback, OnRow row, SelectionKind kind,
              Rescan rescan);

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
