// The terminal back end: the screen buffer shown through ncursesw, keys
// read from the terminal in raw mode and decoded into BIOS keystrokes.
#pragma once

#include <deque>
#include <string>

#include "platform/console_internal.h"

namespace platform::console::terminal {

// Puts the terminal into key mode (raw input, output processing kept),
// installs the signal handlers and the end action that restore it.
void Start();
bool ColoursAvailable();

// Enters / leaves the alternate screen with curses.
void BeginScreen();
void EndScreen();
bool InScreen();
// Shows the buffer (only in screen mode; curses diffs it).
void Render();
// Reads waiting bytes (waiting up to timeoutMs for the first) and decodes
// them into the queue.
void Fill(std::deque<Key>& typeAhead, int timeoutMs);
// A wait point: shows the screen, then Fill.
void Wait(std::deque<Key>& typeAhead, int timeoutMs);
// The terminal is smaller than the screen: the notice is shown instead.
bool TooSmall();
void Beep();
void Suspend();
void Resume();
// Restores the terminal as it was found (idempotent).
void Restore();

// Decodes the keystrokes at the front of `pending` and removes their
// bytes. An Esc or an escape sequence that may still be going on stays in
// `pending` unless `final` (no more bytes came in time).
void DecodeKeys(std::string& pending, bool final, std::deque<Key>& out);

}  // namespace platform::console::terminal
