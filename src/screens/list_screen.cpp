/*
 * Draws the list of configurations, with its panels and status row, and moves the selection
 * through it. State.List holds the selected entry and the row it stands on, State.ListSlots what
 * each list row shows, and State.CellSelection which cells of the selected row are marked. A move
 * changes State.List, refills rows through ShowInRow where the list scrolls, and ends in
 * SetSelection, which takes the highlight off the old row and puts it on the new one. The
 * configurations panel must be drawn before any row, since drawing it records where the cells lie
 * on the screen.
 */
#include "screens/list_screen.h"

#include <algorithm>

#include "configurations/list.h"
#include "configurations/menu_lines.h"
#include "configurations/state.h"
#include "dosutil/errors.h"
#include "dosutil/files.h"
#include "dosutil/options.h"
#include "dosutil/shorttext.h"
#include "dosutil/state.h"
#include "dosutil/strings.h"
#include "platform/console/console.h"
#include "screens/panel.h"
#include "screens/state.h"
#include "text/textmem.h"
#include "toolkit/screen.h"

namespace screens {

using configurations::ConfigurationList;
using configurations::NameForm;
using dosutil::EndCode;
using dosutil::WorkingOptions;

namespace {

int Rows() {
  return toolkit::ScreenInfo.rows;
}
int Columns() {
  return toolkit::ScreenInfo.columns;
}

void SetTitle(const std::string& title) {
  State.ListTitle = dosutil::ScreenLineText(title).str();
}

// Index 0 is read here too: ShowInRow passes it for a row without an entry.
bool HasCFile(int index) {
  return ConfigurationList.Entries[index].CMark >= 0;
}
bool HasAFile(int index) {
  return ConfigurationList.Entries[index].AMark >= 0;
}

std::string DisplayName(int index) {
  return configurations::ConfigurationName(index, NameForm::kDisplay);
}

// Needs the full-screen window, as the cell positions are absolute. A cell that is not shown is
// overwritten with blanks of the same width, so nothing of an earlier entry stays. Any highlighted
// cell records its row, even when its own bit is not selected, so that SetSelection can later find
// the row to redraw.
void DrawCell(const toolkit::CursorRecord& cell, const std::string& text, bool shown, uint8_t bit,
              bool highlighted, int row, bool named) {
  toolkit::MoveCursor(cell.absColumn, cell.absRow);
  SetItemColour(settings::kColourConfFields);
  if (highlighted) {
    State.HighlightedRow = static_cast<uint8_t>(row);
    if (State.CellSelection & bit) SetItemColour(settings::kColourSelected);
  }
  if (shown && named) {
    toolkit::Write(text);
  } else {
    SetItemColour(settings::kColourBackground);
    toolkit::Write(std::string(text.size(), ' '));
  }
  SetItemColour(settings::kColourConfFields);
}

// SetSelection sets the at-first flag again from the row and the index. The at-last flag is
// cleared even in a list of one entry; MoveDown checks the count itself, so this costs no more
// than a redraw.
void GoingUpFinish() {
  ListView& list = State.List;
  if (list.Index() <= 0) list.Select(1, 2 - list.Index());
  list.NoteAtFirst(list.Index() == 1);
  SetSelection(SelectionKind::kKeep, list.Row());
  list.NoteAtLast(false);
}

void GoingDownFinish() {
  ListView& list = State.List;
  const int count = ConfigCount();
  // A page may run past the end; the row goes back by as much as the index. With 14 entries, index
  // 20 on row 10 becomes entry 14 on row 4.
  if (list.Index() > count) list.Select(count, list.Row() + count - list.Index());
  list.NoteAtLast(list.Index() == count);
  SetSelection(SelectionKind::kKeep, list.Row());
  // Must follow SetSelection, which sets this flag when entry 1 is on row 1.
  list.NoteAtFirst(false);
}

// The ten entries after the selected one, the selection on the last.
void NextPage() {
  ListView& list = State.List;
  const int top = list.Index() + 1;
  // The index may pass the count here. ShowInRow leaves the rows beyond it empty, and the caller
  // must run GoingDownFinish to bring the selection back.
  list.Select(top + kListRows - 1, kListRows);
  for (int r = 1; r <= kListRows; ++r) ShowInRow(r, top + r - 1);
}

void GoToFirst() {
  if (State.List.AtFirst()) return;
  State.List.Home(1);
  int n = std::min(kListRows, ConfigCount());
  for (int r = 1; r <= n; ++r) ShowInRow(r, r);
  GoingUpFinish();
}

void TakeSlotRecords() {
  for (int i = 1; i <= kListRows; ++i) {
    ListSlot& slot = State.ListSlots[i];
    toolkit::MoveCursor(12, 2 * i + 1);
    slot.nameCell = toolkit::GetCursorRecord();
    slot.index = 0;
    toolkit::MoveCursor(3, 2 * i + 1);
    slot.cCell = toolkit::GetCursorRecord();
    slot.cCell.attribute = 0;
    toolkit::MoveCursor(7, 2 * i + 1);
    slot.aCell = toolkit::GetCursorRecord();
    slot.aCell.attribute = 0;
  }
}

// The status row is the screen's bottom row: a text that reached its last
// cell would scroll the whole screen (or the one-row window) up. It is cut
// at the right edge and its last cell is put without moving the cursor.
void WriteOnBottomRow(int column, const std::string& text) {
  int left, top, right, bottom;
  platform::console::GetWindow(left, top, right, bottom);
  // Cells from `column` to the right edge, both included: in a window 80 wide, column 2 leaves 79.
  const int room = right - left + 2 - column;
  if (room <= 0) return;
  std::string shown = text.substr(0, static_cast<std::size_t>(room));
  toolkit::MoveCursor(column, bottom - top + 1);
  if (static_cast<int>(shown.size()) < room) {
    toolkit::Write(shown);
  } else {
    toolkit::WriteWithoutScroll(shown);
  }
}

}  // namespace

int ConfigCount() {
  return ConfigurationList.Count;
}

bool BothFilesSelected() {
  return (State.CellSelection & kCellBothFiles) == kCellBothFiles;
}

ListScreen EditorScreen() {
  return WorkingOptions.IniMode ? ListScreen::kIniEditor : ListScreen::kDosEditor;
}

// The status row variant draws only the bottom row and returns, without entering screen mode or
// clearing the rest; the editor variants call it for their own bottom row.
void DrawListScreen(ListScreen variant) {
  const int rows = Rows();
  const int columns = Columns();
  if (variant == ListScreen::kStatusRow) {
    platform::console::SetWindow(1, rows, columns, rows);
    SetItemColour(settings::kColourBackground);
    platform::console::ClearWindow();
    toolkit::FullScreenWindow();
    const std::string text =
        "Configuration files in directory " + WorkingOptions.ConfigurationDirectory.str();
    WriteOnBottomRow(toolkit::CentreColumn(text), text);
    return;
  }
  if (dosutil::State.OutputRedirected) dosutil::EndRun(EndCode::kRedirectionNotPossible);
  platform::console::BeginScreenMode();
  toolkit::FullScreenWindow();
  toolkit::SetCursorShape(toolkit::kHiddenCursor);
  SetItemColour(settings::kColourBackground);
  platform::console::ClearWindow();
  switch (variant) {
    case ListScreen::kDosEditor:
    case ListScreen::kIniEditor: {
      const bool dos = variant == ListScreen::kDosEditor;
      DrawListScreen(ListScreen::kStatusRow);
      DrawPanel(Panel::kCommands, dos ? CommandTextKind::kDosEditor : CommandTextKind::kIniEditor);
      // The title must be set before its panel is drawn, which writes State.ListTitle.
      SetTitle(dos ? "Configuration Editor for MS-DOS" : "Configuration Editor for WINDOWS 3.x");
      DrawPanel(Panel::kTitle);
      DrawPanel(Panel::kConfigurations);
      break;
    }
    case ListScreen::kBootMenuFrame:
      SetTitle("BOOT Menu: Configuration List for MS-DOS");
      break;
    case ListScreen::kStatusRow:
      break;
  }
  toolkit::FullScreenWindow();
}

// The shadow is drawn first, one cell right and down, and the panel then covers all of it but the
// right and bottom edges. Its colour joins the high four bits of the background colour with the
// low four of the shadow colour: 0x17 and 0x08 give 0x18. The panel's window stays in force, so
// the caller writes in panel coordinates.
void OpenPanel(int left, int top, int right, int bottom, uint8_t colour) {
  toolkit::SetColour(static_cast<uint8_t>((ItemColour(settings::kColourBackground) & 0xF0) |
                                          (ItemColour(settings::kColourWindowShadows) & 0x0F)));
  toolkit::DrawFrame(left + 1, top + 1, right + 1, bottom + 1, toolkit::FrameStyle::kShadow);
  toolkit::FullScreenWindow();
  toolkit::WriteAt(right + 1, top, "\xDC");
  platform::console::SetWindow(left, top, right, bottom);
  toolkit::SetColour(colour);
  platform::console::ClearWindow();
}

void DrawPanel(Panel kind, CommandTextKind textKind) {
  const int rows = Rows();
  const int columns = Columns();
  switch (kind) {
    case Panel::kTitle:
      OpenPanel(columns - State.CommandPanelWidth - 1, 2, columns - 2, 2,
                ItemColour(settings::kColourTitleWindow));
      toolkit::WriteCentred(1, State.ListTitle);
      break;
    case Panel::kCommands: {
      int width = CommandText(textKind);
      // With 80 columns and a width of 40 the panel takes columns 39 to 78, which leaves column 79
      // for the shadow.
      OpenPanel(columns - width - 1, 4, columns - 2, rows - 2,
                ItemColour(settings::kColourCommandWindow));
      DrawCommandLines();
      break;
    }
    case Panel::kConfigurations: {
      OpenPanel(2, 2, 26, rows - 2, ItemColour(settings::kColourConfigurationWindow));
      const std::string heading = "Configurations";
      int column = toolkit::CentreColumn(heading);
      toolkit::WriteAt(column, 1, heading);
      // As long as the heading, so both start in the same column.
      toolkit::WriteAt(column, 2, std::string(14, '\xC4'));
      // Must come before the full-screen window is set. It also empties the slots, so the rows
      // drawn below are blank.
      TakeSlotRecords();
      toolkit::FullScreenWindow();
      for (int i = 1; i <= kListRows; ++i) DrawListRow(i, false);
      break;
    }
  }
}

// Row 0 is ignored, which lets ShowList set HighlightedRow to 0 for "no row to redraw".
void DrawListRow(int row, bool highlighted) {
  if (row < 1 || row > kListRows) return;
  const ListSlot& slot = State.ListSlots[row];
  const std::string name = DisplayName(slot.index);
  const bool named = !name.empty();
  DrawCell(slot.nameCell, dosutil::PadRight(" " + name, ' ', 12), slot.index != 0, kCellName,
           highlighted, row, named);
  DrawCell(slot.cCell, std::string(" ") + WorkingOptions.CLetter + " ", slot.cCell.attribute != 0,
           kCellC, highlighted, row, named);
  DrawCell(slot.aCell, std::string(" ") + WorkingOptions.ALetter + " ", slot.aCell.attribute != 0,
           kCellA, highlighted, row, named);
  if (configurations::State.MenuLinesBuilt && highlighted) {
    const int rows = Rows();
    const int columns = Columns();
    platform::console::SetWindow(1, rows, columns, rows);
    SetItemColour(settings::kColourBackground);
    platform::console::ClearWindow();
    std::string text;
    if (ConfigCount() == 0) {
      text =
          " No configurations in " + WorkingOptions.ConfigurationDirectory.str() + " existing ! ";
    } else {
      const auto& entry = ConfigurationList.Entries[slot.index];
      std::string line = text::GetLine(static_cast<uint32_t>(std::max<int>(entry.MenuLine, 0)));
      // Drops the first 12 characters of the menu line; a shorter line leaves just the space. On
      // 80 columns at most 76 characters and the space remain, which fit from column 2.
      text = (line.size() > 12 ? line.substr(12) : std::string()).substr(0, columns - 4) + " ";
    }
    SetItemColour(settings::kColourConfigurationWindow);
    WriteOnBottomRow(2, text);
    toolkit::FullScreenWindow();
  }
}

// An index outside the list empties the row, so callers may fill a page past the end. The row is
// drawn without highlight; SetSelection must follow to show it.
void ShowInRow(int row, int index) {
  if (index > ConfigCount() || index < 1) index = 0;
  if (row < 1 || row > kListRows) return;
  ListSlot& slot = State.ListSlots[row];
  slot.index = static_cast<int16_t>(index);
  slot.cCell.attribute = HasCFile(index) ? 1 : 0;
  slot.aCell.attribute = HasAFile(index) ? 1 : 0;
  DrawListRow(row, false);
}

void SetSelection(SelectionKind kind, int row) {
  if (row == 0) row = 1;
  DrawListRow(State.HighlightedRow, false);
  switch (kind) {
    case SelectionKind::kCFile:
      State.CellSelection = kCellC;
      break;
    case SelectionKind::kAFile:
      State.CellSelection = kCellA;
      break;
    case SelectionKind::kWhole:
      State.CellSelection = kCellWhole;
      break;
    case SelectionKind::kKeep:
      if (State.CellSelection & kCellName) State.CellSelection = kCellWhole;
      break;
    case SelectionKind::kLeft:
      State.CellSelection = State.CellSelection <= kCellC ? kCellA : kCellC;
      break;
    case SelectionKind::kRight:
      // From a whole row this passes through C and ends on A.
      if (State.CellSelection & kCellName) State.CellSelection = kCellC;
      State.CellSelection = State.CellSelection <= kCellC ? kCellA : kCellC;
      break;
  }
  if (State.CellSelection > kCellBothFiles) State.CellSelection = kCellWhole;
  if (row >= 1 && row <= kListRows) {
    const ListSlot& slot = State.ListSlots[row];
    // A file the entry lacks cannot stay selected, though the name bit is kept. With neither file
    // both lines apply and the selection ends on C.
    if (slot.cCell.attribute == 0) State.CellSelection = (State.CellSelection & kCellName) | kCellA;
    if (slot.aCell.attribute == 0) State.CellSelection = (State.CellSelection & kCellName) | kCellC;
  }
  DrawListRow(row, true);
  // A sum of 2 means entry 1 on row 1.
  State.List.NoteAtFirst(row + State.List.Index() == 2);
}

void ShowList(const std::string& name, FallbackIndex fallbackIndex, OnRow onRow, SelectionKind kind,
              Rescan rescan) {
  int fallback = fallbackIndex.index;
  int row = onRow.row;
  const std::string key = dosutil::DisplayNameText(dosutil::DeleteChar(name, '.')).str();
  if (rescan == Rescan::kYes) {
    DrawListScreen(EditorScreen());
    configurations::RescanOrReport();
  }
  // Without this GoToFirst could return at once and leave the rows as they were.
  State.List.NoteAtFirst(false);
  GoToFirst();
  const int count = ConfigCount();
  fallback = std::min(fallback, count);
  // The fallback, cut to the count, holds unless an entry's display name equals the key; the first
  // match wins.
  int i = fallback;
  for (int k = 1; k <= count; ++k) {
    if (DisplayName(k) == key) {
      i = k;
      break;
    }
  }
  if (key.empty() && i < 1 && count > 0) {
    i = 1;
    row = 1;
  }
  // Keeps the entry on the wished row where the list allows it. Entry 12 on row 4 puts entry 9 at
  // the top; entry 3 on row 5 would give top -1, so two steps make it top 1 and row 3.
  int top = row > 0 ? i - row + 1 : i;
  while (top < 1) {
    ++top;
    --row;
  }
  State.List.Select(i, std::max(1, row));
  for (int r = 1; r <= kListRows; ++r) ShowInRow(r, top + r - 1);
  // The rows have just been drawn without highlight, so SetSelection has no old one to remove.
  State.HighlightedRow = 0;
  SetSelection(kind, State.List.Row());
  State.List.NoteAtLast(false);
}

void MoveUp() {
  ListView& list = State.List;
  if (list.AtFirst()) return;
  list.MoveBy(-1);
  if (list.Index() < 1) {
    list.MoveBy(+1);
  } else if (list.Row() == 0) {
    // The selection left the top row, so the list scrolls by one: from entry 5 on row 1, the rows
    // now show entry 4 onwards.
    for (int r = kListRows; r >= 1; --r) ShowInRow(r, list.Index() + r - 1);
    list.ShowOnRow(1);
  }
  GoingUpFinish();
}

void MoveDown() {
  ListView& list = State.List;
  if (list.AtLast()) return;
  list.MoveBy(+1);
  if (list.Index() > ConfigCount()) {
    list.MoveBy(-1);
  } else if (list.Row() > kListRows) {
    for (int r = 1; r <= kListRows; ++r) ShowInRow(r, list.Index() - kListRows + r);
    list.ShowOnRow(kListRows);
  }
  GoingDownFinish();
}

// The first press goes to the top visible row; only from there does the list turn back a page.
void PageUp() {
  ListView& list = State.List;
  if (list.AtFirst()) return;
  if (list.Row() != 1) {
    while (list.Row() > 1) list.MoveBy(-1);
  } else {
    // Starts the loop at 11 so that it ends exactly on entry 1, with a full page shown.
    if (list.Index() <= kListRows) list.SelectEntry(kListRows + 1);
    for (int r = kListRows; r >= 1; --r) {
      list.SelectEntry(list.Index() - 1);
      ShowInRow(r, list.Index());
    }
    list.ShowOnRow(1);
  }
  GoingUpFinish();
}

void PageDown() {
  ListView& list = State.List;
  if (list.AtLast()) return;
  const int count = ConfigCount();
  if (list.Row() < kListRows && list.Index() < count) {
    while (list.Row() < kListRows && list.Index() < count) list.MoveBy(+1);
  } else if (list.Index() < count) {
    NextPage();
  }
  GoingDownFinish();
}

void MoveHome() {
  // This recomputes the at-first flag from row 1 and the old index, so GoToFirst does its work
  // unless entry 1 is already selected.
  SetSelection(SelectionKind::kCFile, 1);
  GoToFirst();
}

void MoveEnd() {
  ListView& list = State.List;
  if (list.AtLast()) return;
  const int count = ConfigCount();
  list.Select(count, count + list.Row() - list.Index());
  if (list.Row() > kListRows) {
    // NextPage starts one after this entry: with 25 entries it is 15, and the rows show 16 to 25.
    // If the last entry is already in view, nothing scrolls.
    list.SelectEntry(count - kListRows);
    NextPage();
  }
  GoingDownFinish();
  SetSelection(SelectionKind::kAFile, list.Row());
}

void SelectLeft() {
  SetSelection(SelectionKind::kLeft, State.List.Row());
}
void SelectRight() {
  SetSelection(SelectionKind::kRight, State.List.Row());
}
void SelectWhole() {
  SetSelection(SelectionKind::kWhole, State.List.Row());
}

}  // namespace screens
