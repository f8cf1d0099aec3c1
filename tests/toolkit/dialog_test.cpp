// The dialog box and the one screen save buffer on a headless screen.
#include "toolkit/dialog.h"

#include <gtest/gtest.h>

#include <string>

#include "toolkit/headless.h"
#include "toolkit/state.h"

namespace {

using namespace toolkit;
using toolkit_test::RowText;

class Dialog : public toolkit_test::Headless {
 protected:
  // The characters and attributes of a row.
  static std::string ScreenCells(int row) {
    // Characters come first and attributes after them, so a cell restored with the right letter
    // but the wrong colour still makes the strings differ.
    std::string cells = RowText(row);
    for (int c = 1; c <= platform::console::Columns(); ++c) {
      cells += static_cast<char>(toolkit_test::AttrAt(c, row));
    }
    return cells;
  }
};

// The requested 100 columns are cut to what fits on the screen. Five rows centred in 25 start at
// row 11, as (25 - 5) / 2 + 1, and end at row 15, where the exit hint stands.
TEST_F(Dialog, OpenDialogIsCentredAndClampedToTheScreen) {
  OpenDialog(100, 5, 0x70);
  EXPECT_EQ(toolkit::State.DialogHeight, 5);
  int l = 0, t = 0, r = 0, b = 0;
  platform::console::GetWindow(l, t, r, b);
  EXPECT_EQ(l, 2);
  EXPECT_EQ(r - l, 78) << "78 columns inside the frame, widened by one onto it";
  EXPECT_EQ(t, 11);
  EXPECT_EQ(b - t + 1, 5);
  EXPECT_NE(RowText(15).find("ESC = Exit"), std::string::npos);
  RestoreScreen();
  EXPECT_EQ(RowText(15), std::string(80, ' '));
}

TEST_F(Dialog, RestoreScreenPutsBackWhatADialogCovered) {
  // Each row gets its own text and colour, so a row put back in the wrong place would be noticed.
  for (int r = 1; r <= 25; ++r) {
    toolkit::SetColour(static_cast<uint8_t>(0x10 + r));
    toolkit::WriteAt(1, r, "row " + std::to_string(r) + " under the dialog");
  }
  std::string before;
  for (int r = 1; r <= 25; ++r) before += ScreenCells(r);
  OpenDialog(30, 4, 0x70);
  toolkit::WriteAt(1, 1, "dialog text");
  RestoreScreen();
  std::string after;
  for (int r = 1; r <= 25; ++r) after += ScreenCells(r);
  EXPECT_EQ(after, before);
}

}  // namespace
