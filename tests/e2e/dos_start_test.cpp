// What the written start-up files do on a DOS machine (DOSBox started on the
// drive), the host's start of the boot menu from them (--boot), and the
// names the command line accepts for storing and activating.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/dosbox.h"
#include "support/program_run.h"

namespace {

namespace fs = std::filesystem;

const char kError8[] = "Error 8 : No or wrong configuration name";

class DosStart : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.WriteFile("CONFIG.SYS", "FILES=10\r\n");
    box_.WriteFile("AUTOEXEC.BAT", "@ECHO OFF\r\n");
    box_.WriteFile("CONFIG/CMEMORY", "FILES=40\r\n");
    box_.WriteFile("CONFIG/AMEMORY", "@ECHO OFF\r\n:* Memory\r\nset TEMP=C:\\\r\n");
    box_.WriteFile("CONFIG/CGAMES", "FILES=20\r\n");
    box_.WriteFile("CONFIG/AGAMES", "@ECHO OFF\r\n:* Sound card\r\nset BLASTER=A220\r\n");
  }
  RunResult Batch(const std::vector<std::string>& args, const std::string& restart = "") const {
    RunOptions options;
    options.keys.reset();
    options.restart = restart;
    return box_.Run(args, options);
  }
  std::vector<std::string> StoredFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(box_.DriveC() + "/CONFIG"))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The lines DOSBox printed are only its echo of the commands (C:\> and
  // the command) until ECHO OFF: anything else is a complaint.
  static void ExpectNoComplaint(const DosboxStart& start) {
    for (const std::string& line : start.output) EXPECT_EQ(line.rfind("C:\\>", 0), 0u) << line;
  }
  DosboxStart Dosbox() const {
    if (!DosboxAvailable()) return {};
    DosboxStart start = StartInDosbox(box_.DriveC());
    EXPECT_TRUE(start.ran);
    return start;
  }

  ProgramSandbox box_;
};

TEST_F(DosStart, TheVariableNamesTheConfigurationInForce) {
  ASSERT_EQ(Batch({"N=MEMORY"}).exitCode, 0);
  // The active files, saved: their set line names MEMORY.
  ASSERT_EQ(Batch({"B=MEMORY2"}).exitCode, 0);
  ASSERT_EQ(box_.ReadFile("CONFIG/AMEMORY2").rfind("set SYS=MEMORY\r\n", 0), 0u);
  box_.WriteFile("CONFIG/AVORSPAN.N", "SET SYS=PRELIMINARY\r\n");
  const RunResult r = Batch({"O", "N=MEMORY2"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(DosLines(box_.ReadFile("AUTOEXEC.BAT")),
            (std::vector<std::string>{"set SYS=MEMORY2", "@ECHO OFF", ":* Memory", "set TEMP=C:\\",
                                      ":! MEMORY2"}));
  if (!DosboxAvailable()) GTEST_SKIP() << "no DOSBox here";
  const DosboxStart start = Dosbox();
  ExpectNoComplaint(start);
  EXPECT_EQ(start.environment.count("SYS") ? start.environment.at("SYS") : "", "MEMORY2");
}

TEST_F(DosStart, ABootMenuActivationStartsQuietlyAndBootShowsTheNewCurrent) {
  RunOptions menu;
  menu.keys = "Down K wait:30";
  menu.restart = "true";
  RunResult r = box_.Run({"/T=7", "/S"}, menu);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::vector<std::string> written = DosLines(box_.ReadFile("AUTOEXEC.BAT"));
  ASSERT_GE(written.size(), 2u);
  // The call line is a label: DOS passes over it.
  EXPECT_EQ(written[0].rfind(":@Z:\\", 0), 0u) << written[0];
  EXPECT_NE(written[0].find("QUORVEN /T=7/R=5/A=C:\\CONFIG/S"), std::string::npos) << written[0];
  const std::string chosen = written[1].substr(written[1].find('=') + 1);
  ASSERT_TRUE(chosen == "GAMES" || chosen == "MEMORY") << written[1];
  const std::string info = chosen == "GAMES" ? "Sound card" : "Memory";

  if (DosboxAvailable()) {
    const DosboxStart start = Dosbox();
    ExpectNoComplaint(start);
    EXPECT_EQ(start.environment.count("SYS") ? start.environment.at("SYS") : "", chosen);
  }

  // The host's start: the boot menu with the call line's options.
  RunOptions boot;
  boot.keys = "Esc";
  r = box_.Run({"--boot"}, boot);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  ASSERT_FALSE(r.screens.empty());
  EXPECT_TRUE(r.screens.front().Contains("current ** ► " + chosen + " ► " + info))
      << r.screens.front().Text();
  EXPECT_NE(r.screens.front().Row(1).find("Still 07 seconds to wait"), std::string::npos)
      << r.screens.front().Row(1);

  // No call line (or no file): the boot menu counts down all the same, with
  // the default time-out, so a start script never waits for a key.
  boot.keys = "";
  for (bool file : {true, false}) {
    if (file) {
      box_.WriteFile("AUTOEXEC.BAT", "@ECHO OFF\r\n:! " + chosen + "\r\n");
    } else {
      fs::remove(box_.DriveC() + "/AUTOEXEC.BAT");
    }
    // Host options are read without regard to case.
    r = box_.Run({file ? "--boot" : "--BOOT"}, boot);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_FALSE(r.screens.empty());
    EXPECT_TRUE(r.screens.front().Contains("BOOT Menu")) << r.screens.front().Text();
    EXPECT_NE(r.screens.front().Row(1).find("Still 10 seconds to wait"), std::string::npos)
        << r.screens.front().Row(1);
  }
}

TEST_F(DosStart, NamesThatCannotBeStoredAreError8BeforeAnythingIsWritten) {
  const std::vector<std::string> before = StoredFiles();
  std::vector<std::string> names;
  for (char c : std::string("*?<>|+=;,[]\"\\:\x01\x1F\x7F"))
    names.push_back(std::string("A") + c + "B");
  // Letters beyond ASCII (here typed in UTF-8): the drives hold no such name.
  names.push_back("M\xC3\x9CLL");
  names.push_back("A\xFF");
  for (const std::string& name : names) {
    for (const char* letter : {"B=", "N=", "K=", "W="}) {
      const std::string arg = letter + name;
      const RunResult r = Batch({arg}, "echo restarted");
      EXPECT_EQ(r.exitCode, 8) << arg << ": " << r.out << r.err;
      EXPECT_TRUE(r.HasOutLine(kError8)) << arg << ": " << r.out;
      EXPECT_EQ(r.out.find("restarted"), std::string::npos) << arg;
    }
  }
  EXPECT_EQ(StoredFiles(), before);
  EXPECT_EQ(box_.ReadFile("AUTOEXEC.BAT"), "@ECHO OFF\r\n");
  EXPECT_FALSE(box_.Exists("AUTOEXEC.BAK"));
}

TEST_F(DosStart, OneTypedNameReachesOneConfiguration) {
  struct Case {
    const char* typed;
    const char* stored;  // display name
    const char* file;    // the stored A-kind file
    bool told;           // B= says under which name it stored
  };
  const Case cases[] = {
      {"VERYLONGNAME12", "VERYLONGNA", "AVERYLON.GNA", true},
      {"eightchr9ab", "EIGHTCHR9A", "AEIGHTCH.R9A", true},
      {"SEVENCH", "SEVENCH", "ASEVENCH", false},
      {"TENCHARSXY", "TENCHARSXY", "ATENCHAR.SXY", false},
      // B= reads 12 characters, so the dot in the 13th is cut before it counts.
      {"TWELVECHARSX.Y", "TWELVECHAR", "ATWELVEC.HAR", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    box_.WriteFile("AUTOEXEC.BAT", std::string("REM ") + c.typed + "\r\n");
    RunResult r = Batch({std::string("B=") + c.typed});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(box_.ReadFile(std::string("CONFIG/") + c.file),
              std::string("REM ") + c.typed + "\r\n");
    EXPECT_EQ(r.HasOutLine(std::string("Configuration stored as ") + c.stored), c.told) << r.out;
    EXPECT_EQ(r.out.find("Configuration stored as") != std::string::npos, c.told) << r.out;
    for (const char* action : {"N=", "K="}) {
      r = Batch({action + std::string(c.typed)}, "true");
      ASSERT_EQ(r.exitCode, 0) << action << ": " << r.out;
      EXPECT_EQ(
          DosLines(box_.ReadFile("AUTOEXEC.BAT")),
          (std::vector<std::string>{std::string("set SYS=") + c.stored,
                                    std::string("REM ") + c.typed, std::string(":! ") + c.stored}))
          << action;
    }
  }
}

}  // namespace
