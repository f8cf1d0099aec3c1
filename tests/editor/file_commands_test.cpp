/*
 * Runs the editor's copy, save, delete, target drive and edit commands against real files on a
 * temporary drive C:. A test stores its files first, because Start scans the directory and draws
 * the list; it then sets the selection, calls the command and checks the files and the list state.
 * Keys go to Start as a script, which the questions of the command use up in order. Selection,
 * options and list are global state that the fixture resets before each test. EditTest adds a
 * small script as the editor program and puts it on the PATH.
 */
#include "editor/file_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <string>

#include "commands_fixture.h"
#include "screens/list_screen.h"
#include "screens/state.h"

namespace editor_test {
namespace {

using dosutil::WorkingOptions;

TEST_F(CommandsTest, SelectedFileNameFollowsTheCellSelection) {
  Stored("CWORK", "FILES=30\r\n");
  Stored("AWORK", "ECHO OFF\r\n");
  Start("");
  struct Case {
    uint8_t selection;
    std::string expected;
  };
  // 1 and 5 name the C file, 2 and 6 the A file. With 0, 3 and 7 no single file is selected, so
  // the name is empty.
  for (const Case& c : {Case{1, "CWORK"}, Case{5, "CWORK"}, Case{2, "AWORK"}, Case{6, "AWORK"},
                        Case{0, ""}, Case{3, ""}, Case{7, ""}}) {
    screens::State.CellSelection = c.selection;
    EXPECT_EQ(editor::SelectedFileName(1), c.expected) << int(c.selection);
  }
  screens::State.CellSelection = 1;
  EXPECT_EQ(editor::SelectedFileName(0), "");  // no configuration, no name
  // Values outside 0 to 7, and 4, end the process with code 9. EndCodeOf hands that code back, so
  // the loop can go on.
  for (uint8_t wrong : {4, 8}) {
    screens::State.CellSelection = wrong;
    EXPECT_EQ(EndCodeOf([] { editor::SelectedFileName(1); }), 9) << int(wrong);
  }
}

TEST_F(CommandsTest, CopyWholeConfigurationUnderTenCharacterName) {
  // AAA sorts before the copy, which makes the copy the second entry; only scrolling can bring it
  // to row 1.
  Stored("CAAA", "A1\r\n");
  Stored("AAAA", "A2\r\n");
  Stored("CWORK", "FILES=30\r\n");
  Stored("AWORK", "ECHO OFF\r\n");
  Start("'testname12' Enter");
  Select("WORK");
  editor::CopySelected();
  // The kind letter takes the first of the eight places of a DOS name. Seven characters of
  // TESTNAME12 follow it and the last three become the extension: C + TESTNAM + .E12.
  EXPECT_EQ(StoredText("CTESTNAM.E12"), "FILES=30\r\n");
  EXPECT_EQ(StoredText("ATESTNAM.E12"), "ECHO OFF\r\n");
  EXPECT_EQ(SelectedName(), "TESTNAME12");
  EXPECT_EQ(screens::State.List.Row(), 1);  // on the top row although it is the second
  EXPECT_EQ(screens::State.List.Index(), 2);
}

TEST_F(CommandsTest, CopyOfTheACellCopiesOnlyThatFile) {
  Stored("CWORK", "FILES=30\r\n");
  Stored("AWORK", "ECHO OFF\r\n");
  Start("'single' Enter");
  // Start has selected WORK as a whole; without this step the copy would take the C file along.
  screens::SetSelection(screens::SelectionKind::kAFile, screens::State.List.Row());
  editor::CopySelected();
  EXPECT_TRUE(IsStored("ASINGLE"));
  EXPECT_FALSE(IsStored("CSINGLE"));
  EXPECT_EQ(SelectedName(), "SINGLE");
}

TEST_F(CommandsTest, OverwriteQuestionAnsweredNoLeavesTheDirectory) {
  Stored("CWORK", "new C\r\n");
  Stored("AWORK", "new A\r\n");
  // OTHER has only an A file: one existing target is enough for the question, and the answer n
  // must keep the missing C file from being written too.
  Stored("AOTHER", "old A\r\n");
  // The pictures keep the question on file, so it can still be found after the command has closed
  // it.
  Start("'other' Enter n Enter", true);
  Select("WORK");
  editor::CopySelected();
  EXPECT_EQ(StoredText("AOTHER"), "old A\r\n");
  EXPECT_FALSE(IsStored("COTHER"));
  EXPECT_TRUE(PicturesShow("Overwrite the existing file/s ?")) << "the question was asked";
}

TEST_F(CommandsTest, OverwriteQuestionAnsweredYesReplacesBothFiles) {
  Stored("CWORK", "new C\r\n");
  Stored("AWORK", "new A\r\n");
  Stored("AOTHER", "old A\r\n");
  Start("'other' Enter y Enter");
  Select("WORK");
  editor::CopySelected();
  // One answer covers both targets: AOTHER is replaced and COTHER, which was not there, is
  // created.
  EXPECT_EQ(StoredText("AOTHER"), "new A\r\n");
  EXPECT_EQ(StoredText("COTHER"), "new C\r\n");
}

// Another run stores a file under the typed name once it was found free
// (here: between the look-ups of the two targets): the copy, looking again
// under the drive lock, asks before it overwrites it.
TEST_F(CommandsTest, OverwriteQuestionComesForAFileStoredMeanwhile) {
  for (const char* answer : {"n", "y"}) {
    Stored("CWORK", "new C\r\n");
    Stored("AWORK", "new A\r\n");
    // Both targets must be free at the start of each pass, and the first pass leaves a COTHER
    // behind. The result is ignored because in the first pass there is nothing to remove.
    std::remove(drive_.HostPathOf("CONFIGS/COTHER").c_str());
    std::remove(drive_.HostPathOf("CONFIGS/AOTHER").c_str());
    Start("'other' Enter " + std::string(answer) + " Enter", true);
    Select("WORK");
    bool stored = false;
    // The injector serves as a hook and makes nothing fail, since it returns 0. The look-up of
    // AOTHER comes after COTHER was found free, which is the moment to store COTHER.
    platform::SetFaultInjector([&](platform::FileOp op, const std::string& path) {
      if (op == platform::FileOp::kFind && !stored && path.ends_with("AOTHER")) {
        // Set so that this happens once; a later look-up of AOTHER must not put the other content
        // back.
        stored = true;
        Stored("COTHER", "other C\r\n");
      }
      return 0;
    });
    editor::CopySelected();
    // The hook holds references to locals of this pass, so it has to go before they do.
    platform::SetFaultInjector(nullptr);
    // If the hook never ran, the checks below would prove nothing about a file stored meanwhile.
    ASSERT_TRUE(stored) << answer;
    EXPECT_TRUE(PicturesShow("Overwrite the existing file/s ?")) << answer;
    const bool yes = std::string(answer) == "y";
    EXPECT_EQ(StoredText("COTHER"), yes ? "new C\r\n" : "other C\r\n") << answer;
    // AOTHER was free all the time, yet n keeps it from being written: the answer holds for the
    // whole copy.
    EXPECT_EQ(IsStored("AOTHER"), yes) << answer;
  }
}

TEST_F(CommandsTest, CopyOntoItselfKeepsTheContent) {
  Stored("CWORK", "FILES=30\r\n");
  Stored("AWORK", "ECHO OFF\r\n");
  // Source and target are the same files here. A copy that emptied its target before reading the
  // source would lose the content once y is given.
  Start("'work' Enter y Enter");
  editor::CopySelected();
  EXPECT_EQ(StoredText("CWORK"), "FILES=30\r\n");
  EXPECT_EQ(StoredText("AWORK"), "ECHO OFF\r\n");
}

TEST_F(CommandsTest, EscInTheNameCopiesNothing) {
  Stored("CWORK", "FILES=30\r\n");
  Start("'abc' Esc");
  editor::CopySelected();
  EXPECT_FALSE(IsStored("CABC"));
  EXPECT_EQ(SelectedName(), "WORK");
}

TEST_F(CommandsTest, SaveStartupFilesWithOnlyTheAutoexec) {
  // AUTOEXEC.BAT becomes the A file of the new name. There is no CONFIG.SYS beside it, so no C
  // file may appear.
  drive_.WriteHostFile("AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
  Stored("CWORK", "FILES=30\r\n");
  Start("'boot' Enter");
  editor::SaveStartupFiles();
  EXPECT_EQ(StoredText("ABOOT"), "PATH C:\\DOS\r\n");
  EXPECT_FALSE(IsStored("CBOOT"));
}

TEST_F(CommandsTest, SaveStartupFilesWithoutAnyDoesNothing) {
  Stored("CWORK", "FILES=30\r\n");
  Start("");  // a question would run out of keys
  editor::SaveStartupFiles();
  EXPECT_EQ(screens::ConfigCount(), 1);
}

TEST_F(CommandsTest, DeleteTheCCellKeepsTheRowWithTheACellSelected) {
  Stored("CWORK", "FILES=30\r\n");
  Stored("AWORK", "ECHO OFF\r\n");
  Start("");
  screens::SetSelection(screens::SelectionKind::kCFile, screens::State.List.Row());
  editor::DeleteSelected();
  EXPECT_FALSE(IsStored("CWORK"));
  EXPECT_TRUE(IsStored("AWORK"));
  EXPECT_EQ(screens::ConfigCount(), 1);
  // 2 is the A cell: the selection leaves the emptied cell for the file that remains, and the row
  // keeps its index.
  EXPECT_EQ(screens::State.CellSelection, 2);
  EXPECT_EQ(screens::State.ListSlots[1].index, 1);
  EXPECT_EQ(screens::State.ListSlots[1].cCell.attribute, 0) << "the C cell is empty";
}

TEST_F(CommandsTest, DeleteWholeConfigurationMovesTheRowsUp) {
  for (const char* n : {"ONE", "TWO", "THREE"}) {
    Stored(std::string("C") + n, "x\r\n");
    Stored(std::string("A") + n, "y\r\n");
  }
  Start("");
  Select("THREE");  // alphabetical: ONE, THREE, TWO
  // Select puts THREE on the top row; this moves it to row 2, with ONE above it and TWO below.
  screens::ShowList("THREE", screens::kNoFallback, screens::OnRow{2},
                    screens::SelectionKind::kWhole, screens::Rescan::kNo);
  ASSERT_EQ(screens::State.List.Row(), 2);
  editor::DeleteSelected();
  EXPECT_FALSE(IsStored("CTHREE"));
  EXPECT_FALSE(IsStored("ATHREE"));
  EXPECT_EQ(screens::ConfigCount(), 2);
  // TWO moves up from row 3 to row 2 and takes over the selection from the deleted entry.
  EXPECT_EQ(SelectedName(), "TWO");
  EXPECT_EQ(screens::State.List.Row(), 2);
  EXPECT_EQ(screens::State.ListSlots[3].index, 0) << "the row below is empty now";
  EXPECT_EQ(screens::State.CellSelection, 7);
}

TEST_F(CommandsTest, DeleteTheLastConfigurationOnTheTopRowShowsThePageBefore) {
  for (int i = 1; i <= 12; ++i) {
    // The leading zero makes the alphabetical order the numerical one: without it N10 would come
    // before N2.
    const std::string name = "N" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    Stored("C" + name, "x\r\n");
  }
  Start("");
  // The last one alone on the top row.
  screens::ShowList("N12", screens::kNoFallback, screens::OnRow{1}, screens::SelectionKind::kWhole,
                    screens::Rescan::kNo);
  ASSERT_EQ(screens::State.List.Row(), 1);
  editor::DeleteSelected();
  EXPECT_EQ(screens::ConfigCount(), 11);
  EXPECT_EQ(SelectedName(), "N11");
  // The last of the eleven goes to row 10 of the page before, so row 1 shows index 11 - 9 = 2.
  EXPECT_EQ(screens::State.List.Row(), 10);
  EXPECT_EQ(screens::State.ListSlots[1].index, 2);
  EXPECT_EQ(screens::State.ListSlots[10].index, 11);
}

TEST_F(CommandsTest, DeleteTheOnlyConfigurationEmptiesTheList) {
  Stored("CWORK", "x\r\n");
  Start("");
  editor::DeleteSelected();
  EXPECT_EQ(screens::ConfigCount(), 0);
  // An empty list still has row 1 as its current row; index 0 in the slot means that no
  // configuration stands there.
  EXPECT_EQ(screens::State.List.Row(), 1);
  EXPECT_EQ(screens::State.ListSlots[1].index, 0);
}

TEST_F(CommandsTest, DeleteRemovesAReadOnlyFileWithoutAsking) {
  Stored("CWORK", "x\r\n");
  Stored("AWORK", "y\r\n");
  ASSERT_EQ(::chmod(drive_.HostPathOf("CONFIGS/CWORK").c_str(), 0444), 0);
  // No keys are scripted, so a question about the read-only file would find no answer.
  Start("");
  editor::DeleteSelected();
  EXPECT_FALSE(IsStored("CWORK"));
  EXPECT_FALSE(IsStored("AWORK"));
  EXPECT_EQ(screens::ConfigCount(), 0);
}

TEST_F(CommandsTest, TargetDriveTypedInLowerCase) {
  Stored("CWORK", "x\r\n");
  Start("d Enter");
  editor::ChooseTargetDrive();
  EXPECT_EQ(WorkingOptions.TargetDrive, 'D');
  // The typed letter reaches both target paths as well as the drive, in upper case.
  EXPECT_EQ(WorkingOptions.CTargetPath.str(), "D:\\CONFIG.SYS");
  EXPECT_EQ(WorkingOptions.ATargetPath.str(), "D:\\AUTOEXEC.BAT");
}

TEST_F(CommandsTest, TargetDriveEscKeepsTheDrive) {
  Stored("CWORK", "x\r\n");
  Start("d Esc");
  editor::ChooseTargetDrive();
  EXPECT_EQ(WorkingOptions.TargetDrive, 'C');
  EXPECT_EQ(WorkingOptions.CTargetPath.str(), "C:\\CONFIG.SYS");
}

// An editor program that is nowhere to be found: a message, the file as it
// was.
TEST_F(CommandsTest, EditWithoutAnEditorProgramShowsAMessage) {
  Stored("CWORK", "FILES=30\r\n");
  // With an empty directory as the whole PATH, no program of the host can be taken for the editor.
  drive_.MakeHostDirectory("EMPTY");
  const char* oldPath = std::getenv("PATH");
  // Copied before PATH is changed, because setenv may invalidate the pointer that getenv returned.
  // A PATH that is not set counts as empty.
  const std::string saved = oldPath ? oldPath : "";
  ::setenv("PATH", drive_.HostPathOf("EMPTY").c_str(), 1);
  WorkingOptions.EditorName = "NOSUCH.EXE";
  // The Enter is for the message, and the picture taken of it is what the test searches.
  Start("Enter", true);
  screens::SetSelection(screens::SelectionKind::kCFile, screens::State.List.Row());
  editor::EditSelected();
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_TRUE(PicturesShow("Editor program not found: NOSUCH.EXE"));
  EXPECT_EQ(StoredText("CWORK"), "FILES=30\r\n");
  EXPECT_EQ(SelectedName(), "WORK");
}

}  // namespace
}  // namespace editor_test

namespace editor_test {
namespace {

// A text editor of the tests: a script that appends a line to its file.
// (The end-to-end tests run it under its bare name EDIT.)
class EditTest : public CommandsTest {
 protected:
  void SetUp() override {
    // The base comes first: it resets the options and other state that the tests then build on.
    CommandsTest::SetUp();
    // The script needs nothing from the PATH: its shell is named in full and echo is built into
    // it. It writes a bare line feed, so the files of these tests use that line end too.
    drive_.WriteHostFile("BIN/EDIT.EXE", "#!/bin/sh\necho changed >> \"$1\"\n");
    ::chmod(drive_.HostPathOf("BIN/EDIT.EXE").c_str(), 0755);
    const char* path = std::getenv("PATH");
    savedPath_ = path ? path : "";
    ::setenv("PATH", drive_.HostPathOf("BIN").c_str(), 1);
  }
  // Runs after a failed assertion as well, so the changed PATH does not reach later tests.
  void TearDown() override {
    ::setenv("PATH", savedPath_.c_str(), 1);
    CommandsTest::TearDown();
  }
  std::string savedPath_;
};

TEST_F(EditTest, EditRunsTheEditorOnTheSelectedFileAndKeepsTheDateWhenAsked) {
  for (int changeDate : {0, 1}) {
    // Stored afresh in each pass, since the editor appends a line and the second pass would
    // otherwise find two.
    Stored("CWORK", "FILES=30\n");
    Stored("AWORK", "ECHO OFF\n");
    // A date far in the past: after an edit made now, the file time is sure to differ, which a
    // fresh date could not promise.
    const struct utimbuf old = {946684800, 946684800};
    ASSERT_EQ(::utime(drive_.HostPathOf("CONFIGS/AWORK").c_str(), &old), 0);
    const uint32_t before = dosutil::FileTime("C:\\CONFIGS\\AWORK");
    WorkingOptions.ChangeFileDate = static_cast<uint8_t>(changeDate);
    Start("");
    screens::SetSelection(screens::SelectionKind::kAFile, screens::State.List.Row());
    editor::EditSelected();
    EXPECT_EQ(StoredText("AWORK"), "ECHO OFF\nchanged\n");
    EXPECT_EQ(StoredText("CWORK"), "FILES=30\n");
    if (changeDate == 0) {
      EXPECT_EQ(dosutil::FileTime("AWORK"), before);
    } else {
      EXPECT_NE(dosutil::FileTime("AWORK"), before);
    }
    EXPECT_EQ(SelectedName(), "WORK") << "the list is drawn and scanned again";
    EXPECT_EQ(screens::State.CellSelection, 2);
  }
}

TEST_F(EditTest, EditOnAWholeConfigurationDoesNothing) {
  Stored("CWORK", "FILES=30\n");
  Stored("AWORK", "ECHO OFF\n");
  Start("");
  // A whole configuration names no single file. Had the editor been started, a line "changed"
  // would stand at the end of one of them.
  editor::EditSelected();
  EXPECT_EQ(StoredText("AWORK"), "ECHO OFF\n");
  EXPECT_EQ(StoredText("CWORK"), "FILES=30\n");
}

}  // namespace
}  // namespace editor_test
