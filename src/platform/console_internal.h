// Shared between the console's own sources: the back end in use, the
// type-ahead queue and the key names with their BIOS scan codes.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>

#include "platform/console.h"

namespace platform::console {

enum class Mode { kBuffer, kHeadless, kTerminal };
Mode CurrentMode();

// Writes the CR that line output holds back to see whether LF follows.
void EmitHeldCarriageReturn();

// A keystroke as the keyboard layer holds it; `alt` marks Alt+Space, whose
// Alt state the BIOS shift flags would show.
struct Key {
  KeyStroke stroke;
  bool alt = false;
};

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
