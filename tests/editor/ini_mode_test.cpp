/*
 * Runs the editor's INI mode on scripted keys and checks its return value, the working options and
 * the selected configuration afterwards. SetUp stores one DOS set, WORK, and one INI set, WIN.
 * Start has to come before IniModeRun because it supplies the keys. Leaving with F2 gives 'U' and
 * puts back the DOS letters and targets, while Esc or Q gives 27 and leaves the INI ones in place.
 */
#include "editor/ini_mode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "commands_fixture.h"
#include "screens/state.h"

namespace editor_test {
namespace {

using dosutil::WorkingOptions;

class IniModeTest : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    // The first letter of a stored name tells which file it holds: C and A for CONFIG.SYS and
    // AUTOEXEC.BAT, S and W for SYSTEM.INI and WIN.INI.
    Stored("CWORK", "FILES=30\r\n");
    Stored("AWORK", "ECHO OFF\r\n");
    Stored("SWIN", "[boot]\r\n");
    Stored("WWIN", "[windows]\r\n");
  }
};

TEST_F(IniModeTest, ListsOnlyTheIniSetsAndF2GoesBack) {
  Start("Down F2", true);
  // Something else than the first, whole.
  screens::ShowList("WORK", screens::kNoFallback, screens::kTopRow, screens::SelectionKind::kAFile,
                    screens::Rescan::kNo);
  EXPECT_EQ(editor::IniModeRun(), 'U');
  EXPECT_TRUE(PicturesShow("Configuration Editor for WINDOWS 3.x"));
  EXPECT_TRUE(PicturesShow(" WIN "));
  EXPECT_EQ(WorkingOptions.CLetter, 'C');
  EXPECT_EQ(WorkingOptions.ALetter, 'A');
  EXPECT_FALSE(WorkingOptions.IniMode);
  EXPECT_EQ(WorkingOptions.CTargetPath.str(), "C:\\CONFIG.SYS");
  EXPECT_EQ(WorkingOptions.ATargetPath.str(), "C:\\AUTOEXEC.BAT");
  EXPECT_EQ(SelectedName(), "WORK");
  // The list was on a single file before the run, so 7 shows that the selection is made anew on
  // return.
  EXPECT_EQ(screens::State.CellSelection, 7) << "the first configuration as a whole";
  EXPECT_EQ(screens::ConfigCount(), 1);
}

TEST_F(IniModeTest, EscAndQEndAtOnceInTheIniLetters) {
  for (const char* keys : {"Esc", "q"}) {
    Start(keys);
    EXPECT_EQ(editor::IniModeRun(), 27) << keys;
    EXPECT_EQ(WorkingOptions.CLetter, 'S');
    EXPECT_EQ(WorkingOptions.CTargetPath.str(), "C:\\WINDOWS\\SYSTEM.INI");
    EXPECT_EQ(WorkingOptions.ATargetPath.str(), "C:\\WINDOWS\\WIN.INI");
    EXPECT_EQ(SelectedName(), "WIN");
    // Esc leaves the INI letters and paths in the options, so the second pass needs a fresh
    // record. That also drops the configuration directory, which is set again below.
    WorkingOptions = dosutil::WorkingOptionsRecord{};
    WorkingOptions.ConfigurationDirectory = "C:\\CONFIGS";
  }
}

TEST_F(IniModeTest, SaveTakesTheWindowsDirectoryFiles) {
  WorkingOptions.WindowsDirectory = "C:\\WIN31";
  drive_.WriteHostFile("WIN31/SYSTEM.INI", "[386Enh]\r\n");
  drive_.WriteHostFile("WIN31/WIN.INI", "[fonts]\r\n");
  Start("b 'winset' Enter F2");
  EXPECT_EQ(editor::IniModeRun(), 'U');
  EXPECT_EQ(StoredText("SWINSET"), "[386Enh]\r\n");
  EXPECT_EQ(StoredText("WWINSET"), "[fonts]\r\n");
}

TEST_F(IniModeTest, KeysOfTheMsDosEditorDoNothing) {
  // Any of these acting would need keys the script does not have.
  Start("F1 Alt+I i s x l a h v u Esc");
  EXPECT_EQ(editor::IniModeRun(), 27);
  EXPECT_TRUE(WorkingOptions.SetVariableOn);
}

TEST_F(IniModeTest, WithoutIniSetsOnlySaveAndLeavingAreTaken) {
  ::unlink(drive_.HostPathOf("CONFIGS/SWIN").c_str());
  ::unlink(drive_.HostPathOf("CONFIGS/WWIN").c_str());
  Start("d e c n F2");
  EXPECT_EQ(editor::IniModeRun(), 'U');
  EXPECT_EQ(SelectedName(), "WORK");
}

TEST_F(IniModeTest, TargetDriveHoldsAcrossTheMode) {
  WorkingOptions.TargetDrive = 'D';
  WorkingOptions.CTargetPath = "D:\\CONFIG.SYS";
  WorkingOptions.ATargetPath = "D:\\AUTOEXEC.BAT";
  Start("F2");
  EXPECT_EQ(editor::IniModeRun(), 'U');
  EXPECT_EQ(WorkingOptions.CTargetPath.str(), "D:\\CONFIG.SYS");
  EXPECT_EQ(WorkingOptions.ATargetPath.str(), "D:\\AUTOEXEC.BAT");
}

TEST_F(IniModeTest, DeleteAndActivateWorkOnTheIniFiles) {
  WorkingOptions.WindowsDirectory = "C:\\WIN31";
  drive_.MakeHostDirectory("WIN31");
  Start("n Left Alt+K Esc");
  EXPECT_EQ(editor::IniModeRun(), 27);
  // rfind with position 0 is a test for the beginning only, so text after the stored lines is
  // allowed.
  EXPECT_EQ(drive_.ReadHostFile("WIN31/SYSTEM.INI").rfind("[boot]\r\n", 0), 0u);
  EXPECT_EQ(drive_.ReadHostFile("WIN31/WIN.INI").rfind("[windows]\r\n", 0), 0u);
  // Activation took both files, but the deletion after Left removes just one of the pair.
  EXPECT_FALSE(IsStored("SWIN"));
  EXPECT_TRUE(IsStored("WWIN"));
  EXPECT_TRUE(IsStored("CWORK"));
}

}  // namespace
}  // namespace editor_test
