// The command line of the built program: the version line, help topics,
// errors with their exact message lines and exit codes, the order of the
// two passes.
#include <gtest/gtest.h>
#include <limits.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "support/program_run.h"

namespace {

const std::string kError1 = "Error 1 : Wrong parameter or wrong sequence. Help with: QUORVEN /?";

// A boot drive with start-up files and one stored configuration WORK in the
// configuration directory the build set up (C:\CONFIG).
class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    box.WriteFile("CONFIG.SYS", "REM original config\r\n");
    box.WriteFile("AUTOEXEC.BAT", "REM original autoexec\r\n");
    box.WriteFile("CONFIG/CWORK", "DEVICE=WORK.SYS\r\n");
    box.WriteFile("CONFIG/AWORK", "PATH C:\\WORK\r\n");
  }
  // Without DOS_KEYS the standard output is a file: redirected, unpaged.
  RunResult Batch(const std::vector<std::string>& args) const {
    RunOptions options;
    options.keys.reset();
    return box.Run(args, options);
  }
  bool StartupFilesUntouched() const {
    return box.ReadFile("CONFIG.SYS") == "REM original config\r\n" &&
           box.ReadFile("AUTOEXEC.BAT") == "REM original autoexec\r\n";
  }
  ProgramSandbox box;
};

TEST_F(CommandLine, VersionLineInAnyCaseEndsWith255BeforeAnythingElse) {
  // One host argument holding blanks counts by its first blank-separated word.
  for (const char* first : {".C.", ".c.", ".C. N=WORK", " .c. N=WORK"}) {
    RunResult r = Batch({first, "/X"});
    EXPECT_TRUE(StartupFilesUntouched()) << first;
    EXPECT_EQ(r.exitCode, 255) << first;
    auto lines = r.OutLines();
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1].rfind("QUORVEN  V. ?", 0), 0u) << lines[1];
  }
}

TEST_F(CommandLine, WrongParametersAreError1AndPerformNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {"X"}, {"/TX"}, {"/R"}, {"/N=WORK", "/X"}, {"/N=WORK/Q"}, {"/K=WORK", "TX"}, {"=5"}, {"/AX"}};
  for (const auto& args : cases) {
    RunResult r = Batch(args);
    EXPECT_EQ(r.exitCode, 1) << args[0];
    EXPECT_TRUE(r.HasOutLine(kError1)) << args[0] << ": " << r.out;
    EXPECT_TRUE(StartupFilesUntouched()) << args[0];
  }
}

TEST_F(CommandLine, OptionsIgnoringTheirRestAndCommentsAreNoError) {
  // B= ends the run before any screen, so the other parameters only have to
  // pass both passes.
  RunResult r =
      Batch({"/DX", "/PQ", "/V", "/S", "/T", "/T=7", "/R=3", "/O", ";comment", "/FX", "/B=KEPT"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(box.Exists("CONFIG/CKEPT"));
}

TEST_F(CommandLine, ActivationWithNEndsQuietlyWithZero) {
  RunResult r = Batch({"/N=work"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_FALSE(r.HasOutLine(kError1));
  EXPECT_NE(box.ReadFile("CONFIG.SYS").find("DEVICE=WORK.SYS"), std::string::npos);
  EXPECT_TRUE(box.Exists("CONFIG.BAK"));
}

TEST_F(CommandLine, OptionsActOnActionsWhereverTheyStand) {
  box.WriteFile("OTHER/CWORK", "DEVICE=OTHER.SYS\r\n");
  box.WriteFile("OTHER/AWORK", "REM other\r\n");
  RunResult r = Batch({"N=WORK", "A=C:\\\\OTHER\\"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(box.ReadFile("CONFIG.SYS").find("DEVICE=OTHER.SYS"), std::string::npos);
}

TEST_F(CommandLine, BadConfigurationDirectoryIsError5BeforeAnyAction) {
  box.WriteFile("PLAIN", "a file, not a directory");
  for (const char* dir : {"A=C:\\PLAIN\\SUB", "A=Q:\\NODRIVE"}) {
    RunResult r = Batch({"/N=WORK", dir});
    EXPECT_EQ(r.exitCode, 5) << dir;
    EXPECT_TRUE(r.HasOutLine("Error 5 : Wrong disk or directory")) << dir << ": " << r.out;
    EXPECT_TRUE(StartupFilesUntouched()) << dir;
  }
}

TEST_F(CommandLine, WrongConfigurationNamesAreError8AfterTheActionsBeforeThem) {
  const std::string error8 = "Error 8 : No or wrong configuration name";
  for (const char* action : {"/B=ABC.D", "/B=", "/N=NOSUCH", "/K=NOSUCH"}) {
    RunResult r = Batch({action});
    EXPECT_EQ(r.exitCode, 8) << action;
    EXPECT_TRUE(r.HasOutLine(error8)) << action << ": " << r.out;
    EXPECT_TRUE(StartupFilesUntouched()) << action;
  }
  RunResult r = Batch({"/B=FIRST", "/N=NOSUCH"});
  EXPECT_EQ(r.exitCode, 8);
  EXPECT_TRUE(box.Exists("CONFIG/CFIRST"));
}

TEST_F(CommandLine, HelpTopicsGoToStandardOutputAndEndWith255) {
  RunResult help = Batch({"/?"});
  RunResult setupHelp = Batch({"/?S", "/N=WORK"});
  RunResult whole = Batch({"H"});
  for (const RunResult* r : {&help, &setupHelp, &whole}) {
    EXPECT_EQ(r->exitCode, 255) << r->err;
    ASSERT_FALSE(r->out.empty()) << r->err;
  }
  EXPECT_NE(help.out, setupHelp.out);
  EXPECT_GT(whole.out.size(), help.out.size());
  EXPECT_NE(whole.out.find(help.OutLines().front()), std::string::npos);
  EXPECT_TRUE(StartupFilesUntouched());  // N=WORK after ?S is not carried out
}

// Unredirected (headless), the help pauses after each page; the prompt row
// is blanked and the cursor goes back to its start, also when Esc ends the
// run there, so that what the shell writes next does not stand behind blanks.
TEST_F(CommandLine, HelpPagesAndEscAtThePromptLeavesTheCursorAtTheRowStart) {
  RunOptions options;
  options.keys = "Space Esc";
  RunResult r = box.Run({"H"}, options);
  EXPECT_EQ(r.exitCode, 255) << r.err;
  const std::string prompt = "********** Strike a key to continue / Cancel with ESC **********\r";
  const std::size_t first = r.out.find(prompt);
  ASSERT_NE(first, std::string::npos);
  const std::size_t last = r.out.rfind(prompt);
  ASSERT_GT(last, first);
  const std::string tail = r.out.substr(last + prompt.size());
  ASSERT_FALSE(tail.empty());
  EXPECT_EQ(tail.back(), '\r');
  EXPECT_EQ(tail.find_first_not_of(' '), tail.size() - 1);
}

TEST_F(CommandLine, SetupCommandGetsTheWholeTailAndEndsTheRun) {
  RunResult setup = Batch({"*03", "C:\\OTHERDIR"});
  EXPECT_EQ(setup.exitCode, 255) << setup.out;
  RunResult save = Batch({"/B=MOVED"});
  EXPECT_EQ(save.exitCode, 0) << save.out;
  EXPECT_TRUE(box.Exists("OTHERDIR/CMOVED"));
}

TEST_F(CommandLine, SetupNotCompleteIsError10) {
  // The program file cut back to its image: no settings record at all.
  std::string image = ReadHostFile(box.ProgramFile());
  uint32_t end = 0;
  ASSERT_TRUE(
      platform::ImageEnd(reinterpret_cast<const uint8_t*>(image.data()), image.size(), end));
  ASSERT_LT(end, image.size());
  WriteHostFile(box.ProgramFile(), image.substr(0, end));
  RunResult r = Batch({});
  EXPECT_EQ(r.exitCode, 10) << r.out << r.err;
  EXPECT_TRUE(r.HasOutLine("Error 10 : Program-Setup not complete")) << r.out;
  // Options are carried out before the check, errors in them first.
  EXPECT_EQ(Batch({"/X"}).exitCode, 1);
}

TEST_F(CommandLine, OldDosVersionIsRefused) {
  RunOptions options;
  options.keys.reset();
  options.dosVersion = "2.11";
  RunResult r = box.Run({"/N=WORK"}, options);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_TRUE(r.HasOutLine("Wrong DOS-Version !")) << r.out;
  EXPECT_TRUE(StartupFilesUntouched());
  options.dosVersion = "3.00";
  EXPECT_EQ(box.Run({"/N=WORK"}, options).exitCode, 0);
}

TEST_F(CommandLine, ProgramFileWithoutDosPathSaysSoInOneLine) {
  RunOptions options;
  options.keys.reset();
  options.environment["DOS_DRIVE_Z"] = "";  // the only drive that holds the program
  RunResult r = box.Run({"/N=WORK"}, options);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_TRUE(
      r.HasOutLine("The program file " + box.ProgramFile() + " has no DOS path: no drive holds it"))
      << r.out << r.err;
  EXPECT_EQ(r.out.find("Wrong DOS-Version"), std::string::npos) << r.out;
  EXPECT_TRUE(StartupFilesUntouched());
}

// The host cannot say which file the running program is: the program's
// one look at /proc/self/exe fails with EIO. A seccomp filter fails only
// the readlink calls with the program's buffer of PATH_MAX - 1 bytes, so
// the look-ups of the C library (smaller buffers) still work.
TEST_F(CommandLine, ProgramFileThatCannotBeFoundSaysWhy) {
  constexpr auto kFail = SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA);
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
  // One block a call: another call goes on to the next block, this call
  // with another buffer size is allowed.
  auto failWithPathBuffer = [&](unsigned call, int sizeArgument) {
    filter.insert(
        filter.end(),
        {BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 4),
         BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<unsigned>(offsetof(seccomp_data, args) +
                                                                  sizeArgument * sizeof(uint64_t))),
         BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PATH_MAX - 1, 0, 1), BPF_STMT(BPF_RET | BPF_K, kFail),
         BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)});
  };
  failWithPathBuffer(__NR_readlinkat, 3);
#ifdef __NR_readlink
  failWithPathBuffer(__NR_readlink, 2);
#endif
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog program = {static_cast<unsigned short>(filter.size()), filter.data()};

  RunOptions options;
  options.keys.reset();
  constexpr int kCannotFilter = 125;
  options.beforeExec = [&program] {
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
      _exit(kCannotFilter);
  };
  const RunResult r = box.Run({"/N=WORK"}, options);
  if (r.exitCode == kCannotFilter) GTEST_SKIP() << "no seccomp filter can be set here";
  EXPECT_EQ(r.exitCode, 255) << r.out << r.err;
  EXPECT_TRUE(r.HasOutLine(
      "The program file cannot be found: /proc/self/exe cannot be read (Input/output error)"))
      << r.out << r.err;
  EXPECT_TRUE(StartupFilesUntouched());
}

TEST_F(CommandLine, RedirectedOutputRefusesTheFirstScreenWithError7) {
  RunResult r = Batch({});
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_TRUE(r.HasOutLine("Error 7 : Output redirection not possible here")) << r.out;
  // The version banner reaches the redirection target first.
  auto lines = r.OutLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("QUORVEN  V. ?", 0), 0u) << r.out;
  // With F the output is not taken as redirected, but there is no terminal.
  RunResult f = Batch({"/F"});
  EXPECT_EQ(f.exitCode, 7);
  EXPECT_NE(f.out.find("No terminal"), std::string::npos) << f.out;
}

TEST_F(CommandLine, NumbersTakeTheirLowByte) {
  // 300 is taken as 44: the boot menu counts down from 44; Esc ends it.
  RunOptions options;
  options.keys = "Esc";
  RunResult r = box.Run({"/T=300"}, options);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  ASSERT_FALSE(r.screens.empty());
  bool seen = false;
  for (const ScreenPicture& s : r.screens) seen = seen || s.Contains("44 seconds");
  EXPECT_TRUE(seen);
}

}  // namespace
