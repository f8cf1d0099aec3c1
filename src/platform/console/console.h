// The PC text screen and keyboard, provided on a Linux host.
//
// The screen is an in-memory text video buffer of rows x columns cells
// (character and attribute bytes, exactly as video memory). The console
// semantics (window, cursor, attribute, writing, scrolling) are implemented
// here once, over that buffer. Two back ends show it: the headless one
// (chosen when DOS_KEYS is set; key script, virtual clock, DOS_SCREEN
// pictures) and the terminal one (ncursesw).
//
// All coordinates are 1-based. Window coordinates are absolute screen
// positions; the cursor position is relative to the window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::console {

// Chooses and starts the back end. Called once at start, before any output:
// headless when DOS_KEYS is set (even empty), the terminal when standard
// input and output are terminals, else the buffer alone (no keyboard).
// Calling it again (tests) starts afresh with a blank 80 x 25 screen; the
// terminal back end is only ever started once.
void Init();
bool Headless();
// A screen can be shown and keys read: headless, or a terminal.
bool ScreenAvailable();
// Test hook: starts the headless back end with this key script, as if
// DOS_KEYS held it (DOS_SCREEN is read again), with a blank screen.
void UseKeyScript(const std::string& script);

// ------------------------------------------------------------ the buffer

int Rows();
int Columns();
bool ColourDisplay();  // false under NO_COLOR or a terminal without colours

struct Cell {
  uint8_t ch;
  uint8_t attr;
};
// rows * columns cells, row by row. Writing here is writing video memory.
Cell* VideoMemory();
Cell& CellAt(int column, int row);  // absolute, 1-based

// ------------------------------------------------------------ console semantics

// Ignored when the rectangle is empty or leaves the screen; otherwise sets
// the window and puts the cursor at its top-left cell.
void SetWindow(int left, int top, int right, int bottom);
void GetWindow(int& left, int& top, int& right, int& bottom);
// Ignored when the position lies outside the window.
void MoveCursor(int column, int row);
int CursorColumn();
int CursorRow();
uint8_t TextAttribute();
void SetTextAttribute(uint8_t attribute);
// The attribute that was current when the console started.
void ResetAttribute();
// Fills the window with blanks in the current attribute, cursor top-left.
void ClearWindow();
// Blanks from the cursor to the end of the window row.
void ClearToLineEnd();
// Writes at the cursor in the current attribute, wrapping at the window's
// right edge and scrolling the window up below its bottom row. Character 8
// moves one column left, 13 to the first column, 10 one row down (scrolling
// at the bottom); 7 beeps.
void Write(const std::string& text);
// Inserts a blank row at the cursor row (the rows below move down) /
// deletes the cursor row (the rows below move up), inside the window.
void InsertLine();
void DeleteLine();
// One cell at the cursor without moving it; the attribute is used as given.
void PutCharAttr(uint8_t ch, uint8_t attribute);

// Cursor shape as the BIOS keeps it (start line high byte, end line low);
// 0x1000 (or any start above the end) hides it.
uint16_t CursorShape();
void SetCursorShape(uint16_t shape);
// Blink (true) or bright backgrounds (false) for attribute bit 7.
void SetBlinkMode(bool blink);

// ------------------------------------------------------------ line output

// True when the host standard output is not a terminal (never in headless
// mode).
bool OutputRedirected();
// Line output of the program (help topics, setup lines, messages): written
// at the cursor into the screen buffer like console output; in headless
// mode and before the first full screen also copied to the host standard
// output (code page 437 turned into UTF-8). `text` carries its own line ends.
void WriteOutput(const std::string& text);
// Writes bytes to the host standard output only (redirected output),
// turning code page 437 into UTF-8.
void WriteStandardOutput(const std::string& text);
// The DOS error code of the first write to the host standard output that
// did not go through (39 for a full disk), 0 while every one did.
int StandardOutputError();
// The exit code of a run ending with `code`: output that did not reach the
// standard output turns a success into a failure, with the write's DOS error
// code as the exit code and one line on the standard error, as a report
// that cannot be written ends.
int EndCodeAfterOutput(int code);
// One line (code page 437 turned into UTF-8, a line end added) to the host
// standard error, for a message that no screen can show.
void WriteStandardErrorLine(const std::string& text);

// The program has drawn a full screen: the terminal back end enters the
// alternate screen. Called by the first screen; harmless later.
void BeginScreenMode();
// RestoreStartupScreen: the terminal back end leaves the alternate screen so
// the user's shell screen comes back; later output goes to the scrollback.
void EndScreenMode();

// Hands the terminal to a child program and takes it back afterwards (the
// screen is redrawn then).
void SuspendForChild();
void ResumeAfterChild();

// ------------------------------------------------------------ keyboard

struct KeyStroke {
  uint8_t ch = 0;    // character byte, 0 for keys without a character
  uint8_t scan = 0;  // BIOS scan code
};

// Headless: the script's keys arrive one at a time; a key whose wait has
// passed is waiting (wait:N counts from the moment the program first asks
// for that key). DOS_SCREEN=DIR pictures are DIR/0001.txt (UTF-8, one
// line of 80 glyphs per row) and DIR/0001.attr (two upper-case hex digits
// per cell, one line per row), written when a key is read or a poll finds
// none and the screen changed since the last picture, and at the end.

// Looks at the next waiting keystroke without taking it. Each call that
// finds none is a poll: the screen is shown (headless: a picture when it
// has changed), and in headless mode the virtual clock moves on, also when
// the key script is used up, so a countdown without a key runs out.
bool PeekKey(KeyStroke& key);
// Waits until a keystroke is there and looks at it without taking it. In
// headless mode a wait with the key script used up ends the run with exit
// code 124.
KeyStroke WaitKey();
// Takes the next keystroke; waits (as WaitKey) until there is one.
KeyStroke TakeKey();
// Alt is held (shift state bit 3). Alt+Space arrives as ch ' ' with Alt
// held; the hold is reported once for that keystroke, after which Alt
// counts as released and the keystroke reads as a plain space.
bool AltHeld();
// Empties the type-ahead buffer. Headless: drops a key that a PeekKey has
// already shown but nobody took (keys still in the script are not typed
// yet, so they stay).
void FlushKeys();
// The terminal bell; in headless mode the clock moves 200 ms.
void Beep();

// Shows the screen now (terminal) / writes a picture if it changed
// (headless). Called at the end of the run and before a child runs.
void Present();

}  // namespace platform::console
