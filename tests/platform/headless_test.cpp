// The headless back end: the key script, the virtual clock, the end of a
// script and the screen pictures.
#include "platform/console/headless.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/dos.h"
#include "support/process_end.h"

namespace console = platform::console;
namespace headless = platform::console::headless;
namespace fs = std::filesystem;

namespace {

// Feeds key scripts to the console and checks what comes out: keystrokes, virtual milliseconds,
// end codes and picture files. The parser tests go through Parsed, which flattens a script into
// Expected values that the two operators after it let gtest compare and print. The other tests
// install a script with UseKeyScript, or through DOS_KEYS and Init, and then call the key and
// output functions. Script, clock and screen are state of the whole process, so a test installs
// its own script before it reads keys or the clock. Files and environment variables are held by
// guard objects that undo them at scope end.
struct Expected {
  uint8_t ch, scan;
  bool alt = false;
  int64_t holdMs = 0;
};

// Uses EXPECT, as gtest's ASSERT macros need a void function; after a failed parse the caller
// compares whatever keys the script holds. A trailing hold is not carried over, so its test parses
// directly.
std::vector<Expected> Parsed(const std::string& text) {
  headless::KeyScript script;
  std::string error;
  EXPECT_TRUE(headless::ParseKeyScript(text, script, error)) << text << ": " << error;
  std::vector<Expected> keys;
  for (const auto& k : script.keys)
    keys.push_back({k.key.stroke.ch, k.key.stroke.scan, k.key.alt, k.holdMs});
  return keys;
}

bool operator==(const Expected& a, const Expected& b) {
  return a.ch == b.ch && a.scan == b.scan && a.alt == b.alt && a.holdMs == b.holdMs;
}
// The casts keep the uint8_t fields from printing as characters. std::hex stays in force on a
// stream, so without std::dec a hold of 2000 would print as 7d0.
std::ostream& operator<<(std::ostream& out, const Expected& k) {
  return out << "{ch " << int(k.ch) << " scan 0x" << std::hex << int(k.scan) << std::dec << " alt "
             << k.alt << " hold " << k.holdMs << "}";
}

TEST(KeyScript, EveryTokenKindGivesItsBiosKeystroke) {
  const std::pair<std::string, std::vector<Expected>> cases[] = {
      {"Enter Esc Tab Backspace Space",
       {{13, 0x1C}, {27, 0x01}, {9, 0x0F}, {8, 0x0E}, {' ', 0x39}}},
      {"up DOWN Left rIGHT Home End PgUp PgDn Ins Del",
       {{0, 0x48},
        {0, 0x50},
        {0, 0x4B},
        {0, 0x4D},
        {0, 0x47},
        {0, 0x4F},
        {0, 0x49},
        {0, 0x51},
        {0, 0x52},
        {0, 0x53}}},
      {"F1 f10 Shift+Tab", {{0, 0x3B}, {0, 0x44}, {0, 0x0F}}},
      {"Alt+K alt+a Alt+Z Alt+F5", {{0, 0x25}, {0, 0x1E}, {0, 0x2C}, {0, 0x6C}}},
      {"Alt+Space", {{' ', 0x39, true}}},
      {"Ctrl+C ctrl+e", {{3, 0x2E}, {5, 0x12}}},
      {"a Z 1 ? '", {{'a', 0x1E}, {'Z', 0x2C}, {'1', 0x02}, {'?', 0x35}, {'\'', 0x28}}},
      {"'ab c' x", {{'a', 0x1E}, {'b', 0x30}, {' ', 0x39}, {'c', 0x2E}, {'x', 0x2D}}},
      {"\xC3\xA4 '\xC3\xBC\xE2\x96\xBA'", {{0x84, 0}, {0x81, 0}, {0x10, 0x19}}},
      {"wait:2 x wait:1.5 WAIT:1 y", {{'x', 0x2D, false, 2000}, {'y', 0x15, false, 2500}}},
      {"  Enter\n\tEsc\r\n", {{13, 0x1C}, {27, 0x01}}},
      {"''", {}},
      {"' ab' ' '", {{' ', 0x39}, {'a', 0x1E}, {'b', 0x30}, {' ', 0x39}}},
      {"x ' y", {{'x', 0x2D}, {'\'', 0x28}, {'y', 0x15}}},
  };
  // Waits are given in seconds and add up on the next key: wait:1.5 and WAIT:1 give y a hold of
  // 2500 ms. Of the Alt cases only Alt+Space sets the alt flag; the others show as character 0
  // with a scan code.
  for (const auto& [text, expected] : cases) EXPECT_EQ(Parsed(text), expected) << text;
}

TEST(KeyScript, TrailingWaitHoldsTheEndBack) {
  headless::KeyScript script;
  std::string error;
  ASSERT_TRUE(headless::ParseKeyScript("a wait:3", script, error));
  EXPECT_EQ(script.keys.size(), 1u);
  // There is no later key to carry this hold, so it is kept beside the keys: 3 seconds become 3000
  // ms.
  EXPECT_EQ(script.trailingHoldMs, 3000);
}

TEST(KeyScript, BadTokensAreNamed) {
  for (const char* text :
       {"Foo", "ab", "F11", "Alt+1", "'abc", "'a'b", "wait:", "wait:x", "wait:-1"}) {
    headless::KeyScript script;
    std::string error;
    EXPECT_FALSE(headless::ParseKeyScript(text, script, error)) << text;
    EXPECT_NE(error.find("key script"), std::string::npos) << error;
  }
  // One bad token refuses the whole script, although Enter before it is valid.
  EXPECT_EQ(EndCodeOf([] { console::UseKeyScript("Enter Bogus"); }), 125);
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/quorven-headless-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Binary mode keeps the bytes as written. A file that cannot be opened gives an empty string,
// which then fails the caller's comparison.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

class EnvGuard {
 public:
  EnvGuard(const char* name, const std::string& value) : name_(name) {
    ::setenv(name, value.c_str(), 1);
  }
  // Unsets the variable and does not bring back an earlier value.
  ~EnvGuard() { ::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the guard, as a string literal does.
  const char* name_;
};

TEST(KeyScript, InitReadsDosKeysAndAtFile) {
  TempDir dir;
  // The temporary stream closes at the end of this statement, so the text is on disk before Init
  // reads it. The two kinds of line end must both separate tokens.
  std::ofstream(dir.Path() + "/keys.txt") << "Down\n'ok'\r\nEsc\n";
  EnvGuard keys("DOS_KEYS", "@" + dir.Path() + "/keys.txt");
  console::Init();
  ASSERT_TRUE(console::Headless());
  std::vector<int> taken;
  for (int i = 0; i < 4; ++i) {
    console::KeyStroke key = console::TakeKey();
    // Packs both bytes into one number so that a single comparison covers all four keys: Esc gives
    // 27 * 256 + 1 = 6913.
    taken.push_back(key.ch * 256 + key.scan);
  }
  EXPECT_EQ(taken, (std::vector<int>{0x0050, 'o' * 256 + 0x18, 'k' * 256 + 0x25, 27 * 256 + 0x01}));

  // Overwrites the value set by the first guard, so the next Init looks for a file that is not
  // there.
  EnvGuard missing("DOS_KEYS", "@" + dir.Path() + "/none.txt");
  EXPECT_EQ(EndCodeOf([] { console::Init(); }), 125);
}

// A script file is read whole: anything that may not end, or is too big to
// be a script, ends the run with 125 at once instead of growing without end.
TEST(KeyScript, AtFileMustBeARegularFileOfAtMostOneMebibyte) {
  TempDir dir;
  const std::string fifo = dir.Path() + "/fifo";
  // A plain open for reading blocks on a FIFO without a writer, so a reader that does not check
  // the file's kind would hang here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Blanks only separate tokens, so this is a valid script of one Esc key and nothing but its
  // size, one byte over the limit, can get it refused.
  std::string big(headless::kMaxKeyScriptBytes + 1, ' ');
  big.replace(0, 3, "Esc");
  std::ofstream(dir.Path() + "/big.txt", std::ios::binary) << big;
  for (const std::string& file :
       {dir.Path(), fifo, std::string("/dev/zero"), dir.Path() + "/big.txt"}) {
    EnvGuard keys("DOS_KEYS", "@" + file);
    EXPECT_EQ(EndCodeOf([] { console::Init(); }), 125) << file;
  }
  big.pop_back();  // exactly the limit is taken
  std::ofstream(dir.Path() + "/big.txt", std::ios::binary | std::ios::trunc) << big;
  EnvGuard keys("DOS_KEYS", "@" + dir.Path() + "/big.txt");
  console::Init();
  EXPECT_EQ(console::TakeKey().ch, 27);
}

TEST(VirtualClock, StartsAtRealTimeAndMovesOnlyWhileWaiting) {
  console::UseKeyScript("a");
  int64_t start = headless::NowMs();
  // Both sides are whole seconds read one after the other, so they may differ slightly; the
  // tolerance is 2 seconds.
  EXPECT_NEAR(static_cast<double>(platform::NowSeconds()), static_cast<double>(std::time(nullptr)),
              2.0);
  console::Write("busy work");
  EXPECT_EQ(headless::NowMs(), start);
  platform::DelayMs(1500);
  EXPECT_EQ(headless::NowMs(), start + 1500);
  console::Beep();
  console::Write("\a");
  // Beep and the written bell character together take 400 ms, on top of the 1500 of the delay.
  EXPECT_EQ(headless::NowMs(), start + 1900);
  console::KeyStroke key;
  EXPECT_TRUE(console::PeekKey(key));  // a key is there: no wait
  EXPECT_EQ(headless::NowMs(), start + 1900);
}

TEST(VirtualClock, WaitHoldsTheNextKeyBack) {
  console::UseKeyScript("a wait:3 b");
  EXPECT_EQ(console::TakeKey().ch, 'a');
  int64_t reached = headless::NowMs();
  console::KeyStroke key;
  int polls = 0;
  while (!console::PeekKey(key)) ++polls;
  EXPECT_EQ(key.ch, 'b');
  EXPECT_GE(headless::NowMs(), reached + 3000);
  // Polling moves the clock in steps, so the key may be seen up to one 50 ms step late.
  EXPECT_LE(headless::NowMs(), reached + 3050);
  // 3000 ms make 60 steps; 59 allows for the poll that reaches the time and already returns the
  // key.
  EXPECT_GE(polls, 59);  // 50 ms each

  // A read waits without polling: the clock jumps to the key's time.
  console::UseKeyScript("wait:2 x");
  int64_t start = headless::NowMs();
  EXPECT_EQ(console::TakeKey().ch, 'x');
  EXPECT_EQ(headless::NowMs(), start + 2000);
}

TEST(KeyScriptEnd, WaitingWithNoKeysLeftEndsWith124) {
  console::UseKeyScript("a");
  console::KeyStroke key;
  EXPECT_TRUE(console::PeekKey(key));
  EXPECT_EQ(console::TakeKey().ch, 'a');
  EXPECT_EQ(EndCodeOf([] { console::TakeKey(); }), 124);
  EXPECT_EQ(EndCodeOf([] { console::WaitKey(); }), 124);

  // A poll only lets time pass: a countdown without a key runs out.
  console::UseKeyScript("");
  // Each empty poll moves the clock by 50 ms, so the loop ends after about 100 polls without any
  // real waiting.
  int64_t start = headless::NowMs();
  while (headless::NowMs() < start + 5000) EXPECT_FALSE(console::PeekKey(key));
  EXPECT_EQ(EndCodeOf([] { console::WaitKey(); }), 124);

  // A trailing wait holds the end back.
  console::UseKeyScript("wait:5");
  start = headless::NowMs();
  EXPECT_EQ(EndCodeOf([] { console::WaitKey(); }), 124);
  // The clock moved by the ended wait is visible here, so EndCodeOf has to run its function in
  // this process, unlike EXPECT_EXIT, which uses a child.
  EXPECT_GE(headless::NowMs(), start + 5000);
}

TEST(KeyScriptEnd, RealEndPrintsTheReason) {
  EXPECT_EXIT(
      {
        console::UseKeyScript("");
        console::TakeKey();
      },
      ::testing::ExitedWithCode(124), "key script used up");
}

TEST(Keyboard, AltSpaceShowsAltOnceThenReadsAsSpace) {
  console::UseKeyScript("Alt+Space Alt+K");
  console::KeyStroke key;
  ASSERT_TRUE(console::PeekKey(key));
  EXPECT_EQ(key.ch, ' ');
  EXPECT_TRUE(console::AltHeld());
  // The first call used up the Alt state, while the key itself stays in place for TakeKey.
  EXPECT_FALSE(console::AltHeld());
  EXPECT_EQ(console::TakeKey().ch, ' ');
  ASSERT_TRUE(console::PeekKey(key));
  EXPECT_FALSE(console::AltHeld());  // Alt+K comes as its scan code alone
  EXPECT_EQ(key.ch, 0);
  EXPECT_EQ(key.scan, 0x25);
}

TEST(Keyboard, FlushDropsOnlyAKeyAlreadySeen) {
  console::UseKeyScript("a b c");
  console::FlushKeys();  // nothing typed yet: the script stays
  console::KeyStroke key;
  ASSERT_TRUE(console::PeekKey(key));
  EXPECT_EQ(key.ch, 'a');
  console::FlushKeys();
  // The flush took only the key that PeekKey had shown; b and c count as not yet typed.
  EXPECT_EQ(console::TakeKey().ch, 'b');
  EXPECT_EQ(console::TakeKey().ch, 'c');
}

class Pictures : public ::testing::Test {
 protected:
  TempDir dir;
  // Must stay declared after dir, whose path it uses. Destruction runs in reverse, so the variable
  // is unset before the directory goes. The shots directory itself is left for the back end to
  // create.
  EnvGuard screen{"DOS_SCREEN", dir.Path() + "/shots"};
  std::string File(int number, const char* ext) const {
    char name[32];
    std::snprintf(name, sizeof name, "/shots/%04d.%s", number, ext);
    return dir.Path() + name;
  }
};

TEST_F(Pictures, WrittenWhenWaitingAndOnlyWhenChanged) {
  console::UseKeyScript("a b wait:1 c");
  console::SetTextAttribute(0x1E);
  console::Write("Hi\xC4\x10");
  console::TakeKey();  // 0001
  console::TakeKey();  // unchanged: none
  console::MoveCursor(1, 2);
  console::Write("\xB0");
  console::KeyStroke key;
  while (!console::PeekKey(key)) {  // 0002 once, then no change
  }
  ASSERT_TRUE(fs::exists(File(1, "txt")));
  ASSERT_TRUE(fs::exists(File(2, "attr")));
  EXPECT_FALSE(fs::exists(File(3, "txt")));

  std::string text = ReadText(File(1, "txt"));
  EXPECT_EQ(text.substr(0, 9), "Hi\xE2\x94\x80\xE2\x96\xBA ");
  std::string second = ReadText(File(2, "txt"));
  std::istringstream lines(second);
  std::string line;
  int rows = 0;
  while (std::getline(lines, line)) {
    ++rows;
    if (rows == 2) {
      EXPECT_EQ(line.substr(0, 3), "\xE2\x96\x91");
    }
    // Sizes are in bytes: a row has 80 cells, and each of these symbols takes three bytes in
    // UTF-8. Two of them in row 1 add 4, one in row 2 adds 2.
    EXPECT_EQ(line.size(), rows == 1 ? 80u + 4 : rows == 2 ? 80u + 2 : 80u);
  }
  EXPECT_EQ(rows, 25);

  std::string attr = ReadText(File(2, "attr"));
  EXPECT_EQ(attr.substr(0, 10), "1E1E1E1E07");
  // Each cell is two hex digits and each row ends with a newline: 80 * 2 + 1 = 161 bytes, so row 2
  // starts at offset 161.
  EXPECT_EQ(attr.size(), 25u * 161);
  EXPECT_EQ(attr.substr(161, 4), "1E07");
}

TEST_F(Pictures, CountdownLeavesOnePicturePerSecondShown) {
  console::UseKeyScript("wait:4 x");
  int64_t start = platform::NowSeconds();
  int shown = 0;
  console::Write(" Still 03 seconds to wait ");
  console::KeyStroke key;
  while (!console::PeekKey(key)) {
    int elapsed = static_cast<int>(platform::NowSeconds() - start);
    // Writes once per new second. The start may fall inside a second, so elapsed can reach 4
    // before the key comes, and the limit keeps a negative number off the screen.
    if (elapsed != shown && elapsed <= 3) {
      shown = elapsed;
      console::MoveCursor(1, 1);
      console::Write(" Still 0" + std::to_string(3 - elapsed) + " seconds to wait ");
    }
  }
  int pictures = 0;
  while (fs::exists(File(pictures + 1, "txt"))) ++pictures;
  // The texts 03, 02, 01 and 00 give one picture each, although the 4 second wait takes about 80
  // polls.
  EXPECT_EQ(pictures, 4);
  EXPECT_EQ(ReadText(File(4, "txt")).substr(0, 18), " Still 00 seconds ");
}

TEST_F(Pictures, LastPictureAtTheEnd) {
  EXPECT_EXIT(
      {
        console::UseKeyScript("");
        console::Write("bye");
        platform::EndProcess(0);
      },
      ::testing::ExitedWithCode(0), "");
  // The child ended without destroying the fixture, so its picture is still there for the parent
  // to read.
  EXPECT_EQ(ReadText(File(1, "txt")).substr(0, 3), "bye");
  EXPECT_FALSE(fs::exists(File(2, "txt")));
}

TEST(LineOutput, GoesIntoTheBufferAndToStdoutAsUtf8) {
  console::UseKeyScript("");
  ::testing::internal::CaptureStdout();
  console::WriteOutput("K\x84se\r\n\x10 x\a");
  // The host's lines end with LF; a lone CR stays, also across writes.
  console::WriteOutput("\r");
  console::WriteOutput("y\r");
  console::WriteOutput("\nz");
  std::string out = ::testing::internal::GetCapturedStdout();
  // A CR at the end of a write stays undecided until the next byte: followed by y it is passed on,
  // followed by LF in the next write it is dropped. The bell character does not reach stdout.
  EXPECT_EQ(out, "K\xC3\xA4se\n\xE2\x96\xBA x\ry\nz");
  EXPECT_EQ(console::CellAt(2, 1).ch, 0x84);
  EXPECT_EQ(console::CellAt(1, 2).ch, 'y');  // the lone CR went back to the row start
  // CellAt takes column, then row: y replaced the symbol in column 1, and x in column 3 was left
  // alone.
  EXPECT_EQ(console::CellAt(3, 2).ch, 'x');
  EXPECT_EQ(console::CursorRow(), 3);
}

}  // namespace
