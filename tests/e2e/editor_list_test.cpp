// The Configuration Editor's list screen and key loop through the built
// program (option D starts in the editor).
#include <gtest/gtest.h>

#include <string>

#include "support/program_run.h"

namespace {

constexpr uint8_t kBackground = 0x7F;  // (1)
constexpr uint8_t kField = 0x1E;       // (7)
constexpr uint8_t kSelected = 0x8F;    // (8)
// Same value as kField, so a cell drawn in either colour reads as "f" in Cells.
constexpr uint8_t kHotKey = 0x1E;      // (6)
constexpr uint8_t kValue = 0x1F;       // (B)

// GoogleTest builds a new fixture for each test, so files that one test deletes or changes are
// back for the next.
class EditorListRun : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.WriteFile("CONFIG.SYS", "FILES=10\r\n");
    box_.WriteFile("AUTOEXEC.BAT", "@ECHO OFF\r\n");
    // Alphabetical order is not the default; equal stamps keep the
    // directory order, which is sorted by name.
    for (const char* name : {"ALPHA", "BETA", "GAMMA"}) {
      box_.WriteFile(std::string("CONFIG/C") + name, "FILES=30\r\n");
      // GAMMA gets no A file, which gives the tests a row whose A cell is empty.
      if (std::string(name) != "GAMMA") box_.WriteFile(std::string("CONFIG/A") + name, "MOUSE\r\n");
      for (const char* kind : {"C", "A"}) {
        const std::string path = box_.DriveC() + "/CONFIG/" + kind + name;
        // With -c, touch creates nothing, so the pass for the missing AGAMMA leaves it missing.
        std::system(("touch -c -d '2020-01-01 10:00:00' '" + path + "'").c_str());
      }
    }
  }
  RunResult Run(const std::string& keys) const {
    RunOptions options;
    options.keys = keys;
    return box_.Run({"/D"}, options);
  }
  // The C, A and name cells of list row r: S selected, f field, - empty.
  static std::string Cells(const ScreenPicture& s, int r) {
    // Attribute rows count from 0 while Row() counts from 1, and list rows stand two screen lines
    // apart: r = 2 gives index 5, which is Row(6), the line of BETA.
    const auto& row = s.attributes[static_cast<std::size_t>(1 + 2 * r)];
    auto name = [](uint8_t a) {
      // A colour outside the three becomes "?", so an unexpected attribute fails the comparison
      // and shows which cell had it.
      return std::string(a == kSelected ? "S" : a == kField ? "f" : a == kBackground ? "-" : "?");
    };
    // Indexes 3, 7 and 12 are the first columns of the three cells as ListRow lays them out; one
    // column stands for its whole cell.
    return name(row[3]) + name(row[7]) + name(row[12]);
  }

  ProgramSandbox box_;
};

// The screen column (1-based) at which the text starts on the row.
int ColumnOf(const ScreenPicture& s, int row, const std::string& text) {
  const std::string line = s.Row(row);
  const std::size_t at = line.find(text);
  // Real columns start at 1, so 0 is free to mean that the text is not on the row.
  if (at == std::string::npos) return 0;
  int column = 1;
  // UTF-8 continuation bytes (10xxxxxx) are skipped, so a three-byte line-drawing character counts
  // as one column: with one such character and a space before the text, at is 4 and the result is
  // 3.
  for (std::size_t i = 0; i < at; ++i)
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++column;
  return column;
}

// The first 25 cells of a list row: C cell, A cell and name cell.
std::string ListRow(bool c, bool a, const std::string& name) {
  std::string padded = " " + name;
  // The widths add up to 3 + 3 + 1 + 3 + 2 + 12 + 1 = 25. resize also cuts, so a name longer than
  // 11 characters would lose its end.
  padded.resize(12, ' ');
  return "   " + std::string(c ? " C " : "   ") + " " + (a ? " A " : "   ") + "  " + padded + " ";
}

TEST_F(EditorListRun, ScreenShowsPanelsRowsAndStatusRow) {
  const RunResult r = Run("Esc");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_FALSE(r.screens.empty());
  const ScreenPicture& s = r.screens.front();
  EXPECT_NE(s.Row(2).find("Configuration Editor for MS-DOS"), std::string::npos);
  EXPECT_EQ(s.Row(2).substr(0, 20), "      Configurations");
  EXPECT_EQ(s.Row(3).substr(0, 6), "      ");
  EXPECT_NE(s.Row(3).find("──────────────"), std::string::npos);
  // substr counts bytes, which equal columns here because the expected cells are plain ASCII.
  EXPECT_EQ(s.Row(4).substr(0, 25), ListRow(true, true, "ALPHA"));
  EXPECT_EQ(s.Row(6).substr(0, 25), ListRow(true, true, "BETA"));
  EXPECT_EQ(s.Row(8).substr(0, 25), ListRow(true, false, "GAMMA")) << "no A-kind file";
  // A fourth list entry would stand on this row, so blanks show that the list ends after GAMMA.
  EXPECT_EQ(s.Row(10).substr(0, 25), std::string(25, ' '));
  EXPECT_NE(s.Row(25).find("Configuration files in directory C:\\CONFIG"), std::string::npos);
  EXPECT_EQ(s.attributes[24][0], kBackground);
  // The whole first configuration is selected; the others are plain fields.
  EXPECT_EQ(Cells(s, 1), "SSS");
  EXPECT_EQ(Cells(s, 2), "fff");
  EXPECT_EQ(s.attributes[7][7], kBackground) << "the missing A cell is empty";
  // Command panel: "Commands" in the hot-key colour, the value of V.
  EXPECT_NE(s.Row(4).find("Commands"), std::string::npos);
  // The row holds multi-byte characters, so a byte offset from find could not index the
  // attributes.
  const int v = ColumnOf(s, 13, "V = Set variable for system name :  Yes");
  ASSERT_NE(v, 0) << s.Row(13);
  EXPECT_EQ(s.attributes[12][v - 1], kHotKey);
  EXPECT_EQ(s.attributes[12][v], 0x1B) << "the text colour (3)";
  // "Yes" starts 36 characters after the V, and v - 1 turns the 1-based column into an index.
  EXPECT_EQ(s.attributes[12][v - 1 + 36], kValue);
  EXPECT_FALSE(s.Contains("~")) << "markers are never shown";
  EXPECT_FALSE(s.Contains("^"));
}

TEST_F(EditorListRun, MovementsAndCellSelection) {
  const RunResult r = Run("Down Right Left Left End Home Enter q");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The first screen precedes any key, so screens[n] follows the nth key; the seven keys before q
  // need eight screens.
  ASSERT_GE(r.screens.size(), 8u);
  EXPECT_EQ(Cells(r.screens[1], 2), "SSS") << "Down keeps the whole configuration";
  EXPECT_EQ(Cells(r.screens[1], 1), "fff");
  EXPECT_EQ(Cells(r.screens[2], 2), "fSf") << "Right: the A cell";
  EXPECT_EQ(Cells(r.screens[3], 2), "Sff") << "Left: the C cell";
  EXPECT_EQ(Cells(r.screens[4], 2), "fSf") << "Left again: the A cell";
  // The A cell was selected before End; as GAMMA has none, the selection falls to C, and Home then
  // stays in the C column.
  EXPECT_EQ(Cells(r.screens[5], 3), "S-f") << "End: GAMMA has only its C cell";
  EXPECT_EQ(Cells(r.screens[6], 1), "Sff") << "Home: the C cell of the first";
  EXPECT_EQ(Cells(r.screens[7], 1), "SSS") << "Enter: the whole configuration";
}

TEST_F(EditorListRun, SwitchesAndTargetDriveShowAtOnceAndTouchNoFile) {
  const RunResult r = Run("v v o L D Enter Esc");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_GE(r.screens.size(), 4u);
  // The blanks after "No" matter: a leftover third letter of "Yes" would fail the match.
  EXPECT_NE(r.screens[1].Row(13).find("system name :  No  "), std::string::npos);
  EXPECT_NE(r.screens[2].Row(13).find("system name :  Yes"), std::string::npos);
  EXPECT_NE(r.screens[3].Row(14).find("AUTOEXEC.BAT :  Yes"), std::string::npos);
  const ScreenPicture* last = nullptr;
  // The last editor screen is searched for by its title, so the test does not depend on how many
  // screens the drive entry or the exit adds.
  for (const ScreenPicture& s : r.screens)
    if (s.Contains("Configuration Editor")) last = &s;
  ASSERT_NE(last, nullptr);
  EXPECT_NE(last->Row(10).find("Save configuration file/s of D:\\"), std::string::npos)
      << last->Text();
  EXPECT_NE(last->Row(11).find("Copy selected file/s to D:\\"), std::string::npos);
  EXPECT_NE(last->Row(15).find("Write protect conf. files D:\\*.*"), std::string::npos);
  EXPECT_EQ(box_.ReadFile("AUTOEXEC.BAT"), "@ECHO OFF\r\n");
  EXPECT_EQ(box_.ReadFile("CONFIG.SYS"), "FILES=10\r\n");
}

TEST_F(EditorListRun, ProgramDescriptionOpensWithF1AndH) {
  const RunResult r = Run("F1 Esc h Esc Q");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  int shown = 0;
  for (const ScreenPicture& s : r.screens) shown += s.Contains("Program description  QUORVEN");
  EXPECT_EQ(shown >= 2, true);
}

TEST_F(EditorListRun, WithoutConfigurationsFileCommandsDoNothing) {
  // SetUp has already stored these five files, so they are removed here, before the program
  // starts.
  for (const char* name : {"CALPHA", "AALPHA", "CBETA", "ABETA", "CGAMMA"})
    std::remove((box_.DriveC() + "/CONFIG/" + name).c_str());
  // The start saves the files in force as SAVED-ORIG; Alt+K deletes it
  // again, and then the list is empty.
  const RunResult r = Run("Alt+K c d e i n Enter Down q");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The kind letter takes one of the eight base-name characters, so SAVED-ORIG splits after seven:
  // C + SAVED-O, then RIG as the extension.
  EXPECT_FALSE(box_.Exists("CONFIG/CSAVED-O.RIG"));
  EXPECT_FALSE(box_.Exists("CONFIG/ASAVED-O.RIG"));
  // Unchanged start-up files show that n, which activates a selected configuration, wrote nothing
  // with the list empty.
  EXPECT_EQ(box_.ReadFile("AUTOEXEC.BAT"), "@ECHO OFF\r\n");
  EXPECT_EQ(box_.ReadFile("CONFIG.SYS"), "FILES=10\r\n");
  ASSERT_NE(r.LastScreen(), nullptr);
}

}  // namespace
