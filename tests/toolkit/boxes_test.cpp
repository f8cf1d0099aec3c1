/*
 * Checks the message boxes, the busy notice and the paged output on a headless screen fed by a key
 * script. A box is gone once its key is read, so Pictures collects the screen dumps written at key
 * reads, and the tests compare those as well as the cells left afterwards. For paging, the tests
 * look at which scripted key is left over, since each prompt takes one. LineCount is shared state
 * and is set to 0 before each paging test writes its lines.
 */
#include "toolkit/boxes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "dosutil/state.h"
#include "platform/console/console.h"
#include "support/process_end.h"
#include "toolkit/headless.h"
#include "toolkit/state.h"

namespace console = platform::console;
namespace fs = std::filesystem;
using namespace toolkit;
using toolkit_test::AttrAt;
using toolkit_test::RowText;
using toolkit_test::Start;

namespace {

class Boxes : public toolkit_test::Headless {};

// Pictures of the screen taken whenever a key is read (DOS_SCREEN).
class Pictures {
 public:
  // Create this before the script's keys are read, since the dumps go to the directory named in
  // DOS_SCREEN. The random number keeps test processes running side by side apart.
  Pictures()
      : dir_(fs::temp_directory_path() /
             ("tk-pictures-" + std::to_string(std::random_device{}()))) {
    // Leftover pictures must go, or an old 0001.txt could be compared in place of the new one.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    setenv("DOS_SCREEN", dir_.c_str(), 1);
  }
  ~Pictures() {
    unsetenv("DOS_SCREEN");
    fs::remove_all(dir_);
  }
  // Pictures are numbered from 1, so 1 and "txt" read 0001.txt. A missing file gives an empty
  // list, which is why callers check for 25 lines or use at().
  std::vector<std::string> Lines(int number, const char* extension) const {
    char name[16];
    std::snprintf(name, sizeof name, "%04d.%s", number, extension);
    std::ifstream in(dir_ / name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  fs::path dir_;
};

TEST_F(Boxes, AcknowledgedErrorBoxShowsTheTextAndLeavesTheBandBlank) {
  Pictures pictures;
  Start("Space");
  console::SetTextAttribute(0x1E);
  console::ClearWindow();
  // A mark in column 1 of each row shows afterwards which rows the box has blanked.
  for (int row = 1; row <= 25; ++row) console::CellAt(1, row).ch = '#';
  console::SetWindow(5, 5, 40, 20);
  console::SetTextAttribute(0x17);
  console::MoveCursor(3, 4);
  dosutil::State.OutputRedirected = true;  // a box gives the output back to the console

  ShowError("Boom", false);

  const auto text = pictures.Lines(1, "txt");
  const auto attr = pictures.Lines(1, "attr");
  ASSERT_EQ(text.size(), 25u);
  ASSERT_EQ(attr.size(), 25u);
  // Index 11 is row 12. The four letters stand centred: 38 + 4 + 38 = 80.
  EXPECT_EQ(text[11], std::string(38, ' ') + "Boom" + std::string(38, ' '));
  // The attribute picture has two hex digits per cell, so a row is 160 characters and offset 156
  // is column 79. The band covers rows 10 to 15; rows 9 and 16 keep 1E.
  EXPECT_EQ(attr[9].substr(0, 4), "4B4B");
  EXPECT_EQ(attr[14].substr(156), "4B4B");
  EXPECT_EQ(attr[8].substr(0, 2), "1E");
  EXPECT_EQ(attr[15].substr(0, 2), "1E");

  EXPECT_TRUE(dosutil::State.ErrorFlag);
  EXPECT_FALSE(dosutil::State.OutputRedirected);
  for (int row = 10; row <= 15; ++row) EXPECT_EQ(RowText(row), std::string(80, ' ')) << row;
  EXPECT_EQ(RowText(9, 1, 1), "#");
  EXPECT_EQ(AttrAt(40, 12), 0x17);  // blanked in the colour current before the box
  int l, t, r, b;
  console::GetWindow(l, t, r, b);
  // The caller's window and the cursor position must survive the box, which draws outside that
  // window.
  EXPECT_EQ((std::array{l, t, r, b}), (std::array{5, 5, 40, 20}));
  EXPECT_EQ(console::CursorColumn(), 3);
  EXPECT_EQ(console::CursorRow(), 4);
  EXPECT_EQ(toolkit::State.MessageBoxColour, 0x0F);
}

TEST_F(Boxes, FatalBoxEndsWith255AndPutsTheScreenBack) {
  Pictures pictures;
  Start("Space");
  DrawFrame(1, 1, 80, 25, FrameStyle::kDouble);
  EXPECT_EQ(EndCodeOf([] { ShowError("SETUP-UNIT: kaputt", true); }), 255);
  const auto text = pictures.Lines(1, "txt");
  ASSERT_EQ(text.size(), 25u);
  EXPECT_NE(text[11].find("SETUP-UNIT: kaputt"), std::string::npos);
  // The frame drawn above is gone: a fatal end puts back the screen from before the toolkit
  // started.
  EXPECT_EQ(RowText(1), std::string(80, ' '));
}

TEST_F(Boxes, IoErrorReports) {
  // Quiet or successful reports show nothing: no key is asked for.
  const struct {
    bool quiet;
    int result;
    bool flag;
  } silent[] = {{false, 0, false}, {true, 5, true}, {true, 150, true}, {true, 2, true}};
  for (const auto& c : silent) {
    Start("");
    dosutil::State.QuietErrors = c.quiet;
    // Starts from the opposite value, so a report that leaves the flag alone fails.
    dosutil::State.ErrorFlag = !c.flag;
    dosutil::ReportIoError(c.result);
    EXPECT_EQ(dosutil::State.ErrorFlag, c.flag) << c.result;
  }
  // The last silent case left this on, which would suppress the boxes below.
  dosutil::State.QuietErrors = false;
  Pictures pictures;
  // One Space for each box: result 5 returns after its key, result 3 is fatal.
  Start("Space Space");
  dosutil::ReportIoError(5);
  EXPECT_NE(pictures.Lines(1, "txt").at(11).find("File is write protected"), std::string::npos);
  EXPECT_EQ(EndCodeOf([] { dosutil::ReportIoError(3); }), 255);
}

TEST_F(Boxes, BusyNoticeSavesAndRestoresTheBottomRow) {
  Start("");
  console::SetWindow(1, 25, 80, 25);
  console::SetTextAttribute(0x07);
  console::Write("bottom row");
  FullScreenWindow();

  ShowBusyNotice(true);  // suppressed by default
  EXPECT_EQ(RowText(25, 1, 10), "bottom row");

  toolkit::State.SuppressWaitBox = false;
  ShowBusyNotice(true);
  EXPECT_EQ(RowText(25), std::string(33, ' ') + "waite a moment" + std::string(33, ' '));
  EXPECT_EQ(AttrAt(1, 25), 0x8C);
  // Showing the notice twice must not save the notice itself as the covered row; one hide still
  // brings back "bottom row".
  ShowBusyNotice(true);
  ShowBusyNotice(false);
  EXPECT_EQ(RowText(25, 1, 11), "bottom row ");
  EXPECT_EQ(AttrAt(1, 25), 0x07);
  int l, t, r, b;
  console::GetWindow(l, t, r, b);
  EXPECT_EQ((std::array{l, t, r, b}), (std::array{1, 1, 80, 25}));
}

const std::string kPrompt = "********** Strike a key to continue / Cancel with ESC **********";

void WriteLines(int count) {
  for (int i = 1; i <= count; ++i) PagedWriteLn("line " + std::to_string(i));
}

// A page is 24 lines. 23 lines take no key, 24 and 47 take one, 48 take two, and the next key read
// shows how many were used.
TEST_F(Boxes, PagingPromptsAfterEveryPage) {
  const struct {
    int lines;
    const char* keys;
    uint16_t next;  // the key left for the caller
  } cases[] = {{23, "a", 'a'}, {24, "a b", 'b'}, {47, "a b", 'b'}, {48, "a b c", 'c'}};
  for (const auto& c : cases) {
    Start(c.keys);
    toolkit::State.LineCount = 0;
    WriteLines(c.lines);
    EXPECT_EQ(ReadKeyCode(), c.next) << c.lines;
  }
}

TEST_F(Boxes, PagePromptIsCentredAndCleared) {
  Pictures pictures;
  Start("x");
  toolkit::State.LineCount = 0;
  WriteLines(24);
  const auto shown = pictures.Lines(1, "txt");
  ASSERT_EQ(shown.size(), 25u);
  // The prompt has 64 characters, which leaves 8 blanks on each side of 80 columns.
  EXPECT_EQ(shown[24].substr(0, 8 + kPrompt.size()), std::string(8, ' ') + kPrompt);
  EXPECT_EQ(toolkit::State.LineCount, 0u);
  EXPECT_EQ(RowText(25), std::string(80, ' '));
  // The 24 lines fill rows 1 to 24 and the prompt uses row 25, so nothing has scrolled.
  EXPECT_EQ(RowText(24, 1, 7), "line 24");
  EXPECT_EQ(console::CursorColumn(), 1);
}

TEST_F(Boxes, EscAtThePagePromptEndsWith255) {
  Start("Esc");
  toolkit::State.LineCount = 0;
  EXPECT_EQ(EndCodeOf([] { WriteLines(24); }), 255);
}

// 30 lines are more than a page, yet the only key must still be there afterwards.
TEST_F(Boxes, NoPromptWhileOutputIsRedirected) {
  Start("k");
  toolkit::State.LineCount = 0;
  dosutil::State.OutputRedirected = true;
  WriteLines(30);
  dosutil::State.OutputRedirected = false;
  EXPECT_EQ(ReadKeyCode(), 'k');
}

TEST_F(Boxes, LineWriterAndCountHookAreInstalled) {
  Start("a b");
  toolkit::State.LineCount = 0;
  // InitToolkit connects dosutil's output to the paging count: this call counts one line and the
  // loop 23, so the prompt comes at 24 and takes "a".
  dosutil::CountOutputLine();
  for (int i = 0; i < 23; ++i) dosutil::WriteLine("x");
  EXPECT_EQ(ReadKeyCode(), 'b');
}

}  // namespace
