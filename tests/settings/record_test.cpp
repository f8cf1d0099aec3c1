/*
 * Tests the settings record that lies behind the image of the program file: a two-byte start, 33
 * directory entries of 8 bytes and then the field data. Most tests write fields through the
 * settings calls, then read the file afresh with StoredRecord, so the bytes on disk are judged and
 * not the state in memory. Errors end the process, which EndCodeOf and FatalTextOf turn into a
 * code or a text. The later tests make single file operations fail and check that the program file
 * holds either the old record or the new one.
 */
#include "settings/record.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "settings/record_fixture.h"
#include "settings/state.h"

namespace {

TEST_F(RecordTest, FirstOpenAppendsAnEmpty270ByteRecordWithTheImageCrc) {
  std::string image = Bytes();
  settings::OpenSettingsRecord();
  StoredRecord r = Stored();
  // 2 + 33 * 8 bytes of header make 266, and the 4 bytes of field 0 bring the record to 270. That
  // puts the data of field 0 at 1000 + 266 = 1266.
  ASSERT_EQ(r.bytes.size(), 1000u + 270u);
  EXPECT_EQ(r.bytes.substr(0, 1000), image);
  EXPECT_EQ(r.HighestField(), 32u);
  EXPECT_EQ(r.Offset(0), 1266u);
  EXPECT_EQ(r.Length(0), 4u);
  for (int k = 1; k <= 32; ++k) EXPECT_EQ(r.Offset(k) | r.Length(k), 0u) << k;
  // Field 0 holds the CRC of the image alone, without the record, so later field writes do not
  // change what it has to match.
  EXPECT_EQ(r.U32(1266), settings::Crc32(reinterpret_cast<const uint8_t*>(image.data()), 1000));
  EXPECT_TRUE(settings::IntegrityIntact());

  // A second start finds the record and leaves it alone.
  settings::SetProgramFile(drive_.DosPath(kProgram));
  settings::OpenSettingsRecord();
  EXPECT_EQ(Bytes().size(), 1270u);
}

TEST(Crc32, KnownValue) {
  const std::string s = "123456789";
  // This is the published check value of the common CRC-32 for these nine digits.
  EXPECT_EQ(settings::Crc32(reinterpret_cast<const uint8_t*>(s.data()), s.size()), 0xCBF43926u);
}

// The fast paths (eight bytes a step, folding 128, 64 and 16 bytes at a time)
// against the CRC taken one bit at a time: every length around the steps,
// at odd addresses, and a range taken in two parts.
TEST(Crc32, EveryLengthAndSplitAgreesWithTheBitwiseCrc) {
  // The plain form of the same CRC: it starts with all bits set, takes the lowest bit first and
  // inverts the result.
  const auto bitwise = [](const uint8_t* p, std::size_t n) {
    uint32_t crc = ~0u;
    for (std::size_t i = 0; i < n; ++i) {
      crc ^= p[i];
      for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
  };
  std::vector<uint8_t> bytes(4100);
  uint32_t seed = 12345;
  // A fixed seed gives the same bytes on every run, so a failing length can be repeated.
  for (uint8_t& b : bytes) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  for (std::size_t offset : {0u, 1u, 7u}) {
    // Up to 300 every length is tried, which covers the ends of all the step sizes. After that,
    // steps of 97 keep the run short and still vary the remainder.
    for (std::size_t n = 0; n + offset <= bytes.size(); n += n < 300 ? 1 : 97) {
      const uint8_t* p = bytes.data() + offset;
      const uint32_t want = bitwise(p, n);
      ASSERT_EQ(settings::Crc32(p, n), want) << "length " << n << " at " << offset;
      const std::size_t half = n / 3;
      // The third argument carries the CRC of the part before. For n = 100 the parts are 33 and 67
      // bytes, and for n below 3 the first part is empty.
      ASSERT_EQ(settings::Crc32(p + half, n - half, settings::Crc32(p, half)), want)
          << "length " << n << " split at " << half;
    }
  }
}

TEST_F(RecordTest, AlteredImageFailsTheSelfCheckAndEndsWith255) {
  settings::OpenSettingsRecord();
  std::string bytes = Bytes();
  // Byte 500 lies inside the 1000-byte image, so the stored CRC no longer fits. Opening such a
  // file still succeeds and merely notes the mismatch. It is CheckIntegrity that ends the process.
  bytes[500] ^= 1;
  drive_.WriteHostFile(kProgram, bytes);
  settings::SetProgramFile(drive_.DosPath(kProgram));
  settings::OpenSettingsRecord();
  EXPECT_FALSE(settings::IntegrityIntact());
  EXPECT_EQ(EndCodeOf([] { settings::CheckIntegrity(); }), 255);
}

TEST_F(RecordTest, ImageEndFromTheMzHeader) {
  struct Case {
    uint32_t pages, lastPage, end;
  };
  // The last page counts in full when its byte count is 0, so {2, 0} ends at 1024. {3, 1} ends at
  // 2 * 512 + 1 = 1025.
  for (Case c : {Case{2, 488, 1000}, Case{2, 0, 1024}, Case{3, 1, 1025}}) {
    drive_.WriteHostFile(kProgram, MzImage(c.pages, c.lastPage));
    settings::SetProgramFile(drive_.DosPath(kProgram));
    settings::OpenSettingsRecord();
    EXPECT_EQ(settings::ImageEndOffset(), c.end);
    EXPECT_EQ(Bytes().size(), c.end + 270);
  }
}

TEST_F(RecordTest, WritingTheSameLengthOverwritesInPlace) {
  settings::OpenSettingsRecord();
  Write(6, "abc");
  Write(7, "defg");
  StoredRecord before = Stored();
  Write(6, "xyz");
  StoredRecord after = Stored();
  EXPECT_EQ(after.bytes.size(), before.bytes.size());
  // With an equal length no field moves, so the whole directory has to stay the same.
  for (int k = 0; k <= 32; ++k) EXPECT_EQ(after.Offset(k), before.Offset(k)) << k;
  EXPECT_EQ(after.Field(6), "xyz");
  EXPECT_EQ(after.Field(7), "defg");
}

TEST_F(RecordTest, WritingAnotherLengthMovesTheFieldToTheEnd) {
  settings::OpenSettingsRecord();
  Write(6, "abc");
  Write(7, "defg");
  Write(8, "hi");
  StoredRecord before = Stored();
  Write(6, "longer text");
  StoredRecord after = Stored();
  // Before the write, field 6 is at 1270, field 7 at 1273, field 8 at 1277, and the file ends at
  // 1279. Taking out the 3 old bytes moves fields 7 and 8 to 1270 and 1274. The 11 new bytes then
  // go to 1276, and the file ends at 1287.
  EXPECT_EQ(after.bytes.size(), before.bytes.size() - 3 + 11);
  EXPECT_EQ(after.Offset(7), before.Offset(7) - 3);
  EXPECT_EQ(after.Offset(8), before.Offset(8) - 3);
  EXPECT_EQ(after.Offset(0), before.Offset(0));
  EXPECT_EQ(after.Offset(6), after.bytes.size() - 11);
  EXPECT_EQ(after.Field(6), "longer text");
  EXPECT_EQ(after.Field(7), "defg");
  EXPECT_EQ(after.Field(8), "hi");
  // The directory in memory has to follow the move as well, or a later read would use the old
  // offset.
  EXPECT_EQ(settings::State.FieldDirectory[7].offset, after.Offset(7));
}

TEST_F(RecordTest, DeletingFields) {
  settings::OpenSettingsRecord();
  Write(6, "abc");
  Write(7, "defg");
  Write(8, "hi");
  StoredRecord before = Stored();

  settings::DeleteField(8);  // the last: the file is only cut
  StoredRecord lastGone = Stored();
  EXPECT_EQ(lastGone.bytes.size(), before.bytes.size() - 2);
  EXPECT_EQ(lastGone.Offset(6), before.Offset(6));
  EXPECT_EQ(lastGone.Offset(7), before.Offset(7));
  EXPECT_FALSE(lastGone.Present(8));
  EXPECT_EQ(lastGone.Offset(8), 0u);

  settings::DeleteField(6);  // in the middle: the data behind move down
  StoredRecord middleGone = Stored();
  // The 5 bytes are the 2 of field 8 and the 3 of field 6. Field 7 moves from 1273 down to 1270.
  EXPECT_EQ(middleGone.bytes.size(), before.bytes.size() - 5);
  EXPECT_EQ(middleGone.Offset(7), before.Offset(7) - 3);
  EXPECT_EQ(middleGone.Field(7), "defg");
  EXPECT_FALSE(settings::FieldPresent(6));

  settings::DeleteField(6);  // absent: nothing changes
  EXPECT_EQ(Bytes(), middleGone.bytes);
}

TEST_F(RecordTest, ReadingAnAbsentFieldLeavesTheTargetAlone) {
  settings::OpenSettingsRecord();
  char target[4] = {'k', 'e', 'e', 'p'};
  uint32_t length = settings::OpenFieldRead(9);
  EXPECT_EQ(length, 0u);
  // The length 0 of an absent field can be passed straight on: nothing is copied and the result is
  // 0.
  EXPECT_EQ(settings::ReadFieldBytes(target, static_cast<uint16_t>(length)), 0);
  EXPECT_EQ(std::string(target, 4), "keep");
}

TEST_F(RecordTest, LoadTextAlwaysMovesToTheEndAndCutsLongLines) {
  settings::OpenSettingsRecord();
  drive_.WriteHostFile("T.TXT", "ab\r\n" + std::string(300, 'x') + "\r\n\r\nz\r\n");
  settings::LoadTextToField(2, drive_.DosPath("T.TXT"), false);
  Write(6, "after");
  StoredRecord before = Stored();
  ASSERT_LT(before.Offset(2), before.Offset(6));

  settings::LoadTextToField(2, drive_.DosPath("T.TXT"), false);
  StoredRecord after = Stored();
  // Each line gets a length byte, which is why a line is cut at 255 characters. The 300 x's become
  // 255, the rest of them is lost, and the blank line is a lone 0.
  std::string expected = std::string(
                             "\x02"
                             "ab") +
                         char(255) + std::string(255, 'x') + '\0' + "\x01z";
  EXPECT_EQ(after.Field(2), expected);
  // The text has the same length as before, yet field 2 now lies behind field 6. Write would have
  // overwritten it in place.
  EXPECT_GT(after.Offset(2), after.Offset(6));
  EXPECT_EQ(after.Field(6), "after");
}

TEST_F(RecordTest, ExtractingGivesTheFieldBackAndAnAbsentFieldMakesNoFile) {
  settings::OpenSettingsRecord();
  std::string content;
  // 70000 bytes are more than a 16-bit count can hold, so the content has to be copied in several
  // pieces both ways.
  for (int i = 0; i < 70000; ++i) content += static_cast<char>(i * 7);
  drive_.WriteHostFile("BIG.BIN", content);
  settings::CopyFileToField(3, drive_.DosPath("BIG.BIN"));
  EXPECT_EQ(Stored().Field(3), content);

  settings::ExtractFieldToFile(3, drive_.DosPath("OUT.BIN"));
  EXPECT_EQ(drive_.ReadHostFile("OUT.BIN"), content);

  settings::ExtractFieldToFile(4, drive_.DosPath("NONE.BIN"));
  EXPECT_FALSE(drive_.HostExists("NONE.BIN"));
}

// Extracting over an existing file: a failure of any write-side call
// leaves that file as it was and nothing beside it; otherwise it is the
// whole field.
TEST_F(RecordTest, ExtractingOverAFileReplacesItWholeOrNotAtAll) {
  settings::OpenSettingsRecord();
  Write(3, std::string(5000, 'n'));
  const std::string target = drive_.DosPath("OUT.BIN");
  for (const platform::FileOp op : {platform::FileOp::kCreate, platform::FileOp::kWrite,
                                    platform::FileOp::kCommit, platform::FileOp::kStat}) {
    for (const int error : {platform::kDosAccessDenied, platform::kDosDiskFull}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(op)) + " fails with " + std::to_string(error));
      drive_.WriteHostFile("OUT.BIN", "old editor\r\n");
      // The injector is asked before a file operation: a nonzero result makes the operation fail
      // with that error, and 0 lets it go on. Matching the path as well keeps the reads of the
      // program file working.
      platform::SetFaultInjector([&](platform::FileOp asked, const std::string& path) {
        return asked == op && path == target ? error : 0;
      });
      // rfind with position 0 tests for the start of the text, because the rest may differ between
      // the operations.
      EXPECT_EQ(
          FatalTextOf([&] { settings::ExtractFieldToFile(3, target); }).rfind("SETUP-UNIT: ", 0),
          0u);
      platform::SetFaultInjector(nullptr);
      EXPECT_EQ(drive_.ReadHostFile("OUT.BIN"), "old editor\r\n");
      int entries = 0;
      for (const auto& e : std::filesystem::directory_iterator(drive_.Root()))
        entries += e.is_regular_file();
      EXPECT_EQ(entries, 2) << "the program and OUT.BIN only";
    }
  }
  // With no fault set, the same call replaces the file. This shows that the failures above came
  // from the injected errors.
  settings::ExtractFieldToFile(3, target);
  EXPECT_EQ(drive_.ReadHostFile("OUT.BIN"), std::string(5000, 'n'));
}

TEST_F(RecordTest, StreamsReadAFieldInPiecesAndRefuseToReadPastItsEnd) {
  settings::OpenSettingsRecord();
  Write(6, "0123456789");
  settings::BeginFieldStream(6);
  char piece[4] = {};
  std::string got;
  while (!settings::FieldStreamAtEnd(6)) got.append(piece, settings::ReadFieldStream(6, piece, 4));
  EXPECT_EQ(got, "0123456789");
  // The ten bytes came in pieces of 4, 4 and 2, where the short last piece is no error. Asking
  // again at the end is fatal, so callers have to test FieldStreamAtEnd before each read.
  EXPECT_EQ(FatalTextOf([&] { settings::ReadFieldStream(6, piece, 4); }),
            "SETUP-UNIT: intern Eof 6");
}

TEST_F(RecordTest, FailuresAreFatalWithTheirTexts) {
  // This has to come before the record is opened: until then even a valid number such as 6 is out
  // of range.
  EXPECT_EQ(FatalTextOf([] { settings::OpenFieldRead(6); }), "SETUP-UNIT: out of range");
  settings::OpenSettingsRecord();
  drive_.WriteHostFile("EMPTY.TXT", "");
  struct Case {
    const char* name;
    std::function<void()> body;
    std::string text;
  };
  // Callers may use fields 1 to 32. Field 0, the CRC, is refused like 33, and a field cannot be
  // written with zero bytes.
  std::vector<Case> cases = {
      {"field 0", [] { settings::OpenFieldRead(0); }, "SETUP-UNIT: out of range"},
      {"field 33", [] { settings::DeleteField(33); }, "SETUP-UNIT: out of range"},
      {"zero bytes", [] { settings::WriteField(6, "", 0); }, "SETUP-UNIT: Fehler 6"},
      {"stream on absent", [] { settings::BeginFieldStream(9); }, "SETUP-UNIT: Fehler 6"},
      {"missing source", [this] { settings::CopyFileToField(3, drive_.DosPath("NONE.EXE")); },
       "SETUP-UNIT: Datei nicht vorhanden oder 0 Byte"},
      {"empty source", [this] { settings::LoadTextToField(2, drive_.DosPath("EMPTY.TXT"), true); },
       "SETUP-UNIT: Datei nicht vorhanden oder 0 Byte"},
      {"bad name", [] { settings::CopyFileToField(3, "C:\\A|B.EXE"); },
       "SETUP-UNIT: falscher Dateiname"},
  };
  for (const Case& c : cases) EXPECT_EQ(FatalTextOf(c.body), c.text) << c.name;
  // Field 6 needs content here, because extracting an absent field creates no file and so would
  // not reach this error.
  Write(6, "abc");
  EXPECT_EQ(FatalTextOf([] { settings::ExtractFieldToFile(6, "Q:\\NO\\WHERE.BIN"); }),
            "SETUP-UNIT: Fehler beim Anlegen einer Datei");
}

TEST_F(RecordTest, HeaderShorterThanAnMzHeaderIsFatal) {
  drive_.WriteHostFile(kProgram, "MZ\x01");
  settings::SetProgramFile(drive_.DosPath(kProgram));
  EXPECT_EQ(FatalTextOf([] { settings::OpenSettingsRecord(); }), "SETUP-UNIT: Fehler 7");
  settings::SetProgramFile(drive_.DosPath("GONE.EXE"));
  EXPECT_EQ(FatalTextOf([] { settings::OpenSettingsRecord(); }), "SETUP-UNIT: DOS-Error 2");
}

// One flipped byte in the directory must not let a later write move bytes
// of the image: such a record is refused before any field is touched.
TEST_F(RecordTest, DamagedDirectoryIsFatalBeforeAnyFieldIsReadOrWritten) {
  settings::OpenSettingsRecord();
  Write(6, "abc");
  Write(7, "defg");
  settings::CloseProgramFile();
  const std::string good = Bytes();
  const StoredRecord record(good);
  const uint32_t end = record.imageEnd, size = static_cast<uint32_t>(good.size());
  struct Case {
    const char* name;
    int field;
    uint32_t offset, length;
    int named;  // the field the message names; -1: the record is fine
  };
  // Field 6 lies at 1270 to 1272 and field 7 at 1273 to 1276, where the file ends. Offset 1271 for
  // field 7 therefore runs into field 6. The last two cases are legal: an entry of length 0 is
  // absent whatever its offset says, and a field may end exactly at the file's end.
  const Case cases[] = {
      {"offset inside the image", 6, 10, 4, 6},
      {"offset inside the directory", 7, end + 2, 4, 7},
      {"length past the file end", 6, record.Offset(6), size, 6},
      {"offset + length wraps round", 7, 0xFFFFFFF0u, 0x20, 7},
      {"overlapping another field", 7, record.Offset(6) + 1, 4, 7},
      {"an absent field's stray offset", 9, 12, 0, -1},
      {"the last field ending at the file end", 7, size - 4, 4, -1},
  };
  for (const Case& c : cases) {
    std::string bytes = good;
    for (int i = 0; i < 4; ++i) {
      // The entry of a field starts at end + 2 + 8 * field, with the offset first and the length 4
      // bytes later, both lowest byte first. For field 7 that is 1058 and 1062.
      bytes[end + 2 + 8 * c.field + i] = static_cast<char>(c.offset >> (8 * i));
      bytes[end + 6 + 8 * c.field + i] = static_cast<char>(c.length >> (8 * i));
    }
    drive_.WriteHostFile(kProgram, bytes);
    settings::SetProgramFile(drive_.DosPath(kProgram));
    if (c.named < 0) {
      EXPECT_EQ(EndCodeOf([] {
                  settings::OpenSettingsRecord();
                  settings::CloseProgramFile();
                  // EndCodeOf needs a process end, so a record that opens without an error ends
                  // with 0 by itself.
                  platform::EndProcess(0);
                }),
                0)
          << c.name << ": " << shown_;
      continue;
    }
    EXPECT_EQ(FatalTextOf([this] {
                settings::OpenSettingsRecord();
                Write(6, "a new length");
              }),
              "SETUP-UNIT: Einstellungssatz defekt (Feld " + std::to_string(c.named) + ") in " +
                  drive_.DosPath(kProgram))
        << c.name;
    // The refusal must come before the write, so the file is unchanged byte for byte. The
    // directory in memory must not offer a field either.
    EXPECT_EQ(Bytes(), bytes) << c.name;
    EXPECT_FALSE(settings::FieldPresent(6)) << c.name;
  }

  // Cut short inside the directory: a field put at the file's end would lie
  // over the directory.
  const std::string cut = good.substr(0, end + 100);
  drive_.WriteHostFile(kProgram, cut);
  settings::SetProgramFile(drive_.DosPath(kProgram));
  EXPECT_EQ(FatalTextOf([this] {
              settings::OpenSettingsRecord();
              Write(6, "abc");
            }),
            "SETUP-UNIT: Einstellungssatz defekt (Verzeichnis) in " + drive_.DosPath(kProgram));
  EXPECT_EQ(Bytes(), cut);
}

TEST_F(RecordTest, ReadOnlyProgramFileReadsButRefusesTheFirstWrite) {
  settings::OpenSettingsRecord();
  Write(6, "abc");
  ASSERT_EQ(platform::SetAttributes(drive_.DosPath(kProgram), platform::kAttrReadOnly), 0);
  std::string before = Bytes();
  EXPECT_EQ(settings::ReadWholeField(6), (std::vector<uint8_t>{'a', 'b', 'c'}));
  // The new text has the old length and would need no move, but the write is refused all the same.
  EXPECT_EQ(FatalTextOf([this] { Write(6, "xyz"); }), "SETUP-UNIT: Schreibschutz");
  EXPECT_EQ(Bytes(), before);
  EXPECT_EQ(platform::SetAttributes(drive_.DosPath(kProgram), 0), platform::kDosOk);
}

TEST_F(RecordTest, WritesPutTheStartTimeStampBack) {
  const uint32_t old = platform::PackTime(946684800);  // 2000-01-01
  // The old time is set before the file is named again, so it is the stamp that the record finds
  // at its start and has to put back. Without it the check could not tell a restored stamp from a
  // fresh one.
  ASSERT_EQ(platform::SetFileTime(drive_.DosPath(kProgram), old), 0);
  settings::SetProgramFile(drive_.DosPath(kProgram));
  settings::OpenSettingsRecord();
  Write(6, "abc");
  Write(7, "a longer one");
  settings::DeleteField(6);
  uint32_t now = 0;
  EXPECT_EQ(platform::GetFileTime(drive_.DosPath(kProgram), now), platform::kDosOk);
  EXPECT_EQ(now, old);

  settings::State.RestoreTimeStamp = false;  // as after field 18
  Write(7, "changed");
  EXPECT_EQ(platform::GetFileTime(drive_.DosPath(kProgram), now), platform::kDosOk);
  EXPECT_NE(now, old);
}

TEST_F(RecordTest, AFailedWriteLeavesTheOldRecord) {
  settings::OpenSettingsRecord();
  Write(6, "abc");
  Write(7, "defg");
  const std::string before = Bytes();
  const std::string program = drive_.DosPath(kProgram);

  // The disk fills up in the middle of moving a field.
  int writes = 0;
  platform::SetFaultInjector([&](platform::FileOp op, const std::string& path) {
    // The order of the conditions matters: the counter goes up only for writes to the program
    // file. The first of them succeeds and the second fails, so the error comes when part of the
    // work is done.
    if (op == platform::FileOp::kWrite && path == program && ++writes == 2)
      return int(platform::kDosDiskFull);
    return 0;
  });
  EXPECT_EQ(FatalTextOf([this] { Write(6, "a new length"); }), "SETUP-UNIT: I/O-Error");
  EXPECT_EQ(Bytes(), before);

  // The replacement cannot be put in place.
  platform::SetFaultInjector([&](platform::FileOp op, const std::string&) {
    // Here the writing itself succeeds and the final replacement fails, for whatever path it is
    // asked.
    return op == platform::FileOp::kCommit ? int(platform::kDosAccessDenied) : 0;
  });
  EXPECT_EQ(FatalTextOf([this] { Write(7, "another"); }), "SETUP-UNIT: I/O-Error");
  platform::SetFaultInjector(nullptr);
  EXPECT_EQ(Bytes(), before);

  // No private copy is left beside the program, and the record still works.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(drive_.Root()))
    entries += e.is_regular_file();
  EXPECT_EQ(entries, 1);
  // The failed calls ended in the middle of their work, so the file is named and opened again
  // before the record is used.
  settings::SetProgramFile(program);
  settings::OpenSettingsRecord();
  EXPECT_TRUE(settings::IntegrityIntact());
  EXPECT_EQ(settings::ReadWholeField(7), (std::vector<uint8_t>{'d', 'e', 'f', 'g'}));
}

// A run-time error in the middle of an update (as in a setup command) ends
// the process at once, in a child here: the program file keeps its old
// content and no copy of it is left beside it.
TEST_F(RecordTest, ARunTimeErrorInAnUpdateLeavesNoCopyBesideTheProgram) {
  settings::OpenSettingsRecord();
  Write(6, "abc");
  Write(7, "defg");
  settings::CloseProgramFile();
  const std::string before = Bytes();
  const std::string program = drive_.DosPath(kProgram);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Removes the test's handler, so that a run-time error really ends the child and does not
    // return into the test body.
    platform::SetProcessEndHandler(nullptr);
    settings::BeginRecordUpdate();
    Write(6, "a new length");
    // Set after the first write, so the update already holds a change when the seek for the second
    // one fails. Field 6 must still be "abc" in the file afterwards.
    platform::SetFaultInjector([program](platform::FileOp op, const std::string& path) {
      return op == platform::FileOp::kSeek && path == program ? int(platform::kDosGeneralFailure)
                                                              : 0;
    });
    Write(7, "another one");
    // If the second write did return, status 0 would differ from the expected code and fail the
    // test in the parent. _exit also keeps the child from running the rest of the test program.
    _exit(0);  // not reached
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), platform::kDosGeneralFailure);
  EXPECT_EQ(Bytes(), before);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(drive_.Root()))
    names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{kProgram});
}

TEST_F(RecordTest, AnUpdateCommitsSeveralWritesAsOneReplacement) {
  settings::OpenSettingsRecord();
  int commits = 0;
  platform::SetFaultInjector([&](platform::FileOp op, const std::string&) {
    // The injector serves as a counter here. It returns 0 for each operation, so nothing fails.
    commits += op == platform::FileOp::kCommit;
    return 0;
  });
  settings::BeginRecordUpdate();
  Write(6, "abc");
  Write(7, "defg");
  Write(6, "longer");
  settings::DeleteField(7);
  // Inside an update, reads see the pending value, here the 6 bytes of "longer", although nothing
  // has been committed yet.
  EXPECT_EQ(settings::ReadWholeField(6).size(), 6u);
  settings::EndRecordUpdate();
  EXPECT_EQ(commits, 1);
  EXPECT_EQ(Stored().Field(6), "longer");
  EXPECT_FALSE(Stored().Present(7));
}

// Reset is a fresh start: an update still open is dropped, not committed,
// and nothing of the record, the colours or the time-stamp switch is left.
TEST_F(RecordTest, ResetDropsAnOpenUpdateAndForgetsTheRecord) {
  settings::OpenSettingsRecord();
  Write(6, "abc");
  // Closes the file before its bytes are taken, so that they show the finished record with field 6
  // as "abc".
  settings::CloseProgramFile();
  const std::string before = Bytes();
  settings::BeginRecordUpdate();
  Write(6, "a new length");
  settings::State.RestoreTimeStamp = false;
  settings::State.ColourTable[2] = 0x4E;
  settings::Reset();
  EXPECT_EQ(Bytes(), before);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(drive_.Root()))
    names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{kProgram});
  EXPECT_FALSE(settings::FieldPresent(6));
  EXPECT_EQ(settings::State.FieldDirectory[6].length, 0u);
  EXPECT_TRUE(settings::State.RestoreTimeStamp);
  EXPECT_EQ(settings::State.ColourTable[2], 0);
  // A handle of -1 stands for no open file, so Reset has let go of the program file as well.
  EXPECT_EQ(settings::State.ProgramFile.handle, -1);
}

}  // namespace
