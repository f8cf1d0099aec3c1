// The keyboard as the BIOS offers it: a type-ahead queue whose head can be
// looked at without taking it, the Alt state and the key names.
#include <cctype>
#include <string>

#include "platform/console/backend.h"

namespace platform::console {

namespace {

// The keyboard's state: the type-ahead queue, and whether the Alt hold of
// its head keystroke has been reported once.
struct Keyboard {
  std::deque<Key> typeAhead;
  bool altReported = false;
};

Keyboard g_keyboard;

// Scan codes of the keys of a US keyboard, by ASCII character.
struct KeyCap {
  uint8_t scan;
  char plain, shifted;
};

// clang-format off
constexpr KeyCap kKeyCaps[] = {
    {0x02, '1', '!'}, {0x03, '2', '@'}, {0x04, '3', '#'}, {0x05, '4', '$'}, {0x06, '5', '%'},
    {0x07, '6', '^'}, {0x08, '7', '&'}, {0x09, '8', '*'}, {0x0A, '9', '('}, {0x0B, '0', ')'},
    {0x0C, '-', '_'}, {0x0D, '=', '+'}, {0x10, 'q', 'Q'}, {0x11, 'w', 'W'}, {0x12, 'e', 'E'},
    {0x13, 'r', 'R'}, {0x14, 't', 'T'}, {0x15, 'y', 'Y'}, {0x16, 'u', 'U'}, {0x17, 'i', 'I'},
    {0x18, 'o', 'O'}, {0x19, 'p', 'P'}, {0x1A, '[', '{'}, {0x1B, ']', '}'}, {0x1E, 'a', 'A'},
    {0x1F, 's', 'S'}, {0x20, 'd', 'D'}, {0x21, 'f', 'F'}, {0x22, 'g', 'G'}, {0x23, 'h', 'H'},
    {0x24, 'j', 'J'}, {0x25, 'k', 'K'}, {0x26, 'l', 'L'}, {0x27, ';', ':'}, {0x28, '\'', '"'},
    {0x29, '`', '~'}, {0x2B, '\\', '|'}, {0x2C, 'z', 'Z'}, {0x2D, 'x', 'X'}, {0x2E, 'c', 'C'},
    {0x2F, 'v', 'V'}, {0x30, 'b', 'B'}, {0x31, 'n', 'N'}, {0x32, 'm', 'M'}, {0x33, ',', '<'},
    {0x34, '.', '>'}, {0x35, '/', '?'}, {0x39, ' ', ' '},
};
// clang-format on

uint8_t ScanOfAscii(uint8_t ch) {
  for (const KeyCap& cap : kKeyCaps)
    if (static_cast<uint8_t>(cap.plain) == ch || static_cast<uint8_t>(cap.shifted) == ch)
      return cap.scan;
  return 0;
}

struct NamedKey {
  const char* name;
  uint8_t ch;
  uint8_t scan;
};

constexpr NamedKey kNamedKeys[] = {
    {"enter", 13, 0x1C},  {"esc", 27, 0x01}, {"tab", 9, 0x0F},  {"backspace", 8, 0x0E},
    {"space", ' ', 0x39}, {"up", 0, 0x48},   {"down", 0, 0x50}, {"left", 0, 0x4B},
    {"right", 0, 0x4D},   {"home", 0, 0x47}, {"end", 0, 0x4F},  {"pgup", 0, 0x49},
    {"pgdn", 0, 0x51},    {"ins", 0, 0x52},  {"del", 0, 0x53},  {"shift+tab", 0, 0x0F},
};

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::deque<Key>& TypeAhead() {
  return g_keyboard.typeAhead;
}

void HeadGone() {
  g_keyboard.altReported = false;
}

Key CharKey(uint8_t ch) {
  Key key;
  key.stroke.ch = ch;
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
  key.stroke.scan =
      ScanOfAscii(static_cast<uint8_t>(std::tolower(static_cast<unsigned char>(letter))));
  return key;
}

Key FunctionKey(int number, bool alt) {
  Key key;
  key.stroke.scan = static_cast<uint8_t>(alt ? 0x67 + number : 0x3A + number);
  return key;
}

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
  if (rest.size() >= 2 && rest[0] == 'f') {
    int number = 0;
    for (char c : rest.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      number = number * 10 + (c - '0');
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
    key.stroke.scan = ScanOfAscii(static_cast<uint8_t>(rest[5]));
    return true;
  }
  return false;
}

// ------------------------------------------------------------ the calls

namespace {

// Gives the back end the chance to add keys without waiting.
void FillWithoutWaiting() {
  CurrentBackend().FillKeys(g_keyboard.typeAhead);
}

bool HeadVisible() {
  if (g_keyboard.typeAhead.empty()) return false;
  return CurrentBackend().KeysReadable();
}

// One wait of the back end for keys: a short one for a poll, a longer one
// for a read that must wait (which in headless mode may end the run, and
// without a keyboard always does).
void WaitForKeys(bool poll) {
  CurrentBackend().WaitForKeys(g_keyboard.typeAhead, poll);
}

}  // namespace

bool PeekKey(KeyStroke& key) {
  if (!HeadVisible()) {
    FillWithoutWaiting();
    if (!HeadVisible()) {
      WaitForKeys(true);
      if (!HeadVisible()) return false;
    }
  }
  key = g_keyboard.typeAhead.front().stroke;
  return true;
}

KeyStroke WaitKey() {
  EmitHeldCarriageReturn();
  CurrentBackend().BeforeKeyWait();
  while (!HeadVisible()) {
    FillWithoutWaiting();
    if (!HeadVisible()) WaitForKeys(false);
  }
  return g_keyboard.typeAhead.front().stroke;
}

KeyStroke TakeKey() {
  KeyStroke key = WaitKey();
  g_keyboard.typeAhead.pop_front();
  HeadGone();
  return key;
}

bool AltHeld() {
  if (g_keyboard.typeAhead.empty() || !g_keyboard.typeAhead.front().alt || g_keyboard.altReported)
    return false;
  g_keyboard.altReported = true;
  return true;
}

void FlushKeys() {
  CurrentBackend().TakeTyped(g_keyboard.typeAhead);
  g_keyboard.typeAhead.clear();
  HeadGone();
}

void Beep() {
  CurrentBackend().Beep();
}

}  // namespace platform::console
