// Code page 437, the character set of the PC text screen, and Unicode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The glyph a PC screen shows for a byte: 0x01-0x1F and 0x7F are the
// graphic symbols (smileys, arrows, the 0x10 triangle), 0x00 is blank.
char32_t Cp437Glyph(uint8_t ch);
// The byte whose glyph this is (a few look-alikes accepted), -1 if none.
int UnicodeToCp437(char32_t c);
void AppendUtf8(std::string& out, char32_t c);
// Text in UTF-8. For line output (lineControls) bell, backspace, tab, line
// feed and carriage return stay control characters; every other byte
// becomes its glyph.
std::string Cp437ToUtf8(std::string_view text, bool lineControls);

}  // namespace platform
