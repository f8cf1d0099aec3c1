/*
 * Shows a range of text-memory lines in a window and scrolls it by key. The position is held in
 * ShownLast, the viewed number of the last line shown: the paging functions set it and draw
 * through ShowLine, which derives atTop, atEnd and the range indicator from it, and the key loop
 * uses those flags to skip movements that lead nowhere. ViewerStatusLine sets the colour for
 * section entry and ResetViewer the window size, so both come before RunViewer. A typed section
 * number comes back from ReadViewerKey as a key of its own.
 */
#include "text/viewer.h"

#include <algorithm>

#include "dosutil/errors.h"
#include "dosutil/files.h"
#include "dosutil/strings.h"
#include "platform/console/console.h"
#include "text/state.h"
#include "text/textmem.h"
#include "toolkit/keyboard.h"
#include "toolkit/screen.h"

namespace text {

namespace {

constexpr uint16_t kSectionJump = 0xFFFE;  // internal key: jump to TypedSection

// Works on the full screen, so window, colour and cursor are saved first and put back at the end;
// ShowLine draws the next line at that cursor. Position 15363 is column 60, row 3 (60 * 256 + 3).
void ShowRangeIndicator() {
  if (State.RangeIndicatorPosition == 0) return;
  toolkit::WindowRecord window = toolkit::GetWindowRecord();
  toolkit::CursorRecord cursor = toolkit::GetCursorRecord();
  uint8_t attribute = platform::console::TextAttribute();
  int column = State.RangeIndicatorPosition >> 8;
  int row = State.RangeIndicatorPosition & 0xFF;
  toolkit::FullScreenWindow();
  toolkit::MoveCursor(column, row);
  uint8_t found = toolkit::AttrAtCursor();
  platform::console::SetWindow(column, row, std::min(column + 11, platform::console::Columns()),
                               row);
  platform::console::SetTextAttribute(found);
  platform::console::ClearWindow();
  int from = std::max<int>(State.ShownLast - State.Viewer.height + 1, 1);
  platform::console::Write(std::to_string(from) + "-" + std::to_string(State.ShownLast));
  toolkit::SetWindowRecord(window);
  platform::console::SetTextAttribute(attribute);
  toolkit::MoveCursor(cursor.column, cursor.row);
}

// Writes viewed line k at the cursor; the last character goes in place so the
// bottom-right cell never scrolls the window.
void ShowLine(uint32_t k) {
  std::string line = GetLine(State.Viewer.firstOffset + k);
  // In an 80-column window a longer line keeps 79 characters and ends with the mark 1Ah.
  if (static_cast<int>(line.size()) > State.Viewer.width)
    line = line.substr(0, State.Viewer.width - 1) + '\x1A';
  toolkit::WriteWithoutScroll(line);
  toolkit::CursorRecord cursor = toolkit::GetCursorRecord();
  if (cursor.row >= State.Viewer.height)
    toolkit::MoveCursor(1, State.Viewer.height);
  else
    toolkit::MoveCursor(1, cursor.row + 1);
  // A text shorter than the window leaves atTop false here; PreviousLine and PreviousPage then
  // stop at their own comparison with the height.
  State.Viewer.atTop = State.ShownLast == State.Viewer.height;
  State.Viewer.atEnd = static_cast<uint32_t>(State.ShownLast) == State.Viewer.total;
  ShowRangeIndicator();
}

void FirstPage() {
  toolkit::ClearWindow();
  // Set before the loop, so that each ShowLine already sees the final number for the flags and the
  // indicator.
  State.ShownLast =
      static_cast<int16_t>(std::min<uint32_t>(State.Viewer.height, State.Viewer.total));
  for (int k = 1; k <= State.ShownLast; ++k) ShowLine(k);
  // No line was drawn, so ShowLine has not set the flags.
  if (State.ShownLast == 0) {
    State.Viewer.atTop = true;
    State.Viewer.atEnd = true;
  }
}

void LastPage() {
  if (static_cast<uint32_t>(State.Viewer.height) >= State.Viewer.total) return;
  toolkit::ClearWindow();
  State.ShownLast = static_cast<int16_t>(State.Viewer.total);
  for (uint32_t k = State.Viewer.total - State.Viewer.height + 1; k <= State.Viewer.total; ++k)
    ShowLine(k);
}

void NextLine() {
  if (static_cast<uint32_t>(std::max<int16_t>(State.ShownLast, 0)) >= State.Viewer.total) return;
  // A line end written in the bottom row scrolls the window up and frees that row for the new
  // line.
  toolkit::MoveCursor(State.Viewer.width, State.Viewer.height);
  platform::console::Write("\r\n");
  ++State.ShownLast;
  ShowLine(State.ShownLast);
}

void PreviousLine() {
  if (State.ShownLast <= State.Viewer.height) return;
  toolkit::MoveCursor(1, 1);
  platform::console::InsertLine();
  --State.ShownLast;
  toolkit::MoveCursor(1, 1);
  ShowLine(State.ShownLast - State.Viewer.height + 1);
}

void NextPage() {
  // A full page follows only if it fits: with 20 rows and 100 lines, 70 leads to 71-90, but from
  // 90 LastPage shows 81-100, so the window stays full.
  if (static_cast<uint32_t>(State.ShownLast + State.Viewer.height) <= State.Viewer.total) {
    toolkit::ClearWindow();
    for (int i = 0; i < State.Viewer.height; ++i) {
      ++State.ShownLast;
      ShowLine(State.ShownLast);
    }
  } else if (static_cast<uint32_t>(std::max<int16_t>(State.ShownLast, 0)) < State.Viewer.total) {
    LastPage();
  }
}

void PreviousPage() {
  // Goes back two pages and draws one: with 20 rows, 50 drops to 10 and 11-30 are shown. At 35
  // there is no full page before, so FirstPage shows 1-20.
  if (State.ShownLast > 2 * State.Viewer.height) {
    toolkit::ClearWindow();
    State.ShownLast = static_cast<int16_t>(State.ShownLast - 2 * State.Viewer.height);
    for (int i = 0; i < State.Viewer.height; ++i) {
      ++State.ShownLast;
      ShowLine(State.ShownLast);
    }
  } else if (State.ShownLast > State.Viewer.height) {
    FirstPage();
  }
}

void SectionJump() {
  for (std::size_t i = 0; i <= kMaxSectionMarks && State.SectionMarks[i].section != 0; ++i) {
    if (i >= State.SectionMarkCount) break;
    if (State.SectionMarks[i].section == State.TypedSection) {
      // The mark's line counts as the last one shown, so the page starts after it: mark 40 with 20
      // rows gives 41-60. A number without a mark changes nothing.
      State.ShownLast = static_cast<int16_t>(State.SectionMarks[i].line);
      NextPage();
      return;
    }
  }
}

bool IsDigit(uint16_t code) {
  return code <= 254 && code >= '0' && code <= '9';
}

// Reads a key; a digit with section entry on starts the entry of a section
// number, which gives kSectionJump when it ends with Enter (or is full).
uint16_t ReadViewerKey() {
  uint16_t code = toolkit::ReadKeyCode();
  if (State.SectionDigits == 0 || !IsDigit(code)) return code;
  toolkit::WindowRecord window = toolkit::GetWindowRecord();
  toolkit::CursorRecord cursor = toolkit::GetCursorRecord();
  uint8_t attribute = platform::console::TextAttribute();
  toolkit::FullScreenWindow();
  toolkit::MoveCursor(State.SectionFieldPosition.column, State.SectionFieldPosition.row);
  toolkit::SetColour(State.Viewer.statusColour);
  std::string number(1, static_cast<char>(code));
  toolkit::Write(number);
  uint8_t c = static_cast<uint8_t>(code);
  while (number.size() < State.SectionDigits) {
    code = toolkit::ReadKeyCode();
    // A key above 254 ends the entry as 255, while code keeps the key itself, so it leaves the
    // field and is then handled by the key loop.
    c = code > 254 ? 255 : static_cast<uint8_t>(code);
    if ((c >= '0' && c <= '9') || c == '.') toolkit::Write(std::string(1, static_cast<char>(c)));
    // A dot is echoed but not stored: 1.2 gives 12.
    if (c >= '0' && c <= '9') number += static_cast<char>(c);
    if (number.size() >= State.SectionDigits) c = toolkit::kKeyEnter;
    if (c == 255 || c == toolkit::kKeyEnter || c == toolkit::kKeyEsc) break;
  }
  // With one digit allowed the loop does not run, and the field is full at once.
  if (number.size() >= State.SectionDigits) c = toolkit::kKeyEnter;
  toolkit::WriteAt(State.SectionFieldPosition.column, State.SectionFieldPosition.row,
                   std::string(State.SectionDigits, '.'));
  toolkit::SetWindowRecord(window);
  platform::console::SetTextAttribute(attribute);
  toolkit::MoveCursor(cursor.column, cursor.row);
  if (c == toolkit::kKeyEnter) {
    bool ok = false;
    const int32_t n = dosutil::QuietStrToLong(number, ok);
    // An unreadable or negative number becomes 0, which no mark matches because the search ends at
    // section 0.
    State.TypedSection = !ok || n < 0 ? 0 : static_cast<uint32_t>(n);
    return kSectionJump;
  }
  return code;
}

}  // namespace

void ViewerStatusLine(const std::string& text, int row, uint8_t colour) {
  std::string line =
      text.empty()
          ? std::string("Navigation keys:   \x19  \x18   PgDn  PgUp   End   Home       ESC = Exit")
          : text;
  State.Viewer.statusColour = colour;
  // The caller has already made the text area the window and ResetViewer reads it afterwards, so
  // it is put back here.
  toolkit::WindowRecord window = toolkit::GetWindowRecord();
  toolkit::CursorRecord cursor = toolkit::GetCursorRecord();
  uint8_t attribute = platform::console::TextAttribute();
  toolkit::FullScreenWindow();
  toolkit::ShowCentredStatusLine(row, line, colour);
  toolkit::SetWindowRecord(window);
  platform::console::SetTextAttribute(attribute);
  toolkit::MoveCursor(cursor.column, cursor.row);
}

void ResetViewer() {
  State.Viewer.window = toolkit::GetWindowRecord();
  State.Viewer.width = State.Viewer.window.right - State.Viewer.window.left + 1;
  State.Viewer.height = State.Viewer.window.bottom - State.Viewer.window.top + 1;
  State.ShownLast = 0;
  State.Viewer.atTop = false;
  State.Viewer.atEnd = false;
}

void RunViewer(uint32_t first, uint32_t last, bool release) {
  if (platform::console::OutputRedirected()) return;
  uint16_t oldShape = toolkit::ExchangeCursorShape(toolkit::kHiddenCursor);
  if (first < 1) first = 1;
  State.Viewer.firstOffset = first - 1;
  // An empty range is allowed: first 5 and last 4 give 0 lines, and a smaller last does too
  // instead of wrapping round.
  State.Viewer.total = last + 1 >= first ? last - first + 1 : 0;
  if (last > State.TextLineCount) TextMemoryError(TextMemoryFault::kBeyondLastLine);
  FirstPage();
  for (;;) {
    uint16_t key = ReadViewerKey();
    if (key == toolkit::kKeyEsc) break;
    switch (key) {
      case toolkit::kKeyDown:
        if (!State.Viewer.atEnd) NextLine();
        break;
      case toolkit::kKeyUp:
        if (!State.Viewer.atTop) PreviousLine();
        break;
      case toolkit::kKeyPgDn:
        if (!State.Viewer.atEnd) NextPage();
        break;
      case toolkit::kKeyPgUp:
        if (!State.Viewer.atTop) PreviousPage();
        break;
      case toolkit::kKeyHome:
        if (!State.Viewer.atTop) FirstPage();
        break;
      case toolkit::kKeyEnd:
        if (!State.Viewer.atEnd) LastPage();
        break;
      case kSectionJump:
        SectionJump();
        break;
      default:
        break;
    }
  }
  toolkit::ClearWindow();
  toolkit::SetCursorShape(oldShape);
  // Takes away everything from first on, also lines stored after last.
  if (release) TruncateLines(first);
  State.SectionDigits = 0;
}

}  // namespace text
