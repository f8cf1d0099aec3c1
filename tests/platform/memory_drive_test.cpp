// The drive in memory behind the file services: what the services do on
// it, its refusals, and failing any call on demand.
#include "platform/drives/memory_drive.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "read_back.h"

namespace {

using platform::DosError;
using platform::detail::MemoryDrive;
using Call = MemoryDrive::Call;

// The names keep the order FindFiles gave them, and `rc` is set on success and failure alike, so
// callers may pass it uninitialised.
std::vector<std::string> NamesOf(const std::string& pattern, uint8_t mask, DosError& rc) {
  std::vector<platform::FindEntry> found;
  rc = platform::FindFiles(pattern, mask, found);
  std::vector<std::string> names;
  for (const platform::FindEntry& e : found) names.push_back(e.name);
  return names;
}

// Writes `content` over the file through a handle opened by `open`; each
// step's result is kept, the first failure stops the writing and abandons
// the handle.
DosError Rewrite(const std::function<DosError(int&)>& open, const std::string& content,
                 bool commit = false) {
  int handle = -1;
  // A failed open leaves no handle to abandon, so its code is returned at once. The test relies on
  // kDosOk being zero.
  if (DosError rc = open(handle)) return rc;
  std::size_t done = 0;
  uint64_t position = 0, size = 0;
  uint32_t time = 0;
  // Each step runs only while `rc` is still zero, so the first failing call decides the result.
  // Truncating after the write cuts the file at the position reached: "new" over the 11 bytes of
  // "old content" leaves 3 bytes.
  DosError rc = platform::SeekFile(handle, 0, 0, position);
  if (!rc) rc = platform::WriteFile(handle, content.data(), content.size(), done);
  if (!rc) rc = platform::TruncateFile(handle);
  // The size and time read here are not used; the two calls are made so that a test can have them
  // fail.
  if (!rc) rc = platform::FileSizeOf(handle, size);
  if (!rc) rc = platform::GetHandleTime(handle, time);
  if (!rc) rc = platform::SetHandleTime(handle, 0x5A210000);
  if (rc) {
    // Closing would store what had been written so far, so a half-done rewrite is abandoned
    // instead. The result of abandoning is dropped to keep it from hiding the first failure.
    platform::IgnoreResult(platform::AbandonFile(handle));  // the failure is the answer
    return rc;
  }
  // For a replacement this choice decides whether the content lands: only a commit puts it in
  // place, a plain close succeeds and drops it.
  return commit ? platform::CommitReplacement(handle) : platform::CloseFile(handle);
}

TEST(MemoryDrive, FilesWrittenThroughHandlesReachTheDriveWhenClosed) {
  MemoryDrive m('M');
  m.Put("\\CONFIG\\OLD.SYS", "old");
  EXPECT_EQ(ReadAll("m:\\config\\old.sys"), "old");
  EXPECT_EQ(platform::DriveRoot('M'), "memory M:");

  int handle = -1;
  ASSERT_EQ(platform::OpenFile("M:\\CONFIG\\OLD.SYS", platform::OpenMode::kReadWrite, handle),
            platform::kDosOk);
  std::size_t done = 0;
  ASSERT_EQ(platform::WriteFile(handle, "new", 3, done), platform::kDosOk);
  // Written bytes stay with the handle until it is closed, so the drive still shows the old
  // content here.
  EXPECT_EQ(m.Find("\\CONFIG\\OLD.SYS")->content, "old");
  ASSERT_EQ(platform::CloseFile(handle), platform::kDosOk);
  EXPECT_EQ(m.Find("\\CONFIG\\OLD.SYS")->content, "new");
  // Writing and closing set no time by themselves; the stamp stays 0 until SetHandleTime gives
  // one.
  EXPECT_EQ(m.Find("\\CONFIG\\OLD.SYS")->time, 0u);

  // A created file is there at once, empty; a replacement only when committed.
  ASSERT_EQ(platform::CreateFile("M:\\CONFIG\\NEW.TXT", handle), platform::kDosOk);
  EXPECT_EQ(m.Find("\\CONFIG\\NEW.TXT")->content, "");
  ASSERT_EQ(platform::CloseFile(handle), platform::kDosOk);
  auto replacement = [](int& h) { return platform::CreateReplacement("M:\\CONFIG\\OLD.SYS", h); };
  ASSERT_EQ(Rewrite(replacement, "dropped"), platform::kDosOk);  // closed, not committed
  EXPECT_EQ(m.Find("\\CONFIG\\OLD.SYS")->content, "new");
  ASSERT_EQ(Rewrite(replacement, "third", true), platform::kDosOk);
  EXPECT_EQ(m.Find("\\CONFIG\\OLD.SYS")->content, "third");
  // The stamp Rewrite set on the handle arrives together with the committed content.
  EXPECT_EQ(m.Find("\\CONFIG\\OLD.SYS")->time, 0x5A210000u);

  // A handle that is no replacement is not committed, and stays open.
  ASSERT_EQ(platform::OpenFile("M:\\CONFIG\\NEW.TXT", platform::OpenMode::kRead, handle),
            platform::kDosOk);
  // Both refusals must leave the handle usable: the write below is then refused for its read-only
  // mode, not for a bad handle, and the first close still succeeds.
  EXPECT_EQ(platform::CommitReplacement(handle), platform::kDosInvalidHandle);
  EXPECT_EQ(platform::DiscardReplacement(handle), platform::kDosInvalidHandle);
  EXPECT_EQ(platform::WriteFile(handle, "x", 1, done), platform::kDosAccessDenied);
  EXPECT_EQ(platform::CloseFile(handle), platform::kDosOk);
  EXPECT_EQ(platform::CloseFile(handle), platform::kDosInvalidHandle);
}

// The mask adds entries to a listing: hidden files and directories show up only when their bit is
// given, while a read-only or archive file is listed with a mask of 0.
TEST(MemoryDrive, ListingsMatchWildcardsAndTheAttributeMask) {
  MemoryDrive m('M');
  m.Put("\\A.SYS", "1");
  m.Put("\\B.SYS", "22", platform::kAttrArchive | platform::kAttrHidden);
  m.Put("\\C.BAT", "333", platform::kAttrReadOnly);
  m.PutDirectory("\\DIR.SYS");
  m.Put("\\DIR.SYS\\INNER.SYS", "");
  // The code for finding nothing depends on the pattern: a plain name gives file not found, a
  // wildcard no more files, and a missing directory path not found. `?.*` with mask 0 yields A.SYS
  // and C.BAT, since B.SYS is hidden and DIR.SYS has a longer name and is a directory.
  struct Case {
    const char* pattern;
    uint8_t mask;
    std::vector<std::string> names;
    DosError rc;
  } cases[] = {
      {"M:\\*.SYS", 0, {"A.SYS"}, platform::kDosOk},
      {"M:\\*.SYS",
       platform::kAttrHidden | platform::kAttrDirectory,
       {"A.SYS", "B.SYS", "DIR.SYS"},
       platform::kDosOk},
      {"M:\\?.*", 0, {"A.SYS", "C.BAT"}, platform::kDosOk},
      {"M:\\DIR.SYS\\*.*", 0, {"INNER.SYS"}, platform::kDosOk},
      {"M:\\B.SYS", 0, {}, platform::kDosFileNotFound},  // hidden, not asked for
      {"M:\\NONE.TXT", 0, {}, platform::kDosFileNotFound},
      {"M:\\*.TXT", 0, {}, platform::kDosNoMoreFiles},
      {"M:\\NODIR\\*.*", 0, {}, platform::kDosPathNotFound},
  };
  for (const Case& c : cases) {
    DosError rc;
    // NamesOf fills `rc`, so it has to run before the check of `rc` below.
    EXPECT_EQ(NamesOf(c.pattern, c.mask, rc), c.names) << c.pattern;
    EXPECT_EQ(rc, c.rc) << c.pattern;
  }
  std::vector<platform::FindEntry> found;
  ASSERT_EQ(platform::FindFiles("M:\\C.BAT", 0, found), platform::kDosOk);
  // The size is the content's length, 3 for "333".
  EXPECT_EQ(found[0].size, 3u);
  EXPECT_EQ(found[0].attributes, platform::kAttrReadOnly);
}

TEST(MemoryDrive, RefusesWhatDosRefuses) {
  MemoryDrive m('M');
  m.Put("\\RO.TXT", "r", platform::kAttrReadOnly);
  m.Put("\\FULL\\F.TXT", "f");
  m.PutDirectory("\\EMPTY");
  m.PutDirectory("\\HERE\\BELOW");
  // Standing in \HERE\BELOW sets up the two cases that remove the current directory and the one
  // above it, and the relative path read at the end.
  ASSERT_EQ(platform::ChangeDirectory("M:\\HERE\\BELOW"), platform::kDosOk);
  int handle = -1;
  // The calls are kept as functions and run later, one after another on the same drive, so each
  // case counts on the earlier ones having changed nothing.
  struct Case {
    const char* what;
    std::function<DosError()> call;
    DosError rc;
  } cases[] = {
      {"open missing",
       [&] { return platform::OpenFile("M:\\NO.TXT", platform::OpenMode::kRead, handle); },
       platform::kDosFileNotFound},
      {"open below missing",
       [&] { return platform::OpenFile("M:\\NO\\A.TXT", platform::OpenMode::kRead, handle); },
       platform::kDosPathNotFound},
      {"open directory",
       [&] { return platform::OpenFile("M:\\EMPTY", platform::OpenMode::kRead, handle); },
       platform::kDosAccessDenied},
      {"write read-only",
       [&] { return platform::OpenFile("M:\\RO.TXT", platform::OpenMode::kWrite, handle); },
       platform::kDosAccessDenied},
      {"create over read-only", [&] { return platform::CreateFile("M:\\RO.TXT", handle); },
       platform::kDosAccessDenied},
      {"delete read-only", [] { return platform::DeleteFile("M:\\RO.TXT"); },
       platform::kDosAccessDenied},
      {"delete missing", [] { return platform::DeleteFile("M:\\NO.TXT"); },
       platform::kDosFileNotFound},
      {"rename onto existing", [] { return platform::RenameFile("M:\\RO.TXT", "M:\\FULL\\F.TXT"); },
       platform::kDosAccessDenied},
      {"rename into itself", [] { return platform::RenameFile("M:\\FULL", "M:\\FULL\\SUB"); },
       platform::kDosAccessDenied},
      {"rename across drives", [] { return platform::RenameFile("M:\\RO.TXT", "Z:\\RO.TXT"); },
       platform::kDosNotSameDevice},
      {"make existing", [] { return platform::MakeDirectory("M:\\EMPTY"); },
       platform::kDosAccessDenied},
      {"remove full", [] { return platform::RemoveDirectory("M:\\FULL"); },
       platform::kDosAccessDenied},
      {"remove current", [] { return platform::RemoveDirectory("M:\\HERE\\BELOW"); },
       platform::kDosAccessDenied},
      {"remove above current", [] { return platform::RemoveDirectory("M:\\HERE"); },
       platform::kDosAccessDenied},
      {"directory attribute",
       [] { return platform::SetAttributes("M:\\RO.TXT", platform::kAttrDirectory); },
       platform::kDosAccessDenied},
      {"change to a file", [] { return platform::ChangeDirectory("M:\\RO.TXT"); },
       platform::kDosPathNotFound},
  };
  // Paths lists files and directories, so comparing it before and after shows that no refused call
  // created, moved or removed an entry.
  const std::vector<std::string> before = m.Paths();
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.rc) << c.what;
  EXPECT_EQ(m.Paths(), before);

  std::string host;
  // The drive lives in memory, so there is no host file a path could be turned into.
  EXPECT_EQ(platform::HostPath("M:\\RO.TXT", host), platform::kDosInvalidFunction);
  std::string current;
  ASSERT_EQ(platform::CurrentDirectory('M', current), platform::kDosOk);
  EXPECT_EQ(current, "\\HERE\\BELOW");
  // From \HERE\BELOW the two `..` steps climb to the root, and \FULL\F.TXT is then found from
  // there. This also shows that the refused change to a file left the current directory alone.
  EXPECT_EQ(ReadAll("M:..\\..\\FULL\\F.TXT"), "f");
  // Nothing on the host to lock: a lock only counts.
  ASSERT_EQ(platform::LockDrive('M', 0), platform::kDosOk);
  platform::UnlockDrive('M');
}

TEST(MemoryDrive, RenameMovesADirectoryWithEverythingBelowIt) {
  MemoryDrive m('M');
  m.Put("\\OLD\\A.TXT", "a");
  m.Put("\\OLD\\SUB\\B.TXT", "b");
  // This name begins with the same characters as \OLD but is not below it, so a rename that
  // compared bare prefixes would wrongly move it.
  m.Put("\\OLDER.TXT", "keep");
  ASSERT_EQ(platform::RenameFile("M:\\OLD", "M:\\NEW"), platform::kDosOk);
  EXPECT_EQ(m.Paths(), (std::vector<std::string>{"\\NEW", "\\NEW\\A.TXT", "\\NEW\\SUB",
                                                 "\\NEW\\SUB\\B.TXT", "\\OLDER.TXT"}));
  // Refused while B.TXT is still inside; the same call succeeds once the file is deleted.
  ASSERT_EQ(platform::RemoveDirectory("M:\\NEW\\SUB"), platform::kDosAccessDenied);
  ASSERT_EQ(platform::DeleteFile("M:\\NEW\\SUB\\B.TXT"), platform::kDosOk);
  ASSERT_EQ(platform::RemoveDirectory("M:\\NEW\\SUB"), platform::kDosOk);
  EXPECT_EQ(m.Find("\\NEW\\SUB"), nullptr);
}

// Any call that fails leaves the file as it was; without a failure the new
// content is stored.
TEST(MemoryDrive, AnyCallCanBeMadeToFailAndAFailureStoresNothing) {
  // Not every way of opening reaches each of these calls, so the loop notes in `asked` whether the
  // chosen one came up and expects a failure only then.
  const Call calls[] = {Call::kOpenFile,
                        Call::kOpenFileTransacted,
                        Call::kCreateReplacement,
                        Call::kSeek,
                        Call::kWrite,
                        Call::kTruncate,
                        Call::kSize,
                        Call::kGetTime,
                        Call::kSetTime,
                        Call::kClose,
                        Call::kCommit};
  const std::function<DosError(int&)> opens[] = {
      [](int& h) { return platform::OpenFile("M:\\F.TXT", platform::OpenMode::kReadWrite, h); },
      [](int& h) { return platform::OpenFileTransacted("M:\\F.TXT", h); },
      [](int& h) { return platform::CreateReplacement("M:\\F.TXT", h); },
  };
  // Three ways times 11 calls make 33 rounds. The index also picks the ending: way 2 is the
  // replacement and has to be committed, the others are closed.
  for (std::size_t way = 0; way < 3; ++way) {
    for (Call failing : calls) {
      // A new drive each round restores "old content" and drops the previous round's failure
      // callback; the earlier drive has already given up the letter M.
      MemoryDrive m('M');
      m.Put("\\F.TXT", "old content");
      bool asked = false;
      m.Fail([&](Call call, const std::string& path) {
        if (call != failing) return platform::kDosOk;
        asked = true;
        EXPECT_EQ(path.substr(0, 3), "M:\\");
        return platform::kDosGeneralFailure;
      });
      const DosError rc = Rewrite(opens[way], "new", way == 2);
      SCOPED_TRACE("way " + std::to_string(way) + ", call " + std::to_string(int(failing)));
      // With way 0 and kCommit, for example, the call never comes up, so the rewrite succeeds and
      // stores "new". With way 0 and kWrite it does, and "old content" must survive.
      EXPECT_EQ(rc, asked ? platform::kDosGeneralFailure : platform::kDosOk);
      EXPECT_EQ(m.Find("\\F.TXT")->content, asked ? "old content" : "new");
    }
  }
}

TEST(MemoryDrive, FailingAPathCallChangesNothingAndTheCallsAreRecorded) {
  MemoryDrive m('M');
  m.Put("\\A.TXT", "a");
  // Only renames and listings are refused, so the later delete goes through, which also proves
  // that A.TXT kept its name after the failed rename.
  m.Fail([](Call call, const std::string&) {
    return call == Call::kRenameFile || call == Call::kFindFiles ? platform::kDosAccessDenied
                                                                 : platform::kDosOk;
  });
  EXPECT_EQ(platform::RenameFile("M:\\A.TXT", "M:\\B.TXT"), platform::kDosAccessDenied);
  DosError rc;
  EXPECT_EQ(NamesOf("M:\\*.*", 0, rc), std::vector<std::string>{});
  EXPECT_EQ(rc, platform::kDosAccessDenied);
  ASSERT_EQ(platform::DeleteFile("M:\\A.TXT"), platform::kDosOk);
  // Calls are recorded in order whether they were refused or not; Put and Fail, made on the drive
  // itself, leave no entry.
  EXPECT_EQ(m.Calls(), (std::vector<Call>{Call::kRenameFile, Call::kFindFiles, Call::kDeleteFile}));
}

TEST(MemoryDrive, GoingAwayEndsTheFilesOpenOnItAndFreesTheLetter) {
  // Declared outside the drive's scope so that the number outlives the drive and can be tried
  // afterwards.
  int handle = -1;
  {
    MemoryDrive m('M');
    m.Put("\\A.TXT", "a");
    ASSERT_EQ(platform::OpenFile("M:\\A.TXT", platform::OpenMode::kRead, handle), platform::kDosOk);
  }
  // The drive's destructor has already ended this open file, so the old number is refused like one
  // that was closed.
  EXPECT_EQ(platform::CloseFile(handle), platform::kDosInvalidHandle);
  EXPECT_FALSE(platform::DriveExists('M'));
}

}  // namespace
