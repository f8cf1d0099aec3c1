// The program cut off in the middle of its file changes: an activation, a
// save over a configuration, an info rewrite and a settings store, ended at
// every file-changing step in turn; a settings store, an activation (from
// the command line and in the INI mode) and a save killed by SIGKILL at
// seeded moments. Afterwards every file must be whole, with its old content
// or its new one, a pair changes only in the window between its two
// renames, the program must still start, and nothing left over may show up
// as a configuration.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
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
    case FileOp::kListDirectory:
    case FileOp::kStatEntry:
    case FileOp::kSyncDirectory:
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
const char kNewAutoexec[] =
    "set SYS=WORK\r\n:* Network and mouse\r\nMOUSE\r\nNET START\r\n:! WORK\r\n";

// Two files that one run replaces as a pair, C-kind first, by their paths
// below drive C:, with the backups that keep the old pair (none: no
// backups), and their contents before and after a whole run.
struct FilePair {
  std::string c, a, cBackup, aBackup;
  std::string oldC, oldA, newC, newA;
};

const FilePair kStartupPair{"CONFIG.SYS", "AUTOEXEC.BAT", "CONFIG.BAK", "AUTOEXEC.BAK",
                            kOldConfig,   kOldAutoexec,   kWorkConfig,  kNewAutoexec};
const char kSystemIni[] = "[boot]\r\nshell=progman.exe\r\n";
const char kWinIni[] = "[windows]\r\nload=\r\n";
const char kWorkSystemIni[] = "[boot]\r\n\r\nshell=winfile.exe\r\n";
const char kWorkWinIni[] = "[windows]\r\nrun=clock.exe\r\n";
const FilePair kWindowsPair{"WINDOWS/SYSTEM.INI",
                            "WINDOWS/WIN.INI",
                            "WINDOWS/SYSTEM.BAK",
                            "WINDOWS/WIN.BAK",
                            kSystemIni,
                            kWinIni,
                            std::string(kWorkSystemIni) + "\r\n",
                            std::string(kWorkWinIni) + "\r\n"};
// B= WORK over the stored WORK: no backups, the active pair its new content.
const FilePair kStoredPair{"CONFIG/CWORK", "CONFIG/AWORK", "",         "",
                           kWorkConfig,    kWorkAutoexec,  kOldConfig, kOldAutoexec};

// The pair is whole: both files old or both new, or, in the one window
// between the two renames, the new C-kind file beside the old A-kind file
// with the backups already holding the whole old pair. A backup is absent
// or a whole copy of the file it keeps, and there is one wherever a new
// file stands. done: the run got through, so the pair is new. Returns
// whether the pair was in the window.
bool ExpectWholePair(const ProgramSandbox& box, const FilePair& pair, bool done) {
  const std::string c = box.ReadFile(pair.c);
  const std::string a = box.ReadFile(pair.a);
  EXPECT_TRUE(OneOf(c, {pair.oldC, pair.newC})) << pair.c << ": " << c;
  EXPECT_TRUE(OneOf(a, {pair.oldA, pair.newA})) << pair.a << ": " << a;
  EXPECT_FALSE(c == pair.oldC && a == pair.newA) << "the A-kind file went first";
  if (done) {
    EXPECT_EQ(c, pair.newC);
    EXPECT_EQ(a, pair.newA);
  }
  if (!pair.cBackup.empty()) {
    if (box.Exists(pair.cBackup) || c == pair.newC) {
      EXPECT_EQ(box.ReadFile(pair.cBackup), pair.oldC);
    }
    if (box.Exists(pair.aBackup) || a == pair.newA || c == pair.newC) {
      EXPECT_EQ(box.ReadFile(pair.aBackup), pair.oldA);
    }
  }
  return c == pair.newC && a == pair.oldA;
}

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
    sawMixed |= ExpectWholePair(box_, kStartupPair, step == 0);
    EXPECT_EQ(box_.ReadFile("CONFIG/CWORK"), kWorkConfig);
    EXPECT_EQ(box_.ReadFile("CONFIG/AWORK"), kWorkAutoexec);
    EXPECT_EQ(ListedNames(box_, "CONFIG\\"), (std::set<std::string>{"AWORK", "CWORK"}));
    const std::set<std::string> root = ListedNames(box_, "");
    for (const std::string& name : root)
      EXPECT_TRUE(
          OneOf(name, {"CONFIG", "CONFIG.SYS", "AUTOEXEC.BAT", "CONFIG.BAK", "AUTOEXEC.BAK"}))
          << name;
    EXPECT_TRUE(ReadHostFile(box_.ProgramFile()) == program) << "the program file changed";
  };
  const int steps = CutAtEveryStep(box_, {"/N=WORK"}, "", 0, prepare, check);
  EXPECT_GE(steps, 4) << "two files written, each with its backup";
  EXPECT_TRUE(sawMixed) << "a cut between the two files was tried";
}

// /P (the start-up files written read-only) cut at every step, over a
// read-only CONFIG.SYS of an earlier such run and a writable AUTOEXEC.BAT:
// each start-up file is the old one with its old attribute or the new one,
// read-only.
TEST_F(CrashRun, WriteProtectedActivationCutAtEveryStepKeepsEachFileWithItsAttribute) {
  auto readOnly = [&](const std::string& name) {
    return (fs::status(box_.DriveC() + "/" + name).permissions() & fs::perms::owner_write) ==
           fs::perms::none;
  };
  auto prepare = [&] {
    RemoveHiddenLeftovers();
    for (const char* name : {"CONFIG.SYS", "AUTOEXEC.BAT", "CONFIG.BAK", "AUTOEXEC.BAK"})
      ClearHost(name);
    box_.WriteFile("CONFIG.SYS", kOldConfig);
    fs::permissions(box_.DriveC() + "/CONFIG.SYS", fs::perms::all & ~fs::perms::owner_write &
                                                       ~fs::perms::group_write &
                                                       ~fs::perms::others_write);
    box_.WriteFile("AUTOEXEC.BAT", kOldAutoexec);
    box_.WriteFile("CONFIG/CWORK", kWorkConfig);
    box_.WriteFile("CONFIG/AWORK", kWorkAutoexec);
  };
  auto check = [&](int step) {
    SCOPED_TRACE("cut at step " + std::to_string(step));
    ExpectWholePair(box_, kStartupPair, step == 0);
    const bool newConfig = box_.ReadFile("CONFIG.SYS") == kWorkConfig;
    const bool newAutoexec = box_.ReadFile("AUTOEXEC.BAT") == kNewAutoexec;
    EXPECT_TRUE(readOnly("CONFIG.SYS")) << (newConfig ? "new" : "old");
    EXPECT_EQ(readOnly("AUTOEXEC.BAT"), newAutoexec) << (newAutoexec ? "new" : "old");
  };
  const int steps = CutAtEveryStep(box_, {"/P", "/N=WORK"}, "", 0, prepare, check);
  EXPECT_GE(steps, 4) << "two files written, each with its backup";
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
    ExpectWholePair(box_, kStoredPair, step == 0);
    EXPECT_EQ(ListedNames(box_, "CONFIG\\"), (std::set<std::string>{"AWORK", "CWORK"}));
  };
  const int steps = CutAtEveryStep(box_, {"/B=WORK"}, "", 0, prepare, check);
  EXPECT_GE(steps, 4) << "two copies written and put in place";
}

// The editor's delete of both files cut at every step, then a start: the
// configuration is whole or gone, never half; ZOLD stays.
TEST_F(CrashRun, PairDeleteCutAtEveryStepLeavesBothOrNeitherAfterTheNextStart) {
  auto prepare = [&] {
    RemoveHiddenLeftovers();
    ClearHost("CONFIG");
    box_.WriteFile("CONFIG.SYS", kOldConfig);
    box_.WriteFile("AUTOEXEC.BAT", kOldAutoexec);
    box_.WriteFile("CONFIG/CWORK", kWorkConfig);
    box_.WriteFile("CONFIG/AWORK", kWorkAutoexec);
    box_.WriteFile("CONFIG/CZOLD", "old stored config\r\n");
    box_.WriteFile("CONFIG/AZOLD", "old stored autoexec\r\n");
    // ZOLD is the older one: WORK is selected first.
    const struct utimbuf old = {946684800, 946684800};
    for (const char* name : {"/CONFIG/CZOLD", "/CONFIG/AZOLD"})
      ::utime((box_.DriveC() + name).c_str(), &old);
  };
  auto check = [&](int step) {
    SCOPED_TRACE("cut at step " + std::to_string(step));
    RunOptions next;
    next.keys = "Esc";
    ASSERT_EQ(box_.Run({"/D"}, next).exitCode, 0);
    const bool c = box_.Exists("CONFIG/CWORK"), a = box_.Exists("CONFIG/AWORK");
    EXPECT_EQ(c, a) << "half a configuration";
    if (c) {
      EXPECT_EQ(box_.ReadFile("CONFIG/CWORK"), kWorkConfig);
      EXPECT_EQ(box_.ReadFile("CONFIG/AWORK"), kWorkAutoexec);
    }
    if (step == 0) {
      EXPECT_FALSE(c);
    }
    const std::set<std::string> whole = {"AWORK", "AZOLD", "CWORK", "CZOLD"};
    const std::set<std::string> gone = {"AZOLD", "CZOLD"};
    EXPECT_EQ(ListedNames(box_, "CONFIG\\"), c ? whole : gone);
  };
  const int steps = CutAtEveryStep(box_, {"/D"}, "Alt+K Esc", 0, prepare, check);
  EXPECT_GE(steps, 2) << "two files deleted";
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
  const int steps = CutAtEveryStep(box_, {"/D"}, "Alt+I 'new text' Enter Esc", 0, prepare, check);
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
  const int steps = CutAtEveryStep(
      box_, {"*02", "NEW.COM"}, "", 255, [&] { PutBackProgram(); }, check);
  EXPECT_GE(steps, 2);
}

// The copy of the program that a setup command cut off leaves beside the
// program file goes at the next setup command.
TEST_F(SettingsStoreCrash, ACutSetupCommandsCopyGoesAtTheNextOne) {
  const std::string bin = fs::path(box_.ProgramFile()).parent_path().string();
  struct statfs fs;
  ASSERT_EQ(statfs(bin.c_str(), &fs), 0);
  // Elsewhere another host might be writing: such a copy waits ten minutes.
  const unsigned long local[] = {0xEF53, 0x58465342, 0x9123683E, 0x01021994, 0x794C7630};
  if (std::find(std::begin(local), std::end(local), static_cast<unsigned long>(fs.f_type)) ==
      std::end(local))
    GTEST_SKIP() << "the sandbox is on a file system this test does not know as local";
  auto copies = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(bin))
      if (entry.path().filename().string().rfind(".quorven-new-", 0) == 0)
        names.insert(entry.path().filename().string());
    return names;
  };
  for (int step = 1; step < 50 && copies().empty(); ++step) {
    PutBackProgram();
    if (RunCutAt(box_, {"*02", "NEW.COM"}, "", step) != kCut) break;
  }
  ASSERT_FALSE(copies().empty()) << "no cut left a copy";
  Store("NEW.COM");
  EXPECT_EQ(copies(), std::set<std::string>{});
}

// Starts the sandbox copy itself (no in-process hooks) with these
// arguments, and these keys when given.
pid_t StartProgram(const ProgramSandbox& box, const std::vector<std::string>& arguments,
                   const std::string* keys) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    forked_run::SilenceStandardFiles();
    forked_run::EnterSandboxEnvironment(box, keys);
    if (chdir(box.DriveC().c_str()) != 0) _exit(126);
    std::vector<std::string> strings{box.ProgramFile()};
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Kills a run by SIGKILL from outside at seeded moments, wherever it is
// then: reading, writing beside a target, renaming. The moments spread over
// the time a whole run takes on this machine and build: one in each
// thirtieth of it (and a little beyond), so the early kills are there
// however fast the machine is today. `prepare` puts the drive back before
// each run, `check` inspects it after (true: the run got through).
template <typename Prepare, typename Check>
void KillAtSeededMoments(const ProgramSandbox& box, const std::vector<std::string>& arguments,
                         const std::string* keys, int wholeRunCode, Prepare prepare, Check check) {
  // A whole run, timed warm: the quickest of three.
  std::chrono::microseconds took = std::chrono::microseconds::max();
  int status = 0;
  for (int i = 0; i < 3; ++i) {
    prepare();
    const auto begin = std::chrono::steady_clock::now();
    const pid_t whole = StartProgram(box, arguments, keys);
    ASSERT_GE(whole, 0);
    waitpid(whole, &status, 0);
    ASSERT_EQ(StatusOf(status), wholeRunCode);
    took = std::min(took, std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - begin));
    check(true);
  }

  std::mt19937 random(20240611);
  std::uniform_real_distribution<double> within(0.0, 1.0);
  int killed = 0;
  for (int run = 0; run < 30; ++run) {
    prepare();
    const long delay = static_cast<long>((run + within(random)) / 30 * 1.2 * took.count());
    SCOPED_TRACE("killed after " + std::to_string(delay) + " us of " +
                 std::to_string(took.count()));
    const pid_t pid = StartProgram(box, arguments, keys);
    ASSERT_GE(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    const int code = StatusOf(status);
    killed += code == -SIGKILL;
    if (code != -SIGKILL) {
      EXPECT_EQ(code, wholeRunCode) << "a run that got through";
    }
    check(code == wholeRunCode);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(killed, 0) << "no run was killed in time";
}

TEST_F(SettingsStoreCrash, SetupCommandKilledAtSeededMomentsLeavesAWorkingProgramFile) {
  KillAtSeededMoments(
      box_, {"*02", "NEW.COM"}, nullptr, 255, [&] { PutBackProgram(); },
      [&](bool whole) { ExpectProgramWhole(whole); });
}

// Every file the program lists on drive C: (a file beside its target,
// hidden, that a killed run could not take away, is not one), by its path
// below the drive, with its content.
std::map<std::string, std::string> VisibleFiles(const ProgramSandbox& box) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(box.DriveC())) {
    if (!entry.is_regular_file() || entry.path().filename().string().rfind(".", 0) == 0) continue;
    const std::string name = fs::relative(entry.path(), box.DriveC()).generic_string();
    files[name] = box.ReadFile(name);
  }
  return files;
}

// A run that replaces a pair of files, killed from outside as a user's
// script or a power cut would: the pair is whole and nothing else changed.
struct KilledRun {
  const char* name;
  std::vector<std::string> arguments;
  std::string keys;
  std::map<std::string, std::string> before;
  FilePair pair;
};

void PrintTo(const KilledRun& run, std::ostream* out) {
  *out << run.name;
}

class KilledPair : public ::testing::TestWithParam<KilledRun> {
 protected:
  ProgramSandbox box_;
};

TEST_P(KilledPair, AKillAtAnyMomentLeavesTheWholePairAndNothingElseChanged) {
  const KilledRun& run = GetParam();
  const FilePair& pair = run.pair;
  auto prepare = [&] {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(box_.DriveC()))
      fs::remove_all(entry.path(), ignored);
    for (const auto& [name, content] : run.before) box_.WriteFile(name, content);
  };
  auto check = [&](bool whole) {
    ExpectWholePair(box_, pair, whole);
    std::map<std::string, std::string> others = VisibleFiles(box_);
    for (const std::string& name : {pair.c, pair.a, pair.cBackup, pair.aBackup}) others.erase(name);
    std::map<std::string, std::string> unchanged = run.before;
    for (const std::string& name : {pair.c, pair.a, pair.cBackup, pair.aBackup})
      unchanged.erase(name);
    EXPECT_EQ(others, unchanged);
  };
  KillAtSeededMoments(box_, run.arguments, &run.keys, 0, prepare, check);
}

std::map<std::string, std::string> StartupFiles() {
  return {{"CONFIG.SYS", kOldConfig},
          {"AUTOEXEC.BAT", kOldAutoexec},
          {"CONFIG/CWORK", kWorkConfig},
          {"CONFIG/AWORK", kWorkAutoexec}};
}

std::map<std::string, std::string> WithWindowsFiles() {
  std::map<std::string, std::string> files = StartupFiles();
  files["WINDOWS/SYSTEM.INI"] = kSystemIni;
  files["WINDOWS/WIN.INI"] = kWinIni;
  files["CONFIG/SWORK"] = kWorkSystemIni;
  files["CONFIG/WWORK"] = kWorkWinIni;
  return files;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, KilledPair,
    ::testing::Values(
        KilledRun{"Activation", {"/N=WORK"}, "", StartupFiles(), kStartupPair},
        KilledRun{"SavingOverAConfiguration", {"/B=WORK"}, "", StartupFiles(), kStoredPair},
        KilledRun{"IniModeActivation", {"/D"}, "F2 n Esc", WithWindowsFiles(), kWindowsPair}),
    [](const ::testing::TestParamInfo<KilledRun>& info) { return info.param.name; });

}  // namespace
