/*
 * Checks the drive lock and the fault injector against a temporary drive. The lock tests compete
 * with LockDrive through flock on separately opened descriptors of the drive's root, which
 * conflict even inside one process because flock belongs to the open description. The fault test
 * installs a callback, sends lookups through it and removes it before reading the current
 * directory back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos.h"
#include "support/temp_drive.h"

namespace {

// Another program holding the drive's lock is another open description of
// the root directory with the lock taken.
struct OtherHolder {
  explicit OtherHolder(const std::string& root) : fd(open(root.c_str(), O_RDONLY | O_DIRECTORY)) {
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  }
  // Closing the only descriptor of this description also drops its flock, so the end of the
  // holder's scope is the release.
  ~OtherHolder() { close(fd); }
  int fd;
};

TEST(DriveLock, WaitsForAnotherHolderThenGivesUpAndNestsWithinTheProcess) {
  TempDrive c;
  {
    OtherHolder other(c.Root());
    EXPECT_EQ(platform::LockDrive('C', 50), platform::kDosLockViolation);
  }
  ASSERT_EQ(platform::LockDrive('c', 50), platform::kDosOk);
  ASSERT_EQ(platform::LockDrive('C', 50), platform::kDosOk);  // nested: only counted
  platform::UnlockDrive('C');
  // Two locks less one unlock leave a count of one, so this separate description must still be
  // refused.
  const int probe = open(c.Root().c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0) << "released by the inner unlock";
  platform::UnlockDrive('C');
  EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), 0) << "kept after the outer unlock";
  close(probe);
  EXPECT_EQ(platform::LockDrive('Q', 50), platform::kDosInvalidDrive);
}

// Lookups, listings, stats and changes of directory answer the injector.
// The wait is for the lock, not a fixed pause: a holder that lets go
// within it lets the run through.
TEST(DriveLock, GetsTheLockWhenTheHolderLetsGoWithinTheWait) {
  TempDrive c;
  auto other = std::make_unique<OtherHolder>(c.Root());
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    other.reset();
  });
  EXPECT_EQ(platform::LockDrive('C', 20000), platform::kDosOk);
  // The thread resets the local `other` by reference, so it has to be joined before the test
  // returns.
  release.join();
  platform::UnlockDrive('C');
}

TEST(Faults, LookupsStatsAndDirectoryChangesCanFail) {
  TempDrive c;
  c.WriteHostFile("CONFIG/CWORK", "x\r\n");
  std::vector<platform::FileOp> asked;
  // The callback writes into the local `asked` and must be uninstalled before that vector goes
  // away.
  platform::SetFaultInjector([&](platform::FileOp op, const std::string&) {
    asked.push_back(op);
    return platform::kDosGeneralFailure;
  });
  std::vector<platform::FindEntry> found;
  uint8_t attributes = 0;
  uint32_t stamp = 0;
  EXPECT_EQ(platform::FindFiles("C:\\CONFIG\\*.*", 0x27, found), platform::kDosGeneralFailure);
  EXPECT_EQ(platform::FindFiles("C:\\CONFIG\\CWORK", 0x27, found), platform::kDosGeneralFailure);
  EXPECT_EQ(platform::GetAttributes("C:\\CONFIG\\CWORK", attributes), platform::kDosGeneralFailure);
  EXPECT_EQ(platform::GetFileTime("C:\\CONFIG\\CWORK", stamp), platform::kDosGeneralFailure);
  EXPECT_EQ(platform::ChangeDirectory("C:\\CONFIG"), platform::kDosGeneralFailure);
  platform::SetFaultInjector(nullptr);
  using platform::FileOp;
  // GetAttributes and GetFileTime both ask as kStat, hence two of them in a row.
  EXPECT_EQ(asked, (std::vector<FileOp>{FileOp::kFind, FileOp::kFind, FileOp::kStat, FileOp::kStat,
                                        FileOp::kChangeDirectory}));
  std::string current;
  EXPECT_EQ(platform::CurrentDirectory('C', current), platform::kDosOk);
  EXPECT_EQ(current, "\\");
}

}  // namespace
