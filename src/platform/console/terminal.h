// The terminal back end: the screen buffer shown through ncursesw, keys
// read from the terminal in raw mode and decoded into BIOS keystrokes.
#pragma once

#include <deque>
#include <string>

#include "platform/console/backend.h"

namespace platform::console::terminal {

// Puts the terminal into key mode (raw input, output processing kept),
// installs the signal handlers and the end action that restore it.
void Start();
bool ColoursAvailable();
// Whether TERM names a terminal that can place the cursor (its terminfo
// entry has "cup"); empty, or the line that says why not.
std::string WhyNotAddressable();

// The console's back end on the terminal: the full screens in the alternate
// screen with curses (which diffs the buffer), the terminal's keys read in
// raw mode. While the terminal is smaller than the screen, a notice is
// shown instead and no key reaches the program.
Backend& TheBackend();

// Decodes the keystrokes at the front of `pending` and removes their
// bytes. An Esc or an escape sequence that may still be going on stays in
// `pending` unless `final` (no more bytes came in time).
void DecodeKeys(std::string& pending, bool final, std::deque<Key>& out);

}  // namespace platform::console::terminal
