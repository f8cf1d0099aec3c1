// The menu lines of the boot menu and the editor: one text-memory line per
// entry of the configuration list, entry 0 naming the configuration in
// force as found in the name marker of the active A-kind file.
#pragma once

#include <cstdint>

namespace configurations {

// 0x10, the right-pointing triangle of code page 437.
constexpr char kMenuSeparator = '\x10';

// Whether the menu lines are present; every directory scan clears it.
extern bool MenuLinesBuilt;
// Number of the first menu line; releasing them cuts the text memory back
// to MenuLinesStart - 1 lines.
extern uint32_t MenuLinesStart;
// Length of the longest menu line.
extern uint8_t WidestMenuLine;

// Builds the menu lines unless MenuLinesBuilt; error 3 when an existing
// A-kind file cannot be opened.
void BuildMenuLines();

}  // namespace configurations
