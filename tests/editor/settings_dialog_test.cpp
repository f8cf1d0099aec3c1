/*
 * Runs the settings dialog, its colour dialog, the about box and the editor installation on
 * scripted keys, and checks the working options, the list and the settings record. The first key
 * of a script picks an item, and the keys after it edit the value and take it with Enter or drop
 * it with Esc. Working options last from one Run to the next within a test, so a later script
 * edits what an earlier one left. ProgramFileTest adds a small program file, so that stored fields
 * can be read back.
 */
#include "editor/settings_dialog.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <cstring>
#include <string>

#include "commands_fixture.h"
#include "editor/file_commands.h"
#include "settings/colour_dialog.h"
#include "settings/fields.h"
#include "settings/record.h"
#include "settings/state.h"

namespace editor_test {
namespace {

using dosutil::WorkingOptions;

TEST(FileSpecTest, ValidFileSpecifications) {
  struct Case {
    std::string spec;
    bool valid;
  };
  // Doubled backslashes pass, but an empty text, a wildcard or a digit as the drive letter does
  // not.
  for (const Case& c : {Case{"C:\\CONFIGS\\x.x", true}, Case{"C:\\\\DOS\\\\x.x", true},
                        Case{"EDIT.COM", true}, Case{"", false}, Case{"C:\\*.x", false},
                        Case{"C:\\DOS\\ED?T.COM", false}, Case{"1:\\CONF\\x.x", false}}) {
    EXPECT_EQ(editor::IsValidFileSpec(c.spec), c.valid) << c.spec;
  }
  // A program name also needs a runnable extension: SMARTDRV fails for having none, README.TXT for
  // having the wrong one.
  for (const Case& c :
       {Case{"SMARTDRV.EXE", true}, Case{"C:\\DOS\\HALT.BAT", true}, Case{"CACHE.COM", true},
        Case{"SMARTDRV", false}, Case{"README.TXT", false}}) {
    EXPECT_EQ(editor::IsValidProgramName(c.spec), c.valid) << c.spec;
  }
}

class SettingsDialogTest : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    Stored("CWORK", "FILES=30\r\n");
    Stored("AWORK", "ECHO OFF\r\n");
  }
  // The script must bring the dialog to its end, since Run returns only when the dialog does.
  void Run(const std::string& keys) {
    Start(keys);
    editor::SettingsDialog();
  }
};

TEST_F(SettingsDialogTest, ConfigurationDirectoryIsCreatedAndListed) {
  // The directory exists already with one stored file, so the list must show ELSE, the file name
  // without its leading C.
  drive_.WriteHostFile("NEWDIR2/CELSE", "x\r\n");
  Run("2 'c:\\newdir2\\' Enter");  // overwrites C:\CONFIGS
  // The typed path is kept in upper case and without its closing backslash.
  EXPECT_EQ(WorkingOptions.ConfigurationDirectory.str(), "C:\\NEWDIR2");
  EXPECT_EQ(SelectedName(), "ELSE");

  // Neither MADE nor HERE exists, so both levels have to be created, and the list of the new
  // directory is empty.
  Run("2 'c:\\made\\here' Enter");
  EXPECT_EQ(WorkingOptions.ConfigurationDirectory.str(), "C:\\MADE\\HERE");
  EXPECT_TRUE(drive_.HostExists("MADE/HERE"));
  EXPECT_EQ(screens::ConfigCount(), 0);
}

TEST_F(SettingsDialogTest, InvalidOrCancelledDirectoryChangesNothing) {
  // Typing overwrites: the 7 characters of 1:\CONF leave IGS from the 10 of C:\CONFIGS, and three
  // Del remove it. That path is refused for its drive, whereas the second one is valid and is
  // dropped by Esc.
  for (const char* keys : {"2 '1:\\CONF' Del Del Del Enter", "2 'c:\\other' Esc"}) {
    Run(keys);
    EXPECT_EQ(WorkingOptions.ConfigurationDirectory.str(), "C:\\CONFIGS") << keys;
    EXPECT_EQ(SelectedName(), "WORK") << keys;
  }
}

TEST_F(SettingsDialogTest, TextItems) {
  WorkingOptions.EditorName = "EDIT.COM";
  // Eight Del, one for each character of EDIT.COM.
  Run("3 Del Del Del Del Del Del Del Del Enter");
  EXPECT_EQ(WorkingOptions.EditorName.str(), "") << "an emptied field empties the setting";

  Run("3 'c:\\dos\\ed*t.com' Enter");  // '*' cannot be typed: C:\DOS\EDT.COM
  EXPECT_EQ(WorkingOptions.EditorName.str(), "C:\\DOS\\EDT.COM");

  Run("4 'prelim.bat' Enter");
  EXPECT_EQ(WorkingOptions.PreliminaryFileName.str(), "PRELIM.BAT");

  Run("5 'sysname' Enter");
  EXPECT_EQ(WorkingOptions.VariableName.str(), "SYSNAME");

  // The new path has 8 characters and C:\WINDOWS has 10, so two Del clear the rest.
  Run("a 'd:\\win31' Del Del Enter");
  EXPECT_EQ(WorkingOptions.WindowsDirectory.str(), "D:\\WIN31");
}

TEST_F(SettingsDialogTest, NumberItems) {
  Run("7 0 Enter");
  EXPECT_EQ(WorkingOptions.ChangeFileDate, 0);
  Run("8 '30' Enter");
  EXPECT_EQ(WorkingOptions.RestartSeconds, 30);
  // The 9 overwrites the first digit of 30 and gives 90; Del then removes the 0.
  Run("8 '9' Del Enter");
  EXPECT_EQ(WorkingOptions.RestartSeconds, 9);
  Run("8 Esc");
  EXPECT_EQ(WorkingOptions.RestartSeconds, 9);
}

TEST_F(SettingsDialogTest, SortCriterionSortsTheListAnew) {
  Stored("CZED", "x\r\n");
  Stored("CABC", "x\r\n");
  // Every stored file except CZED gets this old time, which makes ZED the newest. The two criteria
  // therefore put different names first.
  const struct utimbuf old = {946684800, 946684800};
  for (const char* n : {"CWORK", "AWORK", "CABC"})
    ::utime(drive_.HostPathOf(std::string("CONFIGS/") + n).c_str(), &old);
  Run("6 2 Enter");  // already alphabetical: ABC, WORK, ZED
  EXPECT_EQ(WorkingOptions.SortCriterion, dosutil::SortBy::kName);
  EXPECT_EQ(configurations::ConfigurationName(1, configurations::NameForm::kDisplay), "ABC");
  Run("6 1 Enter");  // newest first
  EXPECT_EQ(WorkingOptions.SortCriterion, dosutil::SortBy::kNewestFirst);
  EXPECT_EQ(configurations::ConfigurationName(1, configurations::NameForm::kDisplay), "ZED");
}

TEST_F(SettingsDialogTest, CacheCommandNeedsARunnableProgram) {
  Run("9 'smartdrv.exe /c' Enter");
  EXPECT_EQ(WorkingOptions.CacheCommand.str(), "SMARTDRV.EXE /C");
  // End goes behind the present text first; without it the new characters would overwrite the
  // beginning.
  Run("9 End Space x Enter");
  EXPECT_EQ(WorkingOptions.CacheCommand.str(), "SMARTDRV.EXE /C X");
  // Emptied so that a refused command can be told from the one taken before.
  WorkingOptions.CacheCommand = "";
  Run("9 'smartdrv /c' Enter");
  EXPECT_EQ(WorkingOptions.CacheCommand.str(), "") << "no extension: unchanged";
}

TEST_F(SettingsDialogTest, OtherKeysWaitForAnItemOrEsc) {
  // None of the first three keys picks an item, so the dialog goes on waiting until Esc.
  WorkingOptions.VariableName = "SYS";
  Run("x F3 Down Esc");
  EXPECT_EQ(WorkingOptions.VariableName.str(), "SYS");
}

TEST_F(SettingsDialogTest, OriginalSettingsPutTheDefaultsBack) {
  WorkingOptions.EditorName = "EDIT.COM";
  WorkingOptions.VariableName = "OTHER";
  WorkingOptions.ChangeFileDate = 0;
  // The item acts at once, without Enter. The options above were given other values first, so that
  // the defaults are seen to return.
  Run("0");
  EXPECT_EQ(WorkingOptions.EditorName.str(), "");
  EXPECT_EQ(WorkingOptions.VariableName.str(), "SYS");
  EXPECT_EQ(WorkingOptions.ChangeFileDate, 1);
  EXPECT_EQ(WorkingOptions.SortCriterion, dosutil::SortBy::kNewestFirst);
  EXPECT_EQ(WorkingOptions.ConfigurationDirectory.str(), "C:\\CONFIGS");
  EXPECT_EQ(SelectedName(), "WORK");
}

TEST_F(SettingsDialogTest, AboutBoxClosesOnAnyKey) {
  Start("x", true);
  // Taken before the box opens, to show that closing it restores the screen as well as the full 80
  // by 25 window.
  const std::string before = ScreenText();
  editor::AboutBox();
  EXPECT_TRUE(PicturesShow("QUORVEN Version B02"));
  EXPECT_TRUE(PicturesShow("2.2.1993"));
  EXPECT_EQ(ScreenText(), before);
  const toolkit::WindowRecord w = toolkit::GetWindowRecord();
  EXPECT_EQ(w.left, 1);
  EXPECT_EQ(w.top, 1);
  EXPECT_EQ(w.right, 80);
  EXPECT_EQ(w.bottom, 25);
}

// -------------------------------------------------------------- colours

TEST_F(SettingsDialogTest, ColourDialogChangesAnItemAndSwitchesSets) {
  ASSERT_EQ(settings::Colour(settings::kColourTitleWindow), 0x1F);
  uint8_t builtIn[24];
  // The dialog changes the table in place, so a copy is kept for the comparison at the end.
  std::memcpy(builtIn, settings::State.ColourTable, sizeof builtIn);
  // Right adds one to the low half of 1Fh, which wraps from F to 0 while the high half stays 1:
  // 10h.
  Run("1 2 Right Enter Esc");
  EXPECT_EQ(settings::Colour(settings::kColourTitleWindow), 0x10);
  EXPECT_EQ(settings::State.ColourTable[2], 0x10) << "kept in the table at once";

  Run("1 0 Esc");
  EXPECT_TRUE(WorkingOptions.MonochromeOn);
  EXPECT_EQ(settings::Colour(settings::kColourTitleWindow), 0x70);

  // The monochrome switch lasts from one Run to the next and must be cleared here. The colours do
  // not: the scripts below start from the built-in 1Fh again.
  WorkingOptions.MonochromeOn = false;
  Run("1 2 Right Enter 0 0 Esc");  // there and back: the changed set was kept
  EXPECT_FALSE(WorkingOptions.MonochromeOn);
  EXPECT_EQ(settings::Colour(settings::kColourTitleWindow), 0x10);

  Run("1 2 Left Esc c d e f Esc");  // picking with Esc, keys C to F: nothing
  EXPECT_EQ(settings::Colour(settings::kColourTitleWindow), 0x1F);
  // The length is given, so a zero byte in the table does not cut the comparison short.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(settings::State.ColourTable), 24),
            std::string(reinterpret_cast<const char*>(builtIn), 24));
}

TEST_F(SettingsDialogTest, ColourChangeRedrawsTheEditor) {
  Run("1 1 Up Enter Esc");  // background 7Fh -> 6Fh
  EXPECT_EQ(settings::Colour(settings::kColourBackground), 0x6F);
  // The attribute of a screen cell shows that the editor was drawn again, not just that the table
  // changed.
  EXPECT_EQ(platform::console::CellAt(1, 1).attr, 0x6F);
}

// A program file of its own with a settings record.
class ProgramFileTest : public SettingsDialogTest {
 protected:
  void SetUp() override {
    SettingsDialogTest::SetUp();
    // A minimal MZ header. The word at offset 2 stays zero, which means that the last page is
    // full.
    std::string image(512, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    image[4] = 1;  // one full page: the image is 512 bytes
    drive_.WriteHostFile("PROGRAM.EXE", image);
    // The program file must be named before its record can be opened.
    settings::SetProgramFile("C:\\PROGRAM.EXE");
    settings::OpenSettingsRecord();
  }
  void TearDown() override {
    // The settings state is global, so it is reset here, in the reverse order of SetUp.
    settings::Reset();
    SettingsDialogTest::TearDown();
  }
};

TEST_F(ProgramFileTest, StoreWritesTheWorkingOptions) {
  WorkingOptions.VariableName = "SYSNAME";
  WorkingOptions.EditorName = "EDIT.COM";
  WorkingOptions.ConfigurationDirectory = "C:\\CONFIGS";
  Run("s");
  // Read back from the record, because the working options would hold these values even if nothing
  // had been stored.
  EXPECT_EQ(settings::ReadStringField(settings::kFieldVariableName), "SYSNAME");
  EXPECT_EQ(settings::ReadStringField(settings::kFieldEditorName), "EDIT.COM");
  EXPECT_EQ(settings::ReadStringField(settings::kFieldConfigurationDirectory), "C:\\CONFIGS");
  EXPECT_TRUE(settings::FieldPresent(settings::kFieldColourTable));
}

TEST_F(ProgramFileTest, InstallEditorWithoutTheIntegratedEditorSaysSo) {
  Start("Enter", true);
  editor::InstallEditor();
  EXPECT_TRUE(PicturesShow("Editor program is not integrated"));
  EXPECT_EQ(WorkingOptions.EditorName.str(), "");
  EXPECT_FALSE(settings::FieldPresent(settings::kFieldEditorName));
}

TEST_F(ProgramFileTest, InstallEditorWritesItsFilesAndStoresItsName) {
  drive_.WriteHostFile("SRC/MYEDIT.COM", "editor bytes");
  drive_.WriteHostFile("SRC/MYEDIT.HLP", "help bytes");
  // The fields give full source paths; the installed files and the stored editor name keep only
  // the last part, MYEDIT.COM.
  settings::WriteSettingsField(settings::kFieldEditorFile1, "C:\\SRC\\MYEDIT.COM");
  settings::WriteSettingsField(settings::kFieldEditorFile2, "C:\\SRC\\MYEDIT.HLP");
  // An empty script: a successful installation asks for no key.
  Start("");
  editor::InstallEditor();
  EXPECT_EQ(StoredText("MYEDIT.COM"), "editor bytes");
  EXPECT_EQ(StoredText("MYEDIT.HLP"), "help bytes");
  EXPECT_EQ(WorkingOptions.EditorName.str(), "MYEDIT.COM");
  EXPECT_EQ(settings::ReadStringField(settings::kFieldEditorName), "MYEDIT.COM");
}

}  // namespace
}  // namespace editor_test
