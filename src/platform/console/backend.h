// Shared between the console's own sources: the back-end interface, the
// type-ahead queue and the key names with their BIOS scan codes.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>

#include "platform/console/console.h"

namespace platform::console {

// A keystroke as the keyboard layer holds it; `alt` marks Alt+Space, whose
// Alt state the BIOS shift flags would show.
struct Key {
  KeyStroke stroke;
  bool alt = false;
};

// What differs between the ways of showing the screen and getting keys. The
// buffer, the window, the cursor and the type-ahead queue are the console's
// own; a back end shows the buffer, adds keys to the queue and keeps time.
// Three exist: the headless one, the terminal one and the buffer alone (no
// screen shown, no keyboard), which Init chooses between.
class Backend {
 public:
  virtual ~Backend() = default;

  // Keys from a script, on a virtual clock.
  virtual bool Headless() const = 0;
  // A screen can be shown and keys read.
  virtual bool ShowsScreen() const = 0;
  // Line output is copied to the host standard output (not while curses
  // owns the terminal).
  virtual bool LineOutputToHost() const = 0;
  // The host standard output is not a terminal the program may use.
  virtual bool OutputRedirected() const = 0;

  // The program's first full screen / the shell's screen back.
  virtual void BeginScreen() = 0;
  virtual void EndScreen() = 0;
  virtual void SuspendForChild() = 0;
  virtual void ResumeAfterChild() = 0;
  // Shows the buffer now.
  virtual void Present() = 0;

  // Adds the keys that are there, without waiting.
  virtual void FillKeys(std::deque<Key>& typeAhead) = 0;
  // Adds the keys typed so far, so that a flush drops them too.
  virtual void TakeTyped(std::deque<Key>& typeAhead) = 0;
  // The program may see the head of the queue.
  virtual bool KeysReadable() const = 0;
  // The program starts to wait for a key.
  virtual void BeforeKeyWait() = 0;
  // No key came: a short wait for a poll, a longer one for a read.
  virtual void WaitForKeys(std::deque<Key>& typeAhead, bool poll) = 0;
  virtual void Beep() = 0;

  virtual int64_t NowSeconds() = 0;
  // Lets time pass (milliseconds > 0).
  virtual void Delay(int milliseconds) = 0;
};

Backend& CurrentBackend();
// The back end of the buffer alone: no screen shown, no keyboard.
Backend& BufferAlone();
// What its key wait says before the run ends (without "quorven: ").
void SetNoTerminalReason(const std::string& reason);
// The back end from now on (Init chooses it).
void UseBackend(Backend& backend);

// A blank 80 x 25 screen, window and cursor as at start, colours unless
// NO_COLOR is set.
void ResetScreen();
void SetColourDisplay(bool colour);
// The host output as at start: no CR held back, no row open, no error.
void ResetHostOutput();
// Closes what the line output left open on the host terminal (an end action).
void EndHostOutput();

// Sleeps on the host clock.
void SleepMs(int milliseconds);

// Writes the CR that line output holds back to see whether LF follows.
void EmitHeldCarriageReturn();

std::deque<Key>& TypeAhead();
// The head of the type-ahead queue was taken or dropped.
void HeadGone();

// Key names of the key script (any case): Enter, Esc, F1, Alt+K, Ctrl+C ...
bool KeyByName(std::string_view name, Key& key);
// A character key with the scan code of its key on a US keyboard.
Key CharKey(uint8_t ch);
Key AltLetterKey(char letter);
// F1-F10, plain or with Alt (Alt+F5 = scan 0x6C).
Key FunctionKey(int number, bool alt);

// Screen state for the back ends.
bool BlinkMode();
// Shape 0 hidden, 1 normal, 2 block, from the BIOS start and end lines.
int CursorVisibility();
// Absolute 0-based cursor cell.
int CursorCellColumn();
int CursorCellRow();

}  // namespace platform::console
