/*
 * Lets the user change screen colours by key. ColourDialog turns a key into an item number,
 * PickColour shows all 256 attributes and returns the one marked, and SaveAndRedraw stores the
 * result and redraws everything. The working colour set carries a change from one step to the
 * next: it is edited first, then copied into the table, then loaded again.
 */
#include "settings/colour_dialog.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dosutil/options.h"
#include "dosutil/strings.h"
#include "settings/colours.h"
#include "settings/state.h"
#include "text/state.h"
#include "text/textmem.h"
#include "toolkit/dialog.h"
#include "toolkit/keyboard.h"
#include "toolkit/screen.h"

namespace settings {

namespace {

using dosutil::WorkingOptions;
using toolkit::OpenDialog;

constexpr int kGridSize = 19;  // 16 cells, the digit row and column, the frame

void DrawColourDialogBox() {
  std::vector<std::string> lines = {"Changing Screen Colours:", ""};
  for (int i = 0; i < kColourItems; ++i) lines.emplace_back(ColourItemNames[i]);
  lines.emplace_back("(0)  Black white / Colour");
  // The lines go through the text memory just to find the widest one; they are written from the
  // vector and truncated at the end.
  const uint32_t first = text::State.TextLineCount + 1;
  for (const auto& line : lines) text::AppendLine(line);
  // The lines carry no hot-key or text markers: their width is their length.
  int widest = 0;
  for (uint32_t n = first; n <= text::State.TextLineCount; ++n) {
    widest = std::max(widest, static_cast<int>(text::GetLine(n).size()));
  }
  OpenDialog(widest + 2, static_cast<int>(lines.size()) + 2, Colour(kColourDialogWindows));
  for (std::size_t k = 0; k < lines.size(); ++k) {
    toolkit::WriteAt(2, static_cast<int>(k) + 1, lines[k]);
  }
  text::TruncateLines(first);
}

// The change is in force at once: the table keeps it, and the screen is
// drawn again in the new colours behind the dialog.
void SaveAndRedraw(void (*redrawBehind)()) {
  // Must come before ApplyColours, which reloads the working set from the table and would
  // otherwise undo the change.
  SaveWorkingSet();
  ApplyColours();
  redrawBehind();
  // Saved after the redraw and before the box is drawn, so the saved screen has the new colours
  // and no dialog on it.
  toolkit::SaveScreen();
  DrawColourDialogBox();
}

void MarkAttribute(const toolkit::SaveArea& grid, int left, int top, uint8_t attribute) {
  // Putting the unmarked grid back removes the previous mark.
  toolkit::RestoreArea(&grid);
  const int f = attribute % 16;
  const int b = attribute / 16;
  toolkit::SetColour(0x0F);
  // A 3 x 3 frame around the cell. With the grid at (1, 7), attribute 0x1E has f = 14 and b = 1:
  // the frame covers columns 16 to 18 and rows 9 to 11, and the X inside it stands at column 17,
  // row 10.
  toolkit::DrawFrame(left + f + 1, top + b + 1, left + f + 3, top + b + 3,
                     toolkit::FrameStyle::kDouble);
  toolkit::MoveCursor(1, 1);
  toolkit::PutCharAttr('X', attribute);
}

char HexDigit(int n) {
  return "0123456789ABCDEF"[n & 15];
}

}  // namespace

uint8_t PickColour(int left, int top, uint8_t attribute, bool& chosen) {
  const toolkit::WindowRecord kept = toolkit::GetWindowRecord();
  const int right = left + kGridSize - 1;
  const int bottom = top + kGridSize - 1;
  // The window is set to the grid's rectangle first, because SaveWindowArea saves the current
  // window.
  toolkit::SetWindowRecord({static_cast<uint8_t>(left), static_cast<uint8_t>(top),
                            static_cast<uint8_t>(right), static_cast<uint8_t>(bottom),
                            kept.attribute});
  toolkit::SaveArea under;
  toolkit::SaveWindowArea(&under);

  toolkit::SetColour(0x70);
  toolkit::DrawFrame(left, top, right, bottom, toolkit::FrameStyle::kSingle);
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) {
      toolkit::WriteAt(1, r + 2, std::string(1, HexDigit(r)));
      toolkit::WriteAt(c + 2, 1, std::string(1, HexDigit(c)));
      toolkit::MoveCursor(c + 2, r + 2);
      toolkit::PutCharAttr('X', static_cast<uint8_t>(c + 16 * r));
    }
  }
  toolkit::SaveArea grid;
  // Taken before the first mark, since MarkAttribute restores this copy each time.
  toolkit::SaveRect(left, top, right, bottom, &grid);

  int f = attribute % 16;
  int b = attribute / 16;
  MarkAttribute(grid, left, top, attribute);
  uint16_t key = 0;
  do {
    key = toolkit::ReadKeyCode();
    switch (key) {
      case toolkit::kKeyDown:
        ++b;
        break;
      case toolkit::kKeyUp:
        --b;
        break;
      case toolkit::kKeyRight:
        ++f;
        break;
      case toolkit::kKeyLeft:
        --f;
        break;
      default:
        break;
    }
    // Wraps each half by itself: -1 becomes 15 and 16 becomes 0, so a step in one direction never
    // carries into the other half.
    f = (f + 16) % 16;
    b = (b + 16) % 16;
    attribute = static_cast<uint8_t>(16 * b + f);
    MarkAttribute(grid, left, top, attribute);
  } while (!toolkit::IsEnterOrEsc(key));

  toolkit::RestoreArea(&under);
  toolkit::SetWindowRecord(kept);
  chosen = key == toolkit::kKeyEnter;
  // After Esc this is still the last marked attribute, not the one passed in, so the caller has to
  // test chosen.
  return attribute;
}

void ColourDialog(void (*redrawBehind)()) {
  toolkit::RestoreScreen();
  DrawColourDialogBox();
  for (;;) {
    const uint16_t key = toolkit::ReadKeyCode();
    if (key == toolkit::kKeyEsc) break;
    // Codes from 256 up do not fit a character; they become 0 and match no item.
    const char c = key < 256 ? dosutil::UpperCase(std::string(1, static_cast<char>(key)))[0] : 0;
    int item = 0;
    if (c >= '1' && c <= '9') item = c - '0';
    if (c == 'A' || c == 'B') item = 10 + (c - 'A');
    if (item != 0) {
      bool chosen = false;
      // The grid is 19 rows high, so starting at rows - 18 it ends on the last screen row.
      const uint8_t picked = PickColour(1, toolkit::ScreenInfo.rows - 18, Colour(item), chosen);
      if (chosen) SetColourItem(item, picked);
      SaveAndRedraw(redrawBehind);
    } else if (c == '0') {
      WorkingOptions.MonochromeOn = !WorkingOptions.MonochromeOn;
      const int offset = WorkingOptions.MonochromeOn ? kColourSetSize : 0;
      // The switch already points at the other set, and SaveAndRedraw writes the working set
      // there. Without loading that set first, the colours of the old one would overwrite it.
      std::memcpy(State.WorkingColourSet, State.ColourTable + offset, kColourSetSize);
      SaveAndRedraw(redrawBehind);
    }
  }
}

}  // namespace settings
