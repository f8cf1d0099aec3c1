// The input line and the yes/no question.
#pragma once

#include <bitset>
#include <string>

namespace toolkit {

using CharSet = std::bitset<256>;
// Allowed characters: CharRange('A', 'Z') | CharsOf("!#$").
CharSet CharRange(unsigned char from, unsigned char to);
CharSet CharsOf(const std::string& characters);

// The width of an input field and whether Enter may leave it empty.
struct FieldLength {
  constexpr FieldLength(int fieldWidth) : width(fieldWidth) {}  // NOLINT: implicit by design
  constexpr FieldLength(int fieldWidth, bool mayBeEmpty)
      : width(fieldWidth), emptyAllowed(mayBeEmpty) {}
  int width;
  bool emptyAllowed = false;
};
// A field of `width` characters that Enter may leave empty.
constexpr FieldLength MayBeEmpty(int width) {
  return {width, true};
}

// Edits text in place at the cursor. False when the input ended as a cancel.
bool EditLine(std::string& text, const CharSet& allowed, FieldLength length);
// Repeats EditLine until it ends properly; a single blank gives "", Esc
// (as the extra end key) gives back the initial text. At most 79 characters.
std::string InputLine(const std::string& initial, const CharSet& allowed, FieldLength length,
                      bool hotKeys);
// J or Y (either case) is yes.
bool AskYesNo();

}  // namespace toolkit
