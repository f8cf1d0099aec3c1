/*
 * Exercises the DOS-style file calls against temporary host directories that stand in for drives,
 * checking both the DOS codes returned and the host files that result. A typical test seeds files
 * through TempDrive, acts through drive paths and integer handles, then reads the host side back.
 * Replacement and transacted handles write to a private copy beside the target, which takes the
 * target's place at the commit or close. Failures the host would not give on demand come from a
 * process-wide fault injector, held by a scope object so that it cannot outlast its test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "read_back.h"
#include "support/temp_drive.h"

namespace {

using platform::FileOp;

// Hands back just the DOS code and drops the count of bytes written, so a short write shows up
// only where the caller checks the content afterwards.
int WriteAll(int handle, const std::string& text) {
  std::size_t done = 0;
  return platform::WriteFile(handle, text.data(), text.size(), done);
}

// Clears the injector however the test ends.
struct Faults {
  // The injector is set for the whole process, not for one drive or handle. Keep one Faults alive
  // at a time: the destructor sets null and does not put an earlier injector back.
  explicit Faults(platform::FaultInjector injector) {
    platform::SetFaultInjector(std::move(injector));
  }
  ~Faults() { platform::SetFaultInjector(nullptr); }
};

TEST(Files, ReadWriteSeekTruncate) {
  TempDrive c;
  int h = -1;
  ASSERT_EQ(platform::CreateFile("C:\\DATA.BIN", h), platform::kDosOk);
  EXPECT_EQ(WriteAll(h, "0123456789"), platform::kDosOk);
  uint64_t pos = 0;
  ASSERT_EQ(platform::SeekFile(h, 4, 0, pos), platform::kDosOk);
  EXPECT_EQ(pos, 4u);
  char buffer[3] = {};
  std::size_t done = 0;
  ASSERT_EQ(platform::ReadFile(h, buffer, 3, done), platform::kDosOk);
  EXPECT_EQ(std::string(buffer, done), "456");
  // Reading three bytes from position 4 left the position at 7, so moving by -2 from the current
  // position (origin 1) lands on 5.
  ASSERT_EQ(platform::SeekFile(h, -2, 1, pos), platform::kDosOk);
  EXPECT_EQ(pos, 5u);
  // The cut is made at the current position and no size is passed, so the seek to 5 has to come
  // first. Bytes 0 to 4 remain.
  ASSERT_EQ(platform::TruncateFile(h), platform::kDosOk);
  uint64_t size = 0;
  ASSERT_EQ(platform::FileSizeOf(h, size), platform::kDosOk);
  EXPECT_EQ(size, 5u);
  // Origins 0, 1 and 2 count from the start, the current position and the end; 3 is refused as an
  // invalid function.
  EXPECT_EQ(platform::SeekFile(h, 0, 3, pos), platform::kDosInvalidFunction);
  ASSERT_EQ(platform::CloseFile(h), platform::kDosOk);
  EXPECT_EQ(c.ReadHostFile("DATA.BIN"), "01234");
  // The first close ends the handle's life, so a second close and a read both answer invalid
  // handle.
  EXPECT_EQ(platform::CloseFile(h), platform::kDosInvalidHandle);
  EXPECT_EQ(platform::ReadFile(h, buffer, 1, done), platform::kDosInvalidHandle);
}

TEST(Files, ReadOnlyIsDecidedByTheAttribute) {
  TempDrive c;
  c.WriteHostFile("LOCKED.TXT", "keep");
  ASSERT_EQ(platform::SetAttributes("C:\\LOCKED.TXT", platform::kAttrReadOnly), platform::kDosOk);
  struct stat st;
  ASSERT_EQ(stat(c.HostPathOf("LOCKED.TXT").c_str(), &st), 0);
  // Read-only reaches the host by clearing the write bits of owner, group and others alike.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  uint8_t attributes = 0;
  ASSERT_EQ(platform::GetAttributes("C:\\LOCKED.TXT", attributes), platform::kDosOk);
  // Archive comes back although only read-only was set. The check further down, after setting
  // hidden and system, gets it as well, so comparisons of a file's attributes must allow for it.
  EXPECT_EQ(attributes, platform::kAttrReadOnly | platform::kAttrArchive);

  // Refused also for root, whom the permission bits would not stop.
  int h = -1;
  EXPECT_EQ(platform::OpenFile("C:\\LOCKED.TXT", platform::OpenMode::kReadWrite, h),
            platform::kDosAccessDenied);
  EXPECT_EQ(platform::OpenFile("C:\\LOCKED.TXT", platform::OpenMode::kWrite, h),
            platform::kDosAccessDenied);
  EXPECT_EQ(platform::CreateFile("C:\\LOCKED.TXT", h), platform::kDosAccessDenied);
  // A replacement or transacted open ends in a rename over the target, which the target's own
  // permission bits would not stop on the host. The attribute therefore has to be checked when the
  // handle is asked for.
  EXPECT_EQ(platform::CreateReplacement("C:\\LOCKED.TXT", h), platform::kDosAccessDenied);
  EXPECT_EQ(platform::OpenFileTransacted("C:\\LOCKED.TXT", h), platform::kDosAccessDenied);
  EXPECT_EQ(platform::DeleteFile("C:\\LOCKED.TXT"), platform::kDosAccessDenied);
  EXPECT_EQ(ReadAll("C:\\LOCKED.TXT"), "keep");

  // Hidden and system have no host form here: accepted, not kept.
  ASSERT_EQ(
      platform::SetAttributes("C:\\LOCKED.TXT", platform::kAttrHidden | platform::kAttrSystem),
      platform::kDosOk);
  ASSERT_EQ(platform::GetAttributes("C:\\LOCKED.TXT", attributes), platform::kDosOk);
  EXPECT_EQ(attributes, platform::kAttrArchive);
  // Setting the attributes replaces the old set, so read-only went away with the call above and
  // the delete refused earlier now succeeds.
  EXPECT_EQ(platform::DeleteFile("C:\\LOCKED.TXT"), platform::kDosOk);
  EXPECT_EQ(platform::SetAttributes("C:\\LOCKED.TXT", 0), platform::kDosFileNotFound);
}

TEST(Files, DateAndTimeRoundTripWithTwoSecondSteps) {
  TempDrive c;
  c.WriteHostFile("T.TXT", "t");
  // 1994-07-15 13:45:58 and an odd second, which DOS cannot hold.
  struct tm local {};
  // struct tm counts years from 1900 and months from 0, so 94 and 6 mean July 1994.
  local.tm_year = 94;
  local.tm_mon = 6;
  local.tm_mday = 15;
  local.tm_hour = 13;
  local.tm_min = 45;
  local.tm_sec = 59;
  // A negative value makes mktime work out from the local zone's rules whether daylight saving
  // applies on that date.
  local.tm_isdst = -1;
  const int64_t when = mktime(&local);
  const uint32_t packed = platform::PackTime(when);
  // The high half is the date: years since 1980 from bit 9 (1994 gives 14), the month from bit 5
  // and the day in the low five bits.
  EXPECT_EQ(packed >> 16, (14u << 9) | (7u << 5) | 15u);
  // The low half is the time: hours from bit 11, minutes from bit 5 and the seconds halved. 59 / 2
  // gives 29, which unpacks to 58, hence the when - 1 below.
  EXPECT_EQ(packed & 0xFFFF, (13u << 11) | (45u << 5) | 29u);
  EXPECT_EQ(platform::UnpackTime(packed), when - 1);

  ASSERT_EQ(platform::SetFileTime("C:\\T.TXT", packed), platform::kDosOk);
  uint32_t back = 0;
  ASSERT_EQ(platform::GetFileTime("C:\\T.TXT", back), platform::kDosOk);
  EXPECT_EQ(back, packed);
  struct stat st;
  ASSERT_EQ(stat(c.HostPathOf("T.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, when - 1);

  // A handle's time set before the last write survives the close.
  int h = -1;
  ASSERT_EQ(platform::OpenFile("C:\\T.TXT", platform::OpenMode::kReadWrite, h), platform::kDosOk);
  ASSERT_EQ(platform::SetHandleTime(h, packed), platform::kDosOk);
  // The host stamps the file with the current time on this write, so a time applied only by the
  // call above would be lost here.
  WriteAll(h, "more");
  ASSERT_EQ(platform::CloseFile(h), platform::kDosOk);
  ASSERT_EQ(platform::GetFileTime("C:\\T.TXT", back), platform::kDosOk);
  EXPECT_EQ(back, packed);
  // Time 0 lies about ten years before the first year the format can hold, so it becomes year 0,
  // month 1, day 1 at midnight, with the low half zero.
  EXPECT_EQ(platform::PackTime(0), (1u << 5 | 1u) << 16) << "before 1980 holds at the start";
}

TEST(Files, HostFailuresGiveDosErrors) {
  TempDrive c;
  c.WriteHostFile("A.TXT", "a");
  c.WriteHostFile("B.TXT", "b");
  c.MakeHostDirectory("DIR/SUB");
  TempDrive d('D');
  // The host's own rename would silently replace B.TXT; DOS rules refuse an existing target.
  EXPECT_EQ(platform::RenameFile("C:\\A.TXT", "C:\\B.TXT"), platform::kDosAccessDenied);
  EXPECT_EQ(platform::RenameFile("C:\\A.TXT", "D:\\A.TXT"), platform::kDosNotSameDevice);
  EXPECT_EQ(platform::RenameFile("C:\\NONE.TXT", "C:\\C.TXT"), platform::kDosFileNotFound);
  // A missing directory in the target is told apart from a missing source file: path not found
  // here, file not found above.
  EXPECT_EQ(platform::RenameFile("C:\\A.TXT", "C:\\NODIR\\A.TXT"), platform::kDosPathNotFound);
  // Lower-case names find the upper-case host entries, and the new name is stored in capitals, as
  // the host read below shows.
  ASSERT_EQ(platform::RenameFile("C:\\a.txt", "C:\\dir\\moved.txt"), platform::kDosOk);
  EXPECT_EQ(c.ReadHostFile("DIR/MOVED.TXT"), "a");
  EXPECT_EQ(platform::DeleteFile("C:\\DIR"), platform::kDosAccessDenied);
  EXPECT_EQ(platform::RemoveDirectory("C:\\DIR"), platform::kDosAccessDenied) << "not empty";
  EXPECT_EQ(platform::RemoveDirectory("C:\\DIR\\SUB"), platform::kDosOk);
  // The two removal calls do not stand in for each other: a directory is refused by DeleteFile
  // above, and a file is refused here.
  EXPECT_EQ(platform::RemoveDirectory("C:\\B.TXT"), platform::kDosAccessDenied);
  EXPECT_EQ(platform::MakeDirectory("C:\\NEW"), platform::kDosOk);
  EXPECT_TRUE(c.HostExists("NEW"));
  EXPECT_EQ(platform::MakeDirectory("C:\\"), platform::kDosAccessDenied);
  EXPECT_EQ(platform::MakeDirectory("C:\\NO\\NEW"), platform::kDosPathNotFound);
}

TEST(Files, EnumerationIsSortedAndFollowsTheMask) {
  TempDrive c;
  c.WriteHostFile("zeta.txt", "12345");
  c.WriteHostFile("Alpha.TXT", "");
  c.WriteHostFile("mid.doc", "");
  c.WriteHostFile("plain", "");
  c.MakeHostDirectory("SUBDIR.TXT");
  // The pipe and the dangling link match *.TXT by name but are neither plain files nor
  // directories, so no listing below may count them.
  ASSERT_EQ(mkfifo(c.HostPathOf("pipe.txt").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/nonexistent/target", c.HostPathOf("dangle.txt").c_str()), 0);

  std::vector<platform::FindEntry> found;
  ASSERT_EQ(platform::FindFiles("C:\\*.TXT", 0, found), platform::kDosOk);
  // Mask 0 leaves out SUBDIR.TXT. The two files come back in capitals and in name order, which the
  // host's own directory order does not promise.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "ALPHA.TXT");
  EXPECT_EQ(found[1].name, "ZETA.TXT");
  EXPECT_EQ(found[1].size, 5u);
  EXPECT_EQ(found[1].attributes, platform::kAttrArchive);
  EXPECT_NE(found[1].packedTime, 0u);

  // The mask adds to the plain files and does not replace them: the directory joins both, sorted
  // between ALPHA.TXT and ZETA.TXT.
  ASSERT_EQ(platform::FindFiles("C:\\*.TXT", platform::kAttrDirectory, found), platform::kDosOk);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[1].name, "SUBDIR.TXT");
  EXPECT_EQ(found[1].attributes, platform::kAttrDirectory);

  // Counts are for mask 0, so over ALPHA.TXT, MID.DOC, PLAIN and ZETA.TXT. As in DOS, *.* also
  // takes a name without an extension and gives 4, while a bare * takes only names without one and
  // gives 1, PLAIN.
  const struct {
    const char* pattern;
    std::size_t count;
  } patterns[] = {
      {"C:\\*.*", 4}, {"C:\\*", 1}, {"C:\\?ETA.TXT", 1}, {"C:\\M*.D?C", 1}, {"C:\\*.X", 0}};
  for (const auto& p : patterns) {
    const int rc = platform::FindFiles(p.pattern, 0, found);
    // The last pattern expects 0 right after a search that found one entry, so each call has to
    // replace the vector's content and not add to it.
    EXPECT_EQ(found.size(), p.count) << p.pattern;
    EXPECT_EQ(rc, p.count ? platform::kDosOk : platform::kDosNoMoreFiles) << p.pattern;
  }
  // A plain name that finds nothing answers file not found, whereas an empty wildcard search
  // answers no more files. Callers have to expect both.
  EXPECT_EQ(platform::FindFiles("C:\\SUBDIR.TXT", 0, found), platform::kDosFileNotFound);
  // In DOS attribute bits 0x12 is directory (0x10) plus hidden (0x02), so the directory is now let
  // through.
  EXPECT_EQ(platform::FindFiles("C:\\SUBDIR.TXT", 0x12, found), platform::kDosOk);
  EXPECT_EQ(platform::FindFiles("C:\\NODIR\\*.*", 0, found), platform::kDosPathNotFound);
}

// A replacement that fails part way leaves the old content; a committed one
// the new; never a mix, and no temporary file stays behind.
TEST(Files, ReplacementLeavesOldOrNewContent) {
  TempDrive c;
  const std::string old(3000, 'o');
  c.WriteHostFile("CONFIG.SYS", old);
  // failAt counts writes of 1000 bytes: 1 fails before anything new is stored, 3 after 2000 bytes
  // have gone into the private copy.
  for (int failAt : {1, 3}) {
    int writes = 0;
    Faults faults([&](FileOp op, const std::string&) {
      // The short circuit keeps other operations from raising the count, so creating the copy does
      // not shift which write fails.
      return op == FileOp::kWrite && ++writes == failAt ? platform::kDosDiskFull : 0;
    });
    int h = -1;
    ASSERT_EQ(platform::CreateReplacement("C:\\CONFIG.SYS", h), platform::kDosOk);
    int rc = platform::kDosOk;
    // Stops at the first error so that rc keeps it; a fourth write would succeed after the failed
    // third and hide it.
    for (int i = 0; i < 4 && rc == platform::kDosOk; ++i) rc = WriteAll(h, std::string(1000, 'n'));
    EXPECT_EQ(rc, platform::kDosDiskFull);
    EXPECT_EQ(c.ReadHostFile("CONFIG.SYS"), old);
    // A failed write leaves the handle open, so the caller still has to discard it.
    ASSERT_EQ(platform::DiscardReplacement(h), platform::kDosOk);
    EXPECT_EQ(c.ReadHostFile("CONFIG.SYS"), old);
  }
  {
    Faults faults([](FileOp op, const std::string&) {
      return op == FileOp::kCommit ? platform::kDosGeneralFailure : 0;
    });
    int h = -1;
    ASSERT_EQ(platform::CreateReplacement("C:\\CONFIG.SYS", h), platform::kDosOk);
    WriteAll(h, "new");
    // A commit uses up the handle even when it fails. The discard below therefore gets invalid
    // handle, and callers must not clean up a second time.
    EXPECT_EQ(platform::CommitReplacement(h), platform::kDosGeneralFailure);
    EXPECT_EQ(c.ReadHostFile("CONFIG.SYS"), old);
    EXPECT_EQ(platform::DiscardReplacement(h), platform::kDosInvalidHandle);
  }
  int h = -1;
  ASSERT_EQ(platform::CreateReplacement("C:\\config.sys", h), platform::kDosOk);
  WriteAll(h, "new");
  EXPECT_EQ(c.ReadHostFile("CONFIG.SYS"), old) << "untouched before the commit";
  ASSERT_EQ(platform::CommitReplacement(h), platform::kDosOk);
  EXPECT_EQ(c.ReadHostFile("CONFIG.SYS"), "new");
  // A new target gets its name in capitals.
  ASSERT_EQ(platform::CreateReplacement("C:\\autoexec.bat", h), platform::kDosOk);
  ASSERT_EQ(platform::CommitReplacement(h), platform::kDosOk);
  std::vector<std::string> names;
  // Lists the host directory itself because FindFiles leaves private copies out, and a leftover
  // would go unseen.
  for (const auto& e : std::filesystem::directory_iterator(c.Root()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"AUTOEXEC.BAT", "CONFIG.SYS"}));
}

// A directory sync that fails comes after the rename: the new file is in
// place either way. Outside a hold the commit, or the close of a file
// written the transacted way, answers the sync's error; inside one the
// commits succeed and the held sync answers it, each directory synced once
// and the others still synced.
TEST(Files, AFailedDirectorySyncLeavesTheNewFileInPlace) {
  TempDrive c;
  c.WriteHostFile("CONFIG.SYS", "old");
  c.WriteHostFile("CONFIG/CWORK", "old");
  std::vector<std::string> synced;
  Faults faults([&](FileOp op, const std::string& path) {
    // Returning 0 lets an operation go on as usual, so the writes and renames really happen and
    // only the root's sync fails.
    if (op != FileOp::kSyncDirectory) return 0;
    synced.push_back(path);
    return path == "C:\\" ? platform::kDosGeneralFailure : 0;
  });
  // An error from the create comes back at once; otherwise the commit's code is the result, which
  // is where a sync error shows.
  auto replace = [](const char* target, const std::string& content) {
    int h = -1;
    if (platform::DosError rc = platform::CreateReplacement(target, h)) return rc;
    WriteAll(h, content);
    return platform::CommitReplacement(h);
  };
  // The code is a failure and yet the content below is new: an error from a commit does not prove
  // that the old file is still there.
  EXPECT_EQ(replace("C:\\CONFIG.SYS", "unheld"), platform::kDosGeneralFailure);
  EXPECT_EQ(replace("C:\\CONFIG\\CWORK", "unheld"), platform::kDosOk);
  EXPECT_EQ(c.ReadHostFile("CONFIG.SYS"), "unheld");
  EXPECT_EQ(c.ReadHostFile("CONFIG/CWORK"), "unheld");
  int h = -1;
  ASSERT_EQ(platform::OpenFileTransacted("C:\\CONFIG.SYS", h), platform::kDosOk);
  WriteAll(h, "transacted");
  EXPECT_EQ(platform::CloseFile(h), platform::kDosGeneralFailure);
  EXPECT_EQ(c.ReadHostFile("CONFIG.SYS"), "transacted");
  // One sync of the target's parent directory for each of the two commits and the transacted
  // close, with nothing merged outside a hold.
  EXPECT_EQ(synced, (std::vector<std::string>{"C:\\", "C:\\CONFIG", "C:\\"}));

  synced.clear();
  platform::HoldDirectorySyncs();
  EXPECT_EQ(replace("C:\\CONFIG.SYS", "held"), platform::kDosOk);
  EXPECT_EQ(replace("C:\\AUTOEXEC.BAT", "held"), platform::kDosOk);
  EXPECT_EQ(replace("C:\\CONFIG\\CWORK", "held"), platform::kDosOk);
  EXPECT_TRUE(synced.empty()) << "nothing synced before the held sync";
  EXPECT_EQ(platform::SyncHeldDirectories(), platform::kDosGeneralFailure);
  // CONFIG.SYS and AUTOEXEC.BAT share the root, so three commits come down to two syncs, in the
  // order the directories were first noted.
  EXPECT_EQ(synced, (std::vector<std::string>{"C:\\", "C:\\CONFIG"}));
  // The root is dropped from the held list although its sync failed, so calling again does not
  // retry it.
  EXPECT_EQ(platform::SyncHeldDirectories(), platform::kDosOk) << "none left held";
  // Pairs with the hold above. The hold names no drive or handle, so one left open would reach
  // past this test's files.
  platform::ReleaseDirectorySyncs();
  for (const char* name : {"CONFIG.SYS", "AUTOEXEC.BAT", "CONFIG/CWORK"})
    EXPECT_EQ(c.ReadHostFile(name), "held") << name;
}

// A killed run's unfinished copy goes when the next one is made beside it,
// but only when its writer is gone: at once where the file system is local
// and nobody holds the copy's lock (a writer in another process namespace
// does, whose number means nothing here), else once it is old. A copy being
// written now, by this or any live process, stays.
TEST(Files, StaleCopiesOfKilledRunsGoWhenTheNextIsMade) {
  TempDrive c;
  c.WriteHostFile("CONFIG.SYS", "old");
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  // Until it is waited for, the ended child stays as a zombie and its number still counts as a
  // process.
  waitpid(gone, nullptr, 0);
  // The name carries the writer's process number. The cases differ in what should save or doom
  // them: stale is old with its writer gone, fresh has a writer gone but is new, held is old but
  // locked, and live is old but belongs to this running process.
  const std::string stale = ".quorven-new-" + std::to_string(gone) + "-abcdef";
  const std::string fresh = ".quorven-new-" + std::to_string(gone) + "-ghijkl";
  const std::string held = ".quorven-new-" + std::to_string(gone) + "-stuvwx";
  const std::string live = ".quorven-new-" + std::to_string(getpid()) + "-mnopqr";
  for (const std::string& name : {stale, fresh, held, live}) c.WriteHostFile(name, "partial");
  const auto hourAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  for (const std::string& name : {stale, held, live})
    std::filesystem::last_write_time(c.HostPathOf(name), hourAgo);
  // A flock belongs to the open file description, so this one conflicts with a lock tried through
  // another open, even from the same process.
  const int lock = open(c.HostPathOf(held).c_str(), O_RDONLY);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  struct statfs fs;
  ASSERT_EQ(statfs(c.HostPathOf("CONFIG.SYS").c_str(), &fs), 0);
  // File system types the test counts as local. On others age alone decides, so fresh may stay and
  // held may go; those two are checked only when the type is in this list.
  const unsigned long local[] = {0xEF53, 0x58465342, 0x9123683E, 0x01021994, 0x794C7630};
  const bool known = std::find(std::begin(local), std::end(local),
                               static_cast<unsigned long>(fs.f_type)) != std::end(local);

  int h = -1;
  ASSERT_EQ(platform::CreateReplacement("C:\\CONFIG.SYS", h), platform::kDosOk);
  // Closing the descriptor drops the lock, so it has to wait until the create above has swept the
  // old copies.
  close(lock);
  EXPECT_FALSE(c.HostExists(stale));
  EXPECT_TRUE(c.HostExists(live));
  if (known) {
    EXPECT_FALSE(c.HostExists(fresh));
    EXPECT_TRUE(c.HostExists(held));
  }
  ASSERT_EQ(platform::DiscardReplacement(h), platform::kDosOk);
}

TEST(Files, TransactedOpenCommitsOnCloseAndKeepsTheMode) {
  TempDrive c;
  c.WriteHostFile("PROG.EXE", "MZ-old-content");
  // A mode unlikely to arise from defaults, so finding it again after the close shows that it was
  // carried over.
  ASSERT_EQ(chmod(c.HostPathOf("PROG.EXE").c_str(), 0751), 0);
  int h = -1;
  ASSERT_EQ(platform::OpenFileTransacted("C:\\PROG.EXE", h), platform::kDosOk);
  uint64_t pos = 0;
  // Origin 2 counts from the end. This also sets the place of the next write, so +tail is appended
  // and does not overwrite the start.
  EXPECT_EQ(platform::SeekFile(h, 0, 2, pos), platform::kDosOk);
  EXPECT_EQ(pos, 14u) << "the copy starts with the content";
  WriteAll(h, "+tail");
  EXPECT_EQ(c.ReadHostFile("PROG.EXE"), "MZ-old-content");
  std::vector<platform::FindEntry> listed;
  // An empty listing is "no more files"; the names found are what counts.
  platform::IgnoreResult(platform::FindFiles("C:\\*.*", 0xFF, listed));
  EXPECT_EQ(listed.size(), 1u) << "the private copy is not listed";
  ASSERT_EQ(platform::CloseFile(h), platform::kDosOk);
  EXPECT_EQ(ReadAll("C:\\PROG.EXE"), "MZ-old-content+tail");
  struct stat st;
  ASSERT_EQ(stat(c.HostPathOf("PROG.EXE").c_str(), &st), 0);
  // The file in place is now the private copy under the target's name, so its mode had to be
  // copied from the old file. 07777 compares the setuid, setgid and sticky bits too.
  EXPECT_EQ(st.st_mode & 07777, 0751u);

  {
    Faults faults([](FileOp op, const std::string&) {
      return op == FileOp::kCommit ? platform::kDosDiskFull : 0;
    });
    ASSERT_EQ(platform::OpenFileTransacted("C:\\PROG.EXE", h), platform::kDosOk);
    WriteAll(h, "lost");
    // Closing a transacted handle is its commit, so the close's code must be checked: here it is
    // the only sign that the written text was not kept.
    EXPECT_EQ(platform::CloseFile(h), platform::kDosDiskFull);
  }
  EXPECT_EQ(ReadAll("C:\\PROG.EXE"), "MZ-old-content+tail");
  std::vector<platform::FindEntry> all;
  // An empty listing is "no more files"; the names found are what counts.
  platform::IgnoreResult(platform::FindFiles("C:\\*.*", 0xFF, all));
  EXPECT_EQ(all.size(), 1u) << "no temporary file is left or listed";
  // Counts host entries as well, because a leftover copy would be hidden from the listing above.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(c.Root()), {}), 1);
}

// An abandoned handle of each kind is closed with nothing committed: the
// files keep their old content and no private copy or new file is left.
TEST(Files, AbandonedHandlesCommitNothing) {
  TempDrive c;
  c.WriteHostFile("PROG.EXE", "MZ-old");
  c.WriteHostFile("CONFIG.SYS", "old");
  int transacted = -1, replacement = -1, plain = -1;
  ASSERT_EQ(platform::OpenFileTransacted("C:\\PROG.EXE", transacted), platform::kDosOk);
  ASSERT_EQ(platform::CreateReplacement("C:\\CONFIG.SYS", replacement), platform::kDosOk);
  // Unlike the other two, this handle writes straight to its target, so abandoning it has no
  // private copy to throw away.
  ASSERT_EQ(platform::CreateFile("C:\\NEW.TXT", plain), platform::kDosOk);
  for (int h : {transacted, replacement, plain}) WriteAll(h, "new");
  for (int h : {transacted, replacement, plain}) {
    EXPECT_EQ(platform::AbandonFile(h), platform::kDosOk);
    EXPECT_EQ(platform::AbandonFile(h), platform::kDosInvalidHandle);
  }
  EXPECT_EQ(c.ReadHostFile("PROG.EXE"), "MZ-old");
  EXPECT_EQ(c.ReadHostFile("CONFIG.SYS"), "old");
  EXPECT_EQ(c.ReadHostFile("NEW.TXT"), "new") << "a plain file is closed as it stands";
  // PROG.EXE, CONFIG.SYS and NEW.TXT; a private copy left behind would raise the count.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(c.Root()), {}), 3);
}

// A host program written as a new file (the editor's X) can be run; other
// files get no execute permission.
TEST(Files, NewHostProgramsStayRunnable) {
  TempDrive c;
  // The program cases start with the ELF mark or with #!, while the README has the letters ELF
  // without the leading 0x7f and must not pass. The literal is split after \x7f because the E
  // would otherwise be read as another hex digit.
  const struct {
    const char* name;
    std::string content;
    bool runnable;
  } cases[] = {{"C:\\ED",
                std::string("\x7f"
                            "ELF\x02\x01\x01",
                            7),
                true},
               {"C:\\ED.BAT", "#!/bin/sh\necho\n", true},
               {"C:\\README.TXT", "ELF is no program here\r\n", false}};
  for (const auto& file : cases) {
    int handle = -1;
    ASSERT_EQ(platform::CreateReplacement(file.name, handle), platform::kDosOk);
    ASSERT_EQ(WriteAll(handle, file.content), platform::kDosOk);
    ASSERT_EQ(platform::CommitReplacement(handle), platform::kDosOk);
    std::string host;
    ASSERT_EQ(platform::HostPath(file.name, host), platform::kDosOk);
    struct stat st;
    ASSERT_EQ(stat(host.c_str(), &st), 0);
    // Looks at the owner's bit alone, so the result does not hang on what the umask does to group
    // and others.
    EXPECT_EQ((st.st_mode & S_IXUSR) != 0, file.runnable) << file.name;
  }
}

TEST(Files, FaultInjectorIsAskedFirst) {
  TempDrive c;
  c.WriteHostFile("F.TXT", "f");
  std::vector<FileOp> asked;
  // Answers each question with an error, so no operation may get as far as the host, and asked
  // records the order.
  Faults faults([&](FileOp op, const std::string&) {
    asked.push_back(op);
    return platform::kDosGeneralFailure;
  });
  int h = -1;
  EXPECT_EQ(platform::OpenFile("C:\\F.TXT", platform::OpenMode::kRead, h),
            platform::kDosGeneralFailure);
  EXPECT_EQ(platform::CreateFile("C:\\G.TXT", h), platform::kDosGeneralFailure);
  EXPECT_EQ(platform::DeleteFile("C:\\F.TXT"), platform::kDosGeneralFailure);
  EXPECT_EQ(platform::RenameFile("C:\\F.TXT", "C:\\H.TXT"), platform::kDosGeneralFailure);
  EXPECT_EQ(platform::MakeDirectory("C:\\D"), platform::kDosGeneralFailure);
  // One entry for each call, of its own kind: a refused operation stops there and asks nothing
  // further.
  EXPECT_EQ(asked, (std::vector<FileOp>{FileOp::kOpen, FileOp::kCreate, FileOp::kDelete,
                                        FileOp::kRename, FileOp::kMakeDirectory}));
  // The refused delete and rename left F.TXT alone, and the refused create and make-directory left
  // nothing new.
  EXPECT_EQ(c.ReadHostFile("F.TXT"), "f");
  EXPECT_FALSE(c.HostExists("G.TXT") || c.HostExists("D"));
}

}  // namespace
