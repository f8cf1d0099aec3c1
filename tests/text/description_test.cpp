/*
 * Tests how a description source is split into topics, filled with placeholders, stored and shown.
 * Load writes the source to a temporary drive and calls LoadDescription, whose store callback
 * turns the .BAK file into field_; the read callback hands those bytes back when text is wanted.
 * Topic then returns just the lines that one AppendTopic call added. The state of text and dosutil
 * is global, so SetUp resets it before each test, and TearDown takes the callbacks out because
 * they capture the fixture.
 */
#include "text/description.h"

#include <gtest/gtest.h>

#include "dosutil/errors.h"
#include "dosutil/files.h"
#include "dosutil/options.h"
#include "dosutil/state.h"
#include "dosutil/strings.h"
#include "support/process_end.h"
#include "support/temp_drive.h"
#include "text/state.h"
#include "text/textmem.h"

namespace {

// The description's store kept in memory in the stored form of field 2:
// a length byte and the scrambled characters of each line of the .BAK file.
class Description : public ::testing::Test {
 protected:
  void SetUp() override {
    text::Reset();
    dosutil::Reset();
    dosutil::WorkingOptions.ProgramBaseName = "QV";
    dosutil::WorkingOptions.ConfigurationDirectory = "C:\\CFG";
    text::DescriptionStore store;
    // Gives at most maxBytes of the stored field and remembers the limit asked for, which a test
    // checks. An empty field is reported as false.
    store.readText = [this](std::vector<uint8_t>& bytes, std::size_t maxBytes) {
      askedMax_ = maxBytes;
      bytes.assign(field_.begin(), field_.begin() + std::min(field_.size(), maxBytes));
      return !field_.empty();
    };
    store.storeDescription = [this](const std::string& bakName) {
      stored_ = bakName;
      field_.clear();
      // A failed assertion leaves only this callback, with field_ already empty.
      dosutil::TextFile f;
      ASSERT_TRUE(dosutil::OpenTextFile(f, bakName, dosutil::TextFileMode::kRead));
      std::string line;
      while (dosutil::ReadTextLine(f, line)) {
        // One byte holds a length up to 255, so the lines in these sources have to stay within
        // that.
        field_.push_back(static_cast<uint8_t>(line.size()));
        for (char c : dosutil::ScrambleText(line)) field_.push_back(static_cast<uint8_t>(c));
      }
      dosutil::CloseTextFile(f);
    };
    text::SetDescriptionStore(store);
  }
  void TearDown() override { text::SetDescriptionStore({}); }

  void Load(const std::string& source) {
    drive_.WriteHostFile("SRC.TXT", source);
    text::LoadDescription(drive_.DosPath("SRC.TXT"));
  }
  // Line numbers start at 1 and AppendTopic returns the first one it added, so lines already in
  // the text, from a banner or an earlier call, are left out of the result.
  std::vector<std::string> Topic(int k) {
    uint32_t first = text::AppendTopic(k);
    std::vector<std::string> lines;
    for (uint32_t i = first; i <= text::State.TextLineCount; ++i) lines.push_back(text::GetLine(i));
    return lines;
  }

  // Built before SetUp runs and destroyed after TearDown, so C: exists for the whole test.
  TempDrive drive_;
  std::vector<uint8_t> field_;
  std::string stored_;
  std::size_t askedMax_ = 0;
};

TEST_F(Description, Placeholders) {
  dosutil::WorkingOptions.PreliminaryFileName = "`VER`";  // a value is never read as a key
  struct Case {
    const char* line;
    const char* filled;
  };
  // Keys match in either case, an unknown key gives nothing, and a lone accent disappears. SETDIR
  // stays as it is, since it is filled in only when a topic is shown. The file name set above
  // comes out of VORSPANN with each accent doubled, which keeps VER from being taken for a key.
  const Case cases[] = {
      {"on `DATE`.", "on 020293."},      {"on `date`.", "on 020293."},
      {"v `VERSION`", "v B02"},          {"a`NOPE`b", "ab"},
      {"in `SETDIR`", "in `SETDIR`"},    {"`CV3``CV0``CVx`", "O**"},
      {"lone ` accent", "lone  accent"}, {"`PNAME`/`CKN``AKN`/`IKN`", "QV/CA/:*"},
      {"`VORSPANN`", "``VER``"},         {"`MAX` `PBEZG`", "1024 QUORVEN"},
  };
  for (const Case& c : cases) EXPECT_EQ(text::FillPlaceholders(c.line), c.filled) << c.line;
  // Two accents with nothing between them in the source line end the process with code 6.
  EXPECT_EQ(EndCodeOf([] { text::FillPlaceholders("an `` empty key"); }), 6);
}

TEST_F(Description, LoadBuildsTheTopicIndexAndTheBakFile) {
  // A line of \xF8 and a number opens that topic. The literals are split there because C++ would
  // read "\xF82" as one longer escape. The comment line in front is not counted.
  std::string source =
      "; comment\r\n\xF8"
      "2\r\n";
  for (int i = 1; i <= 20; ++i) source += "two " + std::to_string(i) + "\r\n";
  source +=
      "\xF8"
      "3\r\n";
  for (int i = 1; i <= 20; ++i) source += "three " + std::to_string(i) + "\r\n";
  Load(source);
  EXPECT_EQ(text::State.TopicIndex[1].first, 1u);
  EXPECT_EQ(text::State.TopicIndex[1].last, 20u);
  EXPECT_EQ(text::State.TopicIndex[2].first, 21u);
  EXPECT_EQ(text::State.TopicIndex[2].last, 40u);
  EXPECT_EQ(text::State.TopicIndex[0].first, text::kTopicUndefined);
  EXPECT_EQ(text::State.TopicIndex[0].last, 0u);
  EXPECT_EQ(stored_, "QV.BAK");
  EXPECT_EQ(text::State.TextLineCount, 0u);
  // Each of the two lines takes 7 bytes with its CR LF, 14 in all; the comment and the topic
  // header do not reach the file.
  EXPECT_EQ(drive_.ReadHostFile("QV.BAK").substr(0, 14), "two 1\r\ntwo 2\r\n");

  EXPECT_EQ(Topic(3).front(), "three 1");
  EXPECT_EQ(Topic(3).size(), 20u);
  // A missing topic is answered with one line, its own header mark and number.
  EXPECT_EQ(Topic(5), std::vector<std::string>{"\xF8"
                                               "5"});  // not in the source
  EXPECT_EQ(askedMax_, 65520u);
}

TEST_F(Description, LinesBeforeTheFirstHeaderAreTopicOne) {
  Load(
      "help one\r\n\r\n\xF8"
      "4\r\nfour\r\n");
  // The blank line before the header still belongs to topic 1.
  EXPECT_EQ(Topic(1), (std::vector<std::string>{"help one", ""}));
  EXPECT_EQ(Topic(4), std::vector<std::string>{"four"});
}

TEST_F(Description, ShownTextCarriesTheDirectoryAndTakesOutSectionMarks) {
  Load(
      "\xF8"
      "2\r\nfirst\r\n\xE1"
      "5\r\nin `SETDIR` and `SETDIR`\r\n");
  text::AppendLine("banner");
  text::AppendLine("");
  text::State.SectionLineCounter = 1;
  // The line with \xE1 and 5 is taken out of the text and recorded as a mark for section 5. Only
  // the first SETDIR of a line is replaced by the directory; the second stays as written.
  EXPECT_EQ(Topic(2), (std::vector<std::string>{"first", "in C:\\CFG and `SETDIR`"}));
  ASSERT_EQ(text::State.SectionMarkCount, 1u);
  EXPECT_EQ(text::State.SectionMarks[0].section, 5u);
  EXPECT_EQ(text::State.SectionMarks[0].line, 3);  // one description line before it, plus two
}

// Values holding accents show as they were typed, next to placeholders kept
// for the time of showing and to the lone accents a stored line may hold.
TEST_F(Description, ValuesWithAccentsShowAsTyped) {
  struct Case {
    const char* value;
    const char* line;
    const char* shown;
  };
  // In the fourth case the value is two accents between two SETDIR keys: the first key becomes
  // C:\CFG, the value follows as two accents, and the second key stays with its own accents, so
  // three stand in a row.
  const Case cases[] = {
      {"`SETDIR`", "p `VORSPANN` d `SETDIR`", "p `SETDIR` d C:\\CFG"},
      {"a`", "`VORSPANN``SETDIR`", "a`C:\\CFG"},
      {"`b", "`SETDIR``VORSPANN`", "C:\\CFG`b"},
      {"``", "`SETDIR``VORSPANN``SETDIR`", "C:\\CFG```SETDIR`"},
      {"x`y`z", "`VORSPANN`", "x`y`z"},
  };
  for (const Case& c : cases) {
    // This option is the value that VORSPANN inserts. It must be set before Load, which fills the
    // line while storing it.
    dosutil::WorkingOptions.PreliminaryFileName = c.value;
    Load(std::string("\xF8"
                     "2\r\n") +
         c.line + "\r\n");
    EXPECT_EQ(Topic(2), std::vector<std::string>{c.shown}) << c.value << " in " << c.line;
  }
}

TEST_F(Description, ShowTopics) {
  Load(
      "\xF8"
      "2\r\ntwo\r\n\xF8"
      "4\r\nfour\r\n");
  text::AppendLine("kept");
  // With true the call ends the process with code 255 after showing the topic, and only the line
  // that was there before remains.
  EXPECT_EQ(EndCodeOf([] { text::ShowTopics(2, true); }), 255);
  EXPECT_EQ(text::State.TextLineCount, 1u);  // written and released
  EXPECT_EQ(EndCodeOf([] { text::ShowTopics(10, true); }), 9);

  text::ShowTopics(255, false);
  // Topics 4, 2, 3, 6, 8, 9; the missing ones as their markers.
  std::vector<std::string> all;
  for (uint32_t i = 2; i <= text::State.TextLineCount; ++i) all.push_back(text::GetLine(i));
  EXPECT_EQ(all, (std::vector<std::string>{"four", "two",
                                           "\xF8"
                                           "3",
                                           "\xF8"
                                           "6",
                                           "\xF8"
                                           "8",
                                           "\xF8"
                                           "9"}));
}

TEST_F(Description, MissingSourceIsError3) {
  // DosPath only builds the name and creates nothing, so the source is really absent.
  EXPECT_EQ(EndCodeOf([this] { text::LoadDescription(drive_.DosPath("NONE.TXT")); }), 3);
}

}  // namespace
