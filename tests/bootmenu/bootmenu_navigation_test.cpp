#include <gtest/gtest.h>

#include "bootmenu/bootmenu.h"
#include "bootmenu/state.h"
#include "screens/list_fixture.h"
#include "screens/state.h"
#include "support/process_end.h"

namespace {

using namespace screens;
using screens_test::ScreenText;

class BootMenuList : public screens_test::ListScreen {
 protected:
  void SetUp() override {
    ListScreen::SetUp();
    dosutil::WorkingOptions.ATargetPath = "C:\\AUTOEXEC.BAT";
    dosutil::WorkingOptions.RestartSeconds = 1;
  }
  // Runs the boot menu with the keys until it ends the run (the last key
  // should end it); returns the exit code, -1 when it returned for U.
  int Run(const std::string& keys) {
    platform::console::UseKeyScript(keys);
    toolkit::InitToolkit();
    configurations::ScanConfigurations();
    returned_ = false;
    int code = -1;
    try {
      ThrowOnProcessEnd end;
      bootmenu::BootMenu();
      returned_ = true;
    } catch (const ProcessEnded& e) {
      code = e.code;
    }
    return code;
  }
  // Text of list row r (1-based), panel columns only.
  static std::string Row(int r) {
    const auto& w = bootmenu::State.BootListWindow;
    return ScreenText(w.top + r - 1, w.left, bootmenu::State.BootListWidth + 1);
  }
  bool returned_ = false;
};

TEST_F(BootMenuList, ThreeConfigurationsShowFourRowsAndStartOnTheFirstStored) {
  MakeConfiguration("WORK", true, true, ":* Network and mouse\r\n");
  MakeConfiguration("GAMES", true, true);
  MakeConfiguration("TEST", true, false);
  EXPECT_EQ(Run("Esc"), 0);
  EXPECT_EQ(bootmenu::State.BootVisibleRows, 4);
  EXPECT_EQ(screens::State.List.Index(), 1);
  EXPECT_EQ(screens::State.List.Row(), 2);
  // Sorted by name: GAMES, TEST, WORK.
  EXPECT_EQ(Row(1).substr(0, 15), " current ** \x10 ?");
  EXPECT_EQ(Row(2).substr(0, 16), " GAMES      \x10 ? ");
  EXPECT_EQ(Row(4), " WORK       \x10 Network and mouse");
  // The highlighted row: name in the selected colour, separator in the
  // configuration window's, info in the field colour.
  const int top = bootmenu::State.BootListWindow.top, left = bootmenu::State.BootListWindow.left;
  EXPECT_EQ(screens_test::AttrAt(left + 1, top + 1), settings::Colour(settings::kColourSelected));
  EXPECT_EQ(screens_test::AttrAt(left + 12, top + 1),
            settings::Colour(settings::kColourConfigurationWindow));
  EXPECT_EQ(screens_test::AttrAt(left + 14, top + 1),
            settings::Colour(settings::kColourConfFields));
  EXPECT_EQ(screens_test::AttrAt(left + 1, top),
            settings::Colour(settings::kColourConfigurationWindow));
  // Title and key help.
  EXPECT_NE(ScreenText(2).find("BOOT Menu: Configuration List for MS-DOS"), std::string::npos);
  EXPECT_NE(ScreenText(22).find("Activate selected configuration by pressing W or K"),
            std::string::npos);
}

struct MoveCase {
  const char* keys;
  int index;
  int row;
};

TEST_F(BootMenuList, MovesWithinAShortList) {
  MakeNumbered(3);
  const MoveCase cases[] = {
      {"Up Esc", 0, 1},       {"Home Esc", 0, 1},      {"End Esc", 3, 4},
      {"End Down Esc", 3, 4}, {"Up Up Esc", 0, 1},     {"PgDn Esc", 3, 4},
      {"End PgUp Esc", 0, 1}, {"Down Down Esc", 3, 4}, {"x 7 Esc", 1, 2},
  };
  for (const MoveCase& c : cases) {
    EXPECT_EQ(Run(c.keys), 0) << c.keys;
    EXPECT_EQ(screens::State.List.Index(), c.index) << c.keys;
    EXPECT_EQ(screens::State.List.Row(), c.row) << c.keys;
  }
}

TEST_F(BootMenuList, MoreConfigurationsThanRowsScroll) {
  MakeNumbered(40);  // 17 rows visible on 25 rows
  const MoveCase cases[] = {
      {"PgDn Esc", 16, 17},            // to the bottom row of the window
      {"PgDn Down Esc", 17, 17},       // Down on the last row scrolls one line
      {"PgDn PgDn Esc", 33, 17},       // the next window, selection on its last row
      {"PgDn PgDn PgDn Esc", 40, 17},  // past the end: the last window
      {"End Esc", 40, 17},
      {"End PgUp Esc", 24, 1},           // top of the window
      {"End PgUp PgUp Esc", 7, 1},       // the previous window, on its top row
      {"End PgUp PgUp PgUp Esc", 0, 1},  // back at the start
      {"End Home Esc", 0, 1},
  };
  for (const MoveCase& c : cases) {
    EXPECT_EQ(Run(c.keys), 0) << c.keys;
    ASSERT_EQ(bootmenu::State.BootVisibleRows, 17);
    EXPECT_EQ(screens::State.List.Index(), c.index) << c.keys;
    EXPECT_EQ(screens::State.List.Row(), c.row) << c.keys;
    // The window shows consecutive entries, the selected one on its row.
    const int top = screens::State.List.Index() - screens::State.List.Row() + 1;
    for (int r = 1; r <= bootmenu::State.BootVisibleRows; ++r) {
      EXPECT_EQ(screens::State.ListSlots[r].index, top + r - 1) << c.keys << " row " << r;
    }
    EXPECT_EQ(Row(screens::State.List.Row()).substr(1, 3),
              screens::State.List.Index() == 0
                  ? "cur"
                  : screens_test::NumberedName(screens::State.List.Index()))
        << c.keys;
  }
}

TEST_F(BootMenuList, ScrolledRowsAreRedrawnOnTheScreen) {
  MakeNumbered(40);
  EXPECT_EQ(Run("PgDn Down Down Esc"), 0);
  EXPECT_EQ(Row(1).substr(0, 4), " K02");
  EXPECT_EQ(Row(17).substr(0, 4), " K18");
  EXPECT_EQ(Run("PgDn Down Home Up Esc"), 0);
  EXPECT_EQ(Row(1).substr(0, 11), " current **");
  EXPECT_EQ(Row(2).substr(0, 4), " K01");
}

TEST_F(BootMenuList, TimeOutEndsWithZeroAndAKeyStopsTheCountdown) {
  MakeNumbered(3);
  dosutil::WorkingOptions.BootTimeoutOn = true;
  dosutil::WorkingOptions.BootTimeoutSeconds = 5;
  EXPECT_EQ(Run("wait:9"), 0) << "the time ran out";
  EXPECT_NE(ScreenText(1).find("Still 00 seconds to wait"), std::string::npos);

  dosutil::WorkingOptions.BootTimeoutOn = true;
  EXPECT_EQ(Run("wait:2 Down wait:9 Esc"), 0);
  EXPECT_FALSE(dosutil::WorkingOptions.BootTimeoutOn);
  EXPECT_EQ(screens::State.List.Index(), 2) << "the key that stopped the countdown acted";
  EXPECT_EQ(ScreenText(1), std::string(80, ' '));
}

TEST_F(BootMenuList, UReturnsToTheEditorAndEditorModeSkipsTheMenu) {
  MakeNumbered(2);
  EXPECT_EQ(Run("Down u"), -1);
  EXPECT_TRUE(returned_);
  EXPECT_TRUE(dosutil::WorkingOptions.EditorMode);
  EXPECT_EQ(screens::State.List.Index(), 2);
  EXPECT_NE(ScreenText(2).find("Configuration Editor for MS-DOS"), std::string::npos);
  EXPECT_EQ(Run(""), -1) << "in the editor mode the boot menu returns at once";
}

TEST_F(BootMenuList, WarmStartOnCurrentActivatesNothing) {
  MakeNumbered(2);
  EXPECT_EQ(Run("Up w wait:5"), 0);
  EXPECT_TRUE(dosutil::WorkingOptions.InsertCallLine);
  EXPECT_FALSE(drive_.HostExists("AUTOEXEC.BAT"));
  EXPECT_FALSE(drive_.HostExists("CONFIG.SYS"));
}

TEST_F(BootMenuList, ColdStartActivatesTheSelectedConfiguration) {
  MakeNumbered(2);
  EXPECT_EQ(Run("Down K wait:5"), 0);
  ASSERT_TRUE(drive_.HostExists("AUTOEXEC.BAT"));
  const std::string autoexec = drive_.ReadHostFile("AUTOEXEC.BAT");
  EXPECT_NE(autoexec.find("K02"), std::string::npos);
  EXPECT_EQ(drive_.ReadHostFile("CONFIG.SYS"), "FILES=30\r\n");
}

}  // namespace
