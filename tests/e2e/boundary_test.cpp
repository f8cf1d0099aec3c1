// The drive boundary seen from the command line: saving into and activating
// from a stored file that is, or keeps turning into, a link to a file
// outside the drive changes nothing outside and copies nothing from there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "support/program_run.h"

namespace {

// Host files are compared with known texts after the program has run on a drive holding WORK. One
// test puts a hard link at the stored name and saves once; the other lets a child process keep
// swapping that name while the parent saves and activates in turn. The outside text differs from
// those set up on the drive, so a write or a copy through the link shows.
const char kOutside[] = "DEVICE=OUTSIDE.SYS\r\n";
const char kRootConfig[] = "FILES=40\r\n";

class BoundaryRun : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.WriteFile("CONFIG.SYS", kRootConfig);
    box_.WriteFile("AUTOEXEC.BAT", "@ECHO OFF\r\n");
    box_.WriteFile("CONFIG/CWORK", "FILES=30\r\n");
    box_.WriteFile("CONFIG/AWORK", "MOUSE\r\n");
    outside_ = box_.Directory() + "/outside.sys";
    WriteHostFile(outside_, kOutside);
  }

  ProgramSandbox box_;
  std::string outside_;
};

TEST_F(BoundaryRun, SavingOverAHardLinkLeavesTheFileOutsideAlone) {
  const std::string stored = box_.DriveC() + "/CONFIG/CWORK";
  // link() fails with EEXIST while the name is still taken.
  std::remove(stored.c_str());
  ASSERT_EQ(link(outside_.c_str(), stored.c_str()), 0);
  const RunResult r = box_.Run({"/B=WORK"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(ReadHostFile(outside_), kOutside);
  // Both names shared one inode, so differing contents mean the save replaced the name instead of
  // writing through it.
  EXPECT_EQ(box_.ReadFile("CONFIG/CWORK"), kRootConfig);
}

TEST_F(BoundaryRun, StoredFileSwappedForALinkOutsideIsNeitherWrittenNorRead) {
  const std::string stored = box_.DriveC() + "/CONFIG/CWORK";
  const std::string link = box_.DriveC() + "/CONFIG/swap.lnk";
  const std::string file = box_.DriveC() + "/CONFIG/swap.reg";
  const pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    for (;;) {
      unlink(link.c_str());
      // rename() replaces the stored name in one step, so it is never absent between the two
      // states.
      if (symlink(outside_.c_str(), link.c_str()) == 0) rename(link.c_str(), stored.c_str());
      if (FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fputs("FILES=30\r\n", f);
        std::fclose(f);
        rename(file.c_str(), stored.c_str());
      }
    }
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int runs = 0;
  while (std::chrono::steady_clock::now() < end) {
    // Exit codes are ignored, as a run may meet either state.
    box_.Run({"/B=WORK"});
    box_.Run({"/N=WORK"});
    runs += 2;
    ASSERT_EQ(ReadHostFile(outside_), kOutside) << "after " << runs << " runs";
    ASSERT_NE(box_.ReadFile("CONFIG.SYS"), kOutside) << "after " << runs << " runs";
  }
  // The child's loop has no exit; reaping it ensures that no swap follows.
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);
}

}  // namespace
