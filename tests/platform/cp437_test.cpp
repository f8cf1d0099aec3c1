/*
 * Checks the translation between code page 437 and Unicode both ways, and the flag that chooses
 * whether control bytes pass through as line output or appear as their screen glyphs.
 */
#include "platform/console/cp437.h"

#include <gtest/gtest.h>

namespace {

TEST(Cp437, ScreenGlyphsInUtf8) {
  const std::pair<uint8_t, const char*> glyphs[] = {
      {0x00, " "},      {0x01, "\u263A"}, {0x10, "\u25BA"}, {0x1A, "\u2192"}, {'A', "A"},
      {0x7F, "\u2302"}, {0x81, "\u00FC"}, {0x84, "\u00E4"}, {0x8E, "\u00C4"}, {0x94, "\u00F6"},
      {0xB0, "\u2591"}, {0xB2, "\u2593"}, {0xB3, "\u2502"}, {0xC4, "\u2500"}, {0xC9, "\u2554"},
      {0xCD, "\u2550"}, {0xDA, "\u250C"}, {0xDB, "\u2588"}, {0xE1, "\u00DF"}, {0xF8, "\u00B0"},
      {0xFE, "\u25A0"}, {0xFF, "\u00A0"},
  };
  for (const auto& [byte, utf8] : glyphs)
    EXPECT_EQ(platform::Cp437ToUtf8(std::string(1, static_cast<char>(byte)), false), utf8)
        << int(byte);
}

TEST(Cp437, EveryByteHasItsOwnGlyph) {
  // Byte 0 is left out: it is shown as a blank, as 0x20 is, so its glyph cannot lead back to it.
  for (int byte = 1; byte < 256; ++byte)
    EXPECT_EQ(platform::UnicodeToCp437(platform::Cp437Glyph(static_cast<uint8_t>(byte))), byte)
        << byte;
  EXPECT_EQ(platform::UnicodeToCp437(U'\u20AC'), -1);
}

TEST(Cp437, LineOutputKeepsItsControlCharacters) {
  EXPECT_EQ(platform::Cp437ToUtf8("a\r\n\tb\x08\x07", true), "a\r\n\tb\x08\x07");
  EXPECT_EQ(platform::Cp437ToUtf8("\x1A\x1B", true), "\u2192\u2190");
  // Without the flag, CR and LF become glyphs too.
  EXPECT_EQ(platform::Cp437ToUtf8("\r\n", false), "\u266A\u25D9");
}

}  // namespace
