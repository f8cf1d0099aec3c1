// Decoding the bytes a terminal sends into BIOS keystrokes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console/terminal.h"

namespace console = platform::console;

namespace {

// ch * 256 + scan, with 0x10000 added for Alt held.
std::vector<int> Decode(std::string bytes, bool final, std::string* rest = nullptr) {
  std::deque<console::Key> keys;
  // DecodeKeys takes the bytes it has decoded off the front of the string and leaves an unfinished
  // sequence in it; bytes is this helper's own copy, which rest hands back.
  console::terminal::DecodeKeys(bytes, final, keys);
  if (rest) *rest = bytes;
  std::vector<int> codes;
  for (const auto& k : keys)
    codes.push_back(k.stroke.ch * 256 + k.stroke.scan + (k.alt ? 0x10000 : 0));
  return codes;
}

// A terminal without cursor addressing shows no screen: it is refused as
// no terminal is, with a line naming TERM.
TEST(TerminalChoice, OnlyATerminalThatPlacesTheCursorIsUsed) {
  const char* before = std::getenv("TERM");
  // A copy, since setenv may invalidate the pointer getenv returned.
  const std::string kept = before ? before : "";
  setenv("TERM", "dumb", 1);
  EXPECT_NE(platform::console::terminal::WhyNotAddressable().find("TERM=dumb"), std::string::npos);
  setenv("TERM", "xterm", 1);
  EXPECT_EQ(platform::console::terminal::WhyNotAddressable(), "");
  if (before) {
    setenv("TERM", kept.c_str(), 1);
  } else {
    unsetenv("TERM");
  }
}

TEST(TerminalKeys, SequencesOfCommonTerminals) {
  // Keys without a character have ch 0, so only the scan code shows: cursor up is 0x48, while a is
  // 0x61 * 256 + 0x1E = 0x611E. Alt with a letter also gives ch 0 and no Alt flag, but Alt with
  // space keeps both. The split literal stops the A from being read as another hex digit of \x1b.
  const std::pair<const char*, std::vector<int>> cases[] = {
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {0x48, 0x50, 0x4D, 0x4B}},
      {"\x1bOA\x1bOB\x1bOH\x1bOF", {0x48, 0x50, 0x47, 0x4F}},
      {"\x1b[H\x1b[F\x1b[1~\x1b[4~\x1b[7~\x1b[8~", {0x47, 0x4F, 0x47, 0x4F, 0x47, 0x4F}},
      {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {0x52, 0x53, 0x49, 0x51}},
      {"\x1bOP\x1bOS\x1b[11~\x1b[15~\x1b[17~\x1b[21~", {0x3B, 0x3E, 0x3B, 0x3F, 0x40, 0x44}},
      {"\x1b[[A\x1b[[E", {0x3B, 0x3F}},
      {"\x1b[15;3~\x1b\x1b[15~", {0x6C, 0x6C}},
      {"\x1b[1;5A\x1b[Z", {0x48, 0x0F}},
      {"\x1bk\x1b"
       "A\x1b ",
       {0x25, 0x1E, 0x10000 + ' ' * 256 + 0x39}},
      {"\x03\x05\x7f\x08\r\t", {0x032E, 0x0512, 0x080E, 0x080E, 0x0D1C, 0x090F}},
      {"aK \xC3\xA4\xE2\x96\x91", {0x611E, 0x4B25, 0x2039, 0x8400, 0xB000}},
      {"a\x1b[Bb", {0x611E, 0x50, 0x6230}},
      {"\x1b[99~x", {0x782D}},  // unknown sequences are dropped
  };
  for (const auto& [bytes, codes] : cases) EXPECT_EQ(Decode(bytes, false), codes) << bytes;
}

TEST(TerminalKeys, LoneEscWaitsOnlyUntilNoMoreBytesCome) {
  std::string rest;
  EXPECT_TRUE(Decode("\x1b", false, &rest).empty());
  EXPECT_EQ(rest, "\x1b");
  EXPECT_EQ(Decode("\x1b", true), (std::vector<int>{0x1B01}));
  // The x is complete and is delivered; only the unfinished sequence after it waits.
  EXPECT_TRUE(Decode("x\x1b[1", false, &rest) == (std::vector<int>{0x782D}));
  EXPECT_EQ(rest, "\x1b[1");
  EXPECT_EQ(Decode("\x1bO", true), (std::vector<int>{0x18}));  // Alt+O
}

TEST(TerminalKeys, MetaByteIsAltWhenItIsNoUtf8) {
  std::string rest;
  // 0xEB is k (0x6B) with the top bit set, hence scan code 0x25 for Alt+K. After 0xE1 the x cannot
  // continue a UTF-8 character, so Alt+A is settled without waiting for the end.
  EXPECT_TRUE(Decode("\xEB", false, &rest).empty());  // might be UTF-8 still
  EXPECT_EQ(Decode("\xEB", true), (std::vector<int>{0x25}));
  EXPECT_EQ(Decode("\xE1x", false), (std::vector<int>{0x1E, 0x782D}));
}

}  // namespace
