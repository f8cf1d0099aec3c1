// Activation, saving and restarting from the command line and the first run,
// through the built program.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "forked_run.h"
#include "platform/dos.h"
#include "support/program_run.h"

namespace {

const char kRootConfig[] = "DEVICE=C:\\DOS\\HIMEM.SYS\r\n";
const char kRootAutoexec[] = "@ECHO OFF\r\nPATH C:\\DOS\r\n";

class ActivationRun : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.WriteFile("CONFIG.SYS", kRootConfig);
    box_.WriteFile("AUTOEXEC.BAT", kRootAutoexec);
    // The blank lines here and in AWORK are there to be dropped: the activated files must not
    // contain them.
    box_.WriteFile("CONFIG/CWORK", "FILES=30\r\n\r\nBUFFERS=20\r\n");
    box_.WriteFile("CONFIG/AWORK", ":* Network and mouse\r\n\r\nMOUSE\r\n");
    box_.WriteFile("CONFIG/AVORSPAN.N", "SET TEMP=C:\\TMP\r\n");
  }

  RunResult Run(const std::vector<std::string>& arguments, RunOptions options = {}) const {
    return box_.Run(arguments, options);
  }

  // The test framework builds a new fixture for each test, so files carry over between runs within
  // one test but not between tests.
  ProgramSandbox box_;
};

TEST_F(ActivationRun, NActivatesWithoutAScreen) {
  // The lower-case name must find the stored WORK files and appear in upper case in the lines
  // written to AUTOEXEC.BAT.
  const RunResult r = Run({"/N=work"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(box_.ReadFile("CONFIG.SYS"), "FILES=30\r\nBUFFERS=20\r\n");
  EXPECT_EQ(box_.ReadFile("AUTOEXEC.BAT"),
            "set SYS=WORK\r\n:* Network and mouse\r\nMOUSE\r\n:! WORK\r\n");
  EXPECT_EQ(box_.ReadFile("CONFIG.BAK"), kRootConfig);
  EXPECT_EQ(box_.ReadFile("AUTOEXEC.BAK"), kRootAutoexec);
}

TEST_F(ActivationRun, OptionsVAndOShapeTheActivatedFile) {
  const RunResult r = Run({"/N=WORK", "/V", "/O"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // With both options the text of AVORSPAN.N comes first and the set line is absent; the closing
  // mark line stays.
  EXPECT_EQ(box_.ReadFile("AUTOEXEC.BAT"),
            "SET TEMP=C:\\TMP\r\n:* Network and mouse\r\nMOUSE\r\n:! WORK\r\n");
}

TEST_F(ActivationRun, WrongNamesAndWrongParametersActOnNothing) {
  struct Case {
    std::vector<std::string> arguments;
    int code;
    const char* message;
  };
  // The first case pairs a valid activation with an unknown option. Since nothing may change, the
  // whole command line has to be accepted before any of it is carried out.
  const Case cases[] = {
      {{"/N=WORK", "/X"}, 1, "Error 1 : Wrong parameter or wrong sequence."},
      {{"/N=NOSUCH"}, 8, "Error 8 : No or wrong configuration name"},
      {{"/B=ABC.D"}, 8, "Error 8 : No or wrong configuration name"},
  };
  for (const Case& c : cases) {
    const RunResult r = Run(c.arguments);
    EXPECT_EQ(r.exitCode, c.code) << c.arguments[0];
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    // The cases share one sandbox, so a file changed by one of them would also fail the checks of
    // those after it.
    EXPECT_EQ(box_.ReadFile("AUTOEXEC.BAT"), kRootAutoexec);
    EXPECT_FALSE(box_.Exists("AUTOEXEC.BAK"));
    EXPECT_FALSE(box_.Exists("CONFIG/CABC.D"));
  }
}

TEST_F(ActivationRun, BSavesTheActiveFiles) {
  const RunResult r = Run({"/B=NEWNAME1"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // The kind letter takes one of the eight places in a DOS base name. Seven remain for NEWNAME,
  // and the 1 moves into the extension.
  EXPECT_EQ(box_.ReadFile("CONFIG/CNEWNAME.1"), kRootConfig);
  EXPECT_EQ(box_.ReadFile("CONFIG/ANEWNAME.1"), kRootAutoexec);
}

TEST_F(ActivationRun, KActivatesAndMakesAColdStart) {
  RunOptions options;
  // The restart command only records its first argument, the kind of restart, in a file outside
  // the emulated drive.
  options.restart = "echo \"$1\" > \"" + box_.Directory() + "/kind.txt\"";
  const RunResult r = Run({"/K=WORK"}, options);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(ReadHostFile(box_.Directory() + "/kind.txt"), "cold\n");
  EXPECT_EQ(box_.ReadFile("CONFIG.SYS"), "FILES=30\r\nBUFFERS=20\r\n");
  // An assertion rather than an expectation, because the next check dereferences the pointer.
  ASSERT_NE(r.LastScreen(), nullptr);
  EXPECT_EQ(r.LastScreen()->Row(1).rfind("PC-RESET durch QUORVEN", 0), 0u)
      << r.LastScreen()->Text();

  // The command overwrites kind.txt, so finding only "warm" proves that this second run restarted
  // by itself.
  const RunResult warm = Run({"/W"}, options);
  EXPECT_EQ(warm.exitCode, 0) << warm.out << warm.err;
  EXPECT_EQ(ReadHostFile(box_.Directory() + "/kind.txt"), "warm\n");
}

TEST_F(ActivationRun, BootMenuActivationWritesTheCallLineAndCountsDown) {
  RunOptions options;
  options.restart = "echo \"$1\" > \"" + box_.Directory() + "/kind.txt\"";
  // Esc answers the restart countdown and cancels it, so the program ends normally and kind.txt
  // must not exist yet.
  options.keys = "Down K Esc";
  const RunResult cancelled = Run({}, options);
  EXPECT_EQ(cancelled.exitCode, 0) << cancelled.out << cancelled.err;
  EXPECT_FALSE(std::ifstream(box_.Directory() + "/kind.txt").good());

  // Any key but Esc restarts at once, so x ends the countdown without waiting it out. The /S given
  // here must turn up at the end of the call line.
  options.keys = "Down K x";
  const RunResult r = Run({"/S"}, options);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(ReadHostFile(box_.Directory() + "/kind.txt"), "cold\n");
  const std::string autoexec = box_.ReadFile("AUTOEXEC.BAT");
  // The call line holds the program's path on the host, which varies with the sandbox, so only its
  // start and its options are compared. The rest of the file is compared exactly.
  const std::string first = autoexec.substr(0, autoexec.find("\r\n"));
  EXPECT_EQ(first.substr(0, 4), ":@Z:");
  EXPECT_NE(first.find("QUORVEN /T=10/R=5/A=C:\\CONFIG/S"), std::string::npos) << first;
  EXPECT_EQ(autoexec.substr(first.size()),
            "\r\nset SYS=WORK\r\n:* Network and mouse\r\nMOUSE\r\n:! WORK\r\n");
  // Both texts must appear in the same picture; finding them on two different screens does not
  // count.
  bool counted = false;
  for (const ScreenPicture& p : r.screens)
    counted =
        counted ||
        (p.Contains(" Still 05 seconds to wait ") &&
         p.Contains("Restart from QUORVEN -> ESC = Cancel  |  Other key = immediately REBOOT"));
  EXPECT_TRUE(counted);
}

TEST_F(ActivationRun, FirstRunSavesTheFilesItFinds) {
  // AVORSPAN.N too: its first letter would make it an A-kind file.
  for (const char* name : {"CWORK", "AWORK", "AVORSPAN.N"})
    ASSERT_EQ(std::remove((box_.DriveC() + "/CONFIG/" + name).c_str()), 0);
  // With no stored configuration left, the start itself does the saving; Esc then leaves without
  // activating anything.
  RunOptions options;
  options.keys = "Esc";
  const RunResult r = Run({}, options);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // The name SAVED-ORIG is split like any other: seven characters after the kind letter, then RIG
  // as the extension.
  EXPECT_EQ(box_.ReadFile("CONFIG/CSAVED-O.RIG"), kRootConfig);
  EXPECT_EQ(box_.ReadFile("CONFIG/ASAVED-O.RIG"), kRootAutoexec);
  EXPECT_EQ(box_.ReadFile("CONFIG.SYS"), kRootConfig);
  EXPECT_EQ(box_.ReadFile("AUTOEXEC.BAT"), kRootAutoexec);
}

// B= with neither start-up file stores nothing and says so: file not found.
TEST_F(ActivationRun, BWithNeitherStartupFileIsError2) {
  for (const char* name : {"CONFIG.SYS", "AUTOEXEC.BAT"})
    ASSERT_EQ(std::remove((box_.DriveC() + "/" + name).c_str()), 0);
  const RunResult r = Run({"/B=NEW"});
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  EXPECT_FALSE(box_.Exists("CONFIG/CNEW") || box_.Exists("CONFIG/ANEW"));
}

// A directory sync that fails is the run's error 3. Before the start-up
// files are replaced (the backups' sync) it undoes the activation; after a
// rename that is not undone (the start-up files, a stored copy) the files
// stay in place and standard error names them.
TEST_F(ActivationRun, AFailedDirectorySyncIsError3AndNamesTheFilesInPlace) {
  const std::string newConfig = "FILES=30\r\nBUFFERS=20\r\n";
  const std::string newAutoexec = "set SYS=WORK\r\n:* Network and mouse\r\nMOUSE\r\n:! WORK\r\n";
  struct Case {
    std::vector<std::string> arguments;
    // One-based: 1 fails the first directory sync, 2 lets the first succeed and fails the second.
    int failingSync;  // of the directory syncs of the run
    std::string config, autoexec, configBak;
    const char* named;   // on standard error, or nothing
    const char* stored;  // a stored file the run makes, when it is kept
  };
  // For /N=WORK, sync 1 follows the backups, so even the older CONFIG.BAK has to return. Sync 2
  // follows the replacement, so the new files and the new backup stay. For /B=NEW the start-up
  // files are never touched, and both stored copies are named.
  const Case cases[] = {
      {{"/N=WORK"}, 1, kRootConfig, kRootAutoexec, "older backup\r\n", nullptr, nullptr},
      {{"/N=WORK"},
       2,
       newConfig,
       newAutoexec,
       kRootConfig,
       "C:\\CONFIG.SYS, C:\\AUTOEXEC.BAT",
       nullptr},
      {{"/B=NEW"},
       1,
       kRootConfig,
       kRootAutoexec,
       "older backup\r\n",
       "C:\\CONFIG\\CNEW, C:\\CONFIG\\ANEW",
       "CONFIG/ANEW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " sync " + std::to_string(c.failingSync));
    // Called again by hand because all cases share one sandbox; it rewrites the start-up files
    // that an earlier case may have replaced.
    SetUp();
    // Known old content tells a restored backup from one replaced by this run.
    box_.WriteFile("CONFIG.BAK", "older backup\r\n");
    const RunResult r = forked_run::RunCapturing(box_, c.arguments, "", [&] {
      // The counter lives in the lambda, which must therefore be mutable. The operation is tested
      // before the increment, so other file operations are not counted, and the equality makes
      // just one sync fail while later ones succeed.
      platform::SetFaultInjector([&, syncs = 0](platform::FileOp op, const std::string&) mutable {
        return op == platform::FileOp::kSyncDirectory && ++syncs == c.failingSync
                   ? platform::kDosGeneralFailure
                   : 0;
      });
    });
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_NE(r.out.find("Error 3 : File error with read or write"), std::string::npos) << r.out;
    EXPECT_EQ(box_.ReadFile("CONFIG.SYS"), c.config);
    EXPECT_EQ(box_.ReadFile("AUTOEXEC.BAT"), c.autoexec);
    EXPECT_EQ(box_.ReadFile("CONFIG.BAK"), c.configBak);
    if (c.named) {
      EXPECT_NE(r.err.find(std::string("quorven: ") + c.named +
                           ": written and in place, but the sync of the directory failed"),
                std::string::npos)
          << r.err;
    } else {
      // After an undone activation nothing new is in place, so standard error must not claim it.
      EXPECT_EQ(r.err.find("in place"), std::string::npos) << r.err;
    }
    // ANEW is the second file of the set, so its presence shows that the failed sync did not stop
    // the storing.
    if (c.stored) {
      EXPECT_TRUE(box_.Exists(c.stored)) << "the rest of the set is still stored";
    }
  }
}

// Does without the ActivationRun fixture, whose SetUp would write the very start-up files that
// have to be absent here.
TEST(FirstRunWithoutStartupFiles, CreatesThemHoldingREM) {
  ProgramSandbox box;
  // A file in CONFIG whose name starts with neither C nor A must not count as a stored
  // configuration, so this is still a first run.
  box.WriteFile("CONFIG/README.TXT", "not a configuration\r\n");
  RunOptions options;
  options.keys = "Esc";
  const RunResult r = box.Run({}, options);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(box.ReadFile("CONFIG.SYS"), "REM\r\n");
  EXPECT_EQ(box.ReadFile("AUTOEXEC.BAT"), "REM\r\n");
  // The new files are created before the saving step, so the stored copies hold the same REM line.
  EXPECT_EQ(box.ReadFile("CONFIG/CSAVED-O.RIG"), "REM\r\n");
  EXPECT_EQ(box.ReadFile("CONFIG/ASAVED-O.RIG"), "REM\r\n");
}

}  // namespace
