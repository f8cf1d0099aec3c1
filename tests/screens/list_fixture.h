// A headless screen, a temporary drive C: with a configuration directory
// and the editor list drawn on it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "configurations/list.h"
#include "configurations/state.h"
#include "dosutil/errors.h"
#include "dosutil/files.h"
#include "dosutil/options.h"
#include "dosutil/state.h"
#include "platform/console/console.h"
#include "screens/list_screen.h"
#include "screens/panel.h"
#include "screens/state.h"
#include "settings/colours.h"
#include "support/screen_cells.h"
#include "support/temp_drive.h"
#include "text/state.h"
#include "text/textmem.h"
#include "toolkit/keyboard.h"
#include "toolkit/screen.h"
#include "toolkit/state.h"

namespace screens_test {

// "K01" ... : sorted by name the list order is the number order.
inline std::string NumberedName(int n) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "K%02d", n);
  return buffer;
}

inline std::string ScreenText(int row, int from = 1, int count = -1) {
  return screen_cells::RowText(row, from, count);
}
using screen_cells::AttrAt;

class ListScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    dosutil::Reset();
    toolkit::Reset();
    text::Reset();
    configurations::Reset();
    screens::Reset();
    platform::console::UseKeyScript("");
    toolkit::InitToolkit();
    dosutil::WorkingOptions.ConfigurationDirectory = "C:\\CONF";
    dosutil::WorkingOptions.ReturnDirectory = "C:\\";
    dosutil::WorkingOptions.SortCriterion = dosutil::SortBy::kName;
    settings::LoadBuiltInColours();
    settings::ApplyColours();
    drive_.MakeHostDirectory("CONF");
  }
  void TearDown() override { dosutil::Reset(); }

  // Both files of configurations K01 to Kn.
  void MakeNumbered(int n) {
    for (int i = 1; i <= n; ++i) MakeConfiguration(NumberedName(i), true, true);
  }
  void MakeConfiguration(const std::string& name, bool withC, bool withA,
                         const std::string& aContent = "PATH C:\\DOS\r\n") {
    if (withC) drive_.WriteHostFile("CONF/C" + name, "FILES=30\r\n");
    if (withA) drive_.WriteHostFile("CONF/A" + name, aContent);
  }
  // Scans the directory, draws the editor screen and selects the first
  // configuration as a whole, as the editor starts.
  void Open() {
    configurations::ScanConfigurations();
    screens::DrawListScreen(screens::ListScreen::kDosEditor);
    screens::ShowList("", screens::FallbackIndex{1}, screens::kTopRow,
                      screens::SelectionKind::kWhole, screens::Rescan::kNo);
  }

  // The indexes shown on rows 1 to 10.
  static std::string ShownIndexes() {
    std::string shown;
    for (int r = 1; r <= screens::kListRows; ++r) {
      if (r > 1) shown += ",";
      shown += std::to_string(screens::State.ListSlots[r].index);
    }
    return shown;
  }
  // The name cell of list row r as on the screen.
  static std::string NameCell(int r) { return ScreenText(2 + 2 * r, 13, 12); }

  TempDrive drive_{'C'};
};

}  // namespace screens_test
