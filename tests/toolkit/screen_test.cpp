/*
 * Drives the toolkit's screen layer on a headless 80 by 25 console and checks the results cell by
 * cell. A test sets a window, cursor or attribute through the console, calls a toolkit function,
 * then reads characters and attributes back by screen position. Window bounds are 1-based and
 * inclusive, and text positions count from the current window's corner, while CharAt, AttrAt and
 * RowText count from the screen's. ScreenInfo, toolkit::State and the console's own state are
 * global, so the order of calls inside a test matters.
 */
#include "toolkit/screen.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "platform/console/console.h"
#include "toolkit/headless.h"
#include "toolkit/state.h"

namespace console = platform::console;
using namespace toolkit;
using toolkit_test::AttrAt;
using toolkit_test::CharAt;
using toolkit_test::RowText;

namespace {

class Screen : public toolkit_test::Headless {};

void Window(int& l, int& t, int& r, int& b) {
  console::GetWindow(l, t, r, b);
}

TEST_F(Screen, DetectsTheEmulatedColourVga) {
  EXPECT_EQ(ScreenInfo.displayType, 4);
  EXPECT_EQ(ScreenInfo.adapterClass, 4);
  EXPECT_TRUE(ScreenInfo.colourDisplay);
  EXPECT_EQ(ScreenInfo.rows, 25);
  EXPECT_EQ(ScreenInfo.columns, 80);
  EXPECT_EQ(ScreenInfo.linesPerPage, 24);
  EXPECT_EQ(ScreenInfo.insertCursorShape, 0x0007);
  EXPECT_EQ(ScreenInfo.normalCursorShape, 0x0607);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(toolkit::State.ColourMap[i], i);
}

// NO_COLOR has to be set before Start, which runs the detection again, and is removed straight
// afterwards so that later code in the process does not see it.
TEST_F(Screen, DetectsAMonochromeDisplayUnderNoColor) {
  setenv("NO_COLOR", "1", 1);
  toolkit_test::Start("");
  unsetenv("NO_COLOR");
  EXPECT_EQ(ScreenInfo.displayType, 5);
  EXPECT_EQ(ScreenInfo.adapterClass, 0);
  EXPECT_FALSE(ScreenInfo.colourDisplay);
  EXPECT_EQ(ScreenInfo.insertCursorShape, 0x000D);
  EXPECT_EQ(ScreenInfo.normalCursorShape, 0x0B0D);
  EXPECT_EQ(toolkit::State.ColourMap[0x1E], 0x70);
  // The colour map is global state, so the monochrome one is replaced before the test ends. The
  // checks above are EXPECTs, so this line is reached even when one fails.
  BuildColourMap(false);
}

// In these cases the blink bit survives and a non-zero background becomes 7. On that background a
// bright foreground turns to 0 and foregrounds 1 and 7 to 7, so 0x9E gives 0xF0 and 0x71 gives
// 0x77. On black, 0x0A brightens to 0x0F.
TEST_F(Screen, MonochromeMapFollowsTheTable) {
  BuildColourMap(true);
  const struct {
    uint8_t index, attribute;
  } cases[] = {
      {0x1E, 0x70}, {0x17, 0x77}, {0x9E, 0xF0}, {0x00, 0x00}, {0x70, 0x70}, {0x07, 0x07},
      {0x0F, 0x0F}, {0x0A, 0x0F}, {0x4F, 0x70}, {0x71, 0x77}, {0x87, 0x87}, {0xF0, 0xF0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(toolkit::State.ColourMap[c.index], c.attribute) << int(c.index);
  SetColour(0x1E);
  EXPECT_EQ(console::TextAttribute(), 0x70);
  BuildColourMap(false);
}

// Both the corners and the style are out of range: the rectangle shrinks to 1,1..80,25 and style 9
// draws single lines. Writing the cell at 80,25 must not scroll, or the top border checked here
// would be lost.
TEST_F(Screen, FrameIsClampedToTheScreenWithoutScrolling) {
  console::SetTextAttribute(0x1E);
  DrawFrame(0, 0, 200, 99, static_cast<FrameStyle>(9));
  EXPECT_EQ(CharAt(1, 1), 0xDA);
  EXPECT_EQ(CharAt(80, 1), 0xBF);
  EXPECT_EQ(CharAt(1, 25), 0xC0);
  EXPECT_EQ(CharAt(80, 25), 0xD9);
  EXPECT_EQ(RowText(1, 2, 78), std::string(78, '\xC4'));
  EXPECT_EQ(RowText(25, 2, 78), std::string(78, '\xC4'));
  // Each inner row is a side, 78 blanks and a side, so the frame also clears its interior.
  for (int row = 2; row <= 24; ++row) {
    ASSERT_EQ(RowText(row), "\xB3" + std::string(78, ' ') + "\xB3") << row;
  }
  EXPECT_EQ(AttrAt(80, 25), 0x1E);
  EXPECT_EQ(AttrAt(40, 12), 0x1E);
  int l, t, r, b;
  Window(l, t, r, b);
  // The window left behind is the frame less one cell on every side.
  EXPECT_EQ((std::array{l, t, r, b}), (std::array{2, 2, 79, 24}));
  // Corners are stored by column: top left, bottom left, top right, bottom right.
  const uint8_t published[10] = {0xDA, 0xC0, 0xBF, 0xD9, 0xC4, 0xC4, 0xC4, 0xB3, 0xB4, 0xC3};
  EXPECT_EQ(0, std::memcmp(toolkit::State.FrameChars, published, 10));
}

// Columns 10 and 11 leave no room for a horizontal line. Reading four cells from column 9 also
// shows that the neighbours stay untouched.
TEST_F(Screen, NarrowFrameHasOnlyCornersAndSides) {
  DrawFrame(10, 5, 11, 8, FrameStyle::kDouble);
  EXPECT_EQ(RowText(5, 9, 4), " \xC9\xBB ");
  EXPECT_EQ(RowText(6, 9, 4), " \xBA\xBA ");
  EXPECT_EQ(RowText(7, 9, 4), " \xBA\xBA ");
  EXPECT_EQ(RowText(8, 9, 4), " \xC8\xBC ");
  EXPECT_EQ(RowText(9, 9, 4), "    ");
}

// The column is (width - length) / 2 + 1, rounded down and never below 1. Length 37 in 40 columns
// gives 3 / 2 + 1 = 2, and window 11..20 with length 4 gives 4, relative to the window.
TEST_F(Screen, CentreColumnInTheCurrentWindow) {
  const struct {
    int left, right;
    std::size_t length;
    int column;
  } cases[] = {
      {1, 80, 0, 41}, {1, 80, 64, 9}, {1, 80, 81, 1}, {1, 40, 80, 1},
      {1, 40, 3, 19}, {11, 20, 4, 4}, {1, 40, 39, 1}, {1, 40, 37, 2},
  };
  for (const auto& c : cases) {
    console::SetWindow(c.left, 1, c.right, 5);
    EXPECT_EQ(CentreColumn(std::string(c.length, 'x')), c.column)
        << c.left << ".." << c.right << " length " << c.length;
  }
}

// A negative coordinate is used by its absolute value, and a minus on either one returns the
// cursor to where the text began. With both positive it stays after the text, at 5 + 3 = 8.
TEST_F(Screen, WriteAtPutsTheCursorBackForNegativeCoordinates) {
  WriteAt(-5, 3, "abc");
  EXPECT_EQ(RowText(3, 5, 3), "abc");
  EXPECT_EQ(console::CursorColumn(), 5);
  EXPECT_EQ(console::CursorRow(), 3);
  WriteAt(5, 4, "abc");
  EXPECT_EQ(console::CursorColumn(), 8);
  console::SetWindow(11, 6, 30, 10);
  WriteAt(2, -2, "x");
  // Window column 2 and row 2 are screen column 11 + 2 - 1 = 12 and row 6 + 2 - 1 = 7.
  EXPECT_EQ(CharAt(12, 7), 'x');
  EXPECT_EQ(console::CursorColumn(), 2);
  EXPECT_EQ(console::CursorRow(), 2);
}

TEST_F(Screen, SavedRectangleComesBackWithItsWindowAndCursor) {
  console::SetTextAttribute(0x17);
  // Each row gets its own letter, 'K' on row 10, so a restore to the wrong row would show.
  // Stopping at 79 characters keeps the last column free.
  for (int row = 1; row <= 25; ++row)
    WriteAt(1, row, std::string(79, static_cast<char>('A' + row)));
  console::SetWindow(5, 5, 50, 20);
  console::MoveCursor(3, 4);
  SaveArea saved;
  // Six header bytes hold the rectangle and cursor, followed by a character and attribute pair per
  // cell: 6 + 2 * 10 * 3 = 66.
  ASSERT_EQ(SaveRect(3, 10, 12, 12, &saved), 6u + 2 * 10 * 3);
  EXPECT_EQ(saved[0], 3);
  EXPECT_EQ(saved[1], 10);
  EXPECT_EQ(saved[2], 12);
  EXPECT_EQ(saved[3], 12);
  EXPECT_EQ(saved[4], 1);  // the rectangle became the window: cursor top-left
  EXPECT_EQ(saved[5], 1);
  EXPECT_EQ(saved[6], 'A' + 10);
  EXPECT_EQ(saved[7], 0x17);
  int l, t, r, b;
  Window(l, t, r, b);
  EXPECT_EQ((std::array{l, t, r, b}), (std::array{5, 5, 50, 20}));

  // Blanking the whole screen first lets the checks at column 13 and row 13 prove that only the
  // saved rectangle is written.
  FullScreenWindow();
  console::SetTextAttribute(0x4F);
  console::ClearWindow();
  RestoreArea(&saved);
  EXPECT_EQ(RowText(10, 3, 10), std::string(10, 'A' + 10));
  EXPECT_EQ(RowText(12, 3, 10), std::string(10, 'A' + 12));
  EXPECT_EQ(AttrAt(12, 12), 0x17);
  EXPECT_EQ(CharAt(13, 12), ' ');
  EXPECT_EQ(CharAt(3, 13), ' ');
  Window(l, t, r, b);
  // Restoring selects the saved rectangle as the window, not the window that was active when
  // SaveRect ran.
  EXPECT_EQ((std::array{l, t, r, b}), (std::array{3, 10, 12, 12}));
  EXPECT_EQ(console::CursorColumn(), 1);

  EXPECT_EQ(SaveWindowArea(nullptr), 0u);
  RestoreArea(nullptr);
}

TEST_F(Screen, SaveWindowAreaKeepsTheCursor) {
  console::SetWindow(1, 24, 80, 25);
  console::MoveCursor(7, 2);
  SaveArea saved;
  EXPECT_EQ(SaveWindowArea(&saved), 6u + 2 * 80 * 2);
  FullScreenWindow();
  RestoreArea(&saved);
  EXPECT_EQ(console::CursorColumn(), 7);
  EXPECT_EQ(console::CursorRow(), 2);
}

TEST_F(Screen, CloseBoxPutsWindowCursorAndColourBack) {
  console::SetWindow(5, 5, 40, 20);
  console::SetTextAttribute(0x1E);
  console::MoveCursor(4, 6);
  OpenBox(20, 10, 30, 12);
  EXPECT_EQ(console::TextAttribute(), toolkit::State.MessageBoxColour);
  EXPECT_EQ(AttrAt(25, 11), toolkit::State.MessageBoxColour);
  Write("box");
  CloseBox(false);
  EXPECT_EQ(RowText(10, 20, 3), "box");
  int l, t, r, b;
  Window(l, t, r, b);
  EXPECT_EQ((std::array{l, t, r, b}), (std::array{5, 5, 40, 20}));
  EXPECT_EQ(console::CursorColumn(), 4);
  EXPECT_EQ(console::CursorRow(), 6);
  // The window record carries the attribute under the cursor, which the
  // cleared screen had: the start-up one.
  EXPECT_EQ(console::TextAttribute(), AttrAt(8, 10));

  console::SetTextAttribute(0x1E);
  OpenBox(20, 10, 30, 12);
  Write("box");
  CloseBox(true);
  // The first box left its text here, so blanks show that CloseBox(true) clears the area rather
  // than bringing back what lay under it.
  EXPECT_EQ(RowText(10, 20, 3), "   ");
  EXPECT_EQ(AttrAt(20, 10), 0x1E);
}

TEST_F(Screen, StatusLineIsRememberedAndUsesTheLastCell) {
  WriteAt(1, 24, "row above");
  ShowStatusLine(25, "", 0x1E);
  EXPECT_EQ(RowText(25), std::string(80, ' '));

  console::SetWindow(10, 10, 20, 20);
  console::SetTextAttribute(0x07);
  ShowStatusLine(25, "Hello", 0x1E);
  EXPECT_EQ(RowText(25, 1, 6), "Hello ");
  EXPECT_EQ(AttrAt(5, 25), 0x1E);
  EXPECT_EQ(AttrAt(80, 25), 0x1E);
  EXPECT_EQ(console::TextAttribute(), 0x07);
  int l, t, r, b;
  Window(l, t, r, b);
  EXPECT_EQ((std::array{l, t, r, b}), (std::array{10, 10, 20, 20}));

  FullScreenWindow();
  console::ClearWindow();
  ShowStatusLine(25, "", 0x4F);
  EXPECT_EQ(RowText(25, 1, 5), "Hello");
  // The remembered colour comes back with the remembered text, and the 0x4F passed in is not used.
  EXPECT_EQ(AttrAt(1, 25), 0x1E);

  const std::string full = std::string(79, '-') + "!";
  WriteAt(1, 24, "row above");
  ShowStatusLine(25, full + "cut", 0x02);
  EXPECT_EQ(RowText(25), full);
  // The text is cut to 80 characters, and filling the last cell must not scroll, which would move
  // this row up.
  EXPECT_EQ(RowText(24, 1, 9), "row above");
}

TEST_F(Screen, CentredStatusLineFillsTheRow) {
  ShowCentredStatusLine(25, "abc", 0x70);
  // Of the 77 spare cells, 38 go left and the odd one goes right.
  EXPECT_EQ(RowText(25), std::string(38, ' ') + "abc" + std::string(39, ' '));
  EXPECT_EQ(AttrAt(80, 25), 0x70);
}

TEST_F(Screen, StartupScreenIsPutBack) {
  // Copied before anything is drawn, so the later checks compare with the value from start-up.
  const uint8_t startAttribute = ScreenInfo.startupAttribute;
  SetCursorShape(kHiddenCursor);
  DrawFrame(1, 1, 80, 25, FrameStyle::kDouble);
  SetColour(0x4F);
  RestoreStartupScreen();
  EXPECT_EQ(GetCursorShape(), ScreenInfo.startupCursorShape);
  EXPECT_EQ(console::TextAttribute(), startAttribute);
  EXPECT_EQ(RowText(1), std::string(80, ' '));
  EXPECT_EQ(AttrAt(1, 1), startAttribute);
  int l, t, r, b;
  Window(l, t, r, b);
  EXPECT_EQ((std::array{l, t, r, b}), (std::array{1, 1, 80, 25}));
}

}  // namespace
