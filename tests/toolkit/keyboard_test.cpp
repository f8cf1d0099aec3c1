/*
 * Checks key reading at the level of 16-bit codes: the code of each key, looking ahead, flushing,
 * the keys that end the run, and hot key matching. A key with a character gives that character's
 * code, while others have a zero low byte and their number in the high byte. Reading takes keys
 * from the script in order, so the next code read shows what an earlier call has consumed.
 */
#include "toolkit/keyboard.h"

#include <gtest/gtest.h>

#include "platform/console/console.h"
#include "support/process_end.h"
#include "toolkit/headless.h"
#include "toolkit/state.h"

namespace console = platform::console;
using namespace toolkit;
using toolkit_test::RowText;
using toolkit_test::Start;

namespace {

class Keyboard : public toolkit_test::Headless {};

TEST_F(Keyboard, KeysGiveTheirCodes) {
  Start("a Alt+A F10 Shift+Tab Enter Esc Backspace Tab Home Alt+F5 Del");
  const uint16_t expected[] = {0x0061, 0x1E00, 0x4400, 0x0F00, 13,    27,
                               8,      9,      0x4700, 0x6C00, 0x5300};
  for (uint16_t code : expected) EXPECT_EQ(ReadKeyCode(), code);
}

TEST_F(Keyboard, AltSpaceStaysWaitingWhileAltIsHeld) {
  Start("Alt+Space b");
  // The first read reports the combination but does not remove the keystroke.
  EXPECT_EQ(ReadKeyCode(), kKeyAltSpace);
  // Alt counts as released now: the same keystroke is a space.
  EXPECT_EQ(ReadKeyCode(), 0x0020);
  EXPECT_EQ(ReadKeyCode(), 'b');
}

TEST_F(Keyboard, KeyWaitingTakesNothingAndFlushDropsWhatWasSeen) {
  Start("a b c");
  EXPECT_TRUE(KeyWaiting());
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(ReadKeyCode(), 'a');
  EXPECT_TRUE(KeyWaiting());  // b is typed ahead now
  // Only b has been seen and is dropped; c was not yet typed ahead, so it is the key waited for.
  FlushAndWaitKey();
  EXPECT_EQ(toolkit::State.LastKey, 'c');
}

TEST_F(Keyboard, CtrlCAndCtrlEEndTheRunWithTheScreenPutBack) {
  for (const char* key : {"Ctrl+C", "Ctrl+E"}) {
    Start(key);
    DrawFrame(1, 1, 80, 25, FrameStyle::kSingle);
    // Changes the cursor as well as the screen, so that both have something to be put back.
    SetCursorShape(kHiddenCursor);
    EXPECT_EQ(EndCodeOf([] { ReadKeyCode(); }), 255) << key;
    EXPECT_EQ(RowText(1), std::string(80, ' ')) << key;
    EXPECT_EQ(GetCursorShape(), ScreenInfo.startupCursorShape) << key;
  }
}

TEST_F(Keyboard, HotKeysMatchOnlyWhileEnabled) {
  SelectHotKeys({1, 2, 13, 14, 15, 16, 19, 20, 21, 22, 31, 32});
  // Esc is not in the selection above; it matches only as the extra end key, and that too needs
  // the switch on.
  toolkit::State.ExtraEndKey = kKeyEsc;
  const struct {
    uint16_t code;
    bool hot;
  } cases[] = {
      {kKeyHome, true}, {kKeyEsc, true},  {kKeyAltK, true}, {kKeyDown, true},
      {0x3D00, false},  {kKeyIns, false}, {'a', false},     {0x0000, false},
  };
  toolkit::State.HotKeysEnabled = false;
  for (const auto& c : cases) EXPECT_FALSE(IsHotKey(c.code)) << c.code;
  toolkit::State.HotKeysEnabled = true;
  for (const auto& c : cases) EXPECT_EQ(IsHotKey(c.code), c.hot) << c.code;

  // The initial selection selects nothing.
  SelectHotKeys({0});
  toolkit::State.ExtraEndKey = 0xFFFF;
  for (uint16_t code : KeyTable) {
    // Entries of 0xFFFF are skipped because they equal the value just given to ExtraEndKey.
    if (code != 0xFFFF) {
      EXPECT_FALSE(IsHotKey(code)) << code;
    }
  }
}

}  // namespace
