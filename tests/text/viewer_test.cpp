#include "text/viewer.h"

#include <gtest/gtest.h>

#include "dosutil/errors.h"
#include "dosutil/state.h"
#include "platform/console/console.h"
#include "platform/dos.h"
#include "support/process_end.h"
#include "text/state.h"
#include "text/textmem.h"
#include "toolkit/screen.h"
#include "toolkit/state.h"

namespace {

// A viewer window of 78 x 20 (columns 2 to 79, rows 3 to 22) over lines
// "line 1" ... of the text memory; the indicator sits at column 3, row 24.
class Viewer : public ::testing::Test {
 protected:
  void SetUp() override { text::Reset(); }
  void TearDown() override {
    toolkit::Reset();
    dosutil::Reset();
  }

  uint32_t AppendLines(int count) {
    uint32_t first = text::State.TextLineCount + 1;
    for (int i = 1; i <= count; ++i) text::AppendLine("line " + std::to_string(i));
    return first;
  }
  // Runs the viewer over lines first..last with the keys; the script ends
  // the run (124) when it has no Esc, leaving the screen as it was.
  int Run(const std::string& keys, uint32_t first, uint32_t last, bool release = false) {
    platform::console::UseKeyScript(keys);
    toolkit::InitToolkit();
    dosutil::SetErrorBoxHandler([this](const std::string& t, bool) { shown_ = t; });
    text::State.RangeIndicatorPosition = 3 * 256 + 24;
    text::ViewerStatusLine("", 25, 0x70);
    platform::console::SetWindow(2, 3, 79, 22);
    text::ResetViewer();
    return EndCodeOf([&] {
      text::RunViewer(first, last, release);
      platform::EndProcess(0);
    });
  }
  static std::string Row(int row, int from = 2, int count = 78) {
    std::string s;
    for (int c = from; c < from + count; ++c)
      s += static_cast<char>(platform::console::CellAt(c, row).ch);
    return s;
  }
  static std::string Trimmed(std::string s) { return s.erase(s.find_last_not_of(' ') + 1); }
  std::string shown_;
};

TEST_F(Viewer, PagingFiftyLinesInTwentyRows) {
  struct Case {
    const char* keys;
    int shownLast;
    const char* indicator;
  };
  const Case cases[] = {
      {"Esc", 20, "1-20"},
      {"PgDn Esc", 40, "21-40"},
      {"PgDn PgDn Esc", 50, "31-50"},
      {"PgDn PgDn PgUp Esc", 30, "11-30"},
      {"PgDn PgDn PgDn Esc", 50, "31-50"},
      {"End Esc", 50, "31-50"},
      {"End Home Esc", 20, "1-20"},
      {"Down Down Esc", 22, "3-22"},
      {"Down Up Esc", 20, "1-20"},
      {"Up PgUp Home Esc", 20, "1-20"},
      {"End Down PgDn Esc", 50, "31-50"},
      {"x F1 Enter Esc", 20, "1-20"},
  };
  for (const Case& c : cases) {
    text::InitTextMemory();
    uint32_t first = AppendLines(50);
    EXPECT_EQ(Run(c.keys, first, text::State.TextLineCount), 0) << c.keys;
    EXPECT_EQ(text::State.ShownLast, c.shownLast) << c.keys;
    EXPECT_EQ(Trimmed(Row(24, 3, 12)), c.indicator) << c.keys;
  }
}

TEST_F(Viewer, ScreenShowsThePageAndCutsLongLines) {
  AppendLines(50);
  text::ReplaceLine(23, std::string(100, 'w'));
  EXPECT_EQ(Run("PgDn", 1, 50), 124);  // the script ends while the page is shown
  EXPECT_EQ(Trimmed(Row(3)), "line 21");
  EXPECT_EQ(Trimmed(Row(22)), "line 40");
  EXPECT_EQ(Row(5), std::string(77, 'w') + '\x1A');

  EXPECT_EQ(Run("Down", 1, 50), 124);  // one line on: scrolled, not redrawn
  EXPECT_EQ(Trimmed(Row(3)), "line 2");
  EXPECT_EQ(Trimmed(Row(22)), "line 21");
  EXPECT_EQ(Trimmed(Row(23, 1, 80)), "");  // nothing below the window
}

TEST_F(Viewer, ShortAndEmptyRanges) {
  uint32_t first = AppendLines(5);
  EXPECT_EQ(Run("Down PgDn End", first, first + 4), 124);
  EXPECT_EQ(text::State.ShownLast, 5);
  EXPECT_EQ(Trimmed(Row(3)), "line 1");
  EXPECT_EQ(Trimmed(Row(7)), "line 5");
  EXPECT_EQ(Trimmed(Row(8)), "");

  EXPECT_EQ(Run("Down Up PgDn Home", first, first - 1), 124);
  EXPECT_EQ(text::State.ShownLast, 0);
  EXPECT_EQ(Trimmed(Row(3)), "");
}

TEST_F(Viewer, SectionEntryJumpsToTheMarkedSection) {
  struct Case {
    const char* keys;
    uint8_t digits;
    int shownLast;
  };
  const Case cases[] = {
      {"1 2 Enter Esc", 7, 30},  // the page after line 10
      {"1 2 Esc", 7, 20},        // Esc during the entry ends the viewer
      {"1 2 Esc", 2, 30},        // two digits of two: no Enter needed
      {"4 Enter Esc", 7, 20},    // no such section
      {"1 2 Enter Esc", 0, 20},  // no section entry at all
  };
  for (const Case& c : cases) {
    text::InitTextMemory();
    uint32_t first = AppendLines(50);
    text::AddSectionMark(7, 3);
    text::AddSectionMark(12, 10);
    text::State.SectionDigits = c.digits;
    text::State.SectionFieldPosition = {70, 25};
    EXPECT_EQ(Run(c.keys, first, 50), 0) << c.keys;
    EXPECT_EQ(text::State.ShownLast, c.shownLast) << c.keys;
    EXPECT_EQ(text::State.SectionDigits, 0) << c.keys;
  }
}

TEST_F(Viewer, ReleaseTruncatesAtTheFirstLine) {
  AppendLines(3);
  uint32_t first = AppendLines(30);
  EXPECT_EQ(Run("Esc", first, text::State.TextLineCount, true), 0);
  EXPECT_EQ(text::State.TextLineCount, first - 1);
}

TEST_F(Viewer, LastLineBeyondTheStoreIsFatal) {
  AppendLines(3);
  EXPECT_EQ(Run("Esc", 1, 4), 255);
  EXPECT_EQ(shown_, "Fehler 6 in TEXT_MEM");
}

}  // namespace
