/*
 * Checks the text lines built for the menu: one for the active AUTOEXEC.BAT in the root, as entry
 * 0, and one for each stored configuration. ScanConfigurations must run first, because
 * BuildMenuLines works from the scanned entries and adds its lines to the text memory. Each entry
 * then holds the number of its line, through which the tests read the text back.
 */
#include "configurations/menu_lines.h"

#include <gtest/gtest.h>

#include <string>

#include "configurations/list.h"
#include "configurations/state.h"
#include "dosutil/options.h"
#include "dosutil/state.h"
#include "platform/dos.h"
#include "support/process_end.h"
#include "support/temp_drive.h"
#include "text/state.h"
#include "text/textmem.h"

namespace configurations {
namespace {

using dosutil::WorkingOptions;

const std::string kSep(1, kMenuSeparator);

class MenuLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dosutil::Reset();
    text::Reset();
    configurations::Reset();
    WorkingOptions.ConfigurationDirectory = "C:\\CONFIG";
    WorkingOptions.SortCriterion = dosutil::SortBy::kName;
    // Only the first :* text may appear in the menu, so the second is there to be ignored. NOAUTO
    // has no A file and PLAIN has one without a marker; both must show a question mark.
    drive_.WriteHostFile("CONFIG/AWORK", "@echo off\r\n:* Network and mouse\r\n:*second\r\n");
    drive_.WriteHostFile("CONFIG/CWORK", "FILES=30\r\n");
    drive_.WriteHostFile("CONFIG/CNOAUTO", "FILES=30\r\n");
    drive_.WriteHostFile("CONFIG/APLAIN", "path c:\\dos\r\n");
  }

  std::string MenuLine(int i) const {
    return text::GetLine(static_cast<uint32_t>(ConfigurationList.Entries[i].MenuLine));
  }

  TempDrive drive_{'C'};
};

TEST_F(MenuLinesTest, StoredEntriesShowTheirFirstInfoTextOrAQuestionMark) {
  drive_.WriteHostFile(
      "AUTOEXEC.BAT",
      ":*from the preliminary file\r\nset SYS=WORK\r\n:* Network and mouse\r\n:! WORK\r\n");
  ScanConfigurations();
  BuildMenuLines();
  ASSERT_EQ(ConfigurationList.Count, 3);  // NOAUTO, PLAIN, WORK
  // Entries 0 to 3 make four lines, so the first lies three below the last one.
  EXPECT_EQ(State.MenuLinesStart, text::State.TextLineCount - 3);
  EXPECT_EQ(MenuLine(0),
            "current ** " + kSep + " WORK " + kSep + " from the preliminary fileNetwork and mouse");
  EXPECT_EQ(MenuLine(1), "NOAUTO     " + kSep + " ?");
  EXPECT_EQ(MenuLine(2), "PLAIN      " + kSep + " ?");
  EXPECT_EQ(MenuLine(3), "WORK       " + kSep + " Network and mouse");
  EXPECT_EQ(State.WidestMenuLine, MenuLine(0).size());
  EXPECT_TRUE(State.MenuLinesBuilt);

  // Built once until the next scan.
  const uint32_t lines = text::State.TextLineCount;
  BuildMenuLines();
  EXPECT_EQ(text::State.TextLineCount, lines);
}

TEST_F(MenuLinesTest, ActiveFileWithoutMarkerOrMissing) {
  drive_.WriteHostFile("AUTOEXEC.BAT", "path c:\\dos\r\n");
  ScanConfigurations();
  BuildMenuLines();
  EXPECT_EQ(MenuLine(0), "current ** " + kSep + " ? " + kSep + " ");

  std::remove(drive_.HostPathOf("AUTOEXEC.BAT").c_str());
  // The lines are built once per scan, so without this new scan the removal would not show.
  ScanConfigurations();
  BuildMenuLines();
  EXPECT_EQ(MenuLine(0), "current ** " + kSep + " ?");
}

TEST_F(MenuLinesTest, AnExistingFileThatCannotBeOpenedIsError3) {
  ScanConfigurations();
  // The fault is set after the scan, so AWORK is already listed when its opening fails.
  platform::SetFaultInjector([](platform::FileOp op, const std::string& path) {
    return op == platform::FileOp::kOpen && path.find("AWORK") != std::string::npos
               ? platform::kDosAccessDenied
               : 0;
  });
  const int code = EndCodeOf([] { BuildMenuLines(); });
  platform::SetFaultInjector(nullptr);
  EXPECT_EQ(code, 3);
}

}  // namespace
}  // namespace configurations
