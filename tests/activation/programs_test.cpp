#include "activation/programs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "activation/state.h"
#include "dosutil/options.h"
#include "dosutil/state.h"
#include "platform/console/console.h"
#include "platform/dos.h"
#include "support/temp_drive.h"

namespace activation {
namespace {

using dosutil::WorkingOptions;

class ProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::console::UseKeyScript("");
    if (const char* path = std::getenv("PATH")) oldPath_ = path;
    // PATH is replaced, not extended, so an editor installed on the host cannot answer a lookup.
    // It keeps the host form with colons, while results come back as DOS paths.
    setenv("PATH", (c_.HostPathOf("BIN") + ":" + c_.HostPathOf("TOOLS")).c_str(), 1);
    dosutil::Reset();
    activation::Reset();
    for (const char* dir : {"BIN", "TOOLS", "DOS", "WORK", "START", "PROG"})
      c_.MakeHostDirectory(dir);
    EXPECT_EQ(platform::SetCurrentDrive('C'), platform::kDosOk);
    EXPECT_EQ(platform::ChangeDirectory("C:\\WORK"), platform::kDosOk);
    WorkingOptions.StartDirectory = "C:\\START";
    State.ProgramDirectory = "C:\\PROG\\";
  }
  void TearDown() override { setenv("PATH", oldPath_.c_str(), 1); }

  // Unlike a plain WriteHostFile, this sets the execute bit, so the host can start the script
  // under whatever name it has, .EXE included.
  void Executable(const std::string& relative, const std::string& script) const {
    c_.WriteHostFile(relative, "#!/bin/sh\n" + script + "\n");
    chmod(c_.HostPathOf(relative).c_str(), 0755);
  }

  // A second drive lets a test give D: its own current directory while C: stays the current drive.
  TempDrive d_{'D'};
  TempDrive c_{'C'};
  std::string oldPath_;
};

// Directories outrank extensions: START/EDIT.BAT beats BIN/EDIT.EXE. Within one directory COM
// comes before EXE and EXE before BAT. A hit in the current directory is returned without a path.
TEST_F(ProgramsTest, FindProgramSearchesLikeThePrompt) {
  c_.WriteHostFile("TOOLS/EDIT.COM", "");
  c_.WriteHostFile("BIN/EDIT.BAT", "");
  EXPECT_EQ(FindProgram("EDIT"), "C:\\BIN\\EDIT.BAT");  // PATH order before extension order
  c_.WriteHostFile("BIN/EDIT.EXE", "");
  EXPECT_EQ(FindProgram("edit"), "C:\\BIN\\EDIT.EXE");
  c_.WriteHostFile("START/EDIT.BAT", "");
  EXPECT_EQ(FindProgram("EDIT"), "C:\\START\\EDIT.BAT");
  c_.WriteHostFile("WORK/EDIT.EXE", "");
  c_.WriteHostFile("WORK/EDIT.COM", "");
  EXPECT_EQ(FindProgram("EDIT"), "EDIT.COM");
  EXPECT_EQ(FindProgram("EDIT.EXE"), "EDIT.EXE");

  // A name with a path is looked for only there.
  EXPECT_EQ(FindProgram("C:\\DOS\\EDIT"), "");
  c_.WriteHostFile("DOS/EDIT.BAT", "");
  EXPECT_EQ(FindProgram("C:\\DOS\\EDIT"), "C:\\DOS\\EDIT.BAT");

  // The file exists in the current directory, so it is the extension that rules it out. ED* would
  // likewise match several files by now, yet wildcards are not expanded.
  c_.WriteHostFile("WORK/README.TXT", "");
  EXPECT_EQ(FindProgram("README.TXT"), "");
  EXPECT_EQ(FindProgram("ED*"), "");
  EXPECT_EQ(FindProgram(""), "");

  c_.WriteHostFile("PROG/HELPER.EXE", "");
  EXPECT_EQ(FindProgram("HELPER"), "C:\\PROG\\HELPER.EXE");
}

// "D:" must be joined without a backslash: D:HALT.EXE lies in D:\TOOLS, whereas D:\HALT.EXE would
// name the root, which has no such file.
TEST_F(ProgramsTest, BareDriveEntryMeansThatDrivesCurrentDirectory) {
  d_.WriteHostFile("TOOLS/HALT.EXE", "");
  EXPECT_EQ(platform::ChangeDirectory("D:\\TOOLS"), platform::kDosOk);
  WorkingOptions.StartDirectory = "D:";
  EXPECT_EQ(FindProgram("HALT"), "D:HALT.EXE");
}

// The order of the known names outranks PATH order: EDITOR in TOOLS is chosen although EDLIN sits
// in BIN, the earlier directory. A configured name that exists beats both.
TEST_F(ProgramsTest, FindEditorFallsBackToKnownNames) {
  EXPECT_EQ(FindEditor("MYED"), "");
  c_.WriteHostFile("BIN/EDLIN.COM", "");
  EXPECT_EQ(FindEditor("MYED"), "C:\\BIN\\EDLIN.COM");
  c_.WriteHostFile("TOOLS/EDITOR.EXE", "");
  EXPECT_EQ(FindEditor(""), "C:\\TOOLS\\EDITOR.EXE");
  c_.WriteHostFile("TOOLS/MYED.EXE", "");
  EXPECT_EQ(FindEditor("MYED"), "C:\\TOOLS\\MYED.EXE");
}

TEST_F(ProgramsTest, WithNoEditorSetTheHostsVisualThenEditorComeFirst) {
  c_.WriteHostFile("BIN/EDIT.COM", "");
  Executable("TOOLS/nano", "true");
  Executable("TOOLS/vi", "true");
  const std::string hostVi = c_.HostPathOf("TOOLS") + "/vi";
  // Host names that are no DOS program name: too long, with an extension,
  // with characters a DOS name cuts. They run by their host file.
  for (const char* name : {"emacsclient", "vim.basic", "my-editor"})
    Executable(std::string("TOOLS/") + name, "true");
  const std::string hostVim = c_.HostPathOf("TOOLS") + "/vim.basic";
  c_.WriteHostFile("TOOLS/notrun.sh", "#!/bin/sh\n");  // not executable
  // An unset variable and an empty one are separate cases with the same result. The c_str()
  // pointers stay valid because hostVi and hostVim outlive the table.
  struct Case {
    const char* visual;  // nullptr: unset
    const char* editor;
    const char* setting;
    std::string found;
  };
  // Only the first word is looked up and the rest is appended again: "nano -w" gives
  // C:\TOOLS\NANO.EXE -w. A VISUAL that is not found passes the choice on to EDITOR, then to the
  // known names.
  const std::vector<Case> cases = {
      {nullptr, nullptr, "", "C:\\BIN\\EDIT.COM"},
      {nullptr, "nano", "", "C:\\TOOLS\\NANO.EXE"},
      {"vi", "nano", "", "C:\\TOOLS\\VI.EXE"},
      {"missing", "nano -w", "", "C:\\TOOLS\\NANO.EXE -w"},
      {"", "", "", "C:\\BIN\\EDIT.COM"},
      {nullptr, hostVi.c_str(), "", "C:\\TOOLS\\VI.EXE"},
      {nullptr, "/no/such/editor", "", "C:\\BIN\\EDIT.COM"},
      {nullptr, "emacsclient", "", platform::DosPathOfHost(c_.HostPathOf("TOOLS/emacsclient"))},
      {nullptr, "vim.basic", "", platform::DosPathOfHost(hostVim)},
      {nullptr, hostVim.c_str(), "", platform::DosPathOfHost(hostVim)},
      {"my-editor -f", "nano", "",
       platform::DosPathOfHost(c_.HostPathOf("TOOLS/my-editor")) + " -f"},
      {nullptr, "notrun.sh", "", "C:\\BIN\\EDIT.COM"},
      {"vi", "nano", "EDIT", "C:\\BIN\\EDIT.COM"},  // a setting wins
      {"vi", "nano", "MYED", "C:\\BIN\\EDIT.COM"},  // and falls back as before
  };
  // Both variables are set or removed on every pass, so no case inherits a value from the one
  // before.
  for (const Case& c : cases) {
    if (c.visual)
      setenv("VISUAL", c.visual, 1);
    else
      unsetenv("VISUAL");
    if (c.editor)
      setenv("EDITOR", c.editor, 1);
    else
      unsetenv("EDITOR");
    EXPECT_EQ(FindEditor(c.setting), c.found)
        << (c.visual ? c.visual : "-") << " " << (c.editor ? c.editor : "-");
  }
  unsetenv("VISUAL");
  unsetenv("EDITOR");
}

// No files are created here, so the answer rests on the text of the name alone. TOOLONGNAME fails
// because its 11 letters exceed the eight DOS allows.
TEST_F(ProgramsTest, IsRunnableNeedsAValidPathAndAProgramExtension) {
  const std::pair<const char*, bool> cases[] = {
      {"HALT.COM", true},
      {"C:\\DOS\\X.EXE", true},
      {"a.bat", true},
      {"HALT", false},
      {"README.TXT", false},
      {"BAD+.EXE", false},
      {"TOOLONGNAME.EXE", false},
  };
  for (const auto& [name, runnable] : cases) EXPECT_EQ(IsRunnable(name), runnable) << name;
}

TEST_F(ProgramsTest, RunProgramPassesItsOwnArgumentsAndRunsBatchFilesThroughTheShell) {
  c_.WriteHostFile("WORK/HALT.BAT", "echo \"$@\" > RAN.TXT\n");
  RunProgram("  HALT.BAT /F", "");
  EXPECT_EQ(c_.ReadHostFile("WORK/RAN.TXT"), "/F\n");

  // One argument comes from the command and two from the second parameter, hence the count of 3.
  // SHOWN.TXT lands in WORK, since the program runs in the current directory, not its own.
  Executable("BIN/SHOW.EXE", "echo \"$#:$*\" > SHOWN.TXT");
  RunProgram("C:\\BIN\\SHOW.EXE one", "two three");
  EXPECT_EQ(c_.ReadHostFile("WORK/SHOWN.TXT"), "3:one two three\n");

  RunProgram("BAD+NAME.BAT", "");  // not a valid path: nothing runs
  RunProgram("MISSING.EXE", "");   // cannot be started: not reported
}

TEST(InitProgramRunnerTest, NotesTheProgramAndStartDirectories) {
  TempDrive c('C');
  c.MakeHostDirectory("HERE");
  EXPECT_EQ(platform::ChangeDirectory("C:\\HERE"), platform::kDosOk);
  InitProgramRunner();
  EXPECT_EQ(WorkingOptions.StartDirectory.str(), "C:\\HERE");
  // Must stop the test here, as back() on an empty string is undefined.
  ASSERT_FALSE(State.ProgramDirectory.empty());
  EXPECT_EQ(State.ProgramDirectory.back(), '\\');
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(platform::ProgramPath().rfind(State.ProgramDirectory, 0), 0u);
}

}  // namespace
}  // namespace activation
