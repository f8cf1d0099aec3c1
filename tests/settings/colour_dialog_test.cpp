// The colour grid of the colour dialog on a headless screen.
#include "settings/colour_dialog.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console/console.h"
#include "toolkit/headless.h"
#include "toolkit/screen.h"

namespace {

// Gives the picker a screen with known content and a way to compare all of it, text and colours
// together.
class ColourGrid : public toolkit_test::Headless {
 protected:
  // Text and colours under the grid, so that putting the screen back shows.
  static void DrawSomething() {
    for (int r = 1; r <= platform::console::Rows(); r += 3) {
      // The colour changes with the row, so a row put back in the wrong place or colour shows up.
      toolkit::SetColour(static_cast<uint8_t>(0x10 + r));
      toolkit::WriteAt(1, r, "row " + std::to_string(r) + " under the colour grid");
    }
  }
  static std::string ScreenText() {
    std::string text;
    for (int r = 1; r <= platform::console::Rows(); ++r) {
      text += toolkit_test::RowText(r) + "\n";
      for (int c = 1; c <= platform::console::Columns(); ++c) {
        text += static_cast<char>(toolkit_test::AttrAt(c, r));
      }
    }
    return text;
  }
};

TEST_F(ColourGrid, PickColourWrapsAround) {
  struct Case {
    uint8_t start;
    std::string key;
    uint8_t expected;
  };
  // The high digit of a colour is its grid row and the low digit its column. Right from 0x1F wraps
  // within row 1 to 0x10, and Up from 0x05 wraps to row F, giving 0xF5.
  for (const Case& c : {Case{0x1F, "Right", 0x10}, Case{0x10, "Left", 0x1F}, Case{0x05, "Up", 0xF5},
                        Case{0xF5, "Down", 0x05}, Case{0x00, "Down Down Right", 0x21}}) {
    toolkit_test::Start(c.key + " Enter");
    bool chosen = false;
    EXPECT_EQ(settings::PickColour(1, 7, c.start, chosen), c.expected) << c.key;
    EXPECT_TRUE(chosen);
  }
}

TEST_F(ColourGrid, PickColourEscPutsTheScreenBack) {
  toolkit_test::Start("Right Esc");
  DrawSomething();
  const std::string before = ScreenText();
  const toolkit::WindowRecord window = toolkit::GetWindowRecord();
  // Starts as true, so the check fails unless Esc really clears it. The returned colour is ignored
  // here.
  bool chosen = true;
  settings::PickColour(1, 7, 0x1F, chosen);
  EXPECT_FALSE(chosen);
  EXPECT_EQ(ScreenText(), before);
  const toolkit::WindowRecord after = toolkit::GetWindowRecord();
  EXPECT_EQ(after.left, window.left);
  EXPECT_EQ(after.bottom, window.bottom);
}

}  // namespace
