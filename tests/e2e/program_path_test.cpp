// The program installed deep: its name comes from the whole path, however
// long, and the call line it writes is whole, so the host boot reads back
// the options it wrote.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program_run.h"

namespace {

// Host directories below the sandbox's bin directory (mapped as D:) that
// make the program's DOS path "D:\...\QUORVEN" `length` characters long;
// every directory name is a DOS name, so no alias changes the length.
std::string DirectoriesFor(std::size_t length) {
  std::size_t left = length - std::string("D:\\QUORVEN").size();
  std::string path;
  while (left > 0) {
    std::size_t take = std::min<std::size_t>(9, left);  // a name and its "\"
    if (left - take == 1) take = 8;
    path += std::string(take - 1, 'P') + "/";
    left -= take;
  }
  return path;
}

struct PathCase {
  const char* what;
  std::size_t length;  // of the program's DOS path; 0: on Z: as installed
  // The call line as older versions wrote it, cut to 127 characters, is
  // refused: the cut took the A= value or part of it.
  bool oldLineRefused = false;
};

class ProgramPath : public ::testing::TestWithParam<PathCase> {
 protected:
  ProgramPath()
      : box_(GetParam().length == 0 ? "QUORVEN" : DirectoriesFor(GetParam().length) + "QUORVEN") {
    box_.WriteFile("CONFIG.SYS", "FILES=10\r\n");
    box_.WriteFile("AUTOEXEC.BAT", "@ECHO OFF\r\n");
    box_.WriteFile("CONFIG/CWORK", "FILES=30\r\n");
    box_.WriteFile("CONFIG/AWORK", "MOUSE\r\n");
  }

  RunResult Run(const std::vector<std::string>& arguments, RunOptions options = {}) const {
    if (GetParam().length != 0) options.environment["DOS_DRIVE_D"] = box_.Directory() + "/bin";
    return box_.Run(arguments, options);
  }

  ProgramSandbox box_;
};

TEST_P(ProgramPath, NamesTheProgramAndWritesTheCallLineWhole) {
  const RunResult wrong = Run({"/X"});
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_TRUE(
      wrong.HasOutLine("Error 1 : Wrong parameter or wrong sequence. Help with: QUORVEN /?"))
      << wrong.out;

  RunOptions restart;
  restart.restart = "exit 0";
  const RunResult cold = Run({"/K=WORK"}, restart);
  ASSERT_EQ(cold.exitCode, 0) << cold.out << cold.err;
  ASSERT_FALSE(cold.OutLines().empty());
  EXPECT_EQ(cold.OutLines().front().rfind("QUORVEN  V. ", 0), 0u) << cold.out;
  ASSERT_NE(cold.LastScreen(), nullptr);
  EXPECT_EQ(cold.LastScreen()->Row(1).rfind("PC-RESET durch QUORVEN", 0), 0u)
      << cold.LastScreen()->Text();

  // The boot menu's activation, then the host boot that reads its call
  // line: the options come back whole (here /S, after the directory).
  restart.keys = "Down K x";
  ASSERT_EQ(Run({"/S"}, restart).exitCode, 0);
  const std::string autoexec = box_.ReadFile("AUTOEXEC.BAT");
  const std::string callLine = autoexec.substr(0, autoexec.find("\r\n"));
  const std::string program =
      GetParam().length == 0 ? "" : "D:\\" + DirectoriesFor(GetParam().length) + "QUORVEN";
  EXPECT_TRUE(callLine.ends_with("QUORVEN /T=10/R=5/A=C:\\CONFIG/S")) << callLine;
  if (!program.empty()) {
    std::string dos = program;
    for (char& c : dos)
      if (c == '/') c = '\\';
    EXPECT_EQ(callLine, ":@" + dos + " /T=10/R=5/A=C:\\CONFIG/S");
  }
  RunOptions boot;
  boot.keys = "Esc";
  const RunResult booted = Run({"--boot"}, boot);
  EXPECT_EQ(booted.exitCode, 0) << booted.out << booted.err;
  ASSERT_NE(booted.LastScreen(), nullptr);
  bool listed = false;
  for (const ScreenPicture& p : booted.screens) listed = listed || p.Contains("WORK");
  EXPECT_TRUE(listed);

  // A call line cut short (to 127 characters, as older versions cut it)
  // is refused: its options are not those it was written with.
  const std::string cut = callLine.substr(0, callLine.find("/A=") + 3);
  box_.WriteFile("AUTOEXEC.BAT", cut + "\r\nMOUSE\r\n");
  const RunResult refused = Run({"--boot"}, boot);
  EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
  EXPECT_EQ(refused.err.rfind("quorven: C:\\AUTOEXEC.BAT: ", 0), 0u) << refused.err;
  EXPECT_EQ(refused.err.find('\n'), refused.err.size() - 1) << "one line: " << refused.err;

  // The line as an older version wrote it: the call line after the colon
  // cut to 127 characters. At 104 the cut takes only the /S after a whole
  // A= value; at 110 and 112 it leaves "C:\" and "C" of the directory.
  const std::string old = ":" + callLine.substr(1, 127);
  if (GetParam().length == 112) {
    EXPECT_TRUE(old.ends_with("/A=C")) << old;
  }
  box_.WriteFile("AUTOEXEC.BAT", old + "\r\nMOUSE\r\n");
  const RunResult oldBoot = Run({"--boot"}, boot);
  if (GetParam().oldLineRefused) {
    EXPECT_EQ(oldBoot.exitCode, 1) << old << "\n" << oldBoot.out << oldBoot.err;
    EXPECT_EQ(oldBoot.err.rfind("quorven: C:\\AUTOEXEC.BAT: ", 0), 0u) << oldBoot.err;
    EXPECT_EQ(oldBoot.err.find('\n'), oldBoot.err.size() - 1) << "one line: " << oldBoot.err;
  } else {
    EXPECT_EQ(oldBoot.exitCode, 0) << old << "\n" << oldBoot.out << oldBoot.err;
  }
  // The line this version writes without /S, at 104 exactly 127 characters
  // long and ending in its A= value, is taken.
  const std::string withoutS = callLine.substr(0, callLine.size() - 2);
  if (GetParam().length == 104) {
    EXPECT_EQ(withoutS.size(), 1 + 127u) << withoutS;
  }
  box_.WriteFile("AUTOEXEC.BAT", withoutS + "\r\nMOUSE\r\n");
  const RunResult taken = Run({"--boot"}, boot);
  EXPECT_EQ(taken.exitCode, 0) << withoutS << "\n" << taken.out << taken.err;
  ASSERT_NE(taken.LastScreen(), nullptr);
  EXPECT_EQ(box_.ReadFile("AUTOEXEC.BAT"), withoutS + "\r\nMOUSE\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, ProgramPath,
    ::testing::Values(PathCase{"Short", 0}, PathCase{"Of79", 79}, PathCase{"Of81", 81},
                      PathCase{"Of104", 104}, PathCase{"Of110", 110, true},
                      PathCase{"Of112", 112, true}, PathCase{"Of120", 120, true}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.what; });

}  // namespace
