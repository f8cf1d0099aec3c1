/*
 * Checks the line store of the text module through its shared text::State: how it grows in blocks,
 * reads, replaces and truncates lines, keeps section marks, loads a file and walks a buffer of
 * strings. Each test starts from text::Reset(), makes its calls and reads the counters back.
 * Errors show in two ways: a missing line sets dosutil's ErrorFlag, while a fatal error ends the
 * run with 255 after its text has gone to the error box handler.
 */
#include "text/textmem.h"

#include <gtest/gtest.h>

#include "dosutil/errors.h"
#include "dosutil/state.h"
#include "support/process_end.h"
#include "support/temp_drive.h"
#include "text/state.h"

namespace {

class TextMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    text::Reset();
    dosutil::SetErrorBoxHandler([this](const std::string& t, bool) { shown_ = t; });
  }
  void TearDown() override { dosutil::Reset(); }
  // Clearing shown_ first keeps the text of an earlier error from passing as the one raised by
  // body.
  std::string FatalTextOf(const std::function<void()>& body) {
    shown_.clear();
    EXPECT_EQ(EndCodeOf(body), 255);
    return shown_;
  }
  std::string shown_;
};

TEST_F(TextMemory, IndexBlocksAndTheLineLimit) {
  text::AppendLine("first");
  EXPECT_EQ(text::BlocksInUse(), 1u);
  for (int i = 2; i <= 100; ++i) text::AppendLine("x");
  EXPECT_EQ(text::BlocksInUse(), 1u);
  text::AppendLine("line 101");
  EXPECT_EQ(text::BlocksInUse(), 2u);
  while (text::State.TextLineCount < 18000) text::AppendLine("y");
  EXPECT_EQ(text::BlocksInUse(), 180u);
  EXPECT_EQ(FatalTextOf([] { text::AppendLine("one too many"); }), "not enough index blocks");
  // The refused line must not have been counted.
  EXPECT_EQ(text::State.TextLineCount, 18000u);
  EXPECT_EQ(text::GetLine(101), "line 101");
}

TEST_F(TextMemory, GetLineSetsTheErrorFlagOnlyForMissingLines) {
  text::AppendLine("a");
  text::AppendLine("");
  struct Case {
    uint32_t n;
    const char* text;
    bool error;
  };
  for (Case c : {Case{0, "", true}, Case{1, "a", false}, Case{2, "", false}, Case{3, "", true}}) {
    EXPECT_EQ(text::GetLine(c.n), c.text) << c.n;
    EXPECT_EQ(dosutil::State.ErrorFlag, c.error) << c.n;
  }
}

TEST_F(TextMemory, TruncatingFreesBlocksAndAlwaysEmptiesTheMarks) {
  for (int i = 1; i <= 150; ++i) text::AppendLine(std::to_string(i));
  text::AddSectionMark(3, 7);
  text::State.SectionLineCounter = 9;
  text::TruncateLines(151);  // nothing to remove
  EXPECT_EQ(text::State.TextLineCount, 150u);
  EXPECT_EQ(text::State.SectionMarkCount, 0u);
  EXPECT_EQ(text::State.SectionMarks[0].section, 0u);
  EXPECT_EQ(text::State.SectionLineCounter, 1);

  text::TruncateLines(101);
  EXPECT_EQ(text::State.TextLineCount, 100u);
  EXPECT_EQ(text::BlocksInUse(), 1u);
  text::AppendLine("again");
  EXPECT_EQ(text::BlocksInUse(), 2u);
  EXPECT_EQ(text::GetLine(101), "again");
}

TEST_F(TextMemory, ReplaceAndCutToTheTextLimit) {
  text::AppendLine("abc");
  text::ReplaceLine(1, std::string(40, 'q'));
  EXPECT_EQ(text::GetLine(1), std::string(40, 'q'));
  text::ReplaceLine(2, "nowhere");
  EXPECT_TRUE(dosutil::State.ErrorFlag);
  EXPECT_EQ(text::State.TextLineCount, 1u);
  text::AppendLine(std::string(300, 'z'));
  EXPECT_EQ(text::GetLine(2).size(), 255u);
}

TEST_F(TextMemory, SectionMarksStopAt99) {
  for (uint32_t i = 1; i <= 120; ++i) text::AddSectionMark(i, static_cast<uint16_t>(i));
  EXPECT_EQ(text::State.SectionMarkCount, 99u);
  EXPECT_EQ(text::State.SectionMarks[98].section, 99u);
  EXPECT_EQ(text::State.SectionMarks[99].section, 0u);
}

TEST_F(TextMemory, LoadTextFile) {
  TempDrive drive;
  drive.WriteHostFile("A.TXT", "one\r\n" + std::string(300, 'x') + "\r\nthree");
  drive.WriteHostFile("EMPTY.TXT", "");
  text::AppendLine("before");
  // The result is the number of the first line loaded, 2 after "before". The last line counts
  // although no line end follows it.
  EXPECT_EQ(text::LoadTextFile(drive.DosPath("A.TXT")), 2u);
  ASSERT_EQ(text::State.TextLineCount, 4u);
  EXPECT_EQ(text::GetLine(3), std::string(255, 'x'));
  EXPECT_EQ(text::GetLine(4), "three");
  // An empty file adds nothing and still returns the next free number, 4 + 1.
  EXPECT_EQ(text::LoadTextFile(drive.DosPath("EMPTY.TXT")), 5u);
  EXPECT_EQ(text::State.TextLineCount, 4u);
  EXPECT_EQ(FatalTextOf([&] { text::LoadTextFile(drive.DosPath("NONE.TXT")); }),
            "File not existing");
}

TEST_F(TextMemory, LineBufferWalksStoredStrings) {
  EXPECT_EQ(FatalTextOf([] { text::NextBufferedLine(); }), "Fehler 4 in TEXT_MEM");
  // Each string follows its length byte: 1 + 255 bytes, then 1 + 2, then a lone zero length.
  std::string buffer =
      std::string(1, char(255)) + std::string(255, 'L') + "\x02hi" + std::string(1, '\0');
  text::OpenLineBuffer(reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size());
  EXPECT_EQ(text::NextBufferedLine(), std::string(255, 'L'));
  EXPECT_FALSE(text::State.LineBufferAtEnd);
  EXPECT_EQ(text::NextBufferedLine(), "hi");  // so the reader moved 256 bytes on
  EXPECT_FALSE(text::State.LineBufferAtEnd);
  // Reading the zero length is what sets the end flag; "hi" before it did not.
  EXPECT_EQ(text::NextBufferedLine(), "");
  EXPECT_TRUE(text::State.LineBufferAtEnd);
}

}  // namespace
