/*
 * Checks the line editor and the two prompts InputLine and AskYesNo with scripted keys. EditLine
 * changes the text in place and returns false when the entry is cancelled; InputLine hands back a
 * value and starts a new edit after a cancel. What ends an entry besides Enter is set in the
 * shared toolkit::State, through ExtraEndKey and HotKeysEnabled together with SelectHotKeys. These
 * must be set after Start and before the call, and EditLine switches the hot keys off again.
 */
#include "toolkit/input.h"

#include <gtest/gtest.h>

#include "platform/console/console.h"
#include "toolkit/headless.h"
#include "toolkit/state.h"

namespace console = platform::console;
using namespace toolkit;
using toolkit_test::AttrAt;
using toolkit_test::RowText;
using toolkit_test::Start;

namespace {

class Input : public toolkit_test::Headless {};

// Letters and the blank only, so a digit serves as the refused character.
const CharSet kLetters = CharRange('a', 'z') | CharRange('A', 'Z') | CharsOf(" ");

// kEscIsEndKey and kHotKeys both make Esc an end key; kHotKeys also selects hot keys and switches
// them on.
enum Ends { kPlain, kEscIsEndKey, kHotKeys };

struct EditCase {
  const char* name;
  const char* initial;
  // A plain number refuses an empty entry on Enter; wrapped in MayBeEmpty, the same length accepts
  // it.
  FieldLength length;
  const char* keys;
  Ends ends;
  bool result;
  const char* text;
  // Only the rows where Esc works as the end key need to set this.
  bool escPressed = false;
};

// Editing starts in overwrite mode on the first character. In "abcdefgh", two Rights and Ins put X
// before c, and h falls off the end: "abXcdefg". The field length limits typing, not the initial
// text: from the end of "abcdefghij", three Lefts reach h, the eighth character, which x may still
// replace.
const EditCase kEditCases[] = {
    {"cursor starts on the first character", "abc", 8, "x Enter", kPlain, true, "xbc"},
    {"End appends", "abc", 8, "End x Enter", kPlain, true, "abcx"},
    {"Home goes back", "abc", 8, "End Home x Enter", kPlain, true, "xbc"},
    {"Right stops past the end", "ab", 8, "Right Right Right Right x Enter", kPlain, true, "abx"},
    {"Left stops at the start", "abc", 8, "Left Left x Enter", kPlain, true, "xbc"},
    {"Del under the cursor", "abc", 8, "Right Del Enter", kPlain, true, "ac"},
    {"Del past the end", "abc", 8, "End Del Enter", kPlain, true, "abc"},
    {"Backspace before the cursor", "abc", 8, "End Backspace Enter", kPlain, true, "ab"},
    {"Backspace at the start", "abc", 8, "Backspace Enter", kPlain, true, "abc"},
    {"overwrite of a full field past its end", "abcdefgh", 8, "End x Enter", kPlain, true,
     "abcdefgh"},
    {"insert drops the last character", "abcdefgh", 8, "Right Right Ins X Enter", kPlain, true,
     "abXcdefg"},
    {"Ins switches back to overwrite", "abc", 8, "Ins X Ins Y Enter", kPlain, true, "XYbc"},
    {"a disallowed character is refused", "abc", 8, "End 1 Enter", kPlain, true, "abc"},
    {"a key without a character is refused", "abc", 8, "F3 Enter", kPlain, true, "abc"},
    {"typing stops at the field length", "", 3, "a b c d Enter", kPlain, true, "abc"},
    {"emptied by Backspace cancels", "a", 8, "End Backspace", kPlain, false, ""},
    {"Enter on an empty field cancels", "", 8, "Enter", kPlain, false, ""},
    {"Enter on an empty field that may be empty", "", MayBeEmpty(8), "Enter", kPlain, true, ""},
    {"Esc cancels and empties", "abc", 8, "Esc", kPlain, false, ""},
    {"Esc as the end key", "abc", 8, "x Esc", kEscIsEndKey, true, "", true},
    {"Esc as the end key on an empty field", "", 8, "Esc", kEscIsEndKey, true, "", true},
    {"a hot key ends like Enter", "abc", 8, "x Home", kHotKeys, true, "xbc"},
    {"a hot key on an empty field cancels", "", 8, "Home", kHotKeys, false, ""},
    {"Ins is no hot key", "abc", 8, "Ins X Enter", kHotKeys, true, "Xabc"},
    {"a long text can be deleted", "abcdefghij", 8, "Del Enter", kPlain, true, "bcdefghij"},
    {"a long text takes nothing past the field", "abcdefghij", 8, "End x Enter", kPlain, true,
     "abcdefghij"},
    {"a long text can be overwritten", "abcdefghij", 8, "End Left Left Left x Enter", kPlain, true,
     "abcdefgxij"},
};

TEST_F(Input, EditLineKeys) {
  for (const EditCase& c : kEditCases) {
    Start(c.keys);
    if (c.ends == kEscIsEndKey || c.ends == kHotKeys) toolkit::State.ExtraEndKey = kKeyEsc;
    if (c.ends == kHotKeys) {
      // These are numbers from the key table, not key codes; Ins is not among them, so it still
      // switches the insert mode.
      SelectHotKeys({1, 2, 13, 14, 15, 16, 19, 20, 21, 22, 31, 32});
      toolkit::State.HotKeysEnabled = true;
    }
    std::string text = c.initial;
    console::MoveCursor(5, 3);
    EXPECT_EQ(EditLine(text, kLetters, c.length), c.result) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(toolkit::State.EscPressed, c.escPressed) << c.name;
    // The switch holds for one edit only, so a caller must set it again before the next.
    EXPECT_FALSE(toolkit::State.HotKeysEnabled) << c.name;
    // Takes Esc back as an end key, so that the setting does not reach a later plain case.
    toolkit::State.ExtraEndKey = 0xFFFF;
  }
}

TEST_F(Input, FieldIsRedrawnInTheAfterEditColour) {
  Start("End x Enter");
  console::SetTextAttribute(0x1E);
  const uint16_t shape = GetCursorShape();
  console::MoveCursor(5, 3);
  std::string text = "ab";
  ASSERT_TRUE(EditLine(text, kLetters, 6));
  // The field is six cells wide, columns 5 to 10, and is padded with blanks, so the new colour
  // must reach column 10 although the text ends in column 7.
  EXPECT_EQ(RowText(3, 5, 6), "abx   ");
  EXPECT_EQ(AttrAt(5, 3), toolkit::State.AfterInputColour);
  EXPECT_EQ(AttrAt(10, 3), toolkit::State.AfterInputColour);
  // The cursor returns to the start of the field; the colour and cursor shape of the caller are
  // put back too.
  EXPECT_EQ(console::CursorColumn(), 5);
  EXPECT_EQ(console::TextAttribute(), 0x1E);
  EXPECT_EQ(GetCursorShape(), shape);
}

TEST_F(Input, HotKeyLeavesItsCodeInCurrentKey) {
  Start("End");
  SelectHotKeys({13, 14});
  toolkit::State.HotKeysEnabled = true;
  std::string text = "abc";
  EXPECT_TRUE(EditLine(text, kLetters, 8));
  // The result is true just as for Enter, so a caller tells the two apart by this code.
  EXPECT_EQ(toolkit::State.CurrentKey, kKeyEnd);
}

TEST_F(Input, EscAsEndKeyRedrawsTheFieldEmpty) {
  Start("Esc");
  toolkit::State.ExtraEndKey = kKeyEsc;
  console::MoveCursor(5, 3);
  // EditLine empties the text on Esc as the end key, but InputLine returns the initial value. The
  // screen and the result therefore differ, and EscPressed tells the caller why.
  EXPECT_EQ(InputLine("abc", kLetters, 8, false), "abc");
  EXPECT_TRUE(toolkit::State.EscPressed);
  EXPECT_EQ(RowText(3, 5, 8), std::string(8, ' '));
}

TEST_F(Input, InputLineResults) {
  const struct {
    const char* initial;
    const char* keys;
    const char* result;
  } cases[] = {
      {"", "Space Enter", ""},              // one blank enters an empty value
      {"a", "End Backspace b Enter", "b"},  // cancelled, then edited again
      {"abc", "Esc z Enter", "z"},          // Esc without end key: starts again empty
      {"abc", "Enter", "abc"},
  };
  for (const auto& c : cases) {
    Start(c.keys);
    EXPECT_EQ(InputLine(c.initial, kLetters, 8, false), c.result) << c.keys;
  }
  Start("Enter");
  // However long the field asked for, the value is cut to 79 characters.
  EXPECT_EQ(InputLine(std::string(100, 'q'), kLetters, 100, false), std::string(79, 'q'));
}

// The last argument turns the hot keys on for one call. EditLine switches them off when it ends,
// so InputLine has to put back the caller's own setting, on after the first call and off after the
// second.
TEST_F(Input, InputLinePutsTheHotKeySwitchBack) {
  Start("Enter Home");
  SelectHotKeys({13});
  toolkit::State.HotKeysEnabled = true;
  EXPECT_EQ(InputLine("abc", kLetters, 8, false), "abc");
  EXPECT_TRUE(toolkit::State.HotKeysEnabled);
  toolkit::State.HotKeysEnabled = false;
  EXPECT_EQ(InputLine("abc", kLetters, 8, true), "abc");
  EXPECT_EQ(toolkit::State.CurrentKey, kKeyHome);
  EXPECT_FALSE(toolkit::State.HotKeysEnabled);
}

TEST_F(Input, AskYesNoAnswers) {
  // J counts as yes alongside Y. A wrong letter is ignored, so "x y" answers yes, and Enter
  // without an answer keeps waiting.
  const struct {
    const char* keys;
    bool yes;
  } cases[] = {
      {"n Enter", false}, {"N Enter", false}, {"y Enter", true},   {"Y Enter", true},
      {"j Enter", true},  {"J Enter", true},  {"x y Enter", true}, {"Enter n Enter", false},
  };
  for (const auto& c : cases) {
    Start(c.keys);
    EXPECT_EQ(AskYesNo(), c.yes) << c.keys;
  }
  Start("Esc");
  toolkit::State.ExtraEndKey = kKeyEsc;
  // Leaving with Esc counts as no.
  EXPECT_FALSE(AskYesNo());
}

}  // namespace
