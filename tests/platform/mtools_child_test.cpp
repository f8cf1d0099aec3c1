// How an mtools program is started: found on PATH, the image handed over as
// descriptor 3 whichever descriptor it is open on, standard input empty,
// the fixed environment, SIGPIPE as it comes; with a stand-in program that
// reports what it finds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/images/mtools.h"

namespace fs = std::filesystem;
using platform::detail::FindOnPath;
using platform::detail::MtoolsRun;
using platform::detail::RunMtools;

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

}  // namespace
