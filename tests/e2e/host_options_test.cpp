// The host options (--help, --version, --list, --status, --json) of the
// built program: their output, their errors, and that they change nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "settings/stored_record.h"
#include "support/disk_image.h"
#include "support/program_run.h"

namespace {

namespace fs = std::filesystem;

// Every file of the drive and the program file, with its content.
std::map<std::string, std::string> Snapshot(const ProgramSandbox& box) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(box.DriveC())) {
    if (entry.is_regular_file()) files[entry.path().string()] = ReadHostFile(entry.path().string());
  }
  files[box.ProgramFile()] = ReadHostFile(box.ProgramFile());
  return files;
}

// WORK is in force (its name marker in AUTOEXEC.BAT); NET1 has only its
// A-kind file, TESTX only its C-kind file.
class HostOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    box.WriteFile("CONFIG.SYS", "DEVICE=WORK.SYS\r\n");
    box.WriteFile("AUTOEXEC.BAT",
                  "set SYS=WORK\r\n:* Network and mouse\r\nPATH C:\\WORK\r\n:! WORK\r\n");
    box.WriteFile("CONFIG/CWORK", "DEVICE=WORK.SYS\r\n");
    box.WriteFile("CONFIG/AWORK", ":* Network and mouse\r\nPATH C:\\WORK\r\n");
    box.WriteFile("CONFIG/ANET.1", "PATH C:\\NET\r\n");
    box.WriteFile("CONFIG/CTEST.X", "FILES=10\r\n");
    box.WriteFile("OTHER/CGAMES", "FILES=5\r\n");
    box.WriteFile("OTHER/AGAMES", ":*  Sound \x84\r\n");
    // The list is sorted newest first: WORK, NET1, TESTX.
    const auto now = fs::file_time_type::clock::now();
    const std::vector<std::pair<std::string, int>> ages = {
        {"CWORK", 0}, {"AWORK", 60}, {"ANET.1", 120}, {"CTEST.X", 180}};
    for (const auto& [name, minutes] : ages)
      fs::last_write_time(box.DriveC() + "/CONFIG/" + name, now - std::chrono::minutes(minutes));
    before = Snapshot(box);
  }
  // The headless console with an empty key script: a wait for a key would
  // end the run with 124.
  RunResult Run(const std::vector<std::string>& args) const { return box.Run(args); }
  ProgramSandbox box;
  std::map<std::string, std::string> before;
};

TEST_F(HostOptions, WriteTheirTextAndChangeNothing) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;  // expected standard output, whole
  };
  const std::vector<Case> cases = {
      {{"--version"}, {"QUORVEN Version B02 (build " QUORVEN_TEST_BUILD_VERSION ")"}},
      {{"--list"},
       {"* WORK         CA  Network and mouse", "  NET1         -A", "  TESTX        C-"}},
      {{"--status"},
       {"Current configuration:   WORK", "CONFIG.SYS:              C:\\CONFIG.SYS",
        "AUTOEXEC.BAT:            C:\\AUTOEXEC.BAT", "Configuration directory: C:\\CONFIG"}},
      {{"--LIST", "/A=C:\\OTHER\\"}, {"  GAMES        CA  Sound \xC3\xA4"}},
  };
  for (const Case& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, 0) << c.args[0] << r.out << r.err;
    EXPECT_EQ(r.OutLines(), c.lines) << c.args[0];
    EXPECT_EQ(Snapshot(box), before) << c.args[0];
  }
}

TEST_F(HostOptions, HelpIsTheCommandLineTopicWithZero) {
  RunResult help = Run({"--help"});
  RunOptions batch;
  batch.keys.reset();  // ? pages on a screen; written to a file it does not
  RunResult topic = box.Run({"?"}, batch);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(topic.exitCode, 255);
  ASSERT_GT(help.OutLines().size(), 5u);
  ASSERT_FALSE(topic.OutLines().empty());
  // The topic as ? shows it, without the banner that every ordinary run
  // writes first, then one line for each host option.
  const std::vector<std::string> lines = topic.OutLines();
  const std::vector<std::string> shown = help.OutLines();
  ASSERT_GT(shown.size(), lines.size());
  EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + lines.size() - 1),
            std::vector<std::string>(lines.begin() + 1, lines.end()));
  std::vector<std::string> options;
  for (auto at = shown.begin() + lines.size(); at != shown.end(); ++at)
    options.push_back(at->substr(0, at->find(' ', 2)));
  EXPECT_EQ(options, (std::vector<std::string>{"  --boot", "  --next", "  --list", "  --status",
                                               "  --json", "  --version", "  --help"}));
  EXPECT_EQ(Snapshot(box), before);
}

TEST_F(HostOptions, JsonIsOneDocumentOfStatusAndList) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"--json"}, {"--list", "--json"}}) {
    RunResult r = Run(args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["current"], "WORK");
    EXPECT_EQ(doc["configuration_directory"], "C:\\CONFIG");
    EXPECT_EQ(doc["startup_files"]["config_sys"], "C:\\CONFIG.SYS");
    EXPECT_EQ(doc["startup_files"]["autoexec_bat"], "C:\\AUTOEXEC.BAT");
    const nlohmann::json expected = nlohmann::json::parse(R"([
      {"name": "WORK", "info": "Network and mouse", "config_sys": true, "autoexec_bat": true,
       "current": true},
      {"name": "NET1", "info": null, "config_sys": false, "autoexec_bat": true, "current": false},
      {"name": "TESTX", "info": null, "config_sys": true, "autoexec_bat": false, "current": false}])");
    EXPECT_EQ(doc["configurations"], expected);
  }
  // No marker in the active file: no current configuration; text in code
  // page 437 comes out as UTF-8.
  box.WriteFile("AUTOEXEC.BAT", "PATH C:\\\r\n");
  RunResult r = Run({"--status", "--json", "A=C:\\OTHER"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_TRUE(doc["current"].is_null());
  EXPECT_EQ(doc["configurations"][0]["info"], "Sound \xC3\xA4");
  EXPECT_FALSE(doc["configurations"][0]["current"]);
  // A marker typed by hand, in small letters and with blanks behind it,
  // still names WORK, as DOS names do.
  box.WriteFile("AUTOEXEC.BAT", "PATH C:\\\r\n:! work  \r\n");
  r = Run({"--json"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const nlohmann::json typed = nlohmann::json::parse(r.out);
  EXPECT_EQ(typed["current"], "work");
  EXPECT_TRUE(typed["configurations"][0]["current"]) << r.out;
  EXPECT_EQ(Run({"--list"}).OutLines()[0], "* WORK         CA  Network and mouse");
}

// A failure leaves standard output empty (a script reading JSON reads
// nothing) and says on standard error, in one line, what failed and, where
// there is one, the next step; the exit code is the program's.
TEST_F(HostOptions, FailuresAreOneLineOnStandardErrorNamingTheObject) {
  DiskImage image(DiskImage::Kind::kFloppy);
  image.MakeDirectory("CONFIG");
  int held = -1;
  const std::string program = ReadHostFile(box.ProgramFile());
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string line;
    std::function<void(RunOptions&)> prepare = [](RunOptions&) {};
    std::function<void()> undo = [] {};
  };
  const std::string fromHere = "only A=path, F and a ; comment may stand beside a host option";
  const std::vector<Case> cases = {
      {{"--frob"},
       1,
       "quorven: --frob: no such option (error 1); quorven --help lists the options"},
      {{"--list", "/N=WORK"}, 1, "quorven: N=WORK: " + fromHere + " (error 1)"},
      {{"--status", "/B=NEW"}, 1, "quorven: B=NEW: " + fromHere + " (error 1)"},
      {{"--json", "/AX"}, 1, "quorven: AX: " + fromHere + " (error 1)"},
      {{"--boot", "--list"},
       1,
       "quorven: --boot: cannot stand beside another host option (error 1)"},
      {{"--list", "/A=C:\\NEW\\DIR"},
       5,
       "quorven: C:\\NEW\\DIR: no such configuration directory (error 5); run quorven "
       "A=C:\\NEW\\DIR once to save the start-up files as SAVED-ORIG"},
      {{"--json"},
       5,
       "quorven: C:\\CONFIG: no such configuration directory (error 5); run quorven once to "
       "save the start-up files as SAVED-ORIG",
       [&](RunOptions&) { fs::rename(box.DriveC() + "/CONFIG", box.DriveC() + "/KEPT"); },
       [&] { fs::rename(box.DriveC() + "/KEPT", box.DriveC() + "/CONFIG"); }},
      {{"--status", "--json"},
       5,
       "quorven: C:\\CONFIG: drive C: disk image " + image.File() +
           ": is locked by another program (is an emulator running on it?) (error 5)",
       [&](RunOptions& o) {
         o.environment["DOS_DRIVE_C"] = image.File();
         held = ::open(image.File().c_str(), O_RDWR);
         ASSERT_EQ(::flock(held, LOCK_EX), 0);
       },
       [&] { ::close(held); }},
      {{"--list"},
       255,
       "quorven: SETUP-UNIT: Einstellungssatz defekt (Feld 7) in <path>; install the program again",
       [&](RunOptions&) {
         std::string bytes = program;
         const uint32_t at = StoredRecord(bytes).imageEnd + 2 + 8 * 7;
         bytes[at] = 100;
         bytes[at + 1] = bytes[at + 2] = bytes[at + 3] = 0;
         WriteHostFile(box.ProgramFile(), bytes);
       },
       [&] { WriteHostFile(box.ProgramFile(), program); }},
  };
  for (const Case& c : cases) {
    RunOptions options;
    c.prepare(options);
    RunResult r = box.Run(c.args, options);
    c.undo();
    const std::string what = c.args.back();
    EXPECT_EQ(r.exitCode, c.code) << what << r.err;
    EXPECT_EQ(r.out, "") << what;
    // "<path>" stands for the program's DOS path.
    const std::size_t path = c.line.find("<path>");
    if (path == std::string::npos) {
      EXPECT_EQ(r.err, c.line + "\n") << what;
    } else {
      EXPECT_TRUE(r.err.starts_with(c.line.substr(0, path)) &&
                  r.err.ends_with(c.line.substr(path + 6) + "\n") &&
                  std::count(r.err.begin(), r.err.end(), '\n') == 1)
          << r.err;
    }
    EXPECT_EQ(Snapshot(box), before) << what;
  }
}

// Output that cannot be written is no success: to a full disk the run ends
// with the write's DOS error code (39), to a pipe nobody reads any more
// (SIGPIPE ignored) with 31, never with 0, and one line on the standard
// error says so. The reports and the screen runs (the boot menu, the
// editor, --boot) alike; nothing else changes.
TEST_F(HostOptions, OutputThatCannotBeWrittenIsAFailure) {
  const struct {
    const char* arguments;
    const char* keys;  // the headless console with these keys, or none
  } runs[] = {
      {"--list", nullptr}, {"--status", nullptr}, {"--json", nullptr}, {"--version", nullptr},
      {"--help", nullptr}, {"", "Esc"},           {"/D", "Esc"},       {"--boot", "Esc"},
  };
  const struct {
    const char* what;
    bool fullDisk;  // else a pipe without its reader
    int code;
  } targets[] = {{"a full disk", true, 39}, {"a pipe nobody reads", false, 31}};
  const std::string err = box.Directory() + "/err";
  for (const auto& run : runs) {
    for (const auto& target : targets) {
      const std::string what = std::string(run.arguments) + " to " + target.what;
      const std::string command =
          "env -u DOS_KEYS -u DOS_SCREEN ASAN_OPTIONS=detect_leaks=0 " +
          (run.keys ? "DOS_KEYS='" + std::string(run.keys) + "' " : std::string()) +
          "DOS_DRIVE_C='" + box.DriveC() + "' HOME='" + box.Directory() + "' XDG_DATA_HOME='" +
          box.Directory() + "' '" + box.ProgramFile() + "' " + run.arguments + " </dev/null 2>'" +
          err + "'" + (target.fullDisk ? " >/dev/full" : "");
      int pipe[2];
      ASSERT_EQ(::pipe(pipe), 0);
      const pid_t pid = fork();
      if (pid == 0) {
        close(pipe[0]);
        if (!target.fullDisk) {
          signal(SIGPIPE, SIG_IGN);  // kept by the shell and the program
          dup2(pipe[1], 1);
        }
        close(pipe[1]);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
      }
      close(pipe[0]);
      close(pipe[1]);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status)) << what;
      EXPECT_EQ(WEXITSTATUS(status), target.code) << what;
      EXPECT_EQ(ReadHostFile(err), "quorven: standard output: cannot be written (error " +
                                       std::to_string(target.code) + ")\n")
          << what;
    }
  }
  EXPECT_EQ(Snapshot(box), before);
}

}  // namespace
