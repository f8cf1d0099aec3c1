// How an mtools program is started: found on PATH, the image handed over as
// descriptor 3 whichever descriptor it is open on, standard input empty,
// the fixed environment, SIGPIPE as it comes; with a stand-in program that
// reports what it finds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/images/mtools.h"

namespace fs = std::filesystem;
using platform::detail::FindOnPath;
using platform::detail::MtoolsRun;
using platform::detail::MtoolsTimeLimit;
using platform::detail::MtoolsTimeLimitMs;
using platform::detail::RunMtools;
using platform::detail::SetMtoolsTimeLimit;

namespace {

class MtoolsChild : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quorven-mtools-child.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    Program(dir_ + "/first", "echo first");
    Program(dir_ + "/second", "echo second");
    std::ofstream(dir_ + "/image") << "the image";
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    fs::remove_all(dir_);
  }
  // A program "mprobe" in `dir` that runs `body`.
  static void Program(const std::string& dir, const std::string& body) {
    fs::create_directories(dir);
    std::ofstream(dir + "/mprobe") << "#!/bin/sh\n" << body << "\n";
    fs::permissions(dir + "/mprobe", fs::perms::owner_all);
  }
  void UsePath(const std::string& dirs) { setenv("PATH", (dirs + ":" + oldPath_).c_str(), 1); }

  std::string dir_, oldPath_;
};

TEST_F(MtoolsChild, TheImageIsDescriptorThreeWhereverItIsOpen) {
  Program(dir_ + "/probe",
          "printf '%s|' \"$(cat <&3)\" \"$(cat)\" \"$LC_ALL\" \"$MTOOLSRC\" \"$1\" \"$2\"\n"
          "sh -c 'kill -PIPE $$'; echo $? >&2");
  UsePath(dir_ + "/probe");
  // Ignored here, SIGPIPE still ends the child's shell.
  const auto oldPipe = signal(SIGPIPE, SIG_IGN);
  // Open on 3 itself (the child's descriptor is then the same number) and
  // on a higher one, with 3 free or taken by something else.
  for (const bool onThree : {true, false}) {
    SCOPED_TRACE(onThree ? "open on 3" : "open above 3");
    int fd = -1;
    if (onThree) {
      close(3);
      fd = open((dir_ + "/image").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(fd, 3);
    } else {
      const int low = open("/dev/null", O_RDONLY | O_CLOEXEC);
      fd = fcntl(open((dir_ + "/image").c_str(), O_RDONLY | O_CLOEXEC), F_DUPFD_CLOEXEC, 10);
      close(low);
    }
    const MtoolsRun run = RunMtools("mprobe", {"-x", "two words"}, fd);
    close(fd);
    EXPECT_TRUE(run.ok()) << run.err;
    EXPECT_EQ(run.out, "the image||C|/dev/null|-x|two words|");
    EXPECT_EQ(run.err, "141\n");
  }
  signal(SIGPIPE, oldPipe);
}

TEST_F(MtoolsChild, PathIsSearchedOnceWhileItStaysTheSame) {
  fs::rename(dir_ + "/second/mprobe", dir_ + "/mprobe");
  UsePath(dir_ + "/second:" + dir_ + "/first");
  EXPECT_EQ(FindOnPath("mprobe"), dir_ + "/first/mprobe");
  // One put earlier on the same PATH later in the run is not looked for.
  fs::rename(dir_ + "/mprobe", dir_ + "/second/mprobe");
  EXPECT_EQ(RunMtools("mprobe", {}, -1).out, "first\n");
  // Another PATH is searched again.
  UsePath(dir_ + "/second");
  EXPECT_EQ(RunMtools("mprobe", {}, -1).out, "second\n");
  // A program found that has gone since cannot be started.
  fs::remove(dir_ + "/second/mprobe");
  EXPECT_FALSE(RunMtools("mprobe", {}, -1).started);
  UsePath(dir_ + "/nothing");
  EXPECT_EQ(FindOnPath("mprobe"), "");
  EXPECT_FALSE(RunMtools("mprobe", {}, -1).started);
}

TEST_F(MtoolsChild, TheTimeLimitGrowsWithTheWork) {
  SetMtoolsTimeLimit({1000, 1 << 20});
  EXPECT_EQ(MtoolsTimeLimitMs(0), 1000);
  EXPECT_EQ(MtoolsTimeLimitMs(3 << 20), 4000);
  EXPECT_EQ(MtoolsTimeLimitMs(1 << 19), 1500);
  SetMtoolsTimeLimit({});
  EXPECT_EQ(MtoolsTimeLimitMs(0), 30000);
}

// A child that does not end by its limit (mdel on a broken chain spins)
// is killed and reaped, and its run fails, whether it keeps its output
// streams open or not.
TEST_F(MtoolsChild, AChildPastItsTimeLimitIsKilledAndFails) {
  const struct {
    const char* what;
    const char* body;
  } cases[] = {
      {"spins", "echo $$ > \"$0.pid\"; echo working; while :; do :; done"},
      {"spins with its streams closed",
       "echo $$ > \"$0.pid\"; exec >/dev/null 2>&1; while :; do :; done"},
  };
  // The image is counted into the limit: a huge rate leaves the floor.
  SetMtoolsTimeLimit({300, 1ll << 40});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Program(dir_ + "/spin", c.body);
    UsePath(dir_ + "/spin");
    const int fd = open((dir_ + "/image").c_str(), O_RDONLY | O_CLOEXEC);
    const MtoolsRun run = RunMtools("mprobe", {"-i", "/proc/self/fd/3", "::/A"}, fd);
    close(fd);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.ok());
    EXPECT_FALSE(run.done());
    EXPECT_EQ(run.status, 128 + SIGKILL);
    EXPECT_NE(run.err.find("mprobe: stopped after 1 s, still running"), std::string::npos)
        << run.err;
    std::ifstream pidFile(dir_ + "/spin/mprobe.pid");
    pid_t pid = 0;
    ASSERT_TRUE(pidFile >> pid);
    // Reaped: no such process any more, not even a zombie.
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    fs::remove_all(dir_ + "/spin");
  }
  SetMtoolsTimeLimit({});
}

}  // namespace
