/*
 * Checks how a stored configuration becomes the active pair of start-up files, and how the active
 * pair is stored as a configuration. Each test lays out files on a temporary drive C, sets
 * WorkingOptions, calls the activation code and compares the resulting files byte for byte. Calls
 * that end the run are wrapped in EndCodeOf, which gives their exit code. The failure tests repeat
 * one operation while a fault injector fails its first, second and later file calls in turn, until
 * a round passes without a fault.
 */
#include "activation/activate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "configurations/list.h"
#include "dosutil/options.h"
#include "dosutil/state.h"
#include "dosutil/strings.h"
#include "platform/dos.h"
#include "support/process_end.h"
#include "support/temp_drive.h"
#include "text/state.h"
#include "text/textmem.h"

namespace activation {
namespace {

using dosutil::WorkingOptions;

// The active pair before each test. The second file carries a ":! OLD" marker line, so a test can
// tell an old file from a newly written one by its marker.
const char kOldConfig[] = "DEVICE=C:\\OLD.SYS\r\n";
const char kOldAutoexec[] = "@echo off\r\n:! OLD\r\n";

// The fault tests walk this list, so an operation that is not in it is never made to fail there.
constexpr platform::FileOp kEveryFileOp[] = {platform::FileOp::kOpen,
                                             platform::FileOp::kCreate,
                                             platform::FileOp::kRead,
                                             platform::FileOp::kWrite,
                                             platform::FileOp::kSeek,
                                             platform::FileOp::kTruncate,
                                             platform::FileOp::kClose,
                                             platform::FileOp::kRename,
                                             platform::FileOp::kDelete,
                                             platform::FileOp::kSetAttributes,
                                             platform::FileOp::kSetTime,
                                             platform::FileOp::kMakeDirectory,
                                             platform::FileOp::kCommit,
                                             platform::FileOp::kRemoveDirectory,
                                             platform::FileOp::kFind,
                                             platform::FileOp::kStat,
                                             platform::FileOp::kChangeDirectory,
                                             platform::FileOp::kListDirectory,
                                             platform::FileOp::kStatEntry,
                                             platform::FileOp::kSyncDirectory};

class ActivateTest : public ::testing::Test {
 protected:
  // Also called directly by OptionsShapeTheCallLine to start each case afresh, so it has to reset
  // the options and the environment itself and not lean on a new fixture object.
  void SetUp() override {
    dosutil::Reset();
    text::Reset();
    WorkingOptions.ConfigurationDirectory = "C:\\CONFIG";
    WorkingOptions.StartDirectory = "C:\\";
    WorkingOptions.ProgramPath = "C:\\QUORVEN.EXE";
    WorkingOptions.ProgramBaseName = "QUORVEN";
    // A value inherited from the shell would change the expected call lines: 3.20 drops the
    // leading "@" from them.
    unsetenv("DOS_VERSION");
    drive_.WriteHostFile("CONFIG.SYS", kOldConfig);
    drive_.WriteHostFile("AUTOEXEC.BAT", kOldAutoexec);
    // A stored file is named by its kind letter and the configuration name, so CWORK and AWORK
    // together are WORK. The blank lines are there to show that activation leaves them out.
    drive_.WriteHostFile("CONFIG/CWORK", "FILES=30\r\n\r\nBUFFERS=20\r\n");
    drive_.WriteHostFile(
        "CONFIG/AWORK",
        "@echo off\r\n\r\nc:\\quorven.exe /T=3\r\n:* Network and mouse\r\n:! OLD\r\nmouse\r\n");
    // NOMARK has neither a C file nor a marker line, which covers both the untouched CONFIG.SYS
    // and the appended marker.
    drive_.WriteHostFile("CONFIG/ANOMARK", "prompt $p$g\r\n");
  }

  // Reads through the host's file system and not through the platform layer under test, so the
  // checks do not depend on the code they judge.
  std::string Host(const std::string& relative) const { return drive_.ReadHostFile(relative); }

  TempDrive drive_{'C'};
};

// With InsertCallLine on, the new call line goes first and the set line second. The stored file's
// two older call lines, one plain and one as a label, are gone, and ":! OLD" has become ":! WORK"
// at its old place, not at the end.
TEST_F(ActivateTest, BootMenuActivationWritesCallLineSetLineAndMarkerInPlace) {
  // Older call lines as a command and as a label.
  drive_.WriteHostFile("CONFIG/AWORK",
                       "@echo off\r\n\r\nc:\\quorven.exe /T=3\r\n:* Network and mouse\r\n:! OLD\r\n"
                       ":@C:\\QUORVEN.EXE /T=1/A=C:\\OLD\r\nmouse\r\n");
  WorkingOptions.InsertCallLine = true;
  ActivateConfiguration("WORK", FileSelection::kBoth, StartupPair::kDos, NameGiven::kTypedName);
  EXPECT_EQ(Host("CONFIG.SYS"), "FILES=30\r\nBUFFERS=20\r\n");
  EXPECT_EQ(Host("AUTOEXEC.BAT"),
            ":@C:\\QUORVEN.EXE /T=10/R=5/A=C:\\CONFIG\r\n"
            "set SYS=WORK\r\n"
            "@echo off\r\n"
            ":* Network and mouse\r\n"
            ":! WORK\r\n"
            "mouse\r\n");
  // Both backups must hold the previous active files unchanged.
  EXPECT_EQ(Host("CONFIG.BAK"), kOldConfig);
  EXPECT_EQ(Host("AUTOEXEC.BAK"), kOldAutoexec);
  EXPECT_EQ(text::State.TextLineCount, 3u);  // only the name parts of the scan
}

// A file without a marker gets one as its last line. The call passes no NameGiven, as the editor
// does, and the configurations are scanned beforehand.
TEST_F(ActivateTest, EditorActivationAppendsTheMarkerAndLeavesOtherLines) {
  configurations::ScanConfigurations();
  ActivateConfiguration("NOMARK", FileSelection::kBoth,
                        StartupPair::kDos);  // no C-kind file: CONFIG.SYS stays
  // With no C file to put in place, CONFIG.SYS must not be rotated either, hence no CONFIG.BAK.
  EXPECT_EQ(Host("CONFIG.SYS"), kOldConfig);
  EXPECT_FALSE(drive_.HostExists("CONFIG.BAK"));
  EXPECT_EQ(Host("AUTOEXEC.BAT"), "set SYS=NOMARK\r\nprompt $p$g\r\n:! NOMARK\r\n");
}

// The two halves are activated one after the other, so each check also shows that the half not
// chosen was left alone.
TEST_F(ActivateTest, SelectionChoosesTheFiles) {
  configurations::ScanConfigurations();
  ActivateConfiguration("WORK", FileSelection::kCFile, StartupPair::kDos);
  EXPECT_EQ(Host("CONFIG.SYS"), "FILES=30\r\nBUFFERS=20\r\n");
  EXPECT_EQ(Host("AUTOEXEC.BAT"), kOldAutoexec);
  ActivateConfiguration("WORK", FileSelection::kAFileOfWhole, StartupPair::kDos);
  EXPECT_EQ(Host("AUTOEXEC.BAK"), kOldAutoexec);
  // CONFIG.BAK still holds the first file: activating the A half must not back up CONFIG.SYS a
  // second time, or the old content would be lost.
  EXPECT_EQ(Host("CONFIG.BAK"), kOldConfig);

  // A selection value of 3 ends the run with 9, while the typed names below end it with 8: NOSUCH
  // because nothing is stored under it, WO.RK because of its dot.
  EXPECT_EQ(EndCodeOf([] {
              ActivateConfiguration("WORK", static_cast<FileSelection>(3), StartupPair::kDos);
            }),
            9);
  EXPECT_EQ(EndCodeOf([] {
              ActivateConfiguration("NOSUCH", FileSelection::kBoth, StartupPair::kDos,
                                    NameGiven::kTypedName);
            }),
            8);
  EXPECT_EQ(EndCodeOf([] {
              ActivateConfiguration("WO.RK", FileSelection::kBoth, StartupPair::kDos,
                                    NameGiven::kTypedName);
            }),
            8);
}

// With the default options the line has just /T, /R and /A; the second case changes eight settings
// at once to fix the order of the switches, with /S after the path.
TEST_F(ActivateTest, OptionsShapeTheCallLine) {
  struct Case {
    void (*set)();
    std::string line;
  };
  // Captureless lambdas convert to plain function pointers, so each case can carry its own set-up
  // step beside the line it expects.
  const Case cases[] = {
      {[] {}, "@C:\\QUORVEN.EXE /T=10/R=5/A=C:\\CONFIG"},
      {[] {
         WorkingOptions.SetVariableOn = false;
         WorkingOptions.WriteProtectOn = true;
         WorkingOptions.RedirectCheckOn = false;
         WorkingOptions.PreliminaryOn = true;
         WorkingOptions.MonochromeOn = true;
         WorkingOptions.BeepOn = false;
         WorkingOptions.BootTimeoutSeconds = 3;
         WorkingOptions.RestartSeconds = 0;
       },
       "@C:\\QUORVEN.EXE /T=3/R=0/V/P/F/O=AVORSPAN.N/M/A=C:\\CONFIG/S"},
      {[] { setenv("DOS_VERSION", "3.20", 1); }, "C:\\QUORVEN.EXE /T=10/R=5/A=C:\\CONFIG"},
      {[] { setenv("DOS_VERSION", "3.30", 1); }, "@C:\\QUORVEN.EXE /T=10/R=5/A=C:\\CONFIG"},
      // A label, never run: whole, however long the path.
      {[] { WorkingOptions.ProgramPath = "C:\\" + std::string(150, 'X'); },
       "@C:\\" + std::string(150, 'X') + " /T=10/R=5/A=C:\\CONFIG"},
  };
  for (const Case& c : cases) {
    // Without this the options of one case would carry over into the next.
    SetUp();
    c.set();
    EXPECT_EQ(CallLine(), c.line);
  }
  // The environment belongs to the whole process and would otherwise reach tests outside this
  // fixture.
  unsetenv("DOS_VERSION");
}

// The preliminary lines go after the set line and before the stored file's own lines. With the
// variable off they would come first.
TEST_F(ActivateTest, OptionVDropsTheSetLineAndPreliminaryLinesFollowIt) {
  drive_.WriteHostFile("CONFIG/AVORSPAN.N", ":*pre\r\nSET TEMP=C:\\TMP\r\n");
  WorkingOptions.PreliminaryOn = true;
  ActivateConfiguration("NOMARK", FileSelection::kAFile, StartupPair::kDos, NameGiven::kTypedName);
  EXPECT_EQ(Host("AUTOEXEC.BAT"),
            "set SYS=NOMARK\r\n:*pre\r\nSET TEMP=C:\\TMP\r\nprompt $p$g\r\n:! NOMARK\r\n");

  // The second run names a file that does not exist: activation still succeeds, and neither a set
  // line nor preliminary lines appear.
  WorkingOptions.SetVariableOn = false;
  WorkingOptions.PreliminaryFileName = "MISSING.N";
  ActivateConfiguration("NOMARK", FileSelection::kAFile, StartupPair::kDos, NameGiven::kTypedName);
  EXPECT_EQ(Host("AUTOEXEC.BAT"), "prompt $p$g\r\n:! NOMARK\r\n");
}

// A preliminary file that is one of the start-up files or backups is read
// as the steps before it leave them: the active AUTOEXEC.BAT has become the
// backup, and a CONFIG.SYS of the same activation is the new one, with the
// old one as CONFIG.BAK.
TEST_F(ActivateTest, PreliminaryStartupFilesAreReadAsTheBackupsLeaveThem) {
  // Gives NOMARK a C file, so that kBoth replaces CONFIG.SYS too and the cases can tell the new
  // content from the old.
  drive_.WriteHostFile("CONFIG/CNOMARK", "FILES=9\r\n");
  struct Case {
    const char* preliminary;
    FileSelection selection;
    bool autoexec;  // an active AUTOEXEC.BAT before the activation
    const char* written;
  };
  // In the first case the named file has already moved to the backup, so it adds nothing. In the
  // second the old file is read from that backup: its ":! OLD" becomes ":! NOMARK" in place and no
  // marker is appended. The two CONFIG.SYS cases differ by selection: with kBoth the new FILES=9
  // is read, with kAFile the old DEVICE line.
  const Case cases[] = {
      {"C:\\AUTOEXEC.BAT", FileSelection::kBoth, true,
       "set SYS=NOMARK\r\nprompt $p$g\r\n:! NOMARK\r\n"},
      {"c:\\autoexec.bak", FileSelection::kBoth, true,
       "set SYS=NOMARK\r\n@echo off\r\n:! NOMARK\r\nprompt $p$g\r\n"},
      {"C:\\AUTOEXEC.BAK", FileSelection::kAFile, false,
       "set SYS=NOMARK\r\nprompt $p$g\r\n:! NOMARK\r\n"},
      {"C:\\CONFIG.SYS", FileSelection::kBoth, true,
       "set SYS=NOMARK\r\nFILES=9\r\nprompt $p$g\r\n:! NOMARK\r\n"},
      {"C:\\CONFIG.BAK", FileSelection::kBoth, true,
       "set SYS=NOMARK\r\nDEVICE=C:\\OLD.SYS\r\nprompt $p$g\r\n:! NOMARK\r\n"},
      {"C:\\CONFIG.SYS", FileSelection::kAFile, true,
       "set SYS=NOMARK\r\nDEVICE=C:\\OLD.SYS\r\nprompt $p$g\r\n:! NOMARK\r\n"},
  };
  WorkingOptions.PreliminaryOn = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preliminary + std::to_string(static_cast<int>(c.selection)));
    // All four files are laid out again, as the round before has rotated them. The backups get a
    // text of their own, so a stale backup read by mistake would show in the result.
    drive_.WriteHostFile("CONFIG.SYS", kOldConfig);
    drive_.WriteHostFile("CONFIG.BAK", "older config\r\n");
    drive_.WriteHostFile("AUTOEXEC.BAK", "older autoexec\r\n");
    // Removed first, since the previous round has written one and the third case needs it missing.
    std::filesystem::remove(drive_.HostPathOf("AUTOEXEC.BAT"));
    if (c.autoexec) drive_.WriteHostFile("AUTOEXEC.BAT", kOldAutoexec);
    WorkingOptions.PreliminaryFileName = c.preliminary;
    ActivateConfiguration("NOMARK", c.selection, StartupPair::kDos, NameGiven::kTypedName);
    EXPECT_EQ(Host("AUTOEXEC.BAT"), c.written);
    // With no active file to back up, the older backup must go as well and not stay as if it
    // belonged to this activation.
    if (c.autoexec) {
      EXPECT_EQ(Host("AUTOEXEC.BAK"), kOldAutoexec);
    } else {
      EXPECT_FALSE(drive_.HostExists("AUTOEXEC.BAK"));
    }
  }
}

TEST_F(ActivateTest, OnlyTheNewSetLineSetsTheVariable) {
  // The active files saved after an activation carry its set line; the
  // preliminary file may set the variable too.
  drive_.WriteHostFile("CONFIG/AVORSPAN.N", "set SYS=PRE\r\nset PATH=C:\\DOS\r\n");
  // The first three lines set the same variable, despite upper and lower case, "@", a tab or
  // leading blanks, and are dropped. The next four stay: SYSTEM is a longer name, a blank before
  // "=" makes another name, "setSYS" lacks the separator, and "echo" is a different command.
  drive_.WriteHostFile("CONFIG/AMEMORY2",
                       "SET  sys=MEMORY\r\n@set\tSYS=X\r\n  set SYS=Y\r\nset SYSTEM=keep\r\n"
                       "set SYS =keep\r\nsetSYS=keep\r\necho set SYS=keep\r\n:! MEMORY\r\n");
  WorkingOptions.PreliminaryOn = true;
  WorkingOptions.InsertCallLine = true;
  ActivateConfiguration("MEMORY2", FileSelection::kAFile, StartupPair::kDos, NameGiven::kTypedName);
  // SYS=PRE from the preliminary file is gone too, while its PATH line stays, so the filter covers
  // both sources.
  EXPECT_EQ(Host("AUTOEXEC.BAT"),
            ":@C:\\QUORVEN.EXE /T=10/R=5/O=AVORSPAN.N/A=C:\\CONFIG\r\n"
            "set SYS=MEMORY2\r\nset PATH=C:\\DOS\r\nset SYSTEM=keep\r\nset SYS =keep\r\n"
            "setSYS=keep\r\necho set SYS=keep\r\n:! MEMORY2\r\n");

  // Another variable name is matched in any case; without the set line
  // nothing is left out.
  WorkingOptions.VariableName = "cfg";
  // Now that the variable is cfg, the CFG line is the one to drop and the SYS line is ordinary
  // text. When SetVariableOn goes off below, both stay.
  drive_.WriteHostFile("CONFIG/AMEMORY2", "set CFG=OLD\r\nset SYS=MEMORY\r\n");
  WorkingOptions.PreliminaryOn = false;
  WorkingOptions.InsertCallLine = false;
  ActivateConfiguration("MEMORY2", FileSelection::kAFile, StartupPair::kDos, NameGiven::kTypedName);
  EXPECT_EQ(Host("AUTOEXEC.BAT"), "set cfg=MEMORY2\r\nset SYS=MEMORY\r\n:! MEMORY2\r\n");
  WorkingOptions.SetVariableOn = false;
  ActivateConfiguration("MEMORY2", FileSelection::kAFile, StartupPair::kDos, NameGiven::kTypedName);
  EXPECT_EQ(Host("AUTOEXEC.BAT"), "set CFG=OLD\r\nset SYS=MEMORY\r\n:! MEMORY2\r\n");
}

// Recognition decides which lines count as older call lines, so near misses matter as much as
// hits.
TEST_F(ActivateTest, CallLinesAreFoundInEitherForm) {
  struct Case {
    const char* line;
    bool found;
    const char* options;
  };
  // One leading ":" and an "@" are both optional, the path matches in any case, and trailing
  // blanks are cut from the options. A second ":", a longer file name such as QUORVEN.EXEC, a REM
  // in front or another drive makes it a different line.
  const Case cases[] = {
      {":@C:\\QUORVEN.EXE /T=10/R=5/A=C:\\CONFIG", true, "/T=10/R=5/A=C:\\CONFIG"},
      {":c:\\quorven.exe /T=3 /S ", true, "/T=3 /S"},
      {"@C:\\QUORVEN.EXE /T=10/A=D:\\X", true, "/T=10/A=D:\\X"},
      {"C:\\QUORVEN.EXE/T=4", true, "/T=4"},
      {":C:\\QUORVEN.EXE", true, ""},
      {"::C:\\QUORVEN.EXE /T=1", false, ""},
      {":! WORK", false, ""},
      {"C:\\QUORVEN.EXEC /T=1", false, ""},
      {"REM C:\\QUORVEN.EXE /T=1", false, ""},
      {"D:\\QUORVEN.EXE /T=1", false, ""},
  };
  for (const Case& c : cases) {
    // Starts with a text no case expects, so a line found without options must really set the
    // result to empty.
    std::string options = "unchanged";
    EXPECT_EQ(CallLineOptions(c.line, options), c.found) << c.line;
    if (c.found) {
      EXPECT_EQ(options, c.options) << c.line;
    }
  }
  // The label is the command with one ":" in front, which is why both forms have to be recognised.
  EXPECT_EQ(CallLineLabel(), ":" + CallLine());
}

// The first activation leaves its files read-only; the second must still be able to move the
// active file to the backup and put a new one in place.
TEST_F(ActivateTest, WriteProtectedFilesAreStillReplacedLater) {
  WorkingOptions.WriteProtectOn = true;
  ActivateConfiguration("WORK", FileSelection::kBoth, StartupPair::kDos, NameGiven::kTypedName);
  for (const char* path : {"C:\\CONFIG.SYS", "C:\\AUTOEXEC.BAT"}) {
    uint8_t attributes = 0;
    ASSERT_EQ(platform::GetAttributes(path, attributes), 0);
    EXPECT_EQ(attributes & platform::kAttrReadOnly, platform::kAttrReadOnly) << path;
  }
  ActivateConfiguration("NOMARK", FileSelection::kBoth, StartupPair::kDos, NameGiven::kTypedName);
  EXPECT_EQ(Host("AUTOEXEC.BAT"), "set SYS=NOMARK\r\nprompt $p$g\r\n:! NOMARK\r\n");
  // The first 12 characters, "set SYS=WORK", are enough to show that the backup is the file of the
  // first activation.
  EXPECT_EQ(Host("AUTOEXEC.BAK").substr(0, 12), "set SYS=WORK");
}

// INI files are not batch files: blank lines and a line that looks like a marker are copied
// unchanged, and neither a call line, a set line nor the read-only attribute is added, though the
// options ask for some of them.
TEST_F(ActivateTest, IniModeCopiesLinesAsTheyAreIntoTheWindowsDirectory) {
  drive_.WriteHostFile("WINDOWS/WIN.INI", "[old]\r\n");
  drive_.WriteHostFile("CONFIG/WWIN31", "[windows]\r\n\r\n:! X\r\nload=\r\n");
  drive_.WriteHostFile("CONFIG/SWIN31", "[boot]\r\n");
  auto& o = WorkingOptions;
  // The letters choose the stored files, SWIN31 and WWIN31, and the paths below say where each
  // goes.
  o.CLetter = 'S';
  o.ALetter = 'W';
  o.CTargetPath = "C:\\WINDOWS\\SYSTEM.INI";
  o.ATargetPath = "C:\\WINDOWS\\WIN.INI";
  o.WriteProtectOn = true;
  o.InsertCallLine = true;
  ActivateConfiguration("WIN31", FileSelection::kBoth, StartupPair::kIni, NameGiven::kTypedName);
  // The expected text ends with one more blank line than the stored file has; SYSTEM.INI below
  // gets one as well.
  EXPECT_EQ(Host("WINDOWS/WIN.INI"), "[windows]\r\n\r\n:! X\r\nload=\r\n\r\n");
  EXPECT_EQ(Host("WINDOWS/SYSTEM.INI"), "[boot]\r\n\r\n");
  EXPECT_EQ(Host("WINDOWS/WIN.BAK"), "[old]\r\n");
  EXPECT_FALSE(drive_.HostExists("WINDOWS/SYSTEM.BAK"));  // there was none to keep
  uint8_t attributes = 0;
  EXPECT_EQ(platform::GetAttributes("C:\\WINDOWS\\WIN.INI", attributes), platform::kDosOk);
  EXPECT_EQ(attributes & platform::kAttrReadOnly, 0);
}

TEST_F(ActivateTest, EmptyNameConfigurationOpensTheBareLetters) {
  // A configuration with an empty name is stored as just its kind letter.
  drive_.WriteHostFile("CONFIG/C", "FILES=10\r\n");
  drive_.WriteHostFile("CONFIG/A", "echo bare\r\n");
  // Its display name holds blanks and question marks, which no typed name
  // may; the editor activates it by its entry.
  EXPECT_EQ(EndCodeOf([] {
              ActivateConfiguration("? ? ? ? ?", FileSelection::kBoth, StartupPair::kDos,
                                    NameGiven::kTypedName);
            }),
            8);
  configurations::ScanConfigurations();
  ASSERT_EQ(configurations::ConfigurationName(1, configurations::NameForm::kDisplay), "? ? ? ? ?");
  // Passes the name in its file form, since the display form was refused above when given as a
  // typed name.
  ActivateConfiguration(configurations::ConfigurationName(1, configurations::NameForm::kFile),
                        FileSelection::kBoth, StartupPair::kDos);
  EXPECT_EQ(Host("CONFIG.SYS"), "FILES=10\r\n");
  // The set line and the marker are still written, with nothing after "=" and after the marker's
  // blank.
  EXPECT_EQ(Host("AUTOEXEC.BAT"), "set SYS=\r\necho bare\r\n:! \r\n");
}

TEST_F(ActivateTest, FileDateIsTheRememberedOneWhenAsked) {
  // With ChangeFileDate at 0 the new file must carry the remembered stamp and not the time of
  // writing. Both sides are compared in packed form, so rounding in the packing cannot matter.
  WorkingOptions.ChangeFileDate = 0;
  WorkingOptions.RememberedFileDate = platform::PackTime(1'000'000'000);
  ActivateConfiguration("WORK", FileSelection::kBoth, StartupPair::kDos, NameGiven::kTypedName);
  uint32_t stamp = 0;
  EXPECT_EQ(platform::GetFileTime("C:\\AUTOEXEC.BAT", stamp), platform::kDosOk);
  EXPECT_EQ(stamp, WorkingOptions.RememberedFileDate);
}

// ------------------------------------------------------------ saving

TEST_F(ActivateTest, SaveStoresBothFilesUnderTheFileNamePart) {
  // The kind letter takes one of the eight characters before the dot, so the ten characters of
  // LONGNAME12 split into seven and three: C + LONGNAM + .E12.
  SaveAsConfiguration("LONGNAME12");
  EXPECT_EQ(Host("CONFIG/CLONGNAM.E12"), kOldConfig);
  EXPECT_EQ(Host("CONFIG/ALONGNAM.E12"), kOldAutoexec);
  std::string current;
  // Saving must leave the drive's current directory at the root, where it was.
  EXPECT_EQ(platform::CurrentDirectory('C', current), platform::kDosOk);
  EXPECT_EQ(current, "\\");
  // A name with a dot and an empty name are both refused with 8.
  EXPECT_EQ(EndCodeOf([] { SaveAsConfiguration("AB.C"); }), 8);
  EXPECT_EQ(EndCodeOf([] { SaveAsConfiguration(""); }), 8);
}

TEST_F(ActivateTest, FirstRunSavesWhatItFindsAndCreatesMissingFiles) {
  // Takes away one start-up file and the configuration directory, so the call has to create both
  // before it can store the pair.
  std::filesystem::remove(drive_.HostPathOf("CONFIG.SYS"));
  std::filesystem::remove_all(drive_.HostPathOf("CONFIG"));
  SaveFoundFiles();
  // The missing file is created with a single REM line and then stored like a found one.
  EXPECT_EQ(Host("CONFIG.SYS"), "REM\r\n");
  EXPECT_EQ(Host("AUTOEXEC.BAT"), kOldAutoexec);
  EXPECT_EQ(Host("CONFIG/CSAVED-O.RIG"), "REM\r\n");
  EXPECT_EQ(Host("CONFIG/ASAVED-O.RIG"), kOldAutoexec);
  ASSERT_EQ(configurations::ConfigurationList.Count, 1);
  EXPECT_EQ(configurations::ConfigurationName(1, configurations::NameForm::kDisplay), "SAVED-ORIG");
}

// ------------------------------------------------------------ failures

// The pair is the unit: a fault injected into any host call of an
// activation (any operation, any file, any of the errors) ends it with both
// start-up files and both backups as they were and an error, or it is done
// whole and ends with 0. Nothing is left beside them either way. The one
// fault that cannot be undone is the last sync, after both start-up files
// are in place: it ends with error 3 and the whole new state.
TEST_F(ActivateTest, AFaultAtAnyCallLeavesThePairAndItsBackupsWholeOrAsBefore) {
  // The call line in the stored file stays this time, because InsertCallLine is off.
  const std::string newConfig = "FILES=30\r\nBUFFERS=20\r\n";
  const std::string newAutoexec =
      "set SYS=WORK\r\n@echo off\r\nc:\\quorven.exe /T=3\r\n:* Network and mouse\r\n:! "
      "WORK\r\nmouse\r\n";
  const std::map<std::string, std::string> before = {{"CONFIG.SYS", kOldConfig},
                                                     {"AUTOEXEC.BAT", kOldAutoexec},
                                                     {"CONFIG.BAK", "older config backup\r\n"},
                                                     {"AUTOEXEC.BAK", "older autoexec backup\r\n"}};
  const std::map<std::string, std::string> after = {{"CONFIG.SYS", newConfig},
                                                    {"AUTOEXEC.BAT", newAutoexec},
                                                    {"CONFIG.BAK", kOldConfig},
                                                    {"AUTOEXEC.BAK", kOldAutoexec}};
  // Collects every regular file in the drive's root, not just the four expected, so a temporary
  // file left behind makes the comparison fail as well.
  auto state = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(drive_.Root()))
      if (entry.is_regular_file())
        files[entry.path().filename().string()] = Host(entry.path().filename().string());
    return files;
  };
  for (const int error :
       {platform::kDosAccessDenied, platform::kDosGeneralFailure, platform::kDosDiskFull}) {
    for (const platform::FileOp op : kEveryFileOp) {
      // Each round fails the nth call of one operation. The loop has no fixed end, so it adapts
      // when the activation makes more or fewer calls.
      for (int nth = 1;; ++nth) {
        SCOPED_TRACE("error " + std::to_string(error) + " op " +
                     std::to_string(static_cast<int>(op)) + " call " + std::to_string(nth));
        // The round before may have replaced all four files, so each one starts from the same
        // state.
        for (const auto& [name, content] : before) drive_.WriteHostFile(name, content);
        // A configuration directory that could not be entered falls back to
        // the start directory for the rest of that run only.
        WorkingOptions.ConfigurationDirectory = "C:\\CONFIG";
        // A run ended in the middle can leave lines in text memory; clearing it and scanning again
        // keeps rounds independent.
        text::InitTextMemory();
        configurations::ScanConfigurations();
        int calls = 0;
        // Counts only calls of the chosen operation and fails exactly one of them. Counting goes
        // on afterwards, so calls ends above nth when more of them followed the fault, for
        // instance while the old files were put back.
        platform::SetFaultInjector([&](platform::FileOp asked, const std::string&) {
          return asked == op && ++calls == nth ? error : 0;
        });
        const int code = EndCodeOf([] {
          ActivateConfiguration("WORK", FileSelection::kBoth, StartupPair::kDos,
                                NameGiven::kTypedName);
          // Reached only when the activation returns, and gives EndCodeOf a 0 to report for
          // success.
          platform::EndProcess(0);
        });
        // The injector refers to this round's calls variable, so it must be removed before that
        // goes out of scope.
        platform::SetFaultInjector(nullptr);
        const bool failed = calls >= nth;
        const bool syncFailed = failed && op == platform::FileOp::kSyncDirectory;
        if (syncFailed) {
          EXPECT_NE(code, 0) << "a failed sync is an error";
        }
        // calls equal to nth means that no sync followed the failed one, which makes it the last.
        // An earlier failed sync goes to the last branch and must restore the old state.
        if (syncFailed && calls == nth) {  // the last sync: nothing is put back after it
          EXPECT_EQ(code, 3);
          EXPECT_EQ(state(), after);
        } else if (code == 0) {
          EXPECT_EQ(state(), after);
        } else {
          EXPECT_EQ(state(), before) << "exit " << code;
        }
        if (!failed) {
          // The round that ends the loop doubles as the check that the activation works when
          // nothing fails.
          EXPECT_EQ(code, 0) << "without a fault";
          break;  // the activation made fewer such calls: all steps covered
        }
      }
    }
  }
}

// What can fail is found before the first file changes: a read-only backup
// goes as a backup should, a stored line too long for a text ends the
// activation with error 3 before anything is written.
TEST_F(ActivateTest, ReadOnlyBackupIsReplacedAndAnOverlongStoredLineChangesNothing) {
  // Read-only is set on the backup and not on the active file: it stands in the way when the old
  // AUTOEXEC.BAT has to take its name.
  drive_.WriteHostFile("AUTOEXEC.BAK", "older\r\n");
  ASSERT_EQ(platform::SetAttributes("C:\\AUTOEXEC.BAK", platform::kAttrReadOnly), 0);
  ActivateConfiguration("WORK", FileSelection::kBoth, StartupPair::kDos, NameGiven::kTypedName);
  EXPECT_EQ(Host("AUTOEXEC.BAK"), kOldAutoexec);
  EXPECT_EQ(Host("CONFIG.SYS"), "FILES=30\r\nBUFFERS=20\r\n");

  // The line is 305 characters long. CLONG is fine on its own, so an unchanged CONFIG.SYS shows
  // that both files are checked before either is replaced.
  drive_.WriteHostFile("CONFIG/ALONG", "echo " + std::string(300, 'x') + "\r\n");
  drive_.WriteHostFile("CONFIG/CLONG", "FILES=40\r\n");
  const std::string config = Host("CONFIG.SYS"), autoexec = Host("AUTOEXEC.BAT");
  const std::string configBak = Host("CONFIG.BAK"), autoexecBak = Host("AUTOEXEC.BAK");
  configurations::ScanConfigurations();
  // Taken after the scan, so an equal count at the end shows that the failed activation gave back
  // the lines it had read.
  const uint32_t lines = text::State.TextLineCount;
  EXPECT_EQ(EndCodeOf([] {
              ActivateConfiguration("LONG", FileSelection::kBoth, StartupPair::kDos,
                                    NameGiven::kTypedName);
            }),
            3);
  EXPECT_EQ(Host("CONFIG.SYS"), config);
  EXPECT_EQ(Host("AUTOEXEC.BAT"), autoexec);
  EXPECT_EQ(Host("CONFIG.BAK"), configBak);
  EXPECT_EQ(Host("AUTOEXEC.BAK"), autoexecBak);
  EXPECT_EQ(text::State.TextLineCount, lines);
}

// B= stores both files of the configuration or neither, also over an
// existing configuration of that name. A sync that fails after a copy is in
// place undoes nothing: the rest is stored and the run ends with error 3.
TEST_F(ActivateTest, SavingStoresBothFilesOrNeither) {
  // Existing files of that name make the failure case stricter: the old content has to survive,
  // not merely an absence of new files.
  drive_.WriteHostFile("CONFIG/CSAVED", "old stored config\r\n");
  drive_.WriteHostFile("CONFIG/ASAVED", "old stored autoexec\r\n");
  for (const platform::FileOp op : kEveryFileOp) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE("op " + std::to_string(static_cast<int>(op)) + " call " + std::to_string(nth));
      // A directory that cannot be made falls back to the start directory
      // for the rest of the run (which that error ends).
      WorkingOptions.ConfigurationDirectory = "C:\\CONFIG";
      int calls = 0;
      platform::SetFaultInjector([&](platform::FileOp asked, const std::string&) {
        return asked == op && ++calls == nth ? platform::kDosGeneralFailure : 0;
      });
      const int code = EndCodeOf([] {
        SaveAsConfiguration("SAVED");
        platform::EndProcess(0);
      });
      platform::SetFaultInjector(nullptr);
      const std::string c = Host("CONFIG/CSAVED"), a = Host("CONFIG/ASAVED");
      // Unlike the activation test this asks for at least nth calls, not exactly nth: after any
      // failed sync both new files must be stored.
      const bool syncFailed = op == platform::FileOp::kSyncDirectory && calls >= nth;
      if (syncFailed) {
        EXPECT_EQ(code, 3);
        EXPECT_EQ(c, kOldConfig);
        EXPECT_EQ(a, kOldAutoexec);
      } else if (code == 0) {
        EXPECT_EQ(c, kOldConfig);
        EXPECT_EQ(a, kOldAutoexec);
      } else {
        EXPECT_EQ(c, "old stored config\r\n");
        EXPECT_EQ(a, "old stored autoexec\r\n");
      }
      // The start directory is the fallback when the configuration directory cannot be used, so no
      // stray copies may turn up there.
      EXPECT_FALSE(drive_.HostExists("CSAVED"));
      EXPECT_FALSE(drive_.HostExists("ASAVED"));
      // Put back after the checks, ready for the next round.
      drive_.WriteHostFile("CONFIG/CSAVED", "old stored config\r\n");
      drive_.WriteHostFile("CONFIG/ASAVED", "old stored autoexec\r\n");
      if (calls < nth) break;
    }
  }
}

// Every write fails here, so the file can be created but not filled; the half-made file must be
// gone afterwards.
TEST_F(ActivateTest, RemFileThatCannotBeCreatedIsError3) {
  platform::SetFaultInjector([](platform::FileOp op, const std::string&) {
    return op == platform::FileOp::kWrite ? platform::kDosDiskFull : 0;
  });
  const int code = EndCodeOf([] { CreateRemFile("C:\\NEW.SYS"); });
  platform::SetFaultInjector(nullptr);
  EXPECT_EQ(code, 3);
  EXPECT_FALSE(drive_.HostExists("NEW.SYS"));
  // The same call without the fault succeeds, so the failure above came from the injected error
  // and left nothing that blocks a second try.
  CreateRemFile("C:\\NEW.SYS");
  EXPECT_EQ(Host("NEW.SYS"), "REM\r\n");
}

}  // namespace
}  // namespace activation
