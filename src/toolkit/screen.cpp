// Windows and screen over the console buffer.
#include "toolkit/screen.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dosutil/errors.h"
#include "dosutil/shorttext.h"
#include "platform/console/console.h"
#include "toolkit/boxes.h"
#include "toolkit/keyboard.h"
#include "toolkit/state.h"

namespace toolkit {

namespace console = platform::console;

ScreenInfoRecord ScreenInfo;

BoxStateRecord BoxState{};
StatusLineMemoryRecord StatusLineMemory;

namespace {

// TL, TR, BL, BR, side, top, bottom, left tee, right tee.
constexpr uint8_t kFrameStyles[6][9] = {
    {0xDA, 0xBF, 0xC0, 0xD9, 0xB3, 0xC4, 0xC4, 0xC3, 0xB4},
    {0xD5, 0xB8, 0xD4, 0xBE, 0xB3, 0xCD, 0xCD, 0xC6, 0xB5},
    {0xC9, 0xBB, 0xC8, 0xBC, 0xBA, 0xCD, 0xCD, 0xCC, 0xB9},
    {0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDF, 0xDC, 0xDB, 0xDB},
    {0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1},
    {0xDB, 0xDB, 0xDF, 0xDF, 0xDB, 0xDF, 0xDF, 0xDB, 0xDB},
};

uint8_t* VideoBytes() {
  return reinterpret_cast<uint8_t*>(console::VideoMemory());
}

bool IsFullScreen(int left, int top, int right, int bottom) {
  return left == 1 && top == 1 && right == console::Columns() && bottom == console::Rows();
}

}  // namespace

// ------------------------------------------------------------ start-up

void InitToolkit() {
  // The speaker is the terminal bell here: nothing sounds between beeps.
  DetectVideo();
  ScreenInfo.linesPerPage = ScreenInfo.rows - 1;
  FlushKeyboard();
  State.ExtraEndKey = 0xFFFF;
  // Index 0 only writes 0 into slot 0, so all 40 slots point at the 0xFFFF entry and no hot key is
  // selected.
  SelectHotKeys({0});
  StatusLineMemory.remembered = false;
  StatusLineMemory.text.clear();
  StatusLineMemory.colour = State.StatusLineColour;

  // The lower layer gets its error box, paged output, line count, key flush and beep through these
  // callbacks. None captures anything, so they stay valid for the whole run.
  dosutil::SetErrorBoxHandler([](const std::string& text, bool fatal) { ShowError(text, fatal); });
  dosutil::SetLineWriter([](const std::string& text) { PagedWriteLn(text); });
  dosutil::SetLineCountHook([] { ++State.LineCount; });
  auto& steps = dosutil::InstalledEndRunSteps();
  steps.flushKeyboard = [] { FlushKeyboard(); };
  steps.beep = [] { Beep(); };
}

// The emulated display is a VGA: colour, or monochrome when the platform
// shows no colours.
void DetectVideo() {
  ScreenInfoRecord& s = ScreenInfo;
  s.displayType = 255;
  s.startupCursorShape = GetCursorShape();
  s.startupAttribute = console::TextAttribute();
  s.colourDisplay = console::ColourDisplay();
  s.displayType = s.colourDisplay ? 4 : 5;
  s.rows = console::Rows();
  s.columns = console::Columns();
  s.adapterClass = s.displayType == 4 ? 4 : 0;
  if (s.adapterClass == 0) {
    s.insertCursorShape = 0x000D;
    s.normalCursorShape = 0x0B0D;
  } else {
    s.insertCursorShape = 0x0007;
    s.normalCursorShape = 0x0607;
  }
  s.linesPerPage = s.rows - 1;
  // The equipment word of the emulation reports a colour start-up mode on a
  // colour display, so only the adapter class decides.
  BuildColourMap(s.adapterClass != 1 && s.adapterClass != 3 && s.adapterClass != 4);
}

// Fills all 256 entries, so SetColour can index with any byte. In colour each index maps to
// itself; in mono the colours fold into a few attributes: 0x02 becomes 0x07, 0x8C becomes 0x8F and
// 0x4F becomes 0x70.
void BuildColourMap(bool mono) {
  for (int i = 0; i < 256; ++i) {
    if (!mono) {
      State.ColourMap[i] = static_cast<uint8_t>(i);
      continue;
    }
    // Bit 7 is taken off before the colours are sorted and put back at the end, so a blinking
    // index gives the blinking form of the same entry.
    int index = i & 0x7F;
    int fg = index & 0x0F;
    int bg = (index >> 4) & 0x07;
    uint8_t entry;
    if (fg == 0) {
      entry = bg == 0 ? 0x00 : 0x70;
    } else if (fg <= 7) {
      entry = bg == 0 ? 0x07 : 0x77;
    } else {
      entry = bg == 0 ? 0x0F : 0x70;
    }
    State.ColourMap[i] = i >= 128 ? static_cast<uint8_t>(entry | 0x80) : entry;
  }
}

// ------------------------------------------------------------ attribute, cursor

void SetColour(uint8_t index) {
  console::SetTextAttribute(State.ColourMap[index]);
}
void BlinkOn() {
  console::SetTextAttribute(console::TextAttribute() | 0x80);
}
void BlinkOff() {
  console::SetTextAttribute(console::TextAttribute() & 0x7F);
}
void SetBlinkMode(bool on) {
  console::SetBlinkMode(on);
}

uint16_t GetCursorShape() {
  return console::CursorShape();
}
void SetCursorShape(uint16_t shape) {
  console::SetCursorShape(shape);
}
uint16_t ExchangeCursorShape(uint16_t shape) {
  uint16_t before = GetCursorShape();
  SetCursorShape(shape);
  return before;
}
void SetEditCursor(bool insert) {
  SetCursorShape(insert ? ScreenInfo.insertCursorShape : ScreenInfo.normalCursorShape);
}

// ------------------------------------------------------------ windows

void FullScreenWindow() {
  console::SetWindow(1, 1, console::Columns(), console::Rows());
}

// The attribute recorded is the one in the cell at the cursor, not the current writing attribute;
// OpenBox therefore keeps the latter separately.
WindowRecord GetWindowRecord() {
  int l, t, r, b;
  console::GetWindow(l, t, r, b);
  return WindowRecord{static_cast<uint8_t>(l), static_cast<uint8_t>(t), static_cast<uint8_t>(r),
                      static_cast<uint8_t>(b), AttrAtCursor()};
}

void SetWindowRecord(const WindowRecord& w) {
  console::SetTextAttribute(w.attribute);
  console::SetWindow(w.left, w.top, w.right, w.bottom);
}

CursorRecord GetCursorRecord() {
  int l, t, r, b;
  console::GetWindow(l, t, r, b);
  int column = console::CursorColumn();
  int row = console::CursorRow();
  return CursorRecord{static_cast<uint8_t>(column), static_cast<uint8_t>(row),
                      static_cast<uint8_t>(l + column - 1), static_cast<uint8_t>(t + row - 1),
                      AttrAtCursor()};
}

// Records the cursor, window and attribute before changing them. There is one record, so a second
// OpenBox before CloseBox overwrites the first. The screen content under the box is not kept; a
// caller that needs it must save the area first.
void OpenBox(int left, int top, int right, int bottom) {
  console::BeginScreenMode();
  BoxState.cursor = GetCursorRecord();
  BoxState.window = GetWindowRecord();
  BoxState.attribute = console::TextAttribute();
  SetColour(State.MessageBoxColour);
  console::SetWindow(left, top, right, bottom);
  console::ClearWindow();
}

// The order matters: clearing must happen while the box window is still set, and the saved cursor
// is relative to the old window, so it is placed once that window is back.
void CloseBox(bool clear) {
  console::SetTextAttribute(BoxState.attribute);
  if (clear) console::ClearWindow();
  SetWindowRecord(BoxState.window);
  console::MoveCursor(BoxState.cursor.column, BoxState.cursor.row);
}

void ClearWindow() {
  int l, t, r, b;
  console::GetWindow(l, t, r, b);
  if (IsFullScreen(l, t, r, b)) console::BeginScreenMode();
  console::ClearWindow();
}

// ------------------------------------------------------------ writing

void WriteAt(int column, int row, const std::string& text) {
  int c = std::abs(column);
  int r = std::abs(row);
  console::MoveCursor(c, r);
  console::Write(text);
  if (column < 0 || row < 0) console::MoveCursor(c, r);
}

void Write(const std::string& text) {
  console::Write(text);
}
void WriteWithoutScroll(const std::string& text) {
  // An empty text has no last character: size() - 1 would wrap and back() would be undefined.
  if (text.empty()) return;
  console::Write(text.substr(0, text.size() - 1));
  console::PutCharAttr(static_cast<uint8_t>(text.back()), console::TextAttribute());
}
void MoveCursor(int column, int row) {
  console::MoveCursor(column, row);
}

// In an 80 column window a text of 10 starts at (80 - 10 + 2) / 2 = 36, with 35 blanks on either
// side; an odd blank falls on the right. A text wider than the window starts at column 1.
int CentreColumn(const std::string& text) {
  int length = static_cast<int>(std::min<std::size_t>(text.size(), 80));
  int l, t, r, b;
  console::GetWindow(l, t, r, b);
  int width = r - l + 1;
  return std::max(1, (width - length + 2) / 2);
}

void WriteCentred(int row, const std::string& text) {
  WriteAt(CentreColumn(text), row, text);
}

// There is one display page.
uint8_t AttrAtCursor(uint8_t /*page*/) {
  int l, t, r, b;
  console::GetWindow(l, t, r, b);
  return console::CellAt(l + console::CursorColumn() - 1, t + console::CursorRow() - 1).attr;
}

void PutCharAttr(uint8_t ch, uint8_t attribute) {
  console::PutCharAttr(ch, attribute);
}

// ------------------------------------------------------------ frames

void DrawFrame(int left, int top, int right, int bottom, FrameStyle frameStyle) {
  console::BeginScreenMode();
  // Frame coordinates are absolute, so the window is opened to the whole screen before they are
  // clipped and used.
  FullScreenWindow();
  left = std::max(left, 1);
  right = std::min(right, console::Columns());
  top = std::max(top, 1);
  bottom = std::min(bottom, console::Rows());
  int style = static_cast<int>(frameStyle);
  if (style < 1 || style > 6) style = 1;
  const uint8_t* set = kFrameStyles[style - 1];
  // The same characters in the order FrameChars documents: bottom-left comes before top-right, and
  // the top line serves as separator too. They are published even when the clipped frame turns out
  // empty and nothing is drawn.
  const uint8_t published[10] = {set[0], set[2], set[1], set[3], set[5],
                                 set[5], set[6], set[4], set[8], set[7]};
  std::memcpy(State.FrameChars, published, sizeof State.FrameChars);
  if (right < left || bottom < top) return;

  int width = right - left + 1;
  // Zero for frames one or two columns wide; a negative count would become a huge string length.
  int inner = std::max(width - 2, 0);
  auto chr = [](uint8_t c) { return std::string(1, static_cast<char>(c)); };

  WriteAt(left, top, chr(set[0]));
  // Goes back to the corner just written to read its attribute from the screen; the rest of the
  // frame uses it, and it stays the writing attribute.
  console::MoveCursor(left, top);
  uint8_t frameAttribute = AttrAtCursor();
  console::SetTextAttribute(frameAttribute);
  WriteAt(right, top, chr(set[1]));
  WriteAt(left, bottom, chr(set[2]));
  // The last cell of the screen must not scroll it.
  console::MoveCursor(right, bottom);
  console::PutCharAttr(set[3], frameAttribute);
  WriteAt(left + 1, top, std::string(inner, static_cast<char>(set[5])));
  WriteAt(left + 1, bottom, std::string(inner, static_cast<char>(set[6])));
  for (int row = top + 1; row <= bottom - 1; ++row) {
    std::string line = chr(set[4]) + std::string(inner, ' ');
    if (width >= 2) line += chr(set[4]);
    WriteAt(left, row, line);
  }
  // Leaves the inside as the window, so the caller's column 1, row 1 is the first cell within the
  // border.
  console::SetWindow(left + 1, top + 1, right - 1, bottom - 1);
}

// ------------------------------------------------------------ saved areas

std::size_t VideoOffset(int column, int row) {
  // Two bytes a cell: on 80 columns, column 4 of row 2 is at (4 + 2 * 80) * 2 = 328.
  return static_cast<std::size_t>(column + row * console::Columns()) * 2;
}

// Returns the bytes used, which can be less than the buffer's size: it grows when needed and is
// not shrunk. A full 80 x 25 window takes 6 + 160 * 25 = 4006 bytes. A null buffer gives 0.
std::size_t SaveWindowArea(SaveArea* buffer) {
  if (buffer == nullptr) return 0;
  WindowRecord w = GetWindowRecord();
  std::size_t rowBytes = static_cast<std::size_t>(w.right - w.left + 1) * 2;
  std::size_t total = 6 + rowBytes * static_cast<std::size_t>(w.bottom - w.top + 1);
  if (buffer->size() < total) buffer->resize(total);
  uint8_t* out = buffer->data();
  out[0] = w.left;
  out[1] = w.top;
  out[2] = w.right;
  out[3] = w.bottom;
  out[4] = static_cast<uint8_t>(console::CursorColumn());
  out[5] = static_cast<uint8_t>(console::CursorRow());
  std::size_t at = 6;
  for (int row = w.top; row <= w.bottom; ++row) {
    std::memcpy(out + at, VideoBytes() + VideoOffset(w.left - 1, row - 1), rowBytes);
    at += rowBytes;
  }
  return at;
}

std::size_t SaveRect(int left, int top, int right, int bottom, SaveArea* buffer) {
  WindowRecord before = GetWindowRecord();
  console::SetWindow(left, top, right, bottom);
  std::size_t count = SaveWindowArea(buffer);
  SetWindowRecord(before);
  return count;
}

// Ignores a null or short buffer and a rectangle that reaches past the present screen, such as one
// saved with more rows. On success the saved rectangle stays the current window.
void RestoreArea(const SaveArea* buffer) {
  if (buffer == nullptr || buffer->size() < 6) return;
  const uint8_t* in = buffer->data();
  int left = in[0], top = in[1], right = in[2], bottom = in[3];
  if (right < left || bottom < top || right > console::Columns() || bottom > console::Rows())
    return;
  std::size_t rowBytes = static_cast<std::size_t>(right - left + 1) * 2;
  // The buffer may be larger than the picture, as SaveWindowArea does not shrink it, but it must
  // hold all the rows its header names.
  if (buffer->size() < 6 + rowBytes * static_cast<std::size_t>(bottom - top + 1)) return;
  console::SetWindow(left, top, right, bottom);
  std::size_t at = 6;
  for (int row = top; row <= bottom; ++row) {
    std::memcpy(VideoBytes() + VideoOffset(left - 1, row - 1), in + at, rowBytes);
    at += rowBytes;
  }
  console::MoveCursor(in[4], in[5]);
}

// ------------------------------------------------------------ status line

void ShowStatusLine(int row, const std::string& text, uint8_t colour) {
  std::string line = dosutil::ScreenLineText(text).str();
  if (line.empty() && !StatusLineMemory.remembered) return;
  if (!line.empty()) {
    StatusLineMemory.remembered = true;
    StatusLineMemory.text = line;
    StatusLineMemory.colour = colour;
  } else {
    line = StatusLineMemory.text;
    colour = StatusLineMemory.colour;
  }
  uint8_t keptAttribute = console::TextAttribute();
  uint8_t keptBoxColour = State.MessageBoxColour;
  // OpenBox clears in MessageBoxColour, so the line's colour takes its place until the end.
  State.MessageBoxColour = colour;
  OpenBox(1, row, console::Columns(), row);
  SetColour(colour);
  console::ClearWindow();
  // The right-most cell of the bottom row must not scroll the screen.
  WriteWithoutScroll(line);
  CloseBox(false);
  // CloseBox leaves the attribute recorded at the cursor's cell set, so the one found at entry is
  // put back here.
  console::SetTextAttribute(keptAttribute);
  State.MessageBoxColour = keptBoxColour;
}

// Pads both sides to the screen width: in an 80 column window a text of 4 gets 38 blanks before
// and 38 after. The cut to the width comes first, so a longer text loses its end.
void ShowCentredStatusLine(int row, const std::string& text, uint8_t colour) {
  std::size_t columns = static_cast<std::size_t>(console::Columns());
  std::string line = text.substr(0, columns);
  line = std::string(static_cast<std::size_t>(CentreColumn(line) - 1), ' ') + line;
  if (line.size() < columns) line.append(columns - line.size(), ' ');
  ShowStatusLine(row, line, colour);
}

// ReadKeyCode calls this before it ends the run. The whole screen is cleared in the start-up
// attribute before the terminal's screen mode ends.
void RestoreStartupScreen() {
  SetCursorShape(ScreenInfo.startupCursorShape);
  console::ResetAttribute();
  console::SetTextAttribute(ScreenInfo.startupAttribute);
  SetBlinkMode(true);
  FullScreenWindow();
  console::ClearWindow();
  console::EndScreenMode();
}

}  // namespace toolkit
