// The editor's commands through the built program: copy, save, delete,
// info texts, the text editor, the settings and colour dialogs and the
// Windows INI mode, driven by key scripts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <string>

#include "support/program_run.h"

namespace {

class EditorRun : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.WriteFile("CONFIG/CWORK", "FILES=30\r\n");
    box_.WriteFile("CONFIG/AWORK", "ECHO OFF\r\n:*old text\r\nPATH C:\\DOS\r\n");
  }

  // The editor straight away (option D) with these keys.
  RunResult Keys(const std::string& keys, RunOptions options = {}) const {
    options.keys = keys;
    RunResult r = box_.Run({"/D"}, options);
    EXPECT_EQ(r.exitCode, 0) << keys << "\n"
                             << r.out << r.err
                             << (r.screens.size() > 1 ? r.screens[r.screens.size() - 2].Text()
                                                      : "");
    return r;
  }

  // The last picture of the editor (the very last one is the screen put
  // back at the end of the run).
  static const ScreenPicture& Editor(const RunResult& r) {
    for (auto it = r.screens.rbegin(); it != r.screens.rend(); ++it)
      if (it->Contains("Configuration Editor for")) return *it;
    static const ScreenPicture none;
    ADD_FAILURE() << "no editor screen";
    return none;
  }

  static bool AnyScreenShows(const RunResult& r, const std::string& text) {
    for (const auto& s : r.screens)
      if (s.Contains(text)) return true;
    return false;
  }

  // Host modification time of a file on drive C:.
  long Mtime(const std::string& relative) const {
    struct stat st {};
    if (::stat((box_.DriveC() + "/" + relative).c_str(), &st) != 0) return -1;
    return static_cast<long>(st.st_mtime);
  }
  void MakeOld(const std::string& relative) const {
    const struct utimbuf old = {946684800, 946684800};  // 2000-01-01
    ::utime((box_.DriveC() + "/" + relative).c_str(), &old);
  }

  ProgramSandbox box_;
};

TEST_F(EditorRun, CopyWholeConfigurationUnderATenCharacterName) {
  const RunResult r = Keys("c 'testname12' Enter Esc");
  EXPECT_EQ(box_.ReadFile("CONFIG/CTESTNAM.E12"), "FILES=30\r\n");
  EXPECT_EQ(box_.ReadFile("CONFIG/ATESTNAM.E12"), box_.ReadFile("CONFIG/AWORK"));
  EXPECT_NE(Editor(r).Row(4).find("TESTNAME12"), std::string::npos) << Editor(r).Text();
}

TEST_F(EditorRun, CopyOneCell) {
  Keys("Left c 'onecell123' Enter Esc");
  EXPECT_EQ(box_.ReadFile("CONFIG/CONECELL.123"), "FILES=30\r\n");
  EXPECT_FALSE(box_.Exists("CONFIG/AONECELL.123"));
}

TEST_F(EditorRun, OverwriteAnsweredNoChangesNothing) {
  box_.WriteFile("CONFIG/AOTHER", "old\r\n");
  const RunResult r = Keys("c 'other' Enter n Enter Esc");
  EXPECT_TRUE(AnyScreenShows(r, "Overwrite the existing file/s ?"));
  EXPECT_EQ(box_.ReadFile("CONFIG/AOTHER"), "old\r\n");
  EXPECT_FALSE(box_.Exists("CONFIG/COTHER"));
}

TEST_F(EditorRun, SaveWithOnlyTheRootAutoexec) {
  box_.WriteFile("AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
  Keys("b 'boot' Enter Esc");
  EXPECT_EQ(box_.ReadFile("CONFIG/ABOOT"), "PATH C:\\DOS\r\n");
  EXPECT_FALSE(box_.Exists("CONFIG/CBOOT"));
}

TEST_F(EditorRun, DeleteACellAndAWholeConfiguration) {
  box_.WriteFile("CONFIG/COTHER", "x\r\n");
  MakeOld("CONFIG/COTHER");  // newest first: WORK, OTHER
  Keys("Left Alt+K Down Alt+K Esc");
  EXPECT_FALSE(box_.Exists("CONFIG/CWORK"));
  EXPECT_TRUE(box_.Exists("CONFIG/AWORK"));
  EXPECT_FALSE(box_.Exists("CONFIG/COTHER"));
}

TEST_F(EditorRun, DeleteTheLastConfigurationOnTheTopRowOfAPage) {
  for (int i = 1; i <= 11; ++i) {
    const std::string n = (i < 10 ? "N0" : "N") + std::to_string(i);
    box_.WriteFile("CONFIG/C" + n, "x\r\n");
  }
  ::unlink((box_.DriveC() + "/CONFIG/CWORK").c_str());
  ::unlink((box_.DriveC() + "/CONFIG/AWORK").c_str());
  // Alphabetical order; PgDn twice puts N11 alone on the top row.
  const RunResult r = Keys("s 6 2 Enter PgDn PgDn Alt+K Esc");
  EXPECT_FALSE(box_.Exists("CONFIG/CN11"));
  const ScreenPicture& last = Editor(r);
  EXPECT_NE(last.Row(4).find("N01"), std::string::npos) << last.Text();
  EXPECT_NE(last.Row(22).find("N10"), std::string::npos) << last.Text();
}

TEST_F(EditorRun, InfoTextIsRewrittenAndEscKeepsIt) {
  Keys("Alt+I 'new text' Enter Esc");
  EXPECT_EQ(box_.ReadFile("CONFIG/AWORK"), "ECHO OFF\r\n:*new text\r\nPATH C:\\DOS\r\n");
  Keys("Alt+I 'other' Esc Esc");
  EXPECT_EQ(box_.ReadFile("CONFIG/AWORK"), "ECHO OFF\r\n:*new text\r\nPATH C:\\DOS\r\n");
}

TEST_F(EditorRun, InfoListingShowsEveryConfiguration) {
  box_.WriteFile("CONFIG/ANET", ":*Network\r\n");
  box_.WriteFile("CONFIG/CGAMES", "FILES=10\r\n");
  const RunResult r = Keys("i Esc Esc");
  EXPECT_TRUE(AnyScreenShows(r, "CONF.-NAME ► Infos of the AUTOEXEC Files"));
  EXPECT_TRUE(AnyScreenShows(r, "current **"));
  EXPECT_TRUE(AnyScreenShows(r, "WORK       ► old text"));
  EXPECT_TRUE(AnyScreenShows(r, "NET        ► Network"));
  EXPECT_TRUE(AnyScreenShows(r, "GAMES      ► ?"));
}

TEST_F(EditorRun, DisplayShowsTheFileWithItsTitle) {
  const RunResult r = Keys("Left d Esc Esc");
  EXPECT_TRUE(AnyScreenShows(r, "Contents of the CONFIG-File  CWORK"));
  EXPECT_TRUE(AnyScreenShows(r, "FILES=30"));
}

// A text editor of the tests: a script named EDIT, without extension, on
// PATH.
class EditorProgramRun : public EditorRun {
 protected:
  void SetUp() override {
    EditorRun::SetUp();
    tools_ = box_.Directory() + "/tools";
    WriteHostFile(tools_ + "/EDIT", "#!/bin/sh\necho changed >> \"$1\"\n");
    ::chmod((tools_ + "/EDIT").c_str(), 0755);
  }
  RunOptions WithTools() const {
    RunOptions o;
    o.environment["PATH"] = tools_ + ":/usr/bin:/bin";
    return o;
  }
  std::string tools_;
};

TEST_F(EditorProgramRun, EditChangesTheFileAndItsDate) {
  MakeOld("CONFIG/AWORK");
  Keys("Right e Esc", WithTools());
  EXPECT_EQ(box_.ReadFile("CONFIG/AWORK"), "ECHO OFF\r\n:*old text\r\nPATH C:\\DOS\r\nchanged\n");
  EXPECT_NE(Mtime("CONFIG/AWORK"), 946684800);
}

TEST_F(EditorProgramRun, EditKeepsTheDateWhenChangeFileDateIsOff) {
  MakeOld("CONFIG/AWORK");
  Keys("s 7 0 Enter Right e Esc", WithTools());
  EXPECT_EQ(box_.ReadFile("CONFIG/AWORK"), "ECHO OFF\r\n:*old text\r\nPATH C:\\DOS\r\nchanged\n");
  EXPECT_EQ(Mtime("CONFIG/AWORK"), 946684800);
}

// With file dates not to change, the start-up files that N writes carry the
// date of the stored file last edited (E) or annotated (Alt+I) in the run,
// or the present time when there was none; with them to change, the present
// time. CWORK is old too, so that only the remembered date can give the
// stored date.
TEST_F(EditorProgramRun, ActivatedFilesCarryTheRememberedDate) {
  constexpr long kOld = 946684800;
  const struct {
    const char* keys;
    bool oldDate;
  } cases[] = {
      {"s 7 0 Enter Right e n Esc", true},
      {"s 7 0 Enter Right Alt+I 'new' Enter n Esc", true},
      {"s 7 0 Enter Right Alt+I 'new' Esc n Esc", true},  // the text was read
      {"s 7 0 Enter n Esc", false},
      {"Right e n Esc", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    SetUp();
    box_.WriteFile("AUTOEXEC.BAT", "REM\r\n");
    MakeOld("CONFIG/AWORK");
    MakeOld("CONFIG/CWORK");
    Keys(c.keys, WithTools());
    EXPECT_NE(box_.ReadFile("AUTOEXEC.BAT").find("ECHO OFF"), std::string::npos);
    if (c.oldDate) {
      EXPECT_EQ(Mtime("AUTOEXEC.BAT"), kOld);
    } else {
      EXPECT_GT(Mtime("AUTOEXEC.BAT"), kOld + 86400);
    }
  }
}

// With no editor set, the host's EDITOR (a host path, with an argument)
// comes before EDIT on PATH, and VISUAL before EDITOR.
TEST_F(EditorProgramRun, EditRunsTheHostsEditorBeforeTheSearch) {
  box_.WriteFile("HOSTED/myedit", "#!/bin/sh\necho \"editor $1\" >> \"$2\"\n");
  box_.WriteFile("HOSTED/myvisual", "#!/bin/sh\necho visual >> \"$1\"\n");
  for (const char* name : {"HOSTED/myedit", "HOSTED/myvisual"})
    ::chmod((box_.DriveC() + "/" + name).c_str(), 0755);
  RunOptions o = WithTools();
  o.environment["EDITOR"] = box_.DriveC() + "/HOSTED/myedit -x";
  Keys("Left e Esc", o);
  EXPECT_EQ(box_.ReadFile("CONFIG/CWORK"), "FILES=30\r\neditor -x\n");
  o.environment["VISUAL"] = "myvisual";
  o.environment["PATH"] = box_.DriveC() + "/HOSTED:" + tools_;
  Keys("Left e Esc", o);
  EXPECT_EQ(box_.ReadFile("CONFIG/CWORK"), "FILES=30\r\neditor -x\nvisual\n");
  // A host name that no DOS program name holds runs all the same.
  box_.WriteFile("HOSTED/my-long-visual", "#!/bin/sh\necho long >> \"$1\"\n");
  ::chmod((box_.DriveC() + "/HOSTED/my-long-visual").c_str(), 0755);
  o.environment["VISUAL"] = "my-long-visual";
  Keys("Left e Esc", o);
  EXPECT_EQ(box_.ReadFile("CONFIG/CWORK"), "FILES=30\r\neditor -x\nvisual\nlong\n");
}

TEST_F(EditorRun, EditWithoutAnyEditorSaysSoAndKeepsTheFile) {
  RunOptions o;
  o.environment["PATH"] = box_.Directory() + "/nothing";
  const std::string before = box_.ReadFile("CONFIG/AWORK");
  const RunResult r = Keys("Right e Enter Esc", o);
  EXPECT_TRUE(AnyScreenShows(r, "No text editor found (EDIT, EDITOR, EDLIN)"));
  EXPECT_EQ(box_.ReadFile("CONFIG/AWORK"), before);
}

TEST_F(EditorRun, SettingsEditorNameRunsThatProgram) {
  box_.WriteFile("TOOLS/MYED.BAT", "echo batch >> \"$1\"\n");
  Keys("s 3 'c:\\tools\\myed.bat' Enter Left e Esc");
  EXPECT_EQ(box_.ReadFile("CONFIG/CWORK"), "FILES=30\r\nbatch\n");
}

TEST_F(EditorRun, SettingsConfigurationDirectoryValidAndInvalid) {
  box_.WriteFile("NEWCFG/CELSE", "x\r\n");
  RunResult r = Keys("s 2 '1:\\CONF' Del Del Enter Esc");
  EXPECT_NE(Editor(r).Row(25).find("directory C:\\CONFIG "), std::string::npos)
      << Editor(r).Row(25);
  r = Keys("s 2 'c:\\newcfg\\' Enter Esc");
  EXPECT_NE(Editor(r).Row(25).find("directory C:\\NEWCFG"), std::string::npos) << Editor(r).Row(25);
  EXPECT_TRUE(Editor(r).Contains("ELSE"));
}

TEST_F(EditorRun, StoredSettingsHoldAtTheNextStart) {
  Keys("s 2 'c:\\newcfg\\' Enter s s Esc");
  EXPECT_TRUE(box_.Exists("NEWCFG"));
  const RunResult r = Keys("Esc");
  EXPECT_NE(Editor(r).Row(25).find("directory C:\\NEWCFG"), std::string::npos) << Editor(r).Row(25);
  // Without (S) a change lasts for the run only.
  Keys("s 2 'c:\\config\\' Enter Esc");
  const RunResult again = Keys("Esc");
  EXPECT_NE(Editor(again).Row(25).find("directory C:\\NEWCFG"), std::string::npos);
}

TEST_F(EditorRun, SettingsSortCriterion) {
  box_.WriteFile("CONFIG/CAAA", "x\r\n");
  MakeOld("CONFIG/CAAA");  // WORK is newer
  RunResult r = Keys("Esc");
  EXPECT_NE(Editor(r).Row(4).find("WORK"), std::string::npos);
  // WORK stays selected on its row; Home shows the list from its start.
  r = Keys("s 6 2 Enter Home Esc");
  EXPECT_NE(Editor(r).Row(4).find("AAA"), std::string::npos);
  EXPECT_NE(Editor(r).Row(6).find("WORK"), std::string::npos);
  r = Keys("s 6 7 Esc Home Esc");  // 7 cannot be typed; Esc keeps the time order
  EXPECT_NE(Editor(r).Row(4).find("WORK"), std::string::npos);
}

TEST_F(EditorRun, SettingsCacheCommandNeedsAProgramName) {
  // The cache command runs before the restart countdown, which Esc ends.
  box_.WriteFile("TOOLS/HALT.BAT", "touch \"$0.ran\"\n");
  Keys("s 9 'c:\\tools\\halt' Enter w Esc");
  EXPECT_FALSE(box_.Exists("TOOLS/HALT.BAT.ran")) << "no extension: not taken";
  Keys("s 9 'c:\\tools\\halt.bat /f' Enter w Esc");
  EXPECT_TRUE(box_.Exists("TOOLS/HALT.BAT.ran"));
}

TEST_F(EditorRun, ColourDialogWrapsAndSwitchesSets) {
  // Title window 1Fh: Right wraps the foreground from F to 0.
  RunResult r = Keys("s 1 2 Right Enter Esc Esc");
  const auto titleAttribute = [](const RunResult& run) {
    return Editor(run).attributes.at(1).at(50);  // row 2, in the title panel
  };
  EXPECT_EQ(titleAttribute(r), 0x10);
  r = Keys("s 1 0 Esc Esc");
  EXPECT_EQ(titleAttribute(r), 0x70) << "the monochrome set";
}

TEST_F(EditorRun, IniModeListsOnlyIniSetsAndGoesBack) {
  box_.WriteFile("CONFIG/SWIN", "[boot]\r\n");
  box_.WriteFile("CONFIG/WWIN", "[windows]\r\n");
  RunResult r = Keys("F2 Esc");
  const ScreenPicture& last = Editor(r);
  EXPECT_TRUE(last.Contains("Configuration Editor for WINDOWS 3.x"));
  EXPECT_NE(last.Row(4).find("WIN"), std::string::npos);
  EXPECT_FALSE(last.Contains("WORK"));
  r = Keys("F2 F2 Esc");
  EXPECT_TRUE(Editor(r).Contains("Configuration Editor for MS-DOS"));
  EXPECT_NE(Editor(r).Row(4).find("WORK"), std::string::npos);
}

}  // namespace
