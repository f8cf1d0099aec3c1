/*
 * Covers the meaning of the numbered fields above the raw record: defaults, conversions on the way
 * in and out, and the setup lines that write them. A value goes through WriteSettingsField or
 * ProgramSetup into the program file, and the tests read it back with StoredRecord straight from
 * the file or with ReadStoredSettings into the working options. Setup lines end the process, so
 * their effect is judged by the exit code and the bytes left in the file.
 */
#include "settings/fields.h"

#include "dosutil/options.h"
#include "dosutil/strings.h"
#include "settings/colours.h"
#include "settings/record_fixture.h"
#include "settings/setup.h"
#include "settings/state.h"
#include "text/description.h"
#include "text/state.h"
#include "text/textmem.h"

namespace {

class FieldsTest : public RecordTest {
 protected:
  void SetUp() override {
    // The base SetUp has to run first: it resets the units and names the program file that
    // OpenSettingsRecord then opens.
    RecordTest::SetUp();
    dosutil::WorkingOptions.ProgramBaseName = "PROG";
    settings::CheckDosVersion();
    settings::OpenSettingsRecord();
  }
  // Runs one setup line; it must end the run with `code`.
  void RunSetupLine(const std::string& line, int code = 255) {
    // 255 is also the code of a setup line that did its work, so a test that relies on the default
    // has to look at the stored fields as well. Refused lines in these tests end with 2 or 3.
    EXPECT_EQ(EndCodeOf([&] { settings::ProgramSetup(line); }), code) << line;
  }
};

TEST_F(FieldsTest, FirstRunStoresTheDefaults) {
  settings::ReadStoredSettings();
  StoredRecord r = Stored();
  for (int k : {6, 7, 9, 10, 11, 12, 13, 14, 15, 19}) EXPECT_TRUE(r.Present(k)) << k;
  // A text field starts with a length byte. An empty text is therefore the single byte 0, and the
  // field counts as present.
  EXPECT_EQ(r.Field(6), std::string(1, '\0'));
  EXPECT_EQ(r.Field(11), std::string(1, '\0'));
  EXPECT_EQ(r.Field(12), "\x01");
  EXPECT_EQ(r.Field(15), "\x05");
  EXPECT_EQ(r.Text(9), "AVORSPAN.N");
  EXPECT_EQ(r.Text(10), "SYS");
  EXPECT_EQ(r.Text(19), "C:\\WINDOWS");
  EXPECT_EQ(r.Length(14), 256u);
  EXPECT_EQ(uint8_t(r.Field(14)[2]), 0x1F);
  EXPECT_FALSE(settings::SetupComplete());  // no topic index yet
}

TEST_F(FieldsTest, StoredSettingsComeBackIntoTheWorkingOptions) {
  settings::WriteSettingsField(6, "edit.com");
  settings::WriteSettingsField(7, "c:\\config");
  settings::WriteSettingsField(12, "\x02");
  // Field 14 is written from the colour table in memory, and the text argument is not used for it.
  // Clearing the entry after the write proves that 0x4E comes back from the file.
  settings::State.ColourTable[2] = 0x4E;
  settings::WriteSettingsField(14, "");
  settings::State.ColourTable[2] = 0;
  settings::ReadStoredSettings();
  const auto& o = dosutil::WorkingOptions;
  EXPECT_EQ(o.EditorName.str(), "EDIT.COM");
  EXPECT_EQ(o.ConfigurationDirectory.str(), "C:\\CONFIG");
  EXPECT_EQ(o.SortCriterion, dosutil::SortBy::kName);
  EXPECT_EQ(settings::State.ColourTable[2], 0x4E);
  EXPECT_EQ(Stored().Field(6),
            "\x08"
            "EDIT.COM");
}

// Without field 8 the defaults leave the configuration directory as it is. Once it is stored, its
// text replaces the directory.
TEST_F(FieldsTest, DefaultsTakeTheOriginalDirectoryOnlyWhenStored) {
  dosutil::WorkingOptions.ConfigurationDirectory = "C:\\KEEP";
  settings::ApplyDefaultSettings();
  EXPECT_EQ(dosutil::WorkingOptions.ConfigurationDirectory.str(), "C:\\KEEP");
  settings::WriteSettingsField(8, "c:\\orig");
  settings::ApplyDefaultSettings();
  EXPECT_EQ(dosutil::WorkingOptions.ConfigurationDirectory.str(), "C:\\ORIG");
}

TEST_F(FieldsTest, TheFirstEditorFileStartsANewSet) {
  drive_.WriteHostFile("ED.EXE", "editor");
  drive_.WriteHostFile("HELP.TXT", "help");
  settings::WriteSettingsField(4, drive_.DosPath("HELP.TXT"));
  settings::WriteSettingsField(5, drive_.DosPath("HELP.TXT"));
  settings::WriteSettingsField(4, drive_.DosPath("ED.EXE"));  // leaves 5 alone
  EXPECT_TRUE(Stored().Present(5));
  EXPECT_EQ(Stored().Field(4), "editor");
  EXPECT_EQ(Stored().Text(22), "ED.EXE");
  // Writing field 3 drops fields 4 and 5, while writing field 4 above left field 5 alone. So field
  // 3 has to be written before the others of its set. The file names go to separate fields, 21 for
  // field 3 and 22 for field 4.
  settings::WriteSettingsField(3, drive_.DosPath("ED.EXE"));
  StoredRecord r = Stored();
  EXPECT_EQ(r.Field(3), "editor");
  EXPECT_EQ(r.Text(21), "ED.EXE");
  EXPECT_FALSE(r.Present(4));
  EXPECT_FALSE(r.Present(5));
}

TEST_F(FieldsTest, AccessPrefixFieldIsTheScrambledFirstLine) {
  drive_.WriteHostFile("P.TXT", "Se cret\r\nsecond\r\n");
  drive_.WriteHostFile("E.TXT", "");
  settings::WriteSettingsField(18, drive_.DosPath("P.TXT"));
  // Writing field 18 also switches off the restoring of the file's time stamp. The lines read from
  // the source are gone from the text memory afterwards.
  EXPECT_FALSE(settings::State.RestoreTimeStamp);
  EXPECT_EQ(Stored().Text(18), dosutil::ScrambleText("Se cret"));
  EXPECT_EQ(text::State.TextLineCount, 0u);
  settings::WriteSettingsField(18, drive_.DosPath("E.TXT"));
  EXPECT_EQ(Stored().Field(18), std::string(1, '\0'));
}

TEST_F(FieldsTest, UnknownFieldIsError2) {
  EXPECT_EQ(EndCodeOf([] { settings::WriteSettingsField(16, "x"); }), 2);
}

TEST_F(FieldsTest, ColourSets) {
  auto& o = dosutil::WorkingOptions;
  settings::LoadBuiltInColours();
  EXPECT_EQ(settings::Colour(settings::kColourTitleWindow), 0x1F);
  o.MonochromeOn = true;
  settings::ApplyColours();
  EXPECT_EQ(settings::Colour(settings::kColourTitleWindow), 0x70);
  settings::SetColourItem(settings::kColourTitleWindow, 0x07);
  settings::SaveWorkingSet();
  // The table holds the monochrome set 12 entries behind the colour set, so title colour 2 is
  // entry 14 there. SaveWorkingSet writes to the set that MonochromeOn selects.
  EXPECT_EQ(settings::State.ColourTable[12 + 2], 0x07);
  EXPECT_EQ(settings::State.ColourTable[2], 0x1F);  // the colour set is untouched
  o.MonochromeOn = false;
  settings::ApplyColours();
  EXPECT_EQ(settings::Colour(settings::kColourTitleWindow), 0x1F);
}

TEST_F(FieldsTest, SetupCommandsStoreTheirFields) {
  drive_.WriteHostFile("VIEW.EXE", "viewer");
  RunSetupLine("*02 edit.com ; my editor");
  RunSetupLine("*03 C:\\CONFIG\\");
  RunSetupLine("*04 ncache -stop");
  RunSetupLine("*05 d:\\win\\");
  // The order counts: *0101 writes field 3, which would remove a field 4 stored earlier.
  RunSetupLine("*0101 " + drive_.DosPath("VIEW.EXE"));
  RunSetupLine("*0102 " + drive_.DosPath("VIEW.EXE"));
  StoredRecord r = Stored();
  EXPECT_EQ(r.Text(6), "EDIT.COM");
  EXPECT_EQ(r.Text(7), "C:\\CONFIG");
  EXPECT_EQ(r.Text(11), "NCACHE -STOP");
  EXPECT_EQ(r.Text(19), "D:\\WIN");
  EXPECT_EQ(r.Field(4), "viewer");
  EXPECT_EQ(r.Text(22), "VIEW.EXE");
  EXPECT_TRUE(r.Present(3));

  // *0100 removes the two file contents but leaves their names in fields 21 and 22.
  RunSetupLine("*0100");
  r = Stored();
  EXPECT_FALSE(r.Present(3));
  EXPECT_FALSE(r.Present(4));
  EXPECT_EQ(r.Text(21), "VIEW.EXE");
  EXPECT_EQ(r.Text(22), "VIEW.EXE");
}

TEST_F(FieldsTest, PrefixedSetupCommands) {
  const std::string prefix = QUORVEN_SETUP_PREFIX;
  RunSetupLine("*10 " + prefix + " C:\\CFG\\");
  EXPECT_EQ(Stored().Text(8), "C:\\CFG");
  RunSetupLine("*10 C:\\CFG");
  // A line without the prefix still ends with 255, but it replaces the stored directory with an
  // empty text instead of leaving C:\CFG in place.
  EXPECT_EQ(Stored().Field(8), std::string(1, '\0'));

  // A new prefix from a file, blanks removed; the old one then fails.
  drive_.WriteHostFile("NEW.TXT", " ab c \r\n");
  RunSetupLine("*18 " + prefix + " " + drive_.DosPath("NEW.TXT"));
  RunSetupLine("*10 abc C:\\NEW");
  EXPECT_EQ(Stored().Text(8), "C:\\NEW");
  EXPECT_EQ(dosutil::WorkingOptions.SetupAccessPrefix.str(), "abc");
  RunSetupLine("*10 " + prefix + " C:\\OLD");
  EXPECT_EQ(Stored().Field(8), std::string(1, '\0'));
}

TEST_F(FieldsTest, BadSetupLinesAreError2) {
  for (const char* line : {"*7", "*99", "*", "*x1 a", "*0104 C:\\A.EXE", "*06 x"})
    RunSetupLine(line, 2);
}

TEST_F(FieldsTest, ReadSetupNumberTakesTwoDigitsModulo256) {
  std::string s = "0102  rest ";
  EXPECT_EQ(settings::ReadSetupNumber(s), 1);
  // The two digits are taken off the front of the string and the blank at its end is dropped, so a
  // second number such as the 02 can be read next.
  EXPECT_EQ(s, "02  rest");
  s = "$FF";
  EXPECT_EQ(EndCodeOf([&] { settings::ReadSetupNumber(s); }), 2);
}

TEST_F(FieldsTest, LoadingTheDescriptionStoresIndexAndScrambledLines) {
  drive_.WriteHostFile("D.TXT",
                       "; comment\r\n\xF8"
                       "2\r\nline `VER`\r\n\r\n\xF8"
                       "3\r\nthird\r\n");
  RunSetupLine("*11 " + std::string(QUORVEN_SETUP_PREFIX) + " " + drive_.DosPath("D.TXT"));
  StoredRecord r = Stored();
  ASSERT_EQ(r.Length(1), 72u);
  EXPECT_EQ(r.U32(r.Offset(1) + 8), 1u);   // topic 2 first
  EXPECT_EQ(r.U32(r.Offset(1) + 12), 2u);  // topic 2 last
  EXPECT_EQ(r.U32(r.Offset(1) + 16), 3u);
  EXPECT_EQ(r.U32(r.Offset(1) + 20), 3u);
  EXPECT_EQ(r.U32(r.Offset(1)), text::kTopicUndefined);
  // Each line is stored as a length byte and its scrambled text, so the blank line is a lone 0.
  // The comment line and the topic markers are not stored, and `VER` has become B02.
  std::string expected = "\x08" + dosutil::ScrambleText("line B02") + std::string(1, '\0') +
                         "\x05" + dosutil::ScrambleText("third");
  EXPECT_EQ(r.Field(2), expected);
  EXPECT_EQ(drive_.ReadHostFile("PROG.BAK"), "line B02\r\n\r\nthird\r\n");

  // Shown again from the record.
  settings::ReadStoredSettings();
  uint32_t first = text::AppendTopic(2);
  ASSERT_EQ(text::State.TextLineCount, first + 1);
  EXPECT_EQ(text::GetLine(first), "line B02");
}

TEST_F(FieldsTest, MissingDescriptionSourceIsError3) {
  RunSetupLine("*11 " + std::string(QUORVEN_SETUP_PREFIX) + " C:\\NONE.TXT", 3);
  RunSetupLine("*11 C:\\NONE.TXT", 3);  // wrong prefix: no source at all
}

}  // namespace
