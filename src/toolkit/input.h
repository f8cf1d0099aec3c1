// The input line and the yes/no question.
#pragma once

#include <bitset>
#include <string>

namespace toolkit {

using CharSet = std::bitset<256>;
// Characters from a list and ranges, e.g. CharsOf("AZ", "az", "09") for
// ranges and CharsOf("!#$") for single characters.
CharSet CharRange(unsigned char from, unsigned char to);
CharSet CharsOf(const std::string& characters);

extern bool EscPressed;

bool EditLine(std::string& text, const CharSet& allowed, int length);
std::string InputLine(const std::string& initial, const CharSet& allowed, int length,
                      bool hotKeys);
bool AskYesNo();

}  // namespace toolkit
