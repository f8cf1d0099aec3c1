/*
 * Drives the configuration list through its movement and selection functions and checks both the
 * state they leave and the characters and colours on a headless screen. Each test first creates
 * configuration files, then opens the list, which scans the directory, draws the screen and
 * selects the first entry. From there ShowList sets up a chosen position and the key functions
 * move from it. An entry has an index in the sorted list and a row in the ten-row window, and both
 * are checked because scrolling changes one without the other.
 */
#include <gtest/gtest.h>

#include "dosutil/state.h"
#include "screens/list_fixture.h"
#include "screens/state.h"
#include "support/process_end.h"

namespace {

using namespace screens;
using screens_test::ListScreen;
using screens_test::ScreenText;

class ListMovement : public ListScreen {};

TEST_F(ListMovement, EditorStartsWithTheFirstWholeConfigurationOnTopRow) {
  MakeNumbered(3);
  Open();
  EXPECT_EQ(screens::State.List.Index(), 1);
  EXPECT_EQ(screens::State.List.Row(), 1);
  // 7 means the whole configuration with both files, 5 the whole with only the C file and 6 with
  // only the A file. A single cell is 1 for C and 2 for A.
  EXPECT_EQ(screens::State.CellSelection, 7);
  EXPECT_TRUE(screens::State.List.AtFirst());
  // Index 0 marks a row without a configuration.
  EXPECT_EQ(ShownIndexes(), "1,2,3,0,0,0,0,0,0,0");
  // Cells at their design positions: C at column 4, A at 8, name at 13.
  EXPECT_EQ(ScreenText(4, 4, 3), " C ");
  EXPECT_EQ(ScreenText(4, 8, 3), " A ");
  EXPECT_EQ(NameCell(1), " K01        ");
  EXPECT_EQ(NameCell(3), " K03        ");
  EXPECT_EQ(NameCell(4), std::string(12, ' '));
  // The whole selected configuration is drawn in the selected colour, the
  // others in the field colour.
  const uint8_t selected = settings::Colour(settings::kColourSelected),
                field = settings::Colour(settings::kColourConfFields);
  for (int column : {4, 8, 13}) EXPECT_EQ(screens_test::AttrAt(column, 4), selected);
  for (int column : {4, 8, 13}) EXPECT_EQ(screens_test::AttrAt(column, 6), field);
  EXPECT_EQ(ScreenText(2, 1, 80).find("Configuration Editor for MS-DOS") != std::string::npos,
            true);
  EXPECT_NE(ScreenText(25).find("Configuration files in directory C:\\CONF"), std::string::npos);
}

TEST_F(ListMovement, ThreeConfigurationsDownStopsAtTheLastEndTakesItsACell) {
  MakeNumbered(2);
  MakeConfiguration("K03", true, false);  // the last one has no A-kind file
  Open();
  MoveEnd();
  EXPECT_EQ(screens::State.List.Index(), 3);
  EXPECT_EQ(screens::State.List.Row(), 3);
  EXPECT_EQ(screens::State.CellSelection, 1) << "End takes the C cell when there is no A-kind file";
  EXPECT_TRUE(screens::State.List.AtLast());
  // Down on the last entry changes neither index nor row.
  MoveDown();
  EXPECT_EQ(screens::State.List.Index(), 3);
  EXPECT_EQ(screens::State.List.Row(), 3);

  // Goes down again one at a time from the first entry: two steps reach the third, and one more
  // stays there.
  MoveHome();
  MoveDown();
  MoveDown();
  EXPECT_EQ(screens::State.List.Index(), 3);
  MoveDown();
  EXPECT_EQ(screens::State.List.Index(), 3);
  MoveUp();
  EXPECT_EQ(screens::State.List.Index(), 2);
  EXPECT_EQ(screens::State.List.Row(), 2);
}

TEST_F(ListMovement, EndOnAConfigurationWithBothFilesSelectsTheACell) {
  MakeNumbered(3);
  Open();
  MoveEnd();
  EXPECT_EQ(screens::State.List.Index(), 3);
  EXPECT_EQ(screens::State.CellSelection, 2);
}

TEST_F(ListMovement, DownPastRowTenScrollsTheListOneLine) {
  MakeNumbered(12);
  Open();
  // Nine steps lead from row 1 to row 10 without scrolling. The tenth keeps the row and shifts the
  // window, so it starts at entry 2.
  for (int k = 0; k < 9; ++k) MoveDown();
  EXPECT_EQ(screens::State.List.Row(), 10);
  MoveDown();
  EXPECT_EQ(screens::State.List.Index(), 11);
  EXPECT_EQ(screens::State.List.Row(), 10);
  EXPECT_EQ(ShownIndexes(), "2,3,4,5,6,7,8,9,10,11");
  EXPECT_EQ(NameCell(10), " K11        ");
  // And back up past row 1.
  for (int k = 0; k < 9; ++k) MoveUp();
  EXPECT_EQ(screens::State.List.Row(), 1);
  MoveUp();
  EXPECT_EQ(screens::State.List.Index(), 1);
  EXPECT_EQ(screens::State.List.Row(), 1);
  EXPECT_EQ(ShownIndexes(), "1,2,3,4,5,6,7,8,9,10");
  EXPECT_TRUE(screens::State.List.AtFirst());
}

TEST_F(ListMovement, PageUpOnRowOneShowsThePreviousTen) {
  MakeNumbered(25);
  Open();
  // Placing entry 10 on row 1 makes it the window's first, so entries 10 to 19 are shown.
  ShowList("K10", kNoFallback, OnRow{1}, SelectionKind::kWhole, Rescan::kNo);
  ASSERT_EQ(screens::State.List.Index(), 10);
  ASSERT_EQ(ShownIndexes(), "10,11,12,13,14,15,16,17,18,19");
  // Ten back from 10 would start at 0, so the window stops at 1 and shows entry 10 again at the
  // bottom.
  PageUp();
  EXPECT_EQ(ShownIndexes(), "1,2,3,4,5,6,7,8,9,10");
  EXPECT_EQ(screens::State.List.Index(), 1);
  EXPECT_EQ(screens::State.List.Row(), 1);

  ShowList("K20", kNoFallback, OnRow{1}, SelectionKind::kWhole, Rescan::kNo);
  // Here a full step fits: the window moves from 20 to 10, and no entry is shown twice.
  PageUp();
  EXPECT_EQ(ShownIndexes(), "10,11,12,13,14,15,16,17,18,19");
  EXPECT_EQ(screens::State.List.Index(), 10);
  // Not on row 1: PgUp goes to the top row of the window first.
  ShowList("K15", kNoFallback, OnRow{6}, SelectionKind::kWhole, Rescan::kNo);
  PageUp();
  EXPECT_EQ(screens::State.List.Index(), 10);
  EXPECT_EQ(screens::State.List.Row(), 1);
}

TEST_F(ListMovement, PageDownOnRowTenShowsTheRestAndEmptyRows) {
  MakeNumbered(15);
  Open();
  // Entry 10 on row 10 means a window from 1 to 10, the bottom row from which PgDn turns the page.
  ShowList("K10", kNoFallback, OnRow{10}, SelectionKind::kWhole, Rescan::kNo);
  ASSERT_EQ(screens::State.List.Row(), 10);
  PageDown();
  EXPECT_EQ(ShownIndexes(), "11,12,13,14,15,0,0,0,0,0");
  // Only five entries are left, so the selection stops at the last one and not on an empty row 10.
  EXPECT_EQ(screens::State.List.Index(), 15);
  EXPECT_EQ(screens::State.List.Row(), 5);
  EXPECT_TRUE(screens::State.List.AtLast());
  for (int r = 6; r <= 10; ++r) EXPECT_EQ(NameCell(r), std::string(12, ' ')) << r;
  EXPECT_EQ(NameCell(5), " K15        ");

  // From inside the window PgDn goes to its bottom row.
  ShowList("K02", kNoFallback, OnRow{2}, SelectionKind::kWhole, Rescan::kNo);
  PageDown();
  EXPECT_EQ(screens::State.List.Index(), 10);
  EXPECT_EQ(screens::State.List.Row(), 10);
}

// One key press on the first configuration: which files it has, what is selected before, and the
// selection code expected after.
struct CellCase {
  const char* name;
  bool withC, withA;
  SelectionKind startKind;  // before the key
  void (*key)();
  int expected;
};

// Left and Right toggle between the two files, and with only one file they stay on it. From the
// whole, Left goes to C and Right to A. Some cases ask for a start on a file that does not exist,
// and Enter must still give the code of what is there.
const CellCase kCellCases[] = {
    {"whole, Left takes C", true, true, SelectionKind::kWhole, SelectLeft, 1},
    {"whole, Right takes A", true, true, SelectionKind::kWhole, SelectRight, 2},
    {"C, Left takes A", true, true, SelectionKind::kCFile, SelectLeft, 2},
    {"C, Right takes A", true, true, SelectionKind::kCFile, SelectRight, 2},
    {"A, Left takes C", true, true, SelectionKind::kAFile, SelectLeft, 1},
    {"A, Right takes C", true, true, SelectionKind::kAFile, SelectRight, 1},
    {"Enter on both files", true, true, SelectionKind::kCFile, SelectWhole, 7},
    {"Enter on only A", false, true, SelectionKind::kCFile, SelectWhole, 6},
    {"Enter on only C", true, false, SelectionKind::kAFile, SelectWhole, 5},
    {"only A: Left keeps A", false, true, SelectionKind::kWhole, SelectLeft, 2},
    {"only A: Right keeps A", false, true, SelectionKind::kWhole, SelectRight, 2},
    {"only C: Right keeps C", true, false, SelectionKind::kWhole, SelectRight, 1},
    {"only A: Home takes A", false, true, SelectionKind::kWhole, MoveHome, 2},
    {"both: Home takes C", true, true, SelectionKind::kWhole, MoveHome, 1},
};

// ListScreen already derives from the test base class, so only the parameter interface is added.
class CellSelectionCases : public ListScreen, public ::testing::WithParamInterface<CellCase> {};

TEST_P(CellSelectionCases, SelectsOnlyExistingFiles) {
  const CellCase& c = GetParam();
  // FIRST sorts before SECOND and so has index 1. The second entry gives a key somewhere to go,
  // and the index check at the end catches one that leaves the first.
  MakeConfiguration("FIRST", c.withC, c.withA);
  MakeConfiguration("SECOND", true, true);
  Open();
  ASSERT_EQ(screens::State.List.Index(), 1);
  SetSelection(c.startKind, 1);
  c.key();
  EXPECT_EQ(screens::State.CellSelection, c.expected);
  EXPECT_EQ(screens::State.List.Index(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cells, CellSelectionCases, ::testing::ValuesIn(kCellCases),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           // Test names may hold only letters, digits and underscores, so "C, Left
                           // takes A" becomes "C__Left_takes_A". The names in the table have to
                           // stay different after this. The cast is needed because isalnum is
                           // undefined for negative values.
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST_F(ListMovement, MissingFileShowsAnEmptyCell) {
  MakeConfiguration("ONLYA", false, true);
  Open();
  EXPECT_EQ(ScreenText(4, 4, 3), "   ");
  // The cell of a missing file takes the background colour and not the selected one, although the
  // whole configuration is selected.
  EXPECT_EQ(screens_test::AttrAt(4, 4), settings::Colour(settings::kColourBackground));
  EXPECT_EQ(ScreenText(4, 8, 3), " A ");
  EXPECT_EQ(screens::State.CellSelection, 6);
}

TEST_F(ListMovement, ShowListFindsByDisplayNameOrFallsBack) {
  MakeNumbered(4);
  MakeConfiguration("SAVED-O.RIG", true, true);
  Open();
  ShowList("SAVED-O.RIG", FallbackIndex{1}, kTopRow, SelectionKind::kWhole,
           Rescan::kNo);  // dots are ignored
  EXPECT_EQ(configurations::ConfigurationName(screens::State.List.Index(),
                                              configurations::NameForm::kDisplay),
            "SAVED-ORIG");
  // There are five entries, so the fallback of 99 is lowered to 5.
  ShowList("NOSUCH", FallbackIndex{99}, kTopRow, SelectionKind::kWhole, Rescan::kNo);
  EXPECT_EQ(screens::State.List.Index(), 5)
      << "an unknown name with a large fallback selects the last";
  EXPECT_EQ(screens::State.List.Row(), 1);
  // Entry 3 on row 5 would need a window starting at 3 - 4 = -1, so the row becomes 3 and the
  // window starts at 1.
  ShowList("NOSUCH", FallbackIndex{3}, OnRow{5}, SelectionKind::kWhole, Rescan::kNo);
  EXPECT_EQ(screens::State.List.Index(), 3);
  EXPECT_EQ(screens::State.List.Row(), 3)
      << "the row is lowered until the list starts at configuration 1";
  EXPECT_EQ(ShownIndexes(), "1,2,3,4,5,0,0,0,0,0");
}

TEST_F(ListMovement, ShowListRescanPicksUpNewFiles) {
  MakeNumbered(2);
  Open();
  // Created after Open has scanned the directory, so only a new scan can find it. It sorts before
  // K01 and takes index 1.
  MakeConfiguration("K00", true, true);
  ShowList("K00", kNoFallback, kTopRow, SelectionKind::kWhole, Rescan::kYes);
  EXPECT_EQ(ConfigCount(), 3);
  EXPECT_EQ(screens::State.List.Index(), 1);
  EXPECT_EQ(NameCell(1), " K00        ");
}

TEST_F(ListMovement, NoConfigurationsLeavesEveryRowEmpty) {
  // Open asks for entry 1 as a fallback, which an empty list does not have.
  Open();
  EXPECT_EQ(ConfigCount(), 0);
  EXPECT_EQ(ShownIndexes(), "0,0,0,0,0,0,0,0,0,0");
  for (int r = 1; r <= kListRows; ++r)
    EXPECT_EQ(ScreenText(2 + 2 * r, 4, 21), std::string(21, ' '));
}

TEST_F(ListMovement, ConfigurationPast255ShowsItsName) {
  // 256 does not fit in a byte: cut to 8 bits it would be 0, the mark of an empty row.
  for (int i = 1; i <= 260; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "N%03d", i);
    MakeConfiguration(name, true, false);
  }
  Open();
  ShowList("N256", kNoFallback, OnRow{1}, SelectionKind::kWhole, Rescan::kNo);
  EXPECT_EQ(screens::State.List.Index(), 256);
  EXPECT_EQ(NameCell(1), " N256       ");
}

TEST_F(ListMovement, RedirectedOutputEndsWithError7) {
  MakeNumbered(1);
  configurations::ScanConfigurations();
  // The fixture's TearDown resets this state, so later tests are not affected.
  dosutil::State.OutputRedirected = true;
  EXPECT_EQ(EndCodeOf([] { DrawListScreen(screens::ListScreen::kDosEditor); }), 7);
  EXPECT_EQ(EndCodeOf([] { DrawListScreen(screens::ListScreen::kBootMenuFrame); }), 7);
}

}  // namespace

// A status row that fills the bottom row (80 characters) or would run past it
// must neither scroll the screen nor the row itself.
TEST_F(ListMovement, LongDirectoryOnTheStatusRowScrollsNothing) {
  const std::string shadow = [this] {
    Open();
    return ScreenText(24);
  }();
  // The fixed text takes 36 characters and the directory 41 before the tail, so the three tails
  // give 80, 81 and 85: exactly full, one over and well over.
  for (const std::string tail : {"ABC", "ABCD", "ABCDEFGH"}) {
    const std::string dir = "CONF\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\" + tail;
    drive_.MakeHostDirectory("CONF/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/" + tail);
    dosutil::WorkingOptions.ConfigurationDirectory = "C:\\" + dir;
    Open();
    const std::string status = "Configuration files in directory C:\\" + dir;
    SCOPED_TRACE(status);
    EXPECT_EQ(ScreenText(24), shadow);
    EXPECT_EQ(ScreenText(25), status.substr(0, 80));
  }
}
