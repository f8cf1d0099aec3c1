/*
 * Checks the text, number, bit and command-line helpers, mostly through tables of input and
 * expected result. A wrong number either sets State.ErrorFlag or, while State.QuietErrors is off,
 * ends the run with 255. For the command line, SetArgs hands arguments to the platform layer,
 * BuildParameterString joins them into slash-ended pieces, and GetParameter picks one piece by its
 * one-based index.
 */
#include "dosutil/strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dosutil/errors.h"
#include "dosutil/state.h"
#include "platform/dos.h"
#include "support/process_end.h"

namespace dosutil {
namespace {

TEST(TextOperations, UpperCaseMapsLettersAndTheThreeUmlautsOnly) {
  EXPECT_EQ(UpperCase("abc xyz 09"), "ABC XYZ 09");
  EXPECT_EQ(UpperCase("\x84\x94\x81"), "\x8E\x99\x9A");
  EXPECT_EQ(UpperCase("\x82"), "\x82");  // é stays
}

TEST(TextOperations, AppendingStopsAt255Characters) {
  std::string full(255, 'x');
  AppendChar(full, 'y');
  EXPECT_EQ(full, std::string(255, 'x'));
  // Only five places are left after 250 characters, so the first five digits go in and the rest
  // are dropped.
  std::string almost(250, 'x');
  AppendText(almost, "0123456789");
  EXPECT_EQ(almost, std::string(250, 'x') + "01234");
}

TEST(TextOperations, Table) {
  struct Case {
    std::string got, want;
  };
  // The results are computed while the table is built, so a failure is identified by its index.
  // The TrimEnd cast from 1 must behave like kLeading.
  const std::vector<Case> cases = {
      {CollapseDoubled("C:\\\\A\\\\\\B", '\\'), "C:\\A\\B"},
      {CollapseDoubled("//a//", '/'), "/a/"},
      {TrimBlanks("   ", TrimEnd::kTrailing), ""},
      {TrimBlanks("  a b  ", TrimEnd::kLeading), "a b  "},
      {TrimBlanks("  a b  ", static_cast<TrimEnd>(1)), "a b  "},
      {TrimBlanks("  a b  ", TrimEnd::kTrailing), "  a b"},
      {TrimBoth("  a b  "), "a b"},
      {DeleteBlanks(" a b "), "ab"},
      {DeleteChar("a.b.c", '.'), "abc"},
      {ReplaceChar("a b c", ' ', '/'), "a/b/c"},
      {PadRight("ab", '.', 5), "ab..."},
      {PadRight("abcdef", '.', 5), "abcdef"},
      {ZeroPad("7", 3), "007"},
      {PrependChars("x", ' ', 3), "   x"},
      {LongToStr(0), "0"},
      {LongToStr(-42), "-42"},
      {LongToStr(INT32_MIN), "-2147483648"},
      {WordToHex(255), "00FF"},
      {WordToHex(0xABCD), "ABCD"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << i;
  EXPECT_EQ(CountChar("A/B/", '/'), 2);
  // Eleven characters: the sign and ten digits. INT32_MIN has no positive counterpart in 32 bits,
  // so negating it first would overflow.
  EXPECT_EQ(LongToStr(INT32_MIN).size(), 11u);
}

TEST(TextOperations, ExtractQuoted) {
  std::string text = "ab`cd`ef", quoted;
  // The result 3 is the one-based place of the opening accent; the quoted part and both accents
  // leave the text.
  EXPECT_EQ(ExtractQuoted(text, quoted), 3);
  EXPECT_EQ(quoted, "cd");
  EXPECT_EQ(text, "abef");

  text = "no accent";
  EXPECT_EQ(ExtractQuoted(text, quoted), 0);
  EXPECT_EQ(text, "no accent");

  // A lone accent is still removed from the text, although the result is 0 and quoted comes back
  // empty.
  text = "one`only";
  EXPECT_EQ(ExtractQuoted(text, quoted), 0);
  EXPECT_EQ(quoted, "");
  EXPECT_EQ(text, "oneonly");
}

TEST(TextOperations, ScrambleIsItsOwnInverseOverEveryByte) {
  std::string all;
  // Values 0 to 254 make 255 characters, the length at which appending stops.
  for (int c = 0; c < 255; ++c) all.push_back(static_cast<char>(c));
  std::string scrambled = ScrambleText(all);
  EXPECT_EQ(scrambled.size(), all.size());
  // Without this check a function that returned its input unchanged would pass.
  EXPECT_NE(scrambled, all);
  EXPECT_EQ(ScrambleText(scrambled), all);
}

TEST(TextOperations, ReadStoredString) {
  const uint8_t stored[] = {3, 'a', 'b', 'c', 'z'};
  // Starts at a value no call should return, so a size left unwritten shows. The first read takes
  // the length byte and three characters, 4 in all, and leaves the z alone.
  std::size_t size = 99;
  EXPECT_EQ(ReadStoredString(stored, sizeof stored, size), "abc");
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(ReadStoredString(nullptr, 10, size), "");
  EXPECT_EQ(size, 0u);
  const uint8_t cut[] = {200, 'a'};  // the length byte promises more than there is
  EXPECT_EQ(ReadStoredString(cut, sizeof cut, size), "a");
}

class Numbers : public ::testing::Test {
 protected:
  // Quiet errors let the table go through wrong numbers without ending the run; Reset afterwards
  // undoes the setting for later tests.
  void SetUp() override { State.QuietErrors = true; }
  void TearDown() override { Reset(); }
};

TEST_F(Numbers, StrToLongTable) {
  struct Case {
    const char* text;
    int32_t value;
    bool error;
  };
  // Leading blanks are skipped but trailing ones are an error. Hex covers all 32 bits, so
  // $FFFFFFFF becomes -1, while decimal 2147483648 is out of range and gives 0.
  const Case cases[] = {
      {"  42", 42, false},
      {"42 ", 0, true},
      {"", 0, true},
      {"$1F", 31, false},
      {"$1f", 31, false},
      {"-17", -17, false},
      {"+5", 5, false},
      {"2147483647", INT32_MAX, false},
      {"2147483648", 0, true},
      {"-2147483648", INT32_MIN, false},
      {"$FFFFFFFF", -1, false},
      {"$", 0, true},
      {"x", 0, true},
      {"-", 0, true},
      {"1 2", 0, true},
  };
  for (const Case& c : cases) {
    // Primed with the opposite of the expected flag, so a good number must clear it and a bad one
    // must set it.
    State.ErrorFlag = !c.error;
    EXPECT_EQ(StrToLong(c.text), c.value) << c.text;
    EXPECT_EQ(State.ErrorFlag, c.error) << c.text;
  }
}

TEST_F(Numbers, WrongNumberEndsTheRunWhileNotQuiet) {
  State.QuietErrors = false;
  EXPECT_EQ(EndCodeOf([] { StrToLong("12x"); }), 255);
}

TEST_F(Numbers, QuietStrToLongNeverEndsTheRunAndKeepsTheSetting) {
  // Starting from false shows that the quiet conversion puts the setting back, even after the
  // failed one.
  State.QuietErrors = false;
  bool ok = false;
  EXPECT_EQ(QuietStrToLong("12", ok), 12);
  EXPECT_TRUE(ok);
  EXPECT_EQ(QuietStrToLong("12x", ok), 0);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(State.QuietErrors);
}

TEST_F(Numbers, HexToWord) {
  EXPECT_EQ(HexToWord("F"), 15);
  EXPECT_EQ(HexToWord("$00FF"), 255);
  EXPECT_EQ(HexToWord("12345"), 0x1234);  // only the first four count
  EXPECT_EQ(HexToWord("abcd"), 0xABCD);
  EXPECT_EQ(EndCodeOf([] { HexToWord("G0"); }), 255);
}

TEST(Bits, SetAndTest) {
  uint32_t flags = SetBit(SetBit(0, 0), 31);
  EXPECT_TRUE(TestBit(flags, 0));
  EXPECT_TRUE(TestBit(flags, 31));
  EXPECT_FALSE(TestBit(flags, 5));
  EXPECT_EQ(MinLong(-3, 2), -3);
  EXPECT_EQ(MaxLong(-3, 2), 2);
}

// The command line as the process received it.
void SetArgs(const std::vector<std::string>& args) {
  // Static, so the strings and the pointers to them stay valid after the return. The pointers are
  // collected only once storage is filled, since an insert may move the strings.
  static std::vector<std::string> storage;
  static std::vector<char*> argv;
  storage = {"/bin/QUORVEN"};
  storage.insert(storage.end(), args.begin(), args.end());
  argv.clear();
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  platform::SetArguments(static_cast<int>(storage.size()), argv.data());
}

TEST(CommandLineSplitting, BlanksAndSlashesBothSeparate) {
  struct Case {
    std::vector<std::string> args;
    std::string parameters;
    int count;
  };
  // Each piece gets a closing slash, and empty pieces vanish: A and /B give A/B/ with count 2,
  // while blanks and slashes alone give an empty string and 0.
  const std::vector<Case> cases = {
      {{}, "", 0},           {{"A", "B"}, "A/B/", 2},       {{"A", "/B"}, "A/B/", 2},
      {{"/A/B"}, "A/B/", 2}, {{"/T=5", "/S"}, "T=5/S/", 2}, {{"  ", "//"}, "", 0},
      {{"a"}, "a/", 1},  // the passes upper-case it, not the splitting
  };
  for (const Case& c : cases) {
    SetArgs(c.args);
    int count = -1;
    EXPECT_EQ(BuildParameterString(count), c.parameters);
    EXPECT_EQ(count, c.count);
  }
}

TEST(CommandLineSplitting, GetParameter) {
  SetArgs({});
  EXPECT_EQ(GetParameter("A/B/", 1), "A");
  EXPECT_EQ(GetParameter("A/B/", 2), "B");
  EXPECT_EQ(GetParameter("A/B/", 3), "");
  EXPECT_EQ(GetParameter("", 1), "");
  // Index 0 gives the program path whatever the parameter string holds; an index past the last
  // piece gives an empty string.
  EXPECT_EQ(GetParameter("A/B/", 0), platform::ProgramPath());
  EXPECT_EQ(GetParameter("", 0), platform::ProgramPath());
}

TEST(CommandLineSplitting, VersionLineEndsTheRunForDotCDotInAnyCase) {
  for (const char* first : {".C.", ".c."}) {
    SetArgs({first, "X"});
    int count = 0;
    EXPECT_EQ(EndCodeOf([&] { BuildParameterString(count); }), 255) << first;
  }
  SetArgs({"X", ".C."});  // only the first argument counts
  int count = 0;
  EXPECT_EQ(BuildParameterString(count), "X/.C./");
}

}  // namespace
}  // namespace dosutil
