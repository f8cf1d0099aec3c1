// The main loop of the built program: boot menu, Configuration Editor and
// Windows INI mode in the order the keys lead through them, and the screen
// put back at the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program_run.h"

namespace {

// One letter per screen shown, repeats collapsed: B boot menu, D MS-DOS
// editor, I INI editor, - a blank screen (the start-up screen put back).
std::string ScreenSequence(const RunResult& r) {
  std::string seq;
  for (const ScreenPicture& s : r.screens) {
    const std::string title = s.Row(2) + s.Row(3);
    char kind = '?';
    if (title.find("BOOT Menu") != std::string::npos) {
      kind = 'B';
    } else if (title.find("for MS-DOS") != std::string::npos) {
      kind = 'D';
    } else if (title.find("WINDOWS") != std::string::npos) {
      kind = 'I';
    } else if (s.Text().find_first_not_of(" \n") == std::string::npos) {
      kind = '-';
    }
    if (seq.empty() || seq.back() != kind) seq.push_back(kind);
  }
  return seq;
}

TEST(MainLoop, ScreensFollowTheKeys) {
  struct Case {
    std::vector<std::string> args;
    const char* keys;
    const char* screens;
  };
  const Case cases[] = {
      {{}, "Esc", "B-"},
      {{}, "U Esc", "BD-"},
      {{}, "U U Esc", "BDB-"},
      {{"/D"}, "Esc", "D-"},
      {{"/D"}, "Q", "D-"},
      {{"/D"}, "U Esc", "DB-"},
      {{"/D"}, "F2 F2 Esc", "DID-"},
      {{"/D"}, "F2 Esc", "DI-"},
  };
  for (const Case& c : cases) {
    ProgramSandbox box;
    box.WriteFile("CONFIG.SYS", "REM c\r\n");
    box.WriteFile("AUTOEXEC.BAT", "REM a\r\n");
    box.WriteFile("WINDOWS/SYSTEM.INI", "[boot]\r\n");
    box.WriteFile("WINDOWS/WIN.INI", "[windows]\r\n");
    RunOptions options;
    options.keys = c.keys;
    RunResult r = box.Run(c.args, options);
    const std::string label = (c.args.empty() ? "" : c.args[0]) + " " + c.keys;
    EXPECT_EQ(r.exitCode, 0) << label << "\n" << r.out << r.err;
    EXPECT_EQ(ScreenSequence(r), c.screens) << label;
    EXPECT_EQ(box.ReadFile("CONFIG.SYS"), "REM c\r\n") << label;
    EXPECT_EQ(box.ReadFile("AUTOEXEC.BAT"), "REM a\r\n") << label;
  }
}

TEST(MainLoop, FirstRunKeepsTheFoundFilesAsSavedOrig) {
  ProgramSandbox box;
  box.WriteFile("AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
  RunOptions options;
  options.keys = "Esc";
  RunResult r = box.Run({}, options);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(box.ReadFile("CONFIG.SYS"), "REM\r\n");
  EXPECT_EQ(box.ReadFile("AUTOEXEC.BAT"), "PATH C:\\DOS\r\n");
  EXPECT_EQ(box.ReadFile("CONFIG/CSAVED-O.RIG"), "REM\r\n");
  EXPECT_EQ(box.ReadFile("CONFIG/ASAVED-O.RIG"), "PATH C:\\DOS\r\n");
}

}  // namespace
