// The program cut off in the middle of its file changes: an activation, an
// info rewrite and a settings store, ended at every file-changing step in
// turn, and a settings store killed at seeded moments. Afterwards every file
// must be whole, with its old content or its new one, the program must still
// start, and nothing left over may show up as a configuration.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "forked_run.h"
#include "platform/dos.h"
#include "settings/stored_record.h"
#include "support/program_run.h"

namespace {

namespace fs = std::filesystem;
using platform::FileOp;

// Exit status of a child cut off at its chosen step; the program itself
// never ends with it.
constexpr int kCut = 201;

bool ChangesFiles(FileOp op) {
  switch (op) {
    case FileOp::kOpen:
    case FileOp::kRead:
    case FileOp::kSeek:
      return false;
    default:
      return true;
  }
}

using forked_run::StatusOf;

// Runs the program's entry in a forked child. The child's file service
// number `cutAt` (counting only those that change files) ends it on the
// spot, before that service acts, as a power cut or SIGKILL would there: no
// later step, no clean-up. Returns kCut for a cut child, else the program's
// exit code.
int RunCutAt(const ProgramSandbox& box, const std::vector<std::string>& arguments,
             const std::string& keys, int cutAt) {
  int steps = 0;
  return forked_run::Run(box, arguments, keys, [&steps, cutAt](FileOp op, const std::string&) {
    if (ChangesFiles(op) && ++steps == cutAt) _exit(kCut);
    return 0;
  });
}

// The names the program itself lists in a directory of drive C: (what its
// configuration scan sees). The test process maps the drive for the look-up
// only.
std::set<std::string> ListedNames(const ProgramSandbox& box, const std::string& directory) {
  const char* before = std::getenv("DOS_DRIVE_C");
  const std::string previous = before ? before : "";
  setenv("DOS_DRIVE_C", box.DriveC().c_str(), 1);
  platform::InitDrives();
  std::vector<platform::FindEntry> found;
  // A directory that is empty or gone lists nothing.
  platform::IgnoreResult(platform::FindFiles(
      "C:\\" + directory + "*.*", platform::kAttrDirectory | platform::kAttrHidden, found));
  if (before) {
    setenv("DOS_DRIVE_C", previous.c_str(), 1);
  } else {
    unsetenv("DOS_DRIVE_C");
  }
  platform::InitDrives();
  std::set<std::string> names;
  for (const auto& e : found) names.insert(e.name);
  return names;
}

bool OneOf(const std::string& value, const std::vector<std::string>& allowed) {
  for (const std::string& a : allowed)
    if (value == a) return true;
  return false;
}

// Cuts an operation off at every step, 1, 2, ... until a run gets through
// all of them; `prepare` puts the drive back before each run, `check`
// inspects it after (with the step, or 0 for the whole run). Returns the
// number of steps the operation took.
template <typename Prepare, typename Check>
int CutAtEveryStep(const ProgramSandbox& box, const std::vector<std::string>& arguments,
                   const std::string& keys, int wholeRunCode, Prepare prepare, Check check) {
  constexpr int kMaxSteps = 200;
  for (int step = 1; step <= kMaxSteps; ++step) {
    prepare();
    const int code = RunCutAt(box, arguments, keys, step);
    if (code != kCut) {
      EXPECT_EQ(code, wholeRunCode) << "uncut run";
      check(0);
      return step - 1;
    }
    check(step);
    if (::testing::Test::HasFailure()) return step;
  }
  ADD_FAILURE() << "the operation did not end within " << kMaxSteps << " steps";
  return kMaxSteps;
}

class CrashRun : public ::testing::Test {
 protected:
  // Leftovers of a cut run (files beside their targets) go before the next.
  void ClearHost(const std::string& relative) const {
    std::error_code ignored;
    fs::remove_all(box_.DriveC() + "/" + relative, ignored);
  }
  // Files the platform hides (host names with a leading dot) that a cut
  // run left beside the program file or a start-up file.
  void RemoveHiddenLeftovers() const {
    std::error_code ignored;
    std::vector<fs::path> leftovers;
    for (const char* dir : {"/bin", "/c", "/c/CONFIG"}) {
      for (const auto& entry : fs::directory_iterator(box_.Directory() + dir, ignored))
        if (entry.is_regular_file() && entry.path().filename().string().rfind(".", 0) == 0)
          leftovers.push_back(entry.path());
    }
    for (const fs::path& p : leftovers) fs::remove(p, ignored);
  }

  ProgramSandbox box_;
};

const char kOldConfig[] = "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=10\r\n";
const char kOldAutoexec[] = "@ECHO OFF\r\nPROMPT $P$G\r\n:! GAMES\r\n";
const char kWorkConfig[] = "FILES=30\r\nBUFFERS=20\r\n";
const char kWorkAutoexec[] = ":* Network and mouse\r\nMOUSE\r\nNET START\r\n";
const char kNewAutoexec[] = "set SYS=WORK\r\n:* Network and mouse\r\nMOUSE\r\nNET START\r\n:! WORK\r\n";

TEST_F(CrashRun, ActivationCutAtEveryStepLeavesOldOrNewStartUpFiles) {
  const std::string program = ReadHostFile(box_.ProgramFile());
  auto prepare = [&] {
    RemoveHiddenLeftovers();
    ClearHost("CONFIG.BAK");
    ClearHost("AUTOEXEC.BAK");
    box_.WriteFile("CONFIG.SYS", kOldConfig);
    box_.WriteFile("AUTOEXEC.BAT", kOldAutoexec);
    box_.WriteFile("CONFIG/CWORK", kWorkConfig);
    box_.WriteFile("CONFIG/AWORK", kWorkAutoexec);
  };
  bool sawMixed = false;
  auto check = [&](int step) {
    SCOPED_TRACE("cut at step " + std::to_string(step));
    const std::string config = box_.ReadFile("CONFIG.SYS");
    const std::string autoexec = box_.ReadFile("AUTOEXEC.BAT");
    EXPECT_TRUE(OneOf(config, {kOldConfig, kWorkConfig})) << config;
    EXPECT_TRUE(OneOf(autoexec, {kOldAutoexec, kNewAutoexec})) << autoexec;
    // The one mix is a stop between the two renames of the start-up files:
    // the backups are in place first and then hold the whole old pair.
    EXPECT_FALSE(config == kOldConfig && autoexec == kNewAutoexec);
    if (config == kWorkConfig && autoexec == kOldAutoexec) {
      sawMixed = true;
      EXPECT_EQ(box_.ReadFile("CONFIG.BAK"), kOldConfig);
      EXPECT_EQ(box_.ReadFile("AUTOEXEC.BAK"), kOldAutoexec);
    }
    // A backup is absent or a whole copy of the file it keeps.
    if (box_.Exists("CONFIG.BAK")) {
      EXPECT_EQ(box_.ReadFile("CONFIG.BAK"), kOldConfig);
    }
    if (box_.Exists("AUTOEXEC.BAK")) {
      EXPECT_EQ(box_.ReadFile("AUTOEXEC.BAK"), kOldAutoexec);
    }
    if (step == 0) {
      EXPECT_EQ(config, kWorkConfig);
      EXPECT_EQ(autoexec, kNewAutoexec);
      EXPECT_EQ(box_.ReadFile("CONFIG.BAK"), kOldConfig);
      EXPECT_EQ(box_.ReadFile("AUTOEXEC.BAK"), kOldAutoexec);
    }
    EXPECT_EQ(box_.ReadFile("CONFIG/CWORK"), kWorkConfig);
    EXPECT_EQ(box_.ReadFile("CONFIG/AWORK"), kWorkAutoexec);
    EXPECT_EQ(ListedNames(box_, "CONFIG\\"), (std::set<std::string>{"AWORK", "CWORK"}));
    const std::set<std::string> root = ListedNames(box_, "");
    for (const std::string& name : root)
      EXPECT_TRUE(OneOf(name, {"CONFIG", "CONFIG.SYS", "AUTOEXEC.BAT", "CONFIG.BAK", "AUTOEXEC.BAK"}))
          << name;
    EXPECT_TRUE(ReadHostFile(box_.ProgramFile()) == program) << "the program file changed";
  };
  const int steps = CutAtEveryStep(box_, {"/N=WORK"}, "", 0, prepare, check);
  EXPECT_GE(steps, 4) << "two files written, each with its backup";
  EXPECT_TRUE(sawMixed) << "a cut between the two files was tried";
}

// B= over a stored configuration of that name, cut at every step: each
// stored file is its old content or the whole copy, never shortened, and
// the two change only in the window between their renames, C-kind first.
TEST_F(CrashRun, SavingOverAConfigurationCutAtEveryStepLeavesWholeFiles) {
  auto prepare = [&] {
    RemoveHiddenLeftovers();
    box_.WriteFile("CONFIG.SYS", kOldConfig);
    box_.WriteFile("AUTOEXEC.BAT", kOldAutoexec);
    box_.WriteFile("CONFIG/CWORK", kWorkConfig);
    box_.WriteFile("CONFIG/AWORK", kWorkAutoexec);
  };
  auto check = [&](int step) {
    SCOPED_TRACE("cut at step " + std::to_string(step));
    const std::string c = box_.ReadFile("CONFIG/CWORK");
    const std::string a = box_.ReadFile("CONFIG/AWORK");
    EXPECT_TRUE(OneOf(c, {kWorkConfig, kOldConfig})) << c;
    EXPECT_TRUE(OneOf(a, {kWorkAutoexec, kOldAutoexec})) << a;
    EXPECT_FALSE(c == kWorkConfig && a == kOldAutoexec) << "the A-kind file went first";
    if (step == 0) {
      EXPECT_EQ(c, kOldConfig);
      EXPECT_EQ(a, kOldAutoexec);
    }
    EXPECT_EQ(ListedNames(box_, "CONFIG\\"), (std::set<std::string>{"AWORK", "CWORK"}));
  };
  const int steps = CutAtEveryStep(box_, {"/B=WORK"}, "", 0, prepare, check);
  EXPECT_GE(steps, 4) << "two copies written and put in place";
}

TEST_F(CrashRun, InfoRewriteCutAtEveryStepLeavesOldOrNewFile) {
  const char kOld[] = "ECHO OFF\r\n:*old text\r\nPATH C:\\DOS\r\n";
  const char kNew[] = "ECHO OFF\r\n:*new text\r\nPATH C:\\DOS\r\n";
  const std::string program = ReadHostFile(box_.ProgramFile());
  auto prepare = [&] {
    RemoveHiddenLeftovers();
    box_.WriteFile("CONFIG.SYS", kOldConfig);
    box_.WriteFile("AUTOEXEC.BAT", kOldAutoexec);
    box_.WriteFile("CONFIG/CWORK", kWorkConfig);
    box_.WriteFile("CONFIG/AWORK", kOld);
  };
  auto check = [&](int step) {
    SCOPED_TRACE("cut at step " + std::to_string(step));
    const std::string info = box_.ReadFile("CONFIG/AWORK");
    EXPECT_TRUE(step == 0 ? info == kNew : OneOf(info, {kOld, kNew})) << info;
    EXPECT_EQ(box_.ReadFile("CONFIG/CWORK"), kWorkConfig);
    EXPECT_EQ(box_.ReadFile("CONFIG.SYS"), kOldConfig);
    EXPECT_EQ(box_.ReadFile("AUTOEXEC.BAT"), kOldAutoexec);
    EXPECT_EQ(ListedNames(box_, "CONFIG\\"), (std::set<std::string>{"AWORK", "CWORK"}));
    EXPECT_TRUE(ReadHostFile(box_.ProgramFile()) == program) << "the program file changed";
  };
  const int steps =
      CutAtEveryStep(box_, {"/D"}, "Alt+I 'new text' Enter Esc", 0, prepare, check);
  EXPECT_GE(steps, 2);
}

// The settings store writes the program file itself; after a cut it must
// be byte for byte the file before the store or the one a whole store
// leaves, and both of those are shown to start.
class SettingsStoreCrash : public CrashRun {
 protected:
  void SetUp() override {
    box_.WriteFile("CONFIG.SYS", kOldConfig);
    box_.WriteFile("AUTOEXEC.BAT", kOldAutoexec);
    box_.WriteFile("CONFIG/CWORK", kWorkConfig);
    box_.WriteFile("CONFIG/AWORK", kWorkAutoexec);
    original_ = Store("OLD.COM");
    ExpectStarts();
    stored_ = Store("NEW.COM");
    ExpectStarts();
    PutBackProgram();
  }
  std::string Store(const std::string& editor) const {
    RunOptions options;
    options.keys = std::nullopt;
    const RunResult r = box_.Run({"*02", editor}, options);
    EXPECT_EQ(r.exitCode, 255) << r.out << r.err;
    const std::string bytes = ReadHostFile(box_.ProgramFile());
    EXPECT_EQ(StoredRecord(bytes).Text(6), editor);
    return bytes;
  }
  // `.C.` answers, and a start passes the self-check, opens the record and
  // shows the editor.
  void ExpectStarts() const {
    RunOptions lines;
    lines.keys = std::nullopt;
    const RunResult version = box_.Run({".C."}, lines);
    EXPECT_EQ(version.exitCode, 255) << version.out << version.err;
    EXPECT_FALSE(version.out.empty());
    RunOptions editor;
    editor.keys = "Esc";
    const RunResult started = box_.Run({"/D"}, editor);
    EXPECT_EQ(started.exitCode, 0) << started.out << started.err;
  }
  void PutBackProgram() const {
    RemoveHiddenLeftovers();
    WriteHostFile(box_.ProgramFile(), original_);
  }
  void ExpectProgramWhole(bool mustBeNew) const {
    const std::string bytes = ReadHostFile(box_.ProgramFile());
    const bool whole = bytes == stored_ || (!mustBeNew && bytes == original_);
    EXPECT_TRUE(whole) << "program file of " << bytes.size() << " bytes, editor field \""
                       << StoredRecord(bytes).Text(6) << "\"";
    if (!whole) ExpectStarts();
    EXPECT_EQ(ListedNames(box_, "CONFIG\\"), (std::set<std::string>{"AWORK", "CWORK"}));
  }

  std::string original_;
  std::string stored_;
};

TEST_F(SettingsStoreCrash, SetupCommandCutAtEveryStepLeavesAWorkingProgramFile) {
  auto check = [&](int step) {
    SCOPED_TRACE("cut at step " + std::to_string(step));
    ExpectProgramWhole(step == 0);
  };
  const int steps = CutAtEveryStep(box_, {"*02", "NEW.COM"}, "", 255,
                                   [&] { PutBackProgram(); }, check);
  EXPECT_GE(steps, 2);
}

// Starts the sandbox copy itself (no in-process hooks) with the setup
// command that stores a new editor name.
pid_t StartStore(const ProgramSandbox& box) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    forked_run::SilenceStandardFiles();
    forked_run::EnterSandboxEnvironment(box, nullptr);
    if (chdir(box.DriveC().c_str()) != 0) _exit(126);
    const std::string program = box.ProgramFile();
    execl(program.c_str(), program.c_str(), "*02", "NEW.COM", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Killed by SIGKILL from outside at seeded moments, wherever the store is
// then: copying the program file, writing the field, renaming. The moments
// spread over the time a whole store takes on this machine and build.
TEST_F(SettingsStoreCrash, SetupCommandKilledAtSeededMomentsLeavesAWorkingProgramFile) {
  // A whole store, timed warm: the quickest of three runs.
  std::chrono::microseconds took = std::chrono::microseconds::max();
  for (int i = 0; i < 3; ++i) {
    PutBackProgram();
    const auto begin = std::chrono::steady_clock::now();
    const pid_t whole = StartStore(box_);
    ASSERT_GE(whole, 0);
    int status = 0;
    waitpid(whole, &status, 0);
    ASSERT_EQ(StatusOf(status), 255);
    took = std::min(took, std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - begin));
  }

  // One moment in each thirtieth of that time (and a little beyond), so the
  // early cuts are there however fast the machine is today.
  std::mt19937 random(20240611);
  std::uniform_real_distribution<double> within(0.0, 1.0);
  int status = 0;
  int killed = 0;
  for (int run = 0; run < 30; ++run) {
    PutBackProgram();
    const long delay = static_cast<long>((run + within(random)) / 30 * 1.2 * took.count());
    SCOPED_TRACE("killed after " + std::to_string(delay) + " us of " +
                 std::to_string(took.count()));
    const pid_t pid = StartStore(box_);
    ASSERT_GE(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    const int code = StatusOf(status);
    killed += code == -SIGKILL;
    if (code != -SIGKILL) {
      EXPECT_EQ(code, 255) << "a run that got through";
    }
    ExpectProgramWhole(false);
    if (HasFailure()) return;
  }
  EXPECT_GT(killed, 0) << "no run was killed in time";
}

}  // namespace
