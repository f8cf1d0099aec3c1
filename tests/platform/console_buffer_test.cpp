// The console semantics over the video buffer: windows, wrapping,
// scrolling, control characters and the line operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console/backend.h"
#include "platform/console/console.h"

namespace console = platform::console;

namespace {

// A 5 x 3 window at columns 10-14, rows 5-7, inside a screen full of '.'
// so that every write outside the window shows.
class WindowTest : public ::testing::Test {
 protected:
  // The empty key script makes the console headless and blanks the screen, so it comes first.
  // CellAt takes screen coordinates, so the dots fill the whole screen. The window is set last,
  // and the tests rely on the cursor then being at its first cell, (1, 1).
  void SetUp() override {
    console::UseKeyScript("");
    for (int r = 1; r <= console::Rows(); ++r)
      for (int c = 1; c <= console::Columns(); ++c)
        console::CellAt(c, r) = console::Cell{'.', 0x07};
    console::SetWindow(10, 5, 14, 7);
  }
  // Rows 4-8, columns 9-15: the window with a one-cell border around it.
  static std::vector<std::string> Around() {
    std::vector<std::string> rows;
    for (int r = 4; r <= 8; ++r) {
      std::string row;
      for (int c = 9; c <= 15; ++c) row += static_cast<char>(console::CellAt(c, r).ch);
      rows.push_back(row);
    }
    return rows;
  }
};

struct WriteCase {
  const char* name;
  std::string text;
  std::vector<std::string> screen;  // rows 4-8, columns 9-15
  int column, row;                  // cursor afterwards, in the window
};

TEST_F(WindowTest, WriteWrapsScrollsAndObeysControlCharacters) {
  // The window holds 15 cells, and the fifteenth character scrolls at once: 111112222233333 loses
  // its 1s and leaves the cursor at (1, 3) on a blank row, where a sixteenth, 4, then lands. In
  // a\n\n\nb two feeds reach row 3 and the third scrolls the a away, while the column stays 2 for
  // the b. Rows made by scrolling hold spaces, untouched cells still hold dots.
  const WriteCase cases[] = {
      {"plain", "abc", {".......", ".abc...", ".......", ".......", "......."}, 4, 1},
      {"wraps at the right edge",
       "abcdefg",
       {".......", ".abcde.", ".fg....", ".......", "......."},
       3,
       2},
      {"the last cell scrolls at once",
       "111112222233333",
       {".......", ".22222.", ".33333.", ".     .", "......."},
       1,
       3},
      {"scrolls below the bottom row",
       "1111122222333334",
       {".......", ".22222.", ".33333.", ".4    .", "......."},
       2,
       3},
      {"backspace", "ab\bc", {".......", ".ac....", ".......", ".......", "......."}, 3, 1},
      {"backspace stops at the first column",
       "\b\bx",
       {".......", ".x.....", ".......", ".......", "......."},
       2,
       1},
      {"carriage return", "abc\rX", {".......", ".Xbc...", ".......", ".......", "......."}, 2, 1},
      {"line feed keeps the column",
       "ab\ncd",
       {".......", ".ab....", "...cd..", ".......", "......."},
       5,
       2},
      {"line feed scrolls at the bottom",
       "a\n\n\nb",
       {".......", ".......", ".......", ". b   .", "......."},
       3,
       3},
      {"CR LF", "ab\r\ncd", {".......", ".ab....", ".cd....", ".......", "......."}, 3, 2},
  };
  for (const WriteCase& c : cases) {
    // gtest calls SetUp once per test, not per case, so each case refills the screen and puts the
    // cursor back itself.
    SetUp();
    console::SetTextAttribute(0x1E);
    console::Write(c.text);
    EXPECT_EQ(Around(), c.screen) << c.name;
    EXPECT_EQ(console::CursorColumn(), c.column) << c.name;
    EXPECT_EQ(console::CursorRow(), c.row) << c.name;
  }
}

TEST_F(WindowTest, WrittenCellsAndBlanksTakeTheCurrentAttribute) {
  console::SetTextAttribute(0x4F);
  console::Write("111112222233333");  // scrolls: the new bottom row is blank
  // Row 5 now holds the 2s, row 7 is the blank row the scroll brought in, and column 9 lies in the
  // border, which keeps its attribute.
  EXPECT_EQ(console::CellAt(10, 5).attr, 0x4F);
  EXPECT_EQ(console::CellAt(10, 7).attr, 0x4F);
  EXPECT_EQ(console::CellAt(9, 7).attr, 0x07);
  console::ResetAttribute();
  EXPECT_EQ(console::TextAttribute(), 0x07);
}

TEST_F(WindowTest, ClearOperationsStayInsideTheWindow) {
  console::SetTextAttribute(0x70);
  console::Write("abcdefghij");
  // Ten characters fill rows 1 and 2 exactly, so nothing has scrolled. Clearing from column 3
  // includes the cursor's own cell: abcde becomes ab and three blanks.
  console::MoveCursor(3, 1);
  console::ClearToLineEnd();
  EXPECT_EQ(Around(),
            (std::vector<std::string>{".......", ".ab   .", ".fghij.", ".......", "......."}));
  EXPECT_EQ(console::CursorColumn(), 3);
  EXPECT_EQ(console::CellAt(14, 5).attr, 0x70);

  console::SetTextAttribute(0x1F);
  console::ClearWindow();
  EXPECT_EQ(Around(),
            (std::vector<std::string>{".......", ".     .", ".     .", ".     .", "......."}));
  EXPECT_EQ(console::CellAt(12, 6).attr, 0x1F);
  EXPECT_EQ(console::CursorColumn(), 1);
  EXPECT_EQ(console::CursorRow(), 1);
}

TEST_F(WindowTest, InsertAndDeleteLineMoveOnlyTheWindowRows) {
  // Fourteen characters leave the last cell free, as a fifteenth would scroll. The insert at row 2
  // moves 22222 to row 3 and pushes 3333 out; the delete at row 1 drops 11111, moves the rest up
  // and blanks row 3.
  console::Write("11111222223333");
  console::MoveCursor(2, 2);
  console::InsertLine();
  EXPECT_EQ(Around(),
            (std::vector<std::string>{".......", ".11111.", ".     .", ".22222.", "......."}));
  EXPECT_EQ(console::CursorColumn(), 2);
  console::MoveCursor(1, 1);
  console::DeleteLine();
  EXPECT_EQ(Around(),
            (std::vector<std::string>{".......", ".     .", ".22222.", ".     .", "......."}));
}

TEST_F(WindowTest, PutCharAttrWritesOneCellWithoutMovingOrScrolling) {
  // Window cell (5, 3) is screen cell (10 + 5 - 1, 5 + 3 - 1) = (14, 7), the last one, where Write
  // would scroll.
  console::MoveCursor(5, 3);
  console::PutCharAttr(0xD9, 0x3B);
  EXPECT_EQ(console::CellAt(14, 7).ch, 0xD9);
  EXPECT_EQ(console::CellAt(14, 7).attr, 0x3B);
  EXPECT_EQ(console::CursorColumn(), 5);
  EXPECT_EQ(console::CursorRow(), 3);
  EXPECT_EQ(Around()[3], ".....\xD9.");
}

TEST_F(WindowTest, BadWindowsAndCursorPositionsAreIgnored) {
  console::MoveCursor(2, 2);
  // In turn: left and top below 1, right and bottom one past the 80 x 25 screen, right before
  // left, bottom before top.
  const int bad[][4] = {{0, 1, 10, 10}, {1, 0, 10, 10}, {1, 1, 81, 25},
                        {1, 1, 80, 26}, {5, 5, 4, 5},   {5, 5, 5, 4}};
  for (const auto& w : bad) {
    console::SetWindow(w[0], w[1], w[2], w[3]);
    int l, t, r, b;
    console::GetWindow(l, t, r, b);
    EXPECT_EQ((std::vector<int>{l, t, r, b}), (std::vector<int>{10, 5, 14, 7}));
    EXPECT_EQ(console::CursorColumn(), 2);
  }
  // Each position is one step outside the 5 x 3 window; the explicit pair in front gives the
  // braced ones their type.
  for (const auto& p : {std::pair{0, 1}, {6, 1}, {1, 0}, {1, 4}}) {
    console::MoveCursor(p.first, p.second);
    EXPECT_EQ(console::CursorColumn(), 2);
    EXPECT_EQ(console::CursorRow(), 2);
  }
  console::SetWindow(1, 1, 80, 25);  // the whole screen is a window too
  EXPECT_EQ(console::CursorColumn(), 1);
  console::MoveCursor(80, 25);
  EXPECT_EQ(console::CursorRow(), 25);
}

TEST(ConsoleCursor, ShapeDecidesVisibility) {
  console::UseKeyScript("");
  // The high byte makes the difference here: 0x0607 and 0x0007 share the low byte but give 1 and
  // 2, while 0x0007 and 0x000D differ only in the low byte and both give 2.
  const std::pair<uint16_t, int> shapes[] = {{0x1000, 0}, {0x2000, 0}, {0x0607, 1},
                                             {0x0B0D, 1}, {0x0007, 2}, {0x000D, 2}};
  for (const auto& [shape, visibility] : shapes) {
    console::SetCursorShape(shape);
    EXPECT_EQ(console::CursorShape(), shape);
    EXPECT_EQ(console::CursorVisibility(), visibility) << std::hex << shape;
  }
}

TEST(ConsoleStart, FreshScreenIsBlankWithDefaults) {
  console::UseKeyScript("");
  // Text and attribute are changed first so that the second UseKeyScript has something to reset;
  // the word starts at (1, 1), the cell checked below.
  console::SetTextAttribute(0x4F);
  console::Write("dirt");
  console::UseKeyScript("");
  EXPECT_EQ(console::Rows(), 25);
  EXPECT_EQ(console::Columns(), 80);
  EXPECT_EQ(console::TextAttribute(), 0x07);
  EXPECT_EQ(console::CursorShape(), 0x0607);
  EXPECT_EQ(console::CellAt(1, 1).ch, ' ');
  EXPECT_EQ(console::CellAt(80, 25).attr, 0x07);
  EXPECT_FALSE(console::OutputRedirected());  // never in headless mode
  EXPECT_TRUE(console::ScreenAvailable());
}

}  // namespace
