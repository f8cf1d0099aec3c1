// The keyboard as the BIOS offers it: a type-ahead queue whose head can be
// looked at without taking it, the Alt state and the key names.
#include <cctype>
#include <cstdio>
#include <string>

#include "platform/console_internal.h"
#include "platform/dos.h"
#include "platform/headless.h"
#include "platform/terminal.h"

namespace platform::console {

namespace {

// Keys wait in one queue, which the headless and terminal back ends fill and callers look at, take
// from or flush. Peeking and taking both go through a visibility test, ask the back end for keys
// without waiting, and wait only if that brought nothing. A flag beside the queue belongs to its
// head, so it is reset whenever the head goes. The remaining functions build keystrokes, character
// plus scan code, from characters, function key numbers or key names.
std::deque<Key> g_typeAhead;
// The Alt hold of the head keystroke has been reported once.
bool g_altReported = false;

// Scan codes of the keys of a US keyboard, by ASCII character.
uint8_t ScanOfAscii(uint8_t ch) {
  // Each row is the scan code, the plain character, then the shifted one. The literals are split
  // because a hex escape would otherwise swallow a following digit, as in "\x02" "1!".
  static const char* const kRows[] = {
      "\x02" "1!", "\x03" "2@", "\x04" "3#", "\x05" "4$", "\x06" "5%", "\x07" "6^",
      "\x08" "7&", "\x09" "8*", "\x0A" "9(", "\x0B" "0)", "\x0C" "-_", "\x0D" "=+",
      "\x10" "qQ", "\x11" "wW", "\x12" "eE", "\x13" "rR", "\x14" "tT", "\x15" "yY",
      "\x16" "uU", "\x17" "iI", "\x18" "oO", "\x19" "pP", "\x1A" "[{", "\x1B" "]}",
      "\x1E" "aA", "\x1F" "sS", "\x20" "dD", "\x21" "fF", "\x22" "gG", "\x23" "hH",
      "\x24" "jJ", "\x25" "kK", "\x26" "lL", "\x27" ";:", "\x28" "'\"", "\x29" "`~",
      "\x2B" "\\|", "\x2C" "zZ", "\x2D" "xX", "\x2E" "cC", "\x2F" "vV", "\x30" "bB",
      "\x31" "nN", "\x32" "mM", "\x33" ",<", "\x34" ".>", "\x35" "/?", "\x39" "  "};
  for (const char* row : kRows)
    if (static_cast<uint8_t>(row[1]) == ch || static_cast<uint8_t>(row[2]) == ch)
      return static_cast<uint8_t>(row[0]);
  // Characters on no row, such as 0 or those from 0x80 up, get scan code 0.
  return 0;
}

struct NamedKey {
  const char* name;
  uint8_t ch;
  uint8_t scan;
};

// A character of 0 marks a key known by its scan code alone; tab and shift+tab share 0x0F and
// differ only in the character.
constexpr NamedKey kNamedKeys[] = {
    {"enter", 13, 0x1C},   {"esc", 27, 0x01},   {"tab", 9, 0x0F},     {"backspace", 8, 0x0E},
    {"space", ' ', 0x39},  {"up", 0, 0x48},     {"down", 0, 0x50},    {"left", 0, 0x4B},
    {"right", 0, 0x4D},    {"home", 0, 0x47},   {"end", 0, 0x4F},     {"pgup", 0, 0x49},
    {"pgdn", 0, 0x51},     {"ins", 0, 0x52},    {"del", 0, 0x53},     {"shift+tab", 0, 0x0F},
};

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::deque<Key>& TypeAhead() { return g_typeAhead; }

// Code that removes the head through TypeAhead() must call this too, or the next key's Alt hold
// may go unreported.
void HeadGone() { g_altReported = false; }

Key CharKey(uint8_t ch) {
  Key key;
  key.stroke.ch = ch;
  // Codes 1 to 26 map back to their letter: 3 gives 'c', scan 0x2E. Backspace, tab and enter lie
  // in that range but have keys of their own.
  if (ch >= 1 && ch <= 26 && ch != 8 && ch != 9 && ch != 13)
    key.stroke.scan = ScanOfAscii(static_cast<uint8_t>('a' + ch - 1));  // Ctrl+letter
  else if (ch == 8)
    key.stroke.scan = 0x0E;
  else if (ch == 9)
    key.stroke.scan = 0x0F;
  else if (ch == 13)
    key.stroke.scan = 0x1C;
  else if (ch == 27)
    key.stroke.scan = 0x01;
  else if (ch < 0x80)
    key.stroke.scan = ScanOfAscii(ch);
  return key;
}

Key AltLetterKey(char letter) {
  Key key;
  key.stroke.scan = ScanOfAscii(static_cast<uint8_t>(std::tolower(static_cast<unsigned char>(letter))));
  return key;
}

// Valid for 1 to 10, which the caller must ensure: F1 is 0x3B and F10 0x44, with Alt 0x68 and
// 0x71.
Key FunctionKey(int number, bool alt) {
  Key key;
  key.stroke.scan = static_cast<uint8_t>(alt ? 0x67 + number : 0x3A + number);
  return key;
}

// Matches without regard to case, and leaves key untouched when it returns false.
bool KeyByName(std::string_view name, Key& key) {
  std::string lower = Lower(name);
  for (const NamedKey& named : kNamedKeys) {
    if (lower == named.name) {
      key = Key{KeyStroke{named.ch, named.scan}, false};
      return true;
    }
  }
  if (lower == "alt+space") {
    key = Key{KeyStroke{' ', 0x39}, true};
    return true;
  }
  std::string_view rest = lower;
  bool alt = false;
  if (rest.starts_with("alt+")) {
    alt = true;
    rest.remove_prefix(4);
  }
  // The length test lets "alt+f" through to the letter case below.
  if (rest.size() >= 2 && rest[0] == 'f') {
    int number = 0;
    for (char c : rest.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      number = number * 10 + (c - '0');
      // Stopping inside the loop also keeps a long digit string from overflowing number.
      if (number > 10) return false;
    }
    if (number < 1) return false;
    key = FunctionKey(number, alt);
    return true;
  }
  if (alt && rest.size() == 1 && rest[0] >= 'a' && rest[0] <= 'z') {
    key = AltLetterKey(rest[0]);
    return true;
  }
  if (!alt && rest.size() == 6 && rest.starts_with("ctrl+") && rest[5] >= 'a' && rest[5] <= 'z') {
    key = CharKey(static_cast<uint8_t>(rest[5] - 'a' + 1));
    // CharKey gives 8, 9 and 13 the scan codes of backspace, tab and enter; ctrl+h must carry that
    // of H, 0x23, instead of 0x0E.
    key.stroke.scan = ScanOfAscii(static_cast<uint8_t>(rest[5]));
    return true;
  }
  return false;
}

// ------------------------------------------------------------ the calls

namespace {

// Gives the back end the chance to add keys without waiting.
void FillWithoutWaiting() {
  switch (CurrentMode()) {
    case Mode::kHeadless: headless::Fill(g_typeAhead); break;
    case Mode::kTerminal: terminal::Fill(g_typeAhead, 0); break;
    case Mode::kBuffer: break;
  }
}

// While the terminal is too small, queued keys stay in the queue but count as absent.
bool HeadVisible() {
  if (g_typeAhead.empty()) return false;
  return CurrentMode() != Mode::kTerminal || !terminal::TooSmall();
}

[[noreturn]] void NoKeyboard() {
  std::fputs("quorven: no terminal available\n", stderr);
  EndProcess(255);
}

}  // namespace

// Leaves the key queued. With none visible it waits once, briefly, so a polling caller does not
// spin; in buffer mode an empty queue ends the process.
bool PeekKey(KeyStroke& key) {
  if (!HeadVisible()) {
    FillWithoutWaiting();
    if (!HeadVisible()) {
      switch (CurrentMode()) {
        case Mode::kHeadless: headless::Wait(true); break;
        case Mode::kTerminal: terminal::Wait(g_typeAhead, 20); break;
        case Mode::kBuffer: NoKeyboard();
      }
      if (!HeadVisible()) return false;
    }
  }
  key = g_typeAhead.front().stroke;
  return true;
}

KeyStroke TakeKey() {
  if (CurrentMode() == Mode::kHeadless) headless::Picture();
  // The loop ends only with a visible head, so front() below never meets an empty queue.
  while (!HeadVisible()) {
    FillWithoutWaiting();
    if (HeadVisible()) break;
    switch (CurrentMode()) {
      case Mode::kHeadless: headless::Wait(false); break;
      case Mode::kTerminal: terminal::Wait(g_typeAhead, 250); break;
      case Mode::kBuffer: NoKeyboard();
    }
  }
  KeyStroke key = g_typeAhead.front().stroke;
  g_typeAhead.pop_front();
  HeadGone();
  return key;
}

// True once per head keystroke; it must be asked before TakeKey removes that head.
bool AltHeld() {
  if (g_typeAhead.empty() || !g_typeAhead.front().alt || g_altReported) return false;
  g_altReported = true;
  return true;
}

void FlushKeys() {
  // Terminal input still pending is drawn into the queue first, so that it is discarded as well.
  if (CurrentMode() == Mode::kTerminal) terminal::Fill(g_typeAhead, 0);
  g_typeAhead.clear();
  HeadGone();
}

void Beep() {
  switch (CurrentMode()) {
    case Mode::kHeadless: headless::AdvanceMs(200); break;
    case Mode::kTerminal: terminal::Beep(); break;
    case Mode::kBuffer: break;
  }
}

}  // namespace platform::console
