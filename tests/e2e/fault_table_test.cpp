// Whole or undone, through the program's entry: each operation below runs
// with one host call on drive C: failing (EACCES, EIO, a full disk), at
// every call of every kind in turn. Afterwards the drive holds either the
// whole new state and the run ended as a done job ends, or every file is as
// it was and the run ended with an error (or, a sync failing once the files
// are in place, the whole new state and an error): never a mix, never a
// done job's end with the job not done, never a file left beside another.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "forked_run.h"
#include "platform/dos.h"
#include "support/disk_image.h"
#include "support/program_run.h"

namespace {

// What a child counted through the pipe `counts` (its write end closed
// here): one byte for each call, read to the end.
int CallsCounted(const int counts[2]) {
  close(counts[1]);
  int calls = 0;
  char byte;
  while (read(counts[0], &byte, 1) == 1) ++calls;
  close(counts[0]);
  return calls;
}

namespace fs = std::filesystem;
using platform::FileOp;

// Every file of drive C: (hidden host files too) by its host path below
// the drive, with its content; a read-only file's content begins with
// kReadOnly.
using DriveFiles = std::map<std::string, std::string>;
const std::string kReadOnly = "(read-only) ";
constexpr fs::perms kAnyWrite =
    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;

const char kOldConfig[] = "DEVICE=C:\\DOS\\HIMEM.SYS\r\n";
const char kOldAutoexec[] = "@ECHO OFF\r\n:! GAMES\r\n";
const char kWorkConfig[] = "FILES=30\r\n";
const char kWorkAutoexec[] = "ECHO OFF\r\n:*old text\r\nPATH C:\\DOS\r\n";
const char kActivatedAutoexec[] =
    "set SYS=WORK\r\nECHO OFF\r\n:*old text\r\nPATH C:\\DOS\r\n:! WORK\r\n";

DriveFiles Stored() {
  return {{"CONFIG.SYS", kOldConfig},
          {"AUTOEXEC.BAT", kOldAutoexec},
          {"CONFIG.BAK", "older config backup\r\n"},
          {"AUTOEXEC.BAK", "older autoexec backup\r\n"},
          {"CONFIG/CWORK", kWorkConfig},
          {"CONFIG/AWORK", kWorkAutoexec},
          {"CONFIG/CZOLD", "old stored config\r\n"},
          {"CONFIG/AZOLD", "old stored autoexec\r\n"}};
}

// The Windows pair beside the MS-DOS one: SYSTEM.INI and WIN.INI in the
// WINDOWS directory, a stored pair WORK of S- and W-kind files.
DriveFiles WithWindows(DriveFiles files) {
  files["WINDOWS/SYSTEM.INI"] = "[boot]\r\nshell=progman.exe\r\n";
  files["WINDOWS/WIN.INI"] = "[windows]\r\nload=\r\n";
  files["WINDOWS/SYSTEM.BAK"] = "older system backup\r\n";
  files["WINDOWS/WIN.BAK"] = "older win backup\r\n";
  files["CONFIG/SWORK"] = "[boot]\r\n\r\nshell=winfile.exe\r\n";
  files["CONFIG/WWORK"] = "[windows]\r\nrun=clock.exe\r\n";
  return files;
}

// Every line copied, empty ones kept, one empty line added at the end.
DriveFiles ActivatedWindows(DriveFiles files) {
  files["WINDOWS/SYSTEM.BAK"] = files["WINDOWS/SYSTEM.INI"];
  files["WINDOWS/WIN.BAK"] = files["WINDOWS/WIN.INI"];
  files["WINDOWS/SYSTEM.INI"] = files["CONFIG/SWORK"] + "\r\n";
  files["WINDOWS/WIN.INI"] = files["CONFIG/WWORK"] + "\r\n";
  return files;
}

DriveFiles Activated(DriveFiles files) {
  files["CONFIG.BAK"] = kOldConfig;
  files["AUTOEXEC.BAK"] = kOldAutoexec;
  files["CONFIG.SYS"] = kWorkConfig;
  files["AUTOEXEC.BAT"] = kActivatedAutoexec;
  return files;
}

struct Operation {
  const char* name;
  std::vector<std::string> arguments;
  std::string keys;
  DriveFiles before;
  DriveFiles after;
  int doneCode;  // the end of a run whose job was done
  // The boot menu's activation puts the program's call line, which names
  // the program file's path, before the new AUTOEXEC.BAT's lines in `after`.
  bool callLine = false;
  // A report on the standard output: a run that ends as a done job wrote
  // the whole report, the one of a run without faults.
  bool report = false;
};

void PrintTo(const Operation& operation, std::ostream* out) {
  *out << operation.name;
}

// K= ends with the restart command's status, so a restart shows.
constexpr int kRestarted = 42;

std::vector<Operation> Operations() {
  DriveFiles firstRun = Stored();
  for (const char* stored : {"CONFIG/CWORK", "CONFIG/AWORK", "CONFIG/CZOLD", "CONFIG/AZOLD"})
    firstRun.erase(stored);
  DriveFiles savedOrig = firstRun;
  savedOrig["CONFIG/CSAVED-O.RIG"] = kOldConfig;
  savedOrig["CONFIG/ASAVED-O.RIG"] = kOldAutoexec;
  // Without a CONFIG.SYS the first run makes one holding "REM" as part of
  // the save: a save that fails leaves none behind.
  DriveFiles firstRunWithoutConfig = firstRun;
  firstRunWithoutConfig.erase("CONFIG.SYS");
  DriveFiles savedWithRem = savedOrig;
  savedWithRem["CONFIG.SYS"] = "REM\r\n";
  savedWithRem["CONFIG/CSAVED-O.RIG"] = "REM\r\n";

  DriveFiles copied = Stored();
  copied["CONFIG/CCOPY"] = kWorkConfig;
  copied["CONFIG/ACOPY"] = kWorkAutoexec;
  DriveFiles saved = Stored();
  saved["CONFIG/CZOLD"] = kOldConfig;
  saved["CONFIG/AZOLD"] = kOldAutoexec;
  DriveFiles annotated = Stored();
  annotated["CONFIG/AWORK"] = "ECHO OFF\r\n:*new text\r\nPATH C:\\DOS\r\n";
  // The preliminary lines come after the set line; a preliminary file that
  // is AUTOEXEC.BAK is read as it will be, the old AUTOEXEC.BAT, whose
  // name marker becomes the new one.
  DriveFiles withPreliminary = Stored();
  withPreliminary["PRE.BAT"] = "PATH C:\\NET\r\n";
  DriveFiles preliminary = Activated(withPreliminary);
  preliminary["AUTOEXEC.BAT"] =
      "set SYS=WORK\r\nPATH C:\\NET\r\nECHO OFF\r\n:*old text\r\nPATH C:\\DOS\r\n:! WORK\r\n";
  DriveFiles backupAsPreliminary = Activated(Stored());
  backupAsPreliminary["AUTOEXEC.BAT"] =
      "set SYS=WORK\r\n@ECHO OFF\r\n:! WORK\r\nECHO OFF\r\n:*old text\r\nPATH C:\\DOS\r\n";
  // Option P: the written start-up files are read-only, and read-only ones
  // (a read-only backup too) are still replaced.
  DriveFiles readOnly = Stored();
  for (const char* name : {"CONFIG.SYS", "AUTOEXEC.BAT", "AUTOEXEC.BAK"})
    readOnly[name] = kReadOnly + readOnly[name];
  DriveFiles writeProtected = Activated(Stored());
  for (const char* name : {"CONFIG.SYS", "AUTOEXEC.BAT"})
    writeProtected[name] = kReadOnly + writeProtected[name];
  // One file of the pair: the other and its backup stay as they are.
  DriveFiles autoexecOnly = Stored();
  autoexecOnly["AUTOEXEC.BAK"] = kOldAutoexec;
  autoexecOnly["AUTOEXEC.BAT"] = kActivatedAutoexec;
  DriveFiles configOnly = Stored();
  configOnly["CONFIG.BAK"] = kOldConfig;
  configOnly["CONFIG.SYS"] = kWorkConfig;
  DriveFiles deleted = Stored();
  deleted.erase("CONFIG/CWORK");
  deleted.erase("CONFIG/AWORK");
  // A cache command, given for the run in the settings dialog, runs before
  // the restart.
  DriveFiles withCache = Stored();
  withCache["HALT.BAT"] = "exit 0\n";
  DriveFiles savedNew = Stored();
  savedNew["CONFIG/CNEW"] = kOldConfig;
  savedNew["CONFIG/ANEW"] = kOldAutoexec;

  return {
      {"ActivationOption", {"/N=WORK"}, "", Stored(), Activated(Stored()), 0},
      {"SaveOption", {"/B=NEW"}, "", Stored(), savedNew, 0},
      {"ListOption", {"--list"}, "", Stored(), Stored(), 0, false, true},
      {"StatusOption", {"--status"}, "", Stored(), Stored(), 0, false, true},
      {"ColdStartOption", {"/K=WORK"}, "", Stored(), Activated(Stored()), kRestarted},
      {"WarmStartOption", {"/W=WORK"}, "", Stored(), Activated(Stored()), kRestarted},
      {"WriteProtectedActivation", {"/P", "/N=WORK"}, "", readOnly, writeProtected, 0},
      {"ActivationWithPreliminary",
       {"/O=C:\\PRE.BAT", "/N=WORK"},
       "",
       withPreliminary,
       preliminary,
       0},
      {"ActivationWithTheBackupAsPreliminary",
       {"/O=C:\\AUTOEXEC.BAK", "/N=WORK"},
       "",
       Stored(),
       backupAsPreliminary,
       0},
      {"BootMenuScan", {}, "Esc", Stored(), Stored(), 0},
      {"FirstRunSave", {}, "Esc", firstRun, savedOrig, 0},
      {"FirstRunSaveWithoutConfigSys", {}, "Esc", firstRunWithoutConfig, savedWithRem, 0},
      {"EditorCopy", {"/D"}, "c 'copy' Enter Esc", Stored(), copied, 0},
      {"EditorSaveOverAConfiguration", {"/D"}, "b 'zold' Enter y Enter Esc", Stored(), saved, 0},
      {"EditorInfo", {"/D"}, "Alt+I 'new text' Enter Esc", Stored(), annotated, 0},
      {"EditorDelete", {"/D"}, "Alt+K Esc", Stored(), deleted, 0},
      {"EditorActivation", {"/D"}, "n Esc", Stored(), Activated(Stored()), 0},
      {"EditorActivationOfTheConfigFile", {"/D"}, "Left n Esc", Stored(), configOnly, 0},
      {"EditorActivationOfTheAutoexecFile", {"/D"}, "Right n Esc", Stored(), autoexecOnly, 0},
      {"BootMenuColdStart", {}, "k Enter", Stored(), Activated(Stored()), kRestarted, true},
      // A key in the countdown restarts at once.
      {"EditorColdStart", {"/D"}, "k Enter", Stored(), Activated(Stored()), kRestarted},
      {"EditorWarmStart", {"/D"}, "w Enter", Stored(), Activated(Stored()), kRestarted},
      {"EditorColdStartWithACacheCommand",
       {"/D"},
       "s 9 'c:\\halt.bat' Enter k Enter",
       withCache,
       Activated(withCache),
       kRestarted},
      {"IniModeActivation",
       {"/D"},
       "F2 n Esc",
       WithWindows(Stored()),
       ActivatedWindows(WithWindows(Stored())),
       0},
  };
}

constexpr FileOp kEveryFileOp[] = {FileOp::kOpen,
                                   FileOp::kCreate,
                                   FileOp::kRead,
                                   FileOp::kWrite,
                                   FileOp::kSeek,
                                   FileOp::kTruncate,
                                   FileOp::kClose,
                                   FileOp::kRename,
                                   FileOp::kDelete,
                                   FileOp::kSetAttributes,
                                   FileOp::kSetTime,
                                   FileOp::kMakeDirectory,
                                   FileOp::kCommit,
                                   FileOp::kRemoveDirectory,
                                   FileOp::kFind,
                                   FileOp::kStat,
                                   FileOp::kChangeDirectory,
                                   FileOp::kListDirectory,
                                   FileOp::kStatEntry,
                                   FileOp::kSyncDirectory};

// The calls on the drive the operations work on: a path naming drive C:,
// or a path without a drive (the stored files by their bare names). The
// program file, on another drive, has tests of its own.
bool OnDriveC(const std::string& path) {
  return path.size() < 2 || path[1] != ':' || path[0] == 'C' || path[0] == 'c';
}

class FaultTable : public ::testing::TestWithParam<Operation> {
 protected:
  void Put(const DriveFiles& files) const {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(box_.DriveC()))
      fs::remove_all(entry.path(), ignored);
    fs::create_directory(box_.DriveC() + "/CONFIG");
    for (const auto& [name, content] : files) {
      const bool readOnly = content.starts_with(kReadOnly);
      box_.WriteFile(name, readOnly ? content.substr(kReadOnly.size()) : content);
      if (readOnly)
        fs::permissions(box_.DriveC() + "/" + name, kAnyWrite, fs::perm_options::remove);
    }
    // ZOLD is the older configuration whatever the sort: WORK comes first.
    const struct utimbuf old = {946684800, 946684800};
    for (const char* name : {"/CONFIG/CZOLD", "/CONFIG/AZOLD"})
      ::utime((box_.DriveC() + name).c_str(), &old);
  }

  DriveFiles Found() const {
    DriveFiles files;
    for (const auto& entry : fs::recursive_directory_iterator(box_.DriveC())) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      const bool readOnly = (entry.status().permissions() & kAnyWrite) == fs::perms::none;
      files[fs::relative(entry.path(), box_.DriveC()).generic_string()] =
          (readOnly ? kReadOnly : std::string()) + content.str();
    }
    return files;
  }

  ProgramSandbox box_;
};

std::string Listed(const DriveFiles& files) {
  std::string text;
  for (const auto& [name, content] : files) text += "  " + name + ": " + content + "\n";
  return text;
}

// A run that writes the call line puts it first in AUTOEXEC.BAT, as it
// found the program's path: the state `after` takes it from what the
// clean run wrote (`found`).
void AddCallLine(const Operation& operation, const DriveFiles& found, DriveFiles& after) {
  if (!operation.callLine) return;
  const auto autoexec = found.find("AUTOEXEC.BAT");
  const std::string written = autoexec == found.end() ? "" : autoexec->second;
  const std::size_t end = written.find("\r\n");
  ASSERT_TRUE(written.starts_with(":@") && end != std::string::npos) << written;
  after["AUTOEXEC.BAT"] = written.substr(0, end + 2) + after["AUTOEXEC.BAT"];
}

TEST_P(FaultTable, AFaultAtAnyCallEndsInTheWholeNewStateOrChangesNothing) {
  const Operation& operation = GetParam();
  const std::map<std::string, std::string> variables = {
      {"DOS_RESTART", "exit " + std::to_string(kRestarted)}};

  DriveFiles after = operation.after;
  Put(operation.before);
  const std::string output = box_.Directory() + "/output";
  const std::string* report = operation.report ? &output : nullptr;
  auto reported = [&] {
    std::ifstream in(output, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  ASSERT_EQ(forked_run::Run(box_, operation.arguments, operation.keys, nullptr, variables, report),
            operation.doneCode);
  const std::string wholeReport = operation.report ? reported() : "";
  if (operation.report) {
    ASSERT_NE(wholeReport, "");
  }
  ASSERT_NO_FATAL_FAILURE(AddCallLine(operation, Found(), after));
  ASSERT_EQ(Found(), after) << Listed(Found());

  for (const int error :
       {platform::kDosAccessDenied, platform::kDosGeneralFailure, platform::kDosDiskFull}) {
    for (const FileOp op : kEveryFileOp) {
      for (int nth = 1;; ++nth) {
        SCOPED_TRACE("error " + std::to_string(error) + " op " +
                     std::to_string(static_cast<int>(op)) + " call " + std::to_string(nth));
        Put(operation.before);
        // The child's count comes back through a pipe of its own: the
        // number of such calls it made.
        int counts[2];
        ASSERT_EQ(pipe(counts), 0);
        const int code = forked_run::Run(
            box_, operation.arguments, operation.keys,
            [op, nth, error, out = counts[1], calls = 0](FileOp asked,
                                                         const std::string& path) mutable {
              if (asked != op || !OnDriveC(path)) return 0;
              ++calls;
              [[maybe_unused]] const ssize_t written = write(out, "x", 1);
              return calls == nth ? error : 0;
            },
            variables, report);
        int calls = CallsCounted(counts);
        const DriveFiles found = Found();
        // A sync that fails leaves the job not known to be on the disk:
        // never a done job's end.
        if (op == FileOp::kSyncDirectory && calls >= nth) {
          EXPECT_NE(code, operation.doneCode) << "a failed sync ended as a done job";
        }
        // An error after the job was done whole (the list shown after a
        // copy could not be read, say, or a sync after the last rename) may
        // end the run too.
        if (code == operation.doneCode) {
          EXPECT_EQ(found, after) << "ended " << code << " as a done job\n" << Listed(found);
          if (operation.report) {
            EXPECT_EQ(reported(), wholeReport) << "ended " << code;
          }
        } else if (found != after) {
          EXPECT_EQ(found, operation.before) << "ended " << code << "\n" << Listed(found);
        }
        if (HasFailure()) return;
        if (calls < nth) break;  // fewer such calls: every one of them failed once
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultTable, ::testing::ValuesIn(Operations()),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                           return info.param.name;
                         });

// A run started outside the drive goes back to its start directory (on the
// drive of the host's root) when it ends: a host call there, or on any
// other path off drive C:, that fails after the job was done leaves the
// run a done job's end. Each such call fails once in turn.
class FaultOffTheDrive : public FaultTable {};

TEST_P(FaultOffTheDrive, AFaultOffTheDriveNeverEndsADoneJobAsAFailure) {
  const Operation& operation = GetParam();
  const std::map<std::string, std::string> variables = {
      {"DOS_RESTART", "exit " + std::to_string(kRestarted)}};
  const std::string outside = box_.Directory();
  Put(operation.before);
  ASSERT_EQ(forked_run::Run(box_, operation.arguments, operation.keys, nullptr, variables, nullptr,
                            &outside),
            operation.doneCode);
  DriveFiles after = operation.after;
  ASSERT_NO_FATAL_FAILURE(AddCallLine(operation, Found(), after));
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE("call " + std::to_string(nth) + " off drive C:");
    Put(operation.before);
    int counts[2];
    ASSERT_EQ(pipe(counts), 0);
    const int code = forked_run::Run(
        box_, operation.arguments, operation.keys,
        [nth, out = counts[1], calls = 0](FileOp, const std::string& path) mutable {
          if (OnDriveC(path)) return 0;
          [[maybe_unused]] const ssize_t written = write(out, "x", 1);
          return ++calls == nth ? static_cast<int>(platform::kDosGeneralFailure) : 0;
        },
        variables, nullptr, &outside);
    int calls = CallsCounted(counts);
    const DriveFiles found = Found();
    if (found == after) {
      EXPECT_EQ(code, operation.doneCode) << "the job was done";
    } else {
      EXPECT_EQ(found, operation.before) << "ended " << code << "\n" << Listed(found);
      EXPECT_NE(code, operation.doneCode);
    }
    if (HasFailure() || calls < nth) return;
  }
}

std::vector<Operation> OperationsNamed(const std::set<std::string>& names) {
  std::vector<Operation> rows;
  for (const Operation& o : Operations())
    if (names.count(o.name)) rows.push_back(o);
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultOffTheDrive,
                         ::testing::ValuesIn(OperationsNamed({"ActivationOption", "EditorDelete"})),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                           return info.param.name;
                         });

// The same operations with drive C: a FAT disk image, failing at the seam
// below the file services that only images have: the mtools children. At
// every child in turn, one cannot be started (the pipes or the fork fail),
// its output cannot be read, (mcopy writing into the image) it loses the
// end of the files it writes and still ends with 0, or (mmove, mdel) it
// does nothing and ends with 0, having said so or not. Afterwards the image
// holds the whole new state after a done job's end, or the old state, and
// fsck.fat finds nothing to repair.
class ImageFaultTable : public ::testing::TestWithParam<Operation> {
 protected:
  void SetUp() override {
    const std::string tree = box_.Directory() + "/tree";
    fs::create_directories(tree + "/CONFIG");
    for (const auto& [name, content] : GetParam().before) {
      fs::create_directories(fs::path(tree + "/" + name).parent_path());
      std::ofstream(tree + "/" + name, std::ios::binary) << content;
    }
    const struct utimbuf old = {946684800, 946684800};
    for (const char* name : {"/CONFIG/CZOLD", "/CONFIG/AZOLD"})
      ::utime((tree + name).c_str(), &old);
    image_.PutTree(tree);
    pristine_ = image_.Directory() + "/pristine.img";
    fs::copy_file(image_.File(), pristine_);
    // mcopy losing the end of every file of its Nth write into the image
    // (its last argument names the image; a folder it copies, the files in
    // it), counted in a file.
    const std::string bin = box_.Directory() + "/bin";
    fs::create_directories(bin);
    const std::string real = RunTool({"sh", "-c", "command -v mcopy"}).out;
    std::ofstream(bin + "/mcopy")
        << "#!/bin/sh\n"
           "for last; do :; done\n"
           "case \"$last\" in ::*)\n"
           "  n=$(( $(cat \"$CUT_COUNT\") + 1 )); echo $n > \"$CUT_COUNT\"\n"
           "  if [ \"$n\" = \"$CUT_AT\" ]; then skip=\n"
           "    for a; do\n"
           "      if [ \"$skip\" ]; then skip=; continue; fi\n"
           "      if [ \"$a\" = -i ]; then skip=1; continue; fi\n"
           "      for f in \"$a\" \"$a\"/*; do\n"
           "        [ -f \"$f\" ] && truncate -s $(( $(stat -c %s \"$f\") / 2 )) \"$f\"\n"
           "      done\n"
           "    done\n"
           "  fi;;\n"
           "esac\n"
           "exec '"
        << real.substr(0, real.find('\n')) << "' \"$@\"\n";
    fs::permissions(bin + "/mcopy", fs::perms::owner_all);
    // mmove and mdel doing nothing at their Nth run and ending with 0, as
    // they do after a failed write into the image (then saying so first).
    for (const std::string tool : {"mmove", "mdel"}) {
      const std::string real = RunTool({"sh", "-c", "command -v " + tool}).out;
      std::ofstream(bin + "/" + tool)
          << "#!/bin/sh\n"
             "n=$(( $(cat \"$FAKE_COUNT_"
          << tool << "\") + 1 )); echo $n > \"$FAKE_COUNT_" << tool
          << "\"\n"
             "if [ \"$n\" = \"$FAKE_AT_"
          << tool
          << "\" ]; then\n"
             "  [ \"$FAKE_SAY\" ] && printf 'plain_io: Input/output error\\n"
             "buffer_flush: write: Invalid argument\\n' >&2\n"
             "  exit 0\n"
             "fi\n"
             "exec '"
          << real.substr(0, real.find('\n')) << "' \"$@\"\n";
      fs::permissions(bin + "/" + tool, fs::perms::owner_all);
    }
    const char* path = std::getenv("PATH");
    path_ = bin + ":" + (path ? path : "/usr/bin:/bin");
  }

  void Restore() const {
    fs::copy_file(pristine_, image_.File(), fs::copy_options::overwrite_existing);
  }

  // Every file of the image by its path, with its content, as mtools
  // copies them out.
  DriveFiles Found() const {
    const std::string out = box_.Directory() + "/out";
    fs::remove_all(out);
    fs::create_directories(out);
    RunTool({"mcopy", "-s", "-n", "-i", image_.Target(), "::/", out + "/"});
    DriveFiles files;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      files[fs::relative(entry.path(), out).generic_string()] = content.str();
    }
    fs::remove_all(out);
    return files;
  }

  enum class Fault {
    kNotStarted,
    kOutputNotRead,
    kWriteCutShort,
    kMoveDoesNothing,
    kMoveWriteFails,
    kDeleteDoesNothing,
    kDeleteWriteFails
  };
  static const char* NameOf(Fault fault) {
    switch (fault) {
      case Fault::kNotStarted:
        return "not started";
      case Fault::kOutputNotRead:
        return "output not read";
      case Fault::kWriteCutShort:
        return "write cut short";
      case Fault::kMoveDoesNothing:
        return "mmove ends with 0 having done nothing";
      case Fault::kMoveWriteFails:
        return "mmove ends with 0 after its write failed";
      case Fault::kDeleteDoesNothing:
        return "mdel ends with 0 having done nothing";
      default:
        return "mdel ends with 0 after its write failed";
    }
  }
  // The mtools program a fault stands in for, null when none does.
  static const char* StandInOf(Fault fault) {
    switch (fault) {
      case Fault::kWriteCutShort:
        return "mcopy";
      case Fault::kMoveDoesNothing:
      case Fault::kMoveWriteFails:
        return "mmove";
      case Fault::kDeleteDoesNothing:
      case Fault::kDeleteWriteFails:
        return "mdel";
      default:
        return nullptr;
    }
  }

  // A run whose nth child fails so (0: none); `calls` gets how many
  // children of that kind the run had. The run has a TMPDIR of its own,
  // which it must leave empty whatever failed.
  int RunFailing(Fault fault, int nth, int& calls) const {
    Restore();
    fs::remove_all(TempDir());
    fs::create_directories(TempDir());
    const char* standIn = StandInOf(fault);
    const std::string counter = box_.Directory() + "/count";
    std::map<std::string, std::string> variables = {
        {"DOS_RESTART", "exit " + std::to_string(kRestarted)},
        {"DOS_DRIVE_C", image_.File()},
        {"PATH", path_},
        {"CUT_COUNT", counter + "-mcopy"},
        {"CUT_AT", fault == Fault::kWriteCutShort ? std::to_string(nth) : "0"},
        {"TMPDIR", TempDir()}};
    for (const std::string tool : {"mcopy", "mmove", "mdel"}) {
      std::ofstream(counter + "-" + tool) << "0\n";
      variables["FAKE_COUNT_" + tool] = counter + "-" + tool;
      variables["FAKE_AT_" + tool] = standIn && tool == standIn ? std::to_string(nth) : "0";
    }
    if (fault == Fault::kMoveWriteFails || fault == Fault::kDeleteWriteFails)
      variables["FAKE_SAY"] = "1";
    const FileOp op = fault == Fault::kNotStarted ? FileOp::kStartChild : FileOp::kChildOutput;
    const int failAt = standIn ? 0 : nth;
    int counts[2];
    if (pipe(counts) != 0) return -1;
    const int code = forked_run::Run(
        box_, GetParam().arguments, GetParam().keys,
        [op, failAt, out = counts[1], seen = 0](FileOp asked, const std::string&) mutable {
          if (asked != op) return 0;
          [[maybe_unused]] const ssize_t written = write(out, "x", 1);
          return ++seen == failAt ? platform::kDosGeneralFailure : 0;
        },
        variables);
    calls = CallsCounted(counts);
    if (standIn) {
      std::ifstream in(counter + "-" + standIn);
      in >> calls;
    }
    return code;
  }

  std::string TempDir() const { return box_.Directory() + "/tmp"; }

  ProgramSandbox box_;
  DiskImage image_{DiskImage::Kind::kFloppy};
  std::string pristine_;
  std::string path_;
};

TEST_P(ImageFaultTable, AFailingMtoolsChildEndsInTheWholeNewStateOrChangesNothing) {
  const Operation& operation = GetParam();
  int calls = 0;
  ASSERT_EQ(RunFailing(Fault::kNotStarted, 0, calls), operation.doneCode);
  EXPECT_TRUE(fs::is_empty(TempDir()));
  DriveFiles after = operation.after;
  ASSERT_NO_FATAL_FAILURE(AddCallLine(operation, Found(), after));
  ASSERT_EQ(Found(), after) << Listed(Found());
  for (const Fault fault :
       {Fault::kNotStarted, Fault::kOutputNotRead, Fault::kWriteCutShort, Fault::kMoveDoesNothing,
        Fault::kMoveWriteFails, Fault::kDeleteDoesNothing, Fault::kDeleteWriteFails}) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(NameOf(fault)) + ": child " + std::to_string(nth));
      const int code = RunFailing(fault, nth, calls);
      const DriveFiles found = Found();
      if (code == operation.doneCode) {
        EXPECT_EQ(found, after) << "ended " << code << " as a done job\n" << Listed(found);
      } else if (found != after) {
        EXPECT_EQ(found, operation.before) << "ended " << code << "\n" << Listed(found);
      }
      EXPECT_EQ(image_.FsckProblems(), "");
      EXPECT_TRUE(fs::is_empty(TempDir())) << "ended " << code;
      if (HasFailure()) return;
      if (calls < nth) break;
    }
  }
}

// Read-only files are the FAT attribute on an image, which the table's
// file lists do not show: the rows without them.
std::vector<Operation> ImageOperations() {
  std::vector<Operation> rows;
  for (const Operation& o : Operations()) {
    bool readOnly = false;
    for (const auto& [name, content] : o.before) readOnly |= content.starts_with(kReadOnly);
    if (!readOnly) rows.push_back(o);
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Operations, ImageFaultTable, ::testing::ValuesIn(ImageOperations()),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                           return info.param.name;
                         });

}  // namespace
