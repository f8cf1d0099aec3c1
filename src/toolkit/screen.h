// Windows and screen: video detection, the attribute map, frames, saved
// screen areas, the box state, the status line, cursor shapes and the
// start-up screen. Coordinates are 1-based.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace toolkit {

struct ScreenInfoRecord {
  uint8_t displayType = 255;
  uint8_t adapterClass = 4;
  bool colourDisplay = true;
  int rows = 25;
  int columns = 80;
  uint8_t startupAttribute = 0x07;
  uint16_t startupCursorShape = 0x0607;
  uint16_t insertCursorShape = 0x0007;
  uint16_t normalCursorShape = 0x0607;
  int linesPerPage = 24;
};
extern ScreenInfoRecord ScreenInfo;

constexpr uint16_t kHiddenCursor = 0x1000;

struct WindowRecord {
  uint8_t left, top, right, bottom, attribute;
};
struct CursorRecord {
  uint8_t column, row;        // relative to the window
  uint8_t absColumn, absRow;  // absolute
  uint8_t attribute;          // found on the screen at the cursor
};

// Toolkit initialisation (speaker off, DetectVideo, lines per page, flush
// keyboard, no hot keys, no status line). Installs the toolkit's boxes and
// paged output into the lower layers.
void InitToolkit();
void DetectVideo();
void BuildColourMap(bool mono);
void SetColour(uint8_t index);
void BlinkOn();
void BlinkOff();
void SetBlinkMode(bool on);
uint16_t GetCursorShape();
void SetCursorShape(uint16_t shape);
uint16_t ExchangeCursorShape(uint16_t shape);
void SetEditCursor(bool insert);
void FullScreenWindow();
WindowRecord GetWindowRecord();
void SetWindowRecord(const WindowRecord& w);
CursorRecord GetCursorRecord();
// The one box level: what OpenBox found and CloseBox puts back.
struct BoxStateRecord {
  CursorRecord cursor;
  WindowRecord window;
  uint8_t attribute;
};
extern BoxStateRecord BoxState;
void OpenBox(int left, int top, int right, int bottom);
void CloseBox(bool clear);
// |column|, |row| in the current window; a negative one puts the cursor
// back there afterwards.
void WriteAt(int column, int row, const std::string& text);
// Plain write at the cursor in the current attribute.
void Write(const std::string& text);
// Write, but the last character is put in place without moving the cursor
// past it, so a text that reaches the window's last cell does not scroll it.
void WriteWithoutScroll(const std::string& text);
void MoveCursor(int column, int row);
// Clears the current window in the current attribute; clearing the whole
// screen starts the screen mode of the terminal.
void ClearWindow();
int CentreColumn(const std::string& text);
// The text at its centre column in the row of the current window.
void WriteCentred(int row, const std::string& text);
uint8_t AttrAtCursor(uint8_t page = 0);
void PutCharAttr(uint8_t ch, uint8_t attribute);
// The six border sets; a number outside them draws the single line.
enum class FrameStyle : uint8_t {
  kSingle = 1,
  kDoubleHorizontal = 2,  // double top and bottom, single sides
  kDouble = 3,
  kSolid = 4,
  kShaded = 5,
  kShadow = 6,  // solid sides and a half-block bottom: the shadow behind a panel
};
void DrawFrame(int left, int top, int right, int bottom, FrameStyle frameStyle);
std::size_t VideoOffset(int column, int row);  // 0-based
// SaveArea byte layout: l, t, r, b, cursor column, cursor row (relative),
// then char/attribute pairs row by row.
using SaveArea = std::vector<uint8_t>;
std::size_t SaveWindowArea(SaveArea* buffer);
std::size_t SaveRect(int left, int top, int right, int bottom, SaveArea* buffer);
void RestoreArea(const SaveArea* buffer);
// The remembered status line (ShowStatusLine with an empty text redraws it).
struct StatusLineMemoryRecord {
  bool remembered = false;
  std::string text;  // at most 80 characters
  uint8_t colour = 0x02;
};
extern StatusLineMemoryRecord StatusLineMemory;
void ShowStatusLine(int row, const std::string& text, uint8_t colour);
void ShowCentredStatusLine(int row, const std::string& text, uint8_t colour);
void RestoreStartupScreen();

}  // namespace toolkit
