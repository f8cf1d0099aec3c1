/*
 * Checks the DOS-style file layer on a temporary drive C: paths, text and record files, copies,
 * attributes, directories and sets of replacements. Failures surface as a return value, through
 * ErrorFlag and LastIoResult, or as an end of the run with the DOS error code, and the tests pin
 * down which call uses which way. Host files are mostly written and read through the drive itself,
 * so the layer is not measured by its own results. Injected faults stand in for disk errors, and
 * the later tests use them to show that a target is either wholly new or as before.
 */
#include "dosutil/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dosutil/errors.h"
#include "dosutil/heap.h"
#include "dosutil/state.h"
#include "platform/dos.h"
#include "support/process_end.h"
#include "support/temp_drive.h"

namespace dosutil {
namespace {

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    // Most tests provoke errors on purpose; quiet mode turns them into a raised flag where a box
    // could end the run.
    State.QuietErrors = true;
  }
  void TearDown() override {
    // Some injectors capture locals of the test by reference, so none may outlive it, even when an
    // ASSERT leaves the test early.
    platform::SetFaultInjector({});
    Reset();
  }
  TempDrive drive{'C'};
};

TEST_F(Files, SplitPathCases) {
  struct Case {
    const char* path;
    const char* normalised;
    const char* drive;
    const char* directory;
    const char* name;
    const char* extension;
    bool error;
  };
  // Parts that are too long are cut and flagged: abcdefghi gives ABCDEFGH with an error. A missing
  // drive is reported as C: in its own field but not added to the path. Blanks and doubled
  // backslashes vanish without an error, and wildcards are valid here.
  const Case cases[] = {
      {"c:\\config\\autoexec.bat", "C:\\CONFIG\\AUTOEXEC.BAT", "C:", "\\CONFIG\\", "AUTOEXEC",
       ".BAT", false},
      {"config.sys", "CONFIG.SYS", "C:", "", "CONFIG", ".SYS", false},
      {"abcdefghi.txt", "ABCDEFGH.TXT", "C:", "", "ABCDEFGH", ".TXT", true},
      {"a..b", "A..B", "C:", "", "A", "..B", true},
      {"x.abcd", "X.ABC", "C:", "", "X", ".ABC", true},
      {"\xE4.txt", "\xE4.TXT", "C:", "", "\xE4", ".TXT", true},
      {"a+b.txt", "A+B.TXT", "C:", "", "A+B", ".TXT", true},
      {"", "", "C:", "", "", "", true},
      {"A:", "A:", "A:", "", "", "", false},
      {"d:\\dir\\", "D:\\DIR\\", "D:", "\\DIR\\", "", "", false},
      {"c:\\\\a\\\\b", "C:\\A\\B", "C:", "\\A\\", "B", "", false},
      {" c : \\ x ", "C:\\X", "C:", "\\", "X", "", false},
      {"1:\\x", "1:\\X", "1:", "\\", "X", "", true},
      {"*.?", "*.?", "C:", "", "*", ".?", false},
  };
  for (const Case& c : cases) {
    // The flag starts as the opposite of what is expected, so SplitPath must both set and clear
    // it.
    State.ErrorFlag = !c.error;
    SplitResult r = SplitPath(c.path);
    EXPECT_EQ(r.path, c.normalised) << c.path;
    EXPECT_EQ(r.drive, c.drive) << c.path;
    EXPECT_EQ(r.directory, c.directory) << c.path;
    EXPECT_EQ(r.name, c.name) << c.path;
    EXPECT_EQ(r.extension, c.extension) << c.path;
    EXPECT_EQ(r.error, c.error) << c.path;
    EXPECT_EQ(State.ErrorFlag, c.error) << c.path;
  }
}

TEST_F(Files, NamesAndPaths) {
  EXPECT_EQ(StripTrailingBackslash("C:\\DIR\\"), "C:\\DIR");
  EXPECT_EQ(StripTrailingBackslash("C:\\DIR"), "C:\\DIR");
  // A root loses its backslash too, and what is left, C:, names a drive rather than its root
  // directory.
  EXPECT_EQ(StripTrailingBackslash("C:\\"), "C:");
  EXPECT_EQ(StripTrailingBackslash(""), "");
  EXPECT_EQ(FileNameOf("c:\\dir\\prog.exe"), "PROG.EXE");
  EXPECT_EQ(BaseName("PROGRAM.EXE"), "PROGRAM");
  EXPECT_EQ(BaseName("ABCDEFGHIJ"), "ABCDEFGH");
  EXPECT_EQ(DriveNumber('a'), 1);
  EXPECT_EQ(DriveNumber('C'), 3);
  EXPECT_TRUE(IsWildcardOrEmpty(""));
  EXPECT_TRUE(IsWildcardOrEmpty("A?.TXT"));
  EXPECT_FALSE(IsWildcardOrEmpty("A.TXT"));
}

TEST_F(Files, FileExistsFindsFilesNotDirectoriesNorWildcards) {
  drive.WriteHostFile("a.txt", "hello");
  drive.MakeHostDirectory("sub");
  EXPECT_TRUE(FileExists("A.TXT"));
  EXPECT_EQ(FoundEntry.size, 5u);
  EXPECT_EQ(FoundEntry.name, "A.TXT");
  EXPECT_TRUE(FileExists("c:\\a.txt"));
  EXPECT_FALSE(FileExists("SUB"));
  EXPECT_FALSE(FileExists("B.TXT"));
  // The injector serves only as a counter, as its 0 lets calls through. A count of 0 shows that
  // wildcards are refused before the disk is asked.
  int asked = 0;
  platform::SetFaultInjector([&](platform::FileOp, const std::string&) {
    ++asked;
    return 0;
  });
  EXPECT_FALSE(FileExists("*.TXT"));
  EXPECT_FALSE(FileExists("A.TX?"));
  EXPECT_EQ(asked, 0);
}

TEST_F(Files, TextFilesReadEveryLineEndAndStopAtCtrlZ) {
  // CR LF, a lone LF and a lone CR each end one line, and an empty line is kept. Ctrl-Z, 0x1A,
  // ends the text, so hidden is never read, while last still counts without a line end.
  drive.WriteHostFile("t.txt", "one\r\ntwo\nthree\rfour\r\n\r\nlast\x1Ahidden\r\n");
  TextFile f;
  ASSERT_TRUE(OpenTextFile(f, "T.TXT", TextFileMode::kRead));
  std::vector<std::string> lines;
  std::string line;
  while (ReadTextLine(f, line)) lines.push_back(line);
  EXPECT_TRUE(TextAtEnd(f));
  CloseTextFile(f);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "four", "", "last"}));
}

TEST_F(Files, TextLinesAreCutAt255AndTheRestSkipped) {
  drive.WriteHostFile("long.txt", std::string(300, 'x') + "\r\nnext");
  TextFile f;
  ASSERT_TRUE(OpenTextFile(f, "LONG.TXT", TextFileMode::kRead));
  std::string line;
  ASSERT_TRUE(ReadTextLine(f, line));
  // The 45 characters beyond 255 are dropped, not handed out as a line of their own, so the next
  // call returns next.
  EXPECT_EQ(line, std::string(255, 'x'));
  ASSERT_TRUE(ReadTextLine(f, line));
  EXPECT_EQ(line, "next");
  EXPECT_FALSE(ReadTextLine(f, line));
  CloseTextFile(f);
}

TEST_F(Files, TextFileCrAtABufferBoundaryStillPairsWithItsLf) {
  // 4095 characters and CR fill the first read; the LF starts the second.
  drive.WriteHostFile("edge.txt", std::string(4095, 'a') + "\r\nb\r\n");
  TextFile f;
  ASSERT_TRUE(OpenTextFile(f, "EDGE.TXT", TextFileMode::kRead));
  std::string line;
  int count = 0;
  while (ReadTextLine(f, line)) ++count;
  CloseTextFile(f);
  // Were the LF at the start of the second read taken as a line end of its own, an empty line
  // would appear and the count would be 3.
  EXPECT_EQ(count, 2);
}

TEST_F(Files, TextLinesAcrossABufferBoundaryComeWhole) {
  // Short lines put one across the end of the first read; after them a
  // line too long to keep, also across a read, is cut and the text goes on.
  std::vector<std::string> written;
  // Each line takes 8 characters and CR LF, so 600 of them fill 6000 bytes. With reads of 4096
  // bytes the first boundary falls inside the line that starts at byte 4090.
  for (int i = 0; i < 600; ++i) written.push_back("line" + std::to_string(1000 + i));
  std::string text;
  for (const std::string& l : written) text += l + "\r\n";
  // The x part is 2190 long and ends at byte 8190, so the y part runs over the second boundary at
  // 8192. Only the first 255 characters are kept, all of them x.
  const std::string longLine = std::string(8190 - text.size(), 'x') + std::string(300, 'y');
  drive.WriteHostFile("across.txt", text + longLine + "\r\nend\x1A\r\nhidden");
  TextFile f;
  ASSERT_TRUE(OpenTextFile(f, "ACROSS.TXT", TextFileMode::kRead));
  std::vector<std::string> lines;
  std::string line;
  while (ReadTextLine(f, line)) lines.push_back(line);
  CloseTextFile(f);
  written.push_back(longLine.substr(0, 255));
  written.push_back("end");
  EXPECT_EQ(lines, written);
  // The last line read was short, so the flag tells of a cut anywhere in the file so far, not just
  // in the latest line.
  EXPECT_TRUE(f.lineCut);
}

TEST_F(Files, TextFilesAreWrittenWithCrLf) {
  TextFile f;
  ASSERT_TRUE(OpenTextFile(f, "OUT.TXT", TextFileMode::kCreate));
  WriteTextLine(f, "REM");
  // WriteText adds no line end, so a and b share one line.
  WriteText(f, "a");
  WriteTextLine(f, "b");
  CloseTextFile(f);
  EXPECT_EQ(drive.ReadHostFile("OUT.TXT"), "REM\r\nab\r\n");
}

TEST_F(Files, MissingTextFileIsFalseWithoutReport) {
  State.QuietErrors = false;  // a report would show a fatal box and end the run
  TextFile f;
  EXPECT_FALSE(OpenTextFile(f, "NONE.TXT", TextFileMode::kRead));
  EXPECT_FALSE(f.file.IsOpen());
}

TEST_F(Files, ReadFailureIsTheRunTimeErrorExitWithTheDosCode) {
  drive.WriteHostFile("r.txt", "x\r\n");
  TextFile f;
  ASSERT_TRUE(OpenTextFile(f, "R.TXT", TextFileMode::kRead));
  // The file is opened before the fault is set, so the error arises in ReadTextLine, which has no
  // result for it and ends the run.
  platform::SetFaultInjector([](platform::FileOp op, const std::string&) {
    return op == platform::FileOp::kRead ? platform::kDosGeneralFailure : 0;
  });
  std::string line;
  EXPECT_EQ(EndCodeOf([&] { ReadTextLine(f, line); }), platform::kDosGeneralFailure);
  platform::SetFaultInjector({});
  CloseTextFile(f);
}

TEST_F(Files, FullDiskOnWriteEndsWithItsCode) {
  TextFile f;
  ASSERT_TRUE(OpenTextFile(f, "W.TXT", TextFileMode::kCreate));
  // The line only reaches the buffer here. The write, and with it the full disk, comes when the
  // file is closed, so closing a written file can end the run.
  WriteTextLine(f, "line");
  platform::SetFaultInjector([](platform::FileOp op, const std::string&) {
    return op == platform::FileOp::kWrite ? platform::kDosDiskFull : 0;
  });
  EXPECT_EQ(EndCodeOf([&] { CloseTextFile(f); }), platform::kDosDiskFull);
}

// Counts the entries Linux lists for the open descriptors of this process. The listing holds one
// itself, but it does so in each count, so comparisons still hold.
int OpenDescriptors() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// Files still open when a run ends and unwinds give their host descriptors
// back; a handle moved to another record stays open there.
TEST_F(Files, OpenFilesOfAnEndedRunLeaveNoDescriptor) {
  drive.WriteHostFile("r.txt", "x\r\n");
  DosFile warm;  // the drive's root stays open once reached
  ASSERT_TRUE(OpenForRead(warm, "R.TXT", 1));
  CloseFile(warm);
  const int before = OpenDescriptors();
  EXPECT_EQ(EndCodeOf([] {
              TextFile text;
              OpenTextFile(text, "R.TXT", TextFileMode::kRead);
              DosFile record;
              CreateFile(record, "N.DAT", 1);
              WriteBlock(record, "abc", 3);
              // Moving hands over the open handle and leaves record closed, so just one of the two
              // gives the descriptor back. Both the text file and the moved file are still open
              // when the run ends.
              DosFile moved = std::move(record);
              EXPECT_FALSE(record.IsOpen());
              EXPECT_EQ(FileSizeOf(moved), 3u);
              EndRun(EndCode::kFileError);
            }),
            3);
  EXPECT_EQ(OpenDescriptors(), before);
  {
    DosFile replaced;
    ASSERT_TRUE(OpenForRead(replaced, "R.TXT", 1));
    // Assigning over an open file must close it first, or its descriptor would be lost.
    replaced = DosFile{};
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

TEST_F(Files, OpenFailuresReportThroughErrorFlagAndLastIoResult) {
  DosFile f;
  EXPECT_FALSE(OpenForRead(f, "NONE.DAT", 1));
  EXPECT_TRUE(State.ErrorFlag);
  drive.WriteHostFile("d.dat", "abc");
  // D.DAT exists, so the failure comes from the fault alone. The later successful open must clear
  // ErrorFlag, which would otherwise still report this one.
  platform::SetFaultInjector([](platform::FileOp op, const std::string&) {
    return op == platform::FileOp::kOpen ? platform::kDosAccessDenied : 0;
  });
  EXPECT_FALSE(OpenForUpdate(f, "D.DAT", 1));
  EXPECT_EQ(State.LastIoResult, 5);
  EXPECT_TRUE(State.ErrorFlag);
  platform::SetFaultInjector({});
  ASSERT_TRUE(OpenForUpdate(f, "D.DAT", 1));
  EXPECT_FALSE(State.ErrorFlag);
  EXPECT_EQ(FileSizeOf(f), 3u);
  CloseFile(f);
}

TEST_F(Files, RecordFilesReadWriteSeekTruncateAndCopyWithin) {
  DosFile f;
  ASSERT_TRUE(CreateFile(f, "R.DAT", 1));
  WriteBlock(f, "0123456789", 10);
  // Copies 4 bytes from position 6 to position 2: 0123456789 becomes 0167896789. Cutting at 8 then
  // leaves 01678967. Positions count records, which are single bytes here.
  CopyWithinFile(f, 6, 2, 4);
  SeekTo(f, 8);
  TruncateHere(f);
  EXPECT_EQ(FilePosition(f), 8u);
  SeekTo(f, 0);
  char back[16] = {};
  // Asking for 16 bytes where 8 remain is no error; the count returned tells how much of the
  // buffer is valid.
  EXPECT_EQ(ReadBlock(f, back, sizeof back), 8u);
  CloseFile(f);
  EXPECT_EQ(std::string(back, 8), "01678967");
}

TEST_F(Files, CopyFileCopiesContentAndTime) {
  // Two full buffers and 17 bytes more make the copy loop several times and end on a short piece.
  const std::string big(kCopyBufferSize * 2 + 17, 'q');
  drive.WriteHostFile("src.bin", big);
  drive.WriteHostFile("empty.bin", "");
  const uint32_t stamp = platform::PackTime(1000000000);
  ASSERT_EQ(platform::SetFileTime("C:\\SRC.BIN", stamp), 0);
  EXPECT_TRUE(CopyFile("SRC.BIN", "DST.BIN"));
  EXPECT_EQ(drive.ReadHostFile("DST.BIN"), big);
  EXPECT_EQ(FileTime("DST.BIN"), stamp);
  // The copy buffer is shared and counted, so each copy has to give up its use of it.
  EXPECT_EQ(CopyBufferUsers(), 0);

  EXPECT_TRUE(CopyFile("EMPTY.BIN", "EMPTY2.BIN"));
  EXPECT_TRUE(drive.HostExists("EMPTY2.BIN"));
  EXPECT_EQ(drive.ReadHostFile("EMPTY2.BIN"), "");

  // With this option off the copy does not take over the source's time.
  State.KeepTimeOnCopy = false;
  EXPECT_TRUE(CopyFile("SRC.BIN", "NOW.BIN"));
  EXPECT_NE(FileTime("NOW.BIN"), stamp);

  EXPECT_FALSE(CopyFile("NONE.BIN", "X.BIN"));
  EXPECT_FALSE(drive.HostExists("X.BIN"));
}

TEST_F(Files, CopyOntoItselfKeepsTheFile) {
  drive.WriteHostFile("same.txt", "keep me");
  // Both spellings name the same file, which must be noticed although case and drive differ. The
  // copy counts as done.
  EXPECT_TRUE(CopyFile("SAME.TXT", "c:\\same.txt"));
  EXPECT_EQ(drive.ReadHostFile("same.txt"), "keep me");
}

TEST_F(Files, ReplaceFileContentIsAllOrNothing) {
  drive.WriteHostFile("T.TXT", "old");
  EXPECT_TRUE(ReplaceFileContent("T.TXT", "new\r\n"));
  EXPECT_EQ(drive.ReadHostFile("T.TXT"), "new\r\n");
  // Creating, writing and putting in place are failed in turn; each time the content of the last
  // successful call must still stand.
  for (platform::FileOp failing :
       {platform::FileOp::kCreate, platform::FileOp::kWrite, platform::FileOp::kCommit}) {
    platform::SetFaultInjector(
        [failing](platform::FileOp op, const std::string&) { return op == failing ? 29 : 0; });
    EXPECT_FALSE(ReplaceFileContent("T.TXT", "lost")) << static_cast<int>(failing);
    platform::SetFaultInjector({});
    EXPECT_EQ(drive.ReadHostFile("T.TXT"), "new\r\n") << static_cast<int>(failing);
  }
}

TEST_F(Files, CopyWithASmallBufferReadsInBufferSizedPieces) {
  // With 1000 bytes free, 3500 bytes take three full reads and one of 500. The short read already
  // shows the end, so a fifth is not made.
  SetLargestFreeBlock(1000);
  drive.WriteHostFile("s.bin", std::string(3500, 'z'));
  int reads = 0;
  platform::SetFaultInjector([&](platform::FileOp op, const std::string&) {
    reads += op == platform::FileOp::kRead;
    return 0;
  });
  EXPECT_TRUE(CopyFile("S.BIN", "T.BIN"));
  platform::SetFaultInjector({});
  // The free size is a setting that outlasts the copy, so it is put back for what follows.
  SetLargestFreeBlock(kCopyBufferSize);
  EXPECT_EQ(reads, 4);
  EXPECT_EQ(drive.ReadHostFile("T.BIN"), std::string(3500, 'z'));
}

TEST_F(Files, CopyFileOrDieNamesBothFiles) {
  State.QuietErrors = false;
  EXPECT_EQ(EndCodeOf([] { CopyFileOrDie("NONE.A", "NONE.B"); }), 255);
}

TEST_F(Files, RenameAndDeleteOnlyExistingValidNames) {
  drive.WriteHostFile("old.txt", "x");
  ASSERT_EQ(SetAttributes("OLD.TXT", "R"), 0);
  RenameFile("OLD.TXT", "NEW.TXT");  // read-only is cleared first
  EXPECT_FALSE(drive.HostExists("OLD.TXT"));
  EXPECT_TRUE(FileExists("NEW.TXT"));
  // An empty new name, a missing source and a name of more than eight characters are passed over
  // without ending the run, and NEW.TXT is untouched.
  RenameFile("NEW.TXT", "");
  RenameFile("MISSING.TXT", "OTHER.TXT");
  DeleteFile("TOOLONGNAME.TXT");
  EXPECT_TRUE(FileExists("NEW.TXT"));
  DeleteFile("NEW.TXT");
  EXPECT_FALSE(FileExists("NEW.TXT"));
}

TEST_F(Files, RefusedDeleteIsTheRunTimeErrorExit) {
  drive.WriteHostFile("locked.txt", "x");
  platform::SetFaultInjector([](platform::FileOp op, const std::string&) {
    return op == platform::FileOp::kDelete ? platform::kDosAccessDenied : 0;
  });
  EXPECT_EQ(EndCodeOf([] { DeleteFile("LOCKED.TXT"); }), 5);
}

TEST_F(Files, SetAttributesSpecifications) {
  drive.WriteHostFile("f.txt", "x");
  // FoundEntry keeps the result of the latest lookup, so the file has to be looked up again after
  // each change.
  auto attributes = [] {
    EXPECT_TRUE(FindExisting("F.TXT"));
    return FoundEntry.attributes & platform::kAttrReadOnly;
  };
  // A capital R sets read-only and a small r clears it, with or without the plus sign; N clears it
  // as well.
  EXPECT_EQ(SetAttributes("F.TXT", "R"), 0);
  EXPECT_EQ(attributes(), platform::kAttrReadOnly);
  EXPECT_EQ(SetAttributes("F.TXT", "+r"), 0);
  EXPECT_EQ(attributes(), 0);
  EXPECT_EQ(SetAttributes("F.TXT", "+R"), 0);
  EXPECT_EQ(attributes(), platform::kAttrReadOnly);
  EXPECT_EQ(SetAttributes("F.TXT", "N"), 0);
  EXPECT_EQ(attributes(), 0);

  ASSERT_EQ(SetAttributes("F.TXT", "R"), 0);
  State.ErrorFlag = false;
  // The result is 0 for success, otherwise the unknown letter itself, or 1 when the file is
  // missing.
  EXPECT_EQ(SetAttributes("F.TXT", "x"), 'x');
  EXPECT_TRUE(State.ErrorFlag);
  EXPECT_EQ(attributes(), platform::kAttrReadOnly);  // nothing changed
  EXPECT_EQ(SetAttributes("NONE.TXT", "R"), 1);
  EXPECT_TRUE(State.ErrorFlag);
}

TEST_F(Files, MakeDirectories) {
  // A root and an empty path have nothing to create and must not raise the flag, which is checked
  // further down for these calls together.
  MakeDirectories("C:\\");
  MakeDirectories("");
  MakeDirectories("A\\B\\");
  EXPECT_TRUE(drive.HostExists("A/B"));
  MakeDirectories("c:\\x\\\\y");
  EXPECT_TRUE(drive.HostExists("X/Y"));
  EXPECT_FALSE(State.ErrorFlag);
  MakeDirectories("\\ROOTED\\DEEP");
  EXPECT_TRUE(drive.HostExists("ROOTED/DEEP"));
  EXPECT_FALSE(State.ErrorFlag);
}

TEST_F(Files, MakeDirectoriesFailsOnAFileInTheWay) {
  drive.WriteHostFile("CONFIG", "x");
  State.QuietErrors = true;
  MakeDirectories("C:\\CONFIG");
  EXPECT_TRUE(State.ErrorFlag);
  // The flag is lowered by hand so that the second call has to raise it itself.
  State.ErrorFlag = false;
  MakeDirectories("C:\\CONFIG\\SUB");
  EXPECT_TRUE(State.ErrorFlag);
  EXPECT_EQ(drive.ReadHostFile("CONFIG"), "x");
}

TEST_F(Files, FileTimeAndSetFileTime) {
  // A time of 0 stands for a missing file, so callers get no separate error.
  EXPECT_EQ(FileTime("NONE.TXT"), 0u);
  drive.WriteHostFile("t.txt", "x");
  const uint32_t stamp = platform::PackTime(1200000000);
  SetFileTime("T.TXT", stamp);
  EXPECT_EQ(FileTime("T.TXT"), stamp);
}

TEST_F(Files, RedirectedOutputToAFileAndBack) {
  RedirectOutput("LOG.TXT");
  EXPECT_TRUE(State.OutputRedirected);
  WriteConsoleOutput("line\r\n");
  RestoreConsoleOutput();
  EXPECT_FALSE(State.OutputRedirected);
  EXPECT_EQ(drive.ReadHostFile("LOG.TXT"), "line\r\n");
}

}  // namespace
}  // namespace dosutil

namespace dosutil {
namespace {

// A copy over an existing file, with a fault at any call: the target is the
// old file or the whole copy (with the source's date), never shortened, and
// nothing is left beside it. A failed sync of the directory fails the copy
// that is already in place.
TEST_F(Files, CopyOverAFileIsWholeOrNothingAtAnyFault) {
  const std::string source(100000, 's');
  drive.WriteHostFile("SRC.TXT", source);
  for (const int error : {platform::kDosGeneralFailure, platform::kDosDiskFull}) {
    // Each round fails one call later than the round before and starts from a fresh target. The
    // loop ends when a copy makes fewer calls than nth, which means no fault struck and every call
    // has had its turn.
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE("error " + std::to_string(error) + " call " + std::to_string(nth));
      drive.WriteHostFile("DST.TXT", "old target");
      int calls = 0;
      bool syncFailed = false;
      platform::SetFaultInjector([&](platform::FileOp op, const std::string&) {
        if (++calls != nth) return 0;
        syncFailed = op == platform::FileOp::kSyncDirectory;
        return error;
      });
      const bool copied = CopyFile("SRC.TXT", "DST.TXT");
      platform::SetFaultInjector({});
      if (syncFailed) {
        EXPECT_FALSE(copied);
      }
      // A failed directory sync is the one case where the copy returns false and the new content
      // stands: the target has already been replaced by then.
      EXPECT_EQ(drive.ReadHostFile("DST.TXT"), copied || syncFailed ? source : "old target");
      if (copied || syncFailed) {
        EXPECT_EQ(FileTime("DST.TXT"), FileTime("SRC.TXT"));
      }
      int entries = 0;
      for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(drive.Root()))
        ++entries;
      // Only the source and the target may remain, so a leftover working file would make three.
      EXPECT_EQ(entries, 2);
      if (calls < nth) break;
    }
  }
  EXPECT_TRUE(CopyFile("SRC.TXT", "c:\\src.txt"));  // onto itself: left as it is
  EXPECT_EQ(drive.ReadHostFile("SRC.TXT"), source);
}

// A set whose later step fails puts the earlier targets back: content, date
// and attributes, and a removed file returns; a set that succeeds applies
// every step, read-only where asked.
TEST_F(Files, ReplacementSetIsAllNewOrAllAsBefore) {
  const uint32_t oldTime = platform::PackTime(1'000'000'000);
  auto reset = [&] {
    drive.WriteHostFile("A.TXT", "old a");
    drive.WriteHostFile("B.TXT", "old b");
    drive.WriteHostFile("GONE.TXT", "still here");
    EXPECT_EQ(platform::SetAttributes("C:\\A.TXT", 0), platform::kDosOk);
    EXPECT_EQ(platform::SetFileTime("C:\\A.TXT", oldTime), platform::kDosOk);
    // Read-only is set last, after the date, so the file is writable while it is prepared.
    // Content, date and attribute then all differ from what a plain new file would have.
    EXPECT_EQ(platform::SetAttributes("C:\\A.TXT", platform::kAttrReadOnly), platform::kDosOk);
  };
  // The last step fails: B's rename; or B's new file cannot be made
  // read-only as it is staged.
  for (const platform::FileOp failing :
       {platform::FileOp::kCommit, platform::FileOp::kSetAttributes}) {
    reset();
    ReplacementSet set;
    // The fifth argument allows a read-only target to be replaced, which A.TXT needs; the sixth,
    // used for B.TXT, makes the new file read-only.
    ASSERT_TRUE(StageContent(set, "C:\\A.TXT", "new a", 0, true));
    ASSERT_TRUE(StageRemoval(set, "C:\\GONE.TXT"));
    int calls = 0;
    platform::SetFaultInjector([&](platform::FileOp op, const std::string& path) {
      // Only the first matching call fails, so putting the old state back can use the same
      // operation on B.TXT without being hit again.
      return op == failing && path.find("B.TXT") != std::string::npos && ++calls == 1 ? 29 : 0;
    });
    // A failed commit passes this stage and is refused below, whereas a failed attribute makes
    // staging itself return false. Either way the set must be empty and all three files as they
    // were.
    if (StageContent(set, "C:\\B.TXT", "new b", 0, false, true)) {
      EXPECT_FALSE(CommitReplacements(set));
    }
    platform::SetFaultInjector({});
    EXPECT_TRUE(set.files.empty());
    EXPECT_EQ(drive.ReadHostFile("A.TXT"), "old a");
    EXPECT_EQ(drive.ReadHostFile("B.TXT"), "old b");
    EXPECT_EQ(drive.ReadHostFile("GONE.TXT"), "still here");
    EXPECT_EQ(FileTime("A.TXT"), oldTime);
    uint8_t attributes = 0;
    EXPECT_EQ(platform::GetAttributes("C:\\A.TXT", attributes), platform::kDosOk);
    EXPECT_EQ(attributes & platform::kAttrReadOnly, platform::kAttrReadOnly);
    EXPECT_EQ(platform::GetAttributes("C:\\B.TXT", attributes), platform::kDosOk);
    EXPECT_EQ(attributes & platform::kAttrReadOnly, 0);
  }
  reset();
  // A fresh set without faults shows the other half: the same three steps all take effect.
  ReplacementSet set;
  ASSERT_TRUE(StageContent(set, "C:\\A.TXT", "new a", 0, true));
  ASSERT_TRUE(StageRemoval(set, "C:\\GONE.TXT"));
  ASSERT_TRUE(StageContent(set, "C:\\B.TXT", "new b", 0, false, true));
  EXPECT_TRUE(CommitReplacements(set));
  EXPECT_EQ(drive.ReadHostFile("A.TXT"), "new a");
  EXPECT_FALSE(drive.HostExists("GONE.TXT"));
  uint8_t attributes = 0;
  EXPECT_EQ(platform::GetAttributes("C:\\B.TXT", attributes), platform::kDosOk);
  EXPECT_EQ(attributes & platform::kAttrReadOnly, platform::kAttrReadOnly);
  // A read-only target is refused unless the step may replace it.
  ReplacementSet refused;
  EXPECT_FALSE(StageContent(refused, "C:\\B.TXT", "x"));
  EXPECT_TRUE(refused.files.empty());
}

}  // namespace
}  // namespace dosutil
