/*
 * Runs a scrolling selection list and turns keys into movements, help, a restart or the switch to
 * the editor. The selection's index and row live in screens::State.List; ListSlots holds the entry
 * shown on each row, and HighlightedRow the lit row. A movement changes the selection first and
 * then calls HighlightMenuRow, which scrolls if needed, lights the new row and notes whether an
 * end is reached; the next movement tests those notes. DrawPanel(kList) has to come before the row
 * drawing, which depends on the window, width and visible rows it sets.
 */
#include "bootmenu/bootmenu.h"

#include <algorithm>
#include <string>

#include "activation/activate.h"
#include "activation/restart.h"
#include "bootmenu/state.h"
#include "configurations/list.h"
#include "configurations/menu_lines.h"
#include "configurations/state.h"
#include "dosutil/errors.h"
#include "dosutil/heap.h"
#include "dosutil/options.h"
#include "dosutil/strings.h"
#include "platform/console/console.h"
#include "screens/list_screen.h"
#include "screens/panel.h"
#include "screens/state.h"
#include "text/description.h"
#include "text/state.h"
#include "text/textmem.h"
#include "toolkit/boxes.h"
#include "toolkit/dialog.h"
#include "toolkit/keyboard.h"
#include "toolkit/screen.h"
#include "toolkit/state.h"

namespace bootmenu {

using configurations::ConfigurationList;
using dosutil::EndCode;
using dosutil::WorkingOptions;
using screens::ItemColour;
using screens::OpenPanel;
using screens::SetItemColour;

namespace {

// Entry 0 is not counted, so the list has Count() + 1 rows and Count() is also its last index.
int Count() {
  return ConfigurationList.Count;
}

// The list is drawn inside the panel itself, so that scrolling its lines
// leaves the shadow beside it alone.
void ListWindow() {
  const toolkit::WindowRecord& w = State.BootListWindow;
  platform::console::SetWindow(w.left, w.top, w.right - 1, w.bottom);
}

// " " + the menu line of entry i, padded and cut to list width + 1.
std::string RowText(int entry) {
  std::string line;
  const int menuLine = ConfigurationList.Entries[entry].MenuLine;
  if (menuLine > 0) line = text::GetLine(static_cast<uint32_t>(menuLine));
  // A usable width of 40 gives 41 characters, one for each column from left to right inclusive; an
  // entry without a menu line gives a blank row.
  const std::size_t width = static_cast<std::size_t>(std::max(State.BootListWidth + 1, 1));
  return dosutil::PadRight(" " + line, ' ', width).substr(0, width);
}

// The part reaches the list window's right edge: written so that the
// window never scrolls.
void WriteRowPart(int column, int row, const std::string& part) {
  if (part.empty()) return;
  toolkit::MoveCursor(column, row);
  toolkit::WriteWithoutScroll(part);
}

// The menu's selection: entry 0 (the start-up files as they are) on top,
// then the configurations.
screens::ListView& List() {
  return screens::State.List;
}

// On the bottom row the move leaves Row() one below the window, which tells HighlightMenuRow to
// scroll.
void MenuDown() {
  if (List().AtLast()) return;
  List().MoveBy(+1);
  HighlightMenuRow(List().Row());
}

void MenuUp() {
  if (List().AtFirst()) return;
  List().MoveBy(-1);
  HighlightMenuRow(List().Row());
}

// The countdown runs for the first key only: running out ends the run, while a key switches the
// time-out off and is handled as a normal menu key.
uint16_t NextKey() {
  if (!WorkingOptions.BootTimeoutOn) return toolkit::ReadKeyCode();
  const uint16_t key =
      activation::Countdown(WorkingOptions.BootTimeoutSeconds, 1, 1, std::string(), false);
  if (key == 0) dosutil::EndRun(EndCode::kNormal);
  // Countdown left the full-screen window set. Its 26-character text (two-digit seconds) is
  // blanked here, then ListWindow makes row coordinates relative to the list again.
  toolkit::FullScreenWindow();
  SetItemColour(settings::kColourBackground);
  toolkit::WriteAt(25, 1, std::string(30, ' '));
  WorkingOptions.BootTimeoutOn = false;
  ListWindow();
  return key;
}

}  // namespace

void DrawPanel(BootPanel kind) {
  const int rows = toolkit::ScreenInfo.rows;
  const int columns = toolkit::ScreenInfo.columns;
  switch (kind) {
    case BootPanel::kTitle:
      OpenPanel(2, 2, columns - 2, 2, ItemColour(settings::kColourTitleWindow));
      toolkit::WriteCentred(1, screens::State.ListTitle);
      break;
    case BootPanel::kKeyHelp: {
      int width = screens::CommandText(screens::CommandTextKind::kBootKeyHelp);
      int left = (columns - width) / 2;
      OpenPanel(left, rows - 3, left + width, rows - 1, ItemColour(settings::kColourCommandWindow));
      screens::DrawKeyHelpLines();
      break;
    }
    case BootPanel::kList: {
      // With 80 x 25, a widest line of 40 and 10 configurations: left 20, right 60, h 10, top 7,
      // bottom 17. That makes 11 visible rows, enough for entry 0 and all 10. With 30
      // configurations h stops at 16, top is 4, bottom 20, and 17 rows scroll.
      int w = std::min<int>(configurations::State.WidestMenuLine, columns - 3);
      configurations::State.WidestMenuLine = static_cast<uint8_t>(w);
      int left = std::max((columns - w) / 2, 2);
      int right = std::min(left + w, columns - 2);
      int h = std::min(Count(), rows - 9);
      int top = std::max((rows - h) / 2, 4);
      int bottom = std::min(top + h, rows - 5);
      OpenPanel(left, top, right, bottom, ItemColour(settings::kColourConfigurationWindow));
      // Rows count from 1 and index ListSlots directly, so the last usable row is kSlotCount - 1.
      State.BootVisibleRows = std::min(bottom - top + 1, screens::kSlotCount - 1);
      State.BootListWidth = right - left;
      State.BootListWindow = toolkit::WindowRecord{
          static_cast<uint8_t>(left), static_cast<uint8_t>(top), static_cast<uint8_t>(right + 1),
          static_cast<uint8_t>(bottom), ItemColour(settings::kColourConfigurationWindow)};
      break;
    }
  }
}

void DrawBootScreen() {
  screens::DrawListScreen(screens::ListScreen::kBootMenuFrame);
  DrawPanel(BootPanel::kTitle);
  DrawPanel(BootPanel::kKeyHelp);
  toolkit::FullScreenWindow();
}

// Draws an entry in the plain colour and records it in the row's slot. Rows outside the window are
// ignored, which is why a HighlightedRow of 0 means that no row is lit; an entry out of range is
// drawn as entry 0.
void DrawMenuRow(int row, int entry) {
  if (row < 1 || row > State.BootVisibleRows || List().Index() > Count()) return;
  if (entry < 1 || entry > Count()) entry = 0;
  SetItemColour(settings::kColourConfigurationWindow);
  WriteRowPart(1, row, RowText(entry));
  screens::State.ListSlots[row].index = static_cast<int16_t>(entry);
}

// Expects List() to be on the new entry already. Row may be one outside the window: 0 scrolls
// down, BootVisibleRows + 1 scrolls up.
void HighlightMenuRow(int row) {
  // The formerly lit row goes back to the plain colour before scrolling, while its row number and
  // slot still match the screen.
  DrawMenuRow(screens::State.HighlightedRow,
              screens::State
                  .ListSlots[std::min<int>(screens::State.HighlightedRow, screens::kSlotCount - 1)]
                  .index);
  if (row > State.BootVisibleRows) {
    toolkit::MoveCursor(1, 1);
    platform::console::DeleteLine();
    // The slots shift with the screen lines, and the freed bottom row takes the selected entry.
    // With 17 visible rows, row 18 becomes row 17.
    for (int r = 1; r < State.BootVisibleRows; ++r)
      screens::State.ListSlots[r].index = screens::State.ListSlots[r + 1].index;
    row = State.BootVisibleRows;
    screens::State.ListSlots[row].index = static_cast<int16_t>(List().Index());
  }
  if (row < 1) {
    toolkit::MoveCursor(1, 1);
    platform::console::InsertLine();
    // Runs from the bottom upwards, so that each slot is copied before it is overwritten.
    for (int r = State.BootVisibleRows; r > 1; --r)
      screens::State.ListSlots[r].index = screens::State.ListSlots[r - 1].index;
    row = 1;
    screens::State.ListSlots[row].index = static_cast<int16_t>(List().Index());
  }
  screens::State.HighlightedRow = static_cast<uint8_t>(row);
  DrawMenuRow(row, screens::State.ListSlots[row].index);
  const std::string text = RowText(screens::State.ListSlots[row].index);
  SetItemColour(settings::kColourSelected);
  // Characters 1 to 12 get the selection colour and those from 14 on the field colour; column 13
  // keeps the plain colour from DrawMenuRow.
  toolkit::WriteAt(1, row, text.substr(0, 12));
  if (text.size() > 13) {
    SetItemColour(settings::kColourConfFields);
    WriteRowPart(14, row, text.substr(13));
  }
  // Stores the row after clamping, since a scroll leaves the selection on the edge row and not
  // outside the window.
  List().ShowOnRow(row);
  List().NoteAtFirst(row == 1 && List().Index() == 0);
  List().NoteAtLast(List().Index() == Count());
}

void MenuHome() {
  if (List().AtFirst()) return;
  // Home first: DrawMenuRow draws nothing while the index is beyond the list.
  List().Home(0);
  const int n = std::min(State.BootVisibleRows, Count() + 1);
  for (int r = 1; r <= n; ++r) DrawMenuRow(r, r - 1);
  // The rows were just redrawn plain, so there is no old highlight to take back.
  screens::State.HighlightedRow = 0;
  HighlightMenuRow(1);
}

// With 30 configurations and 17 rows it starts at index 13 on row 0 and draws 14 to 30 on rows 1
// to 17. When the whole list fits, it starts at -1, so that entry 0 lands on row 1.
void MenuEnd() {
  if (List().AtLast()) return;
  // From the row above the window, down to the last entry.
  List().Select(std::max(Count() - State.BootVisibleRows, -1), 0);
  while (List().Index() < Count()) {
    List().MoveBy(+1);
    DrawMenuRow(List().Row(), List().Index());
  }
  screens::State.HighlightedRow = 0;
  HighlightMenuRow(List().Row());
}

// The first press goes to the bottom row of the window, the next one draws a new window.
void MenuPageDown() {
  if (List().AtLast()) return;
  if (List().Row() < State.BootVisibleRows && List().Index() < Count()) {
    while (List().Row() < State.BootVisibleRows && List().Index() < Count()) List().MoveBy(+1);
  } else {
    // The next window is drawn from its top row downwards.
    List().ShowOnRow(0);
    screens::State.HighlightedRow = 0;
    do {
      List().MoveBy(+1);
      DrawMenuRow(List().Row(), List().Index());
    } while (List().Row() < State.BootVisibleRows && List().Index() < Count());
    // A short last window is replaced by a full one: from index 16 of 30 with 17 rows, entries 17
    // to 30 fill only 14 rows, so MenuEnd redraws with 14 to 30.
    if (List().Index() >= Count() && List().Row() < State.BootVisibleRows) MenuEnd();
  }
  HighlightMenuRow(List().Row());
}

// The first press goes to the top row, the next one draws the window before it.
void MenuPageUp() {
  if (List().AtFirst()) return;
  if (List().Row() != 1) {
    while (List().Row() > 1) List().MoveBy(-1);
  } else {
    // The previous window is drawn from the bottom row upwards; the
    // selection lands on its top row.
    List().ShowOnRow(State.BootVisibleRows + 1);
    for (;;) {
      List().MoveBy(-1);
      DrawMenuRow(List().Row(), List().Index());
      screens::State.HighlightedRow = 0;
      // Entry 0 may be reached below row 1: from index 14 with 17 rows it lands on row 4. MenuHome
      // then redraws the window with entry 0 on top.
      if (List().Index() < 1) {
        MenuHome();
        break;
      }
      if (List().Row() <= 1) break;
    }
  }
  HighlightMenuRow(List().Row());
}

// The topic is appended to the text memory behind the lines already there, shown, and cut off
// again from its first line, so the line numbers kept in the list entries stay valid.
void HelpBox() {
  dosutil::PushCopy(&State.BootListWidth, sizeof State.BootListWidth);
  const uint32_t first = text::AppendTopic(1);
  const uint32_t last = text::State.TextLineCount;
  // No line was added, so there is nothing to show and the run ends.
  if (last < first) dosutil::EndRun(EndCode::kNotEnoughMemory);
  toolkit::OpenDialog(screens::MaxLineWidth(first, last), static_cast<int>(last - first + 1),
                      screens::ItemColour(settings::kColourInfoWindows));
  toolkit::SetColour(static_cast<uint8_t>(screens::ItemColour(settings::kColourInfoWindows) | 8));
  for (uint32_t n = first; n <= last; ++n) {
    const std::string line = text::GetLine(n);
    if (!line.empty()) toolkit::WriteAt(1, static_cast<int>(n - first + 1), line);
  }
  text::TruncateLines(first);
  toolkit::ReadKeyCode();
  toolkit::RestoreScreen();
  // Later row writes need the list window as their origin again.
  ListWindow();
  dosutil::PopCopy(&State.BootListWidth, sizeof State.BootListWidth);
}

void BootMenu() {
  toolkit::State.SuppressWaitBox = false;
  if (WorkingOptions.EditorMode) return;
  DrawBootScreen();
  toolkit::ShowBusyNotice(true);
  configurations::BuildMenuLines();
  toolkit::ShowBusyNotice(false);
  // Has to follow BuildMenuLines, because the panel's size comes from WidestMenuLine and Count.
  DrawPanel(BootPanel::kList);
  ListWindow();
  // MenuHome returns at once while the list is noted as being at its first entry, so an old note
  // would leave the panel empty.
  List().ForgetEnds();
  screens::State.HighlightedRow = 0;
  MenuHome();
  // Preselects the first stored configuration when there is one; otherwise entry 0 stays selected.
  if (Count() >= 1) MenuDown();

  for (;;) {
    const uint16_t key = NextKey();
    char letter = 0;
    // Only single-byte keys that are no hot keys become letters; F1 is turned into H below and
    // shares its branch.
    if (!toolkit::IsHotKey(key) && key < 256) {
      letter = static_cast<char>(dosutil::UpperCase(std::string(1, static_cast<char>(key)))[0]);
    }
    switch (key) {
      case toolkit::kKeyEsc:
        dosutil::EndRun(EndCode::kNormal);
      case toolkit::kKeyF1:
        letter = 'H';
        break;
      case toolkit::kKeyHome:
        MenuHome();
        break;
      case toolkit::kKeyEnd:
        MenuEnd();
        break;
      case toolkit::kKeyDown:
        MenuDown();
        break;
      case toolkit::kKeyUp:
        MenuUp();
        break;
      case toolkit::kKeyPgDn:
        MenuPageDown();
        break;
      case toolkit::kKeyPgUp:
        MenuPageUp();
        break;
      default:
        break;
    }
    switch (letter) {
      case 'W':
      case 'K':
        WorkingOptions.InsertCallLine = true;
        // Entry 0 activates nothing and restarts with the start-up files as they are. Activation
        // comes before the countdown in Restart, so Esc there cancels only the restart.
        if (List().Index() > 0) {
          activation::ActivateConfiguration(
              configurations::ConfigurationName(List().Index(), configurations::NameForm::kFile),
              activation::FileSelection::kBoth, activation::StartupPair::kDos);
        }
        // Restart does not return, so control cannot run on into the help case. W restarts warm, K
        // cold.
        activation::Restart(letter, true);
      case 'H':
        HelpBox();
        break;
      case 'U':
        screens::DrawListScreen(screens::ListScreen::kDosEditor);
        // With EditorMode set, a later call of BootMenu returns before drawing.
        WorkingOptions.EditorMode = true;
        screens::State.HighlightedRow = 0;
        return;
      default:
        break;
    }
  }
}

}  // namespace bootmenu
