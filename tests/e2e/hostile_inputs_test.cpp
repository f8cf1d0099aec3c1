// Hostile inputs from outside the program: a damaged settings record, key
// script files that never end, a stored file with bytes behind a Ctrl-Z, a
// fatal box with no terminal to show it. Each ends as the table says and
// leaves a program file that still starts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "settings/stored_record.h"
#include "support/program_run.h"

namespace {

class HostileInputs : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.WriteFile("CONFIG.SYS", "REM original config\r\n");
    box_.WriteFile("AUTOEXEC.BAT", "REM original autoexec\r\n");
    box_.WriteFile("CONFIG/CWORK", "DEVICE=WORK.SYS\r\n");
    box_.WriteFile("CONFIG/AWORK", "PATH C:\\WORK\r\n");
    program_ = ReadHostFile(box_.ProgramFile());
  }

  // The program file as the build made it, but with field n placed at
  // `offset` (one changed directory entry; the image is untouched).
  void MoveField(int n, uint32_t offset) {
    std::string bytes = program_;
    const uint32_t at = StoredRecord(bytes).imageEnd + 2 + 8 * n;
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(offset >> (8 * i));
    WriteHostFile(box_.ProgramFile(), bytes);
    written_ = bytes;
  }

  ProgramSandbox box_;
  std::string program_;
  std::string written_;  // what MoveField wrote
};

TEST_F(HostileInputs, EachEndsAsExpectedAndTheProgramStillStarts) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::vector<std::string> arguments;
    std::optional<std::string> keys;  // nullopt: no key script, no terminal
    int exitCode;
    std::string error;  // a line standard error must hold
    std::function<void()> check;
  };
  const std::string damaged = "SETUP-UNIT: Einstellungssatz defekt (Feld 7) in ";
  std::string big(1 + (1 << 20), ' ');
  big.replace(0, 3, "Esc");
  const std::string ctrlZ = "ECHO OFF\r\n:*old\r\nPATH C:\\DOS\r\n\x1AREM after the end\r\n:*x\r\n";
  const auto programUnchangedThenRepaired = [&] {
    EXPECT_EQ(ReadHostFile(box_.ProgramFile()), written_) << "nothing written";
    // Only the one entry differs: put it back and the program is whole.
    MoveField(7, StoredRecord(program_).Offset(7));
    EXPECT_EQ(ReadHostFile(box_.ProgramFile()), program_);
  };
  const std::vector<Case> cases = {
      {"a setup command on a record whose field 7 points into the image",
       [&] { MoveField(7, 100); },
       {"*02", "EDIT.COM"},
       std::nullopt,
       255,
       damaged,
       programUnchangedThenRepaired},
      {"an activation on that record",
       [&] { MoveField(7, 100); },
       {"N=WORK"},
       std::nullopt,
       255,
       damaged,
       [&] {
         EXPECT_EQ(box_.ReadFile("CONFIG.SYS"), "REM original config\r\n");
         programUnchangedThenRepaired();
       }},
      {"B= onto a read-only stored file, no terminal",
       [&] { ::chmod((box_.DriveC() + "/CONFIG/CWORK").c_str(), 0444); },
       {"B=WORK"},
       std::nullopt,
       255,
       "Fehler beim Schreiben oder Lesen von Datei: C:\\CONFIG.SYS oder CWORK",
       [&] {
         EXPECT_EQ(box_.ReadFile("CONFIG/CWORK"), "DEVICE=WORK.SYS\r\n");
         ::chmod((box_.DriveC() + "/CONFIG/CWORK").c_str(), 0644);
       }},
      {"a key script that is a device",
       [] {},
       {"/D"},
       "@/dev/zero",
       125,
       "quorven: key script /dev/zero is not a regular file",
       [] {}},
      {"a key script that is a directory",
       [] {},
       {"/D"},
       "@" + box_.DriveC(),
       125,
       "quorven: key script " + box_.DriveC() + " is not a regular file",
       [] {}},
      {"a key script over 1 MiB",
       [&] { box_.WriteFile("KEYS.TXT", big); },
       {"/D"},
       "@" + box_.DriveC() + "/KEYS.TXT",
       125,
       "is larger than 1 MiB",
       [] {}},
      {"Alt+I on a file with lines behind a Ctrl-Z",
       [&] { box_.WriteFile("CONFIG/AWORK", ctrlZ); },
       {"/D"},
       "Alt+I 'new' Enter Esc",
       0,
       "",
       [&] {
         EXPECT_EQ(box_.ReadFile("CONFIG/AWORK"),
                   "ECHO OFF\r\n:*new\r\nPATH C:\\DOS\r\n\x1AREM after the end\r\n:*x\r\n");
       }},
  };
  for (const Case& c : cases) {
    c.prepare();
    RunOptions options;
    options.keys = c.keys;
    const RunResult r = box_.Run(c.arguments, options);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.name << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.find("no terminal available"), std::string::npos) << c.name << ": " << r.err;
    c.check();
    RunOptions plain;
    plain.keys.reset();
    const RunResult help = box_.Run({"?"}, plain);
    EXPECT_EQ(help.exitCode, 255) << c.name << ": the program no longer starts\n"
                                  << help.out << help.err;
    EXPECT_TRUE(help.err.empty()) << c.name << ": " << help.err;
  }
}

}  // namespace
