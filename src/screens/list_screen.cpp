#include "screens/list_screen.h"

#include <algorithm>

#include "configurations/list.h"
#include "configurations/menu_lines.h"
#include "configurations/state.h"
#include "dosutil/errors.h"
#include "dosutil/files.h"
#include "dosutil/options.h"
#include "dosutil/state.h"
#include "dosutil/strings.h"
#include "platform/console.h"
#include "screens/panel.h"
#include "text/textmem.h"
#include "toolkit/screen.h"

namespace screens {

using configurations::ConfigurationList;
using configurations::NameForm;
using dosutil::EndCode;
using dosutil::WorkingOptions;

ListSlot ListSlots[kSlotCount];
int16_t SelectedIndex = 0;
int16_t SelectedRow = 0;
uint8_t CellSelection = 0;
uint8_t HighlightedRow = 0;
bool AtFirst = false;
bool AtLast = false;
std::string ListTitle;

namespace {

int Rows() {
  return toolkit::ScreenInfo.rows;
}
int Columns() {
  return toolkit::ScreenInfo.columns;
}

void SetTitle(const std::string& title) {
  ListTitle = title.substr(0, 80);
}

bool HasCFile(int index) {
  return ConfigurationList.Entries[index].CMark >= 0;
}
bool HasAFile(int index) {
  return ConfigurationList.Entries[index].AMark >= 0;
}

std::string DisplayName(int index) {
  return configurations::ConfigurationName(index, NameForm::kDisplay);
}

void DrawCell(const toolkit::CursorRecord& cell, const std::string& text, bool shown, uint8_t bit,
              bool highlighted, int row, bool named) {
  toolkit::MoveCursor(cell.absColumn, cell.absRow);
  SetItemColour(settings::kColourConfFields);
  if (highlighted) {
    HighlightedRow = static_cast<uint8_t>(row);
    if (CellSelection & bit) SetItemColour(settings::kColourSelected);
  }
  if (shown && named) {
    toolkit::Write(text);
  } else {
    SetItemColour(settings::kColourBackground);
    toolkit::Write(std::string(text.size(), ' '));
  }
  SetItemColour(settings::kColourConfFields);
}

void Step(int d) {
  SelectedIndex = static_cast<int16_t>(SelectedIndex + d);
  SelectedRow = static_cast<int16_t>(SelectedRow + d);
}

void GoingUpFinish() {
  if (SelectedIndex <= 0) {
    SelectedRow = static_cast<int16_t>(2 - SelectedIndex);
    SelectedIndex = 1;
  }
  AtFirst = SelectedIndex == 1;
  SetSelection(SelectionKind::kKeep, SelectedRow);
  AtLast = false;
}

void GoingDownFinish() {
  int count = ConfigCount();
  if (SelectedIndex > count) {
    SelectedRow = static_cast<int16_t>(SelectedRow + count - SelectedIndex);
    SelectedIndex = static_cast<int16_t>(count);
  }
  AtLast = SelectedIndex == count;
  SetSelection(SelectionKind::kKeep, SelectedRow);
  AtFirst = false;
}

void NextPage() {
  SelectedRow = 1;
  for (int k = 0; k < kListRows; ++k) {
    ++SelectedIndex;
    ShowInRow(SelectedRow, SelectedIndex);
    if (k < kListRows - 1) ++SelectedRow;
  }
}

void GoToFirst() {
  if (AtFirst) return;
  SelectedIndex = 1;
  SelectedRow = 1;
  int n = std::min(kListRows, ConfigCount());
  for (int r = 1; r <= n; ++r) ShowInRow(r, r);
  GoingUpFinish();
}

void TakeSlotRecords() {
  for (int i = 1; i <= kListRows; ++i) {
    ListSlot& slot = ListSlots[i];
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

void ResetListSelection() {
  SelectedIndex = 0;
  SelectedRow = 0;
  CellSelection = 0;
  HighlightedRow = 0;
  AtFirst = false;
  AtLast = false;
  for (ListSlot& slot : ListSlots) slot = ListSlot{};
}

ListScreen EditorScreen() {
  return WorkingOptions.IniMode ? ListScreen::kIniEditor : ListScreen::kDosEditor;
}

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
      DrawListScreen(ListScreen::kStatusRow);
      DrawPanel(Panel::kCommands, CommandTextKind::kDosEditor);
      SetTitle("Configuration Editor for MS-DOS");
      DrawPanel(Panel::kTitle);
      DrawPanel(Panel::kConfigurations);
      break;
    case ListScreen::kIniEditor:
      DrawListScreen(ListScreen::kStatusRow);
      DrawPanel(Panel::kCommands, CommandTextKind::kIniEditor);
      SetTitle("Configuration Editor for WINDOWS 3.x");
      DrawPanel(Panel::kTitle);
      DrawPanel(Panel::kConfigurations);
      break;
    case ListScreen::kBootMenuFrame:
      SetTitle("BOOT Menu: Configuration List for MS-DOS");
      break;
    case ListScreen::kStatusRow:
      break;
  }
  toolkit::FullScreenWindow();
}

void OpenPanel(int left, int top, int right, int bottom, uint8_t colour) {
  toolkit::SetColour(static_cast<uint8_t>((ItemColour(settings::kColourBackground) & 0xF0) |
                                          (ItemColour(settings::kColourWindowShadows) & 0x0F)));
  toolkit::DrawFrame(left + 1, top + 1, right + 1, bottom + 1, 6);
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
      OpenPanel(columns - CommandPanelWidth - 1, 2, columns - 2, 2,
                ItemColour(settings::kColourTitleWindow));
      toolkit::WriteCentred(1, ListTitle);
      break;
    case Panel::kCommands: {
      int width = CommandText(textKind);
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
      toolkit::WriteAt(column, 2, std::string(14, '\xC4'));
      TakeSlotRecords();
      toolkit::FullScreenWindow();
      for (int i = 1; i <= kListRows; ++i) DrawListRow(i, false);
      break;
    }
  }
}

void DrawListRow(int row, bool highlighted) {
  if (row < 1 || row > kListRows) return;
  const ListSlot& slot = ListSlots[row];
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
      text = (line.size() > 12 ? line.substr(12) : std::string()).substr(0, columns - 4) + " ";
    }
    SetItemColour(settings::kColourConfigurationWindow);
    WriteOnBottomRow(2, text);
    toolkit::FullScreenWindow();
  }
}

void ShowInRow(int row, int index) {
  if (index > ConfigCount() || index < 1) index = 0;
  if (row < 1 || row > kListRows) return;
  ListSlot& slot = ListSlots[row];
  slot.index = static_cast<int16_t>(index);
  slot.cCell.attribute = HasCFile(index) ? 1 : 0;
  slot.aCell.attribute = HasAFile(index) ? 1 : 0;
  DrawListRow(row, false);
}

void SetSelection(SelectionKind kind, int row) {
  if (row == 0) row = 1;
  DrawListRow(HighlightedRow, false);
  switch (kind) {
    case SelectionKind::kCFile:
      CellSelection = kCellC;
      break;
    case SelectionKind::kAFile:
      CellSelection = kCellA;
      break;
    case SelectionKind::kWhole:
      CellSelection = kCellWhole;
      break;
    case SelectionKind::kKeep:
      if (CellSelection & kCellName) CellSelection = kCellWhole;
      break;
    case SelectionKind::kLeft:
      CellSelection = CellSelection <= kCellC ? kCellA : kCellC;
      break;
    case SelectionKind::kRight:
      if (CellSelection & kCellName) CellSelection = kCellC;
      CellSelection = CellSelection <= kCellC ? kCellA : kCellC;
      break;
  }
  if (CellSelection > kCellBothFiles) CellSelection = kCellWhole;
  if (row >= 1 && row <= kListRows) {
    const ListSlot& slot = ListSlots[row];
    if (slot.cCell.attribute == 0) CellSelection = (CellSelection & kCellName) | kCellA;
    if (slot.aCell.attribute == 0) CellSelection = (CellSelection & kCellName) | kCellC;
  }
  DrawListRow(row, true);
  AtFirst = row + SelectedIndex == 2;
}

void ShowList(const std::string& name, FallbackIndex fallbackIndex, OnRow onRow, SelectionKind kind,
              Rescan rescan) {
  int fallback = fallbackIndex.index;
  int row = onRow.row;
  const std::string key = dosutil::DeleteChar(name, '.').substr(0, 12);
  if (rescan == Rescan::kYes) {
    DrawListScreen(EditorScreen());
    configurations::RescanOrReport();
  }
  AtFirst = false;
  GoToFirst();
  const int count = ConfigCount();
  fallback = std::min(fallback, count);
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
  SelectedIndex = static_cast<int16_t>(i);
  int top = row > 0 ? i - row + 1 : i;
  while (top < 1) {
    ++top;
    --row;
  }
  SelectedRow = static_cast<int16_t>(std::max(1, row));
  for (int r = 1; r <= kListRows; ++r) ShowInRow(r, top + r - 1);
  HighlightedRow = 0;
  SetSelection(kind, SelectedRow);
  AtLast = false;
}

void MoveUp() {
  if (AtFirst) return;
  Step(-1);
  if (SelectedIndex < 1) {
    Step(+1);
  } else if (SelectedRow == 0) {
    for (int r = kListRows; r >= 1; --r) ShowInRow(r, SelectedIndex + r - 1);
    SelectedRow = 1;
  }
  GoingUpFinish();
}

void MoveDown() {
  if (AtLast) return;
  Step(+1);
  if (SelectedIndex > ConfigCount()) {
    Step(-1);
  } else if (SelectedRow > kListRows) {
    for (int r = 1; r <= kListRows; ++r) ShowInRow(r, SelectedIndex - kListRows + r);
    SelectedRow = kListRows;
  }
  GoingDownFinish();
}

void PageUp() {
  if (AtFirst) return;
  if (SelectedRow != 1) {
    while (SelectedRow > 1) Step(-1);
  } else {
    if (SelectedIndex <= kListRows) SelectedIndex = kListRows + 1;
    for (int r = kListRows; r >= 1; --r) {
      --SelectedIndex;
      ShowInRow(r, SelectedIndex);
    }
    SelectedRow = 1;
  }
  GoingUpFinish();
}

void PageDown() {
  if (AtLast) return;
  const int count = ConfigCount();
  if (SelectedRow < kListRows && SelectedIndex < count) {
    while (SelectedRow < kListRows && SelectedIndex < count) Step(+1);
  } else if (SelectedIndex < count) {
    NextPage();
  }
  GoingDownFinish();
}

void MoveHome() {
  SetSelection(SelectionKind::kCFile, 1);
  GoToFirst();
}

void MoveEnd() {
  if (AtLast) return;
  const int count = ConfigCount();
  SelectedRow = static_cast<int16_t>(count + SelectedRow - SelectedIndex);
  SelectedIndex = static_cast<int16_t>(count);
  if (SelectedRow > kListRows) {
    SelectedIndex = static_cast<int16_t>(count - kListRows);
    NextPage();
  }
  GoingDownFinish();
  SetSelection(SelectionKind::kAFile, SelectedRow);
}

void SelectLeft() {
  SetSelection(SelectionKind::kLeft, SelectedRow);
}
void SelectRight() {
  SetSelection(SelectionKind::kRight, SelectedRow);
}
void SelectWhole() {
  SetSelection(SelectionKind::kWhole, SelectedRow);
}

}  // namespace screens
