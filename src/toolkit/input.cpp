// The single-line field editor, the input line and the yes/no question.
#include "toolkit/input.h"

#include "dosutil/shorttext.h"
#include "dosutil/strings.h"
#include "platform/console/console.h"
#include "toolkit/keyboard.h"
#include "toolkit/screen.h"
#include "toolkit/state.h"

namespace toolkit {

namespace console = platform::console;

namespace {

// Put into the field by Esc while Esc is the extra end key, so that the end
// of the loop can tell it from a field emptied by hand.
const std::string kEscapeMarker(1, '\x1b');

constexpr int kHotKey = -1;

// The blanks wipe what a longer text left in the field; a text over n is shown whole.
std::string Padded(const std::string& text, int n) {
  std::string shown = text;
  if (static_cast<int>(shown.size()) < n) shown.append(n - shown.size(), ' ');
  return shown;
}

}  // namespace

CharSet CharRange(unsigned char from, unsigned char to) {
  CharSet set;
  // The counter is an int because an unsigned char could not pass 255, and the loop would not end
  // when to is 255.
  for (int c = from; c <= to; ++c) set.set(c);
  return set;
}

CharSet CharsOf(const std::string& characters) {
  CharSet set;
  for (unsigned char c : characters) set.set(c);
  return set;
}

// Edits text in place at the cursor and returns true when it is accepted, false when it is
// cancelled. Each pass redraws the field and reads one key; p is the caret, from 1 to one past the
// last character. The cursor shape and colour found at the start are put back at the end.
bool EditLine(std::string& text, const CharSet& allowed, FieldLength length) {
  const bool allowEmpty = length.emptyAllowed;
  const int n = length.width;
  State.EscPressed = false;
  const uint16_t keptShape = GetCursorShape();
  const uint8_t keptAttribute = console::TextAttribute();
  bool insert = false;
  SetEditCursor(false);
  const int x0 = console::CursorColumn();
  const int y0 = console::CursorRow();
  int p = 1;
  int key = 0;

  for (;;) {
    SetColour(State.InputColour);
    WriteAt(x0, y0, Padded(text, n));
    console::MoveCursor(x0 + p - 1, y0);

    State.CurrentKey = ReadKeyCode();
    // A hot key ends the field like Enter; State.CurrentKey still tells the caller which key it
    // was.
    key = IsHotKey(State.CurrentKey) ? kHotKey : State.CurrentKey;
    const int size = static_cast<int>(text.size());
    switch (key) {
      case kKeyHome:
        p = 1;
        break;
      case kKeyEnd:
        p = size + 1;
        break;
      case kKeyIns:
        insert = !insert;
        SetEditCursor(insert);
        break;
      case kKeyLeft:
        if (p > 1) --p;
        break;
      case kKeyRight:
        if (p <= size) ++p;
        break;
      case kKeyDel:
        if (p <= size) text.erase(p - 1, 1);
        break;
      case kKeyBackspace:
        if (p > 1) {
          text.erase(p - 2, 1);
          --p;
        }
        break;
      case kKeyEnter:
        break;
      case kKeyEsc:
        text = State.ExtraEndKey == kKeyEsc ? kEscapeMarker : std::string();
        break;
      case kHotKey:
        key = kKeyEnter;
        break;
      default:
        if (key < 256 && allowed.test(key) && p <= n) {
          const char c = static_cast<char>(key);
          if (insert) {
            // A full field drops its last character: with width 5, abcde with x typed at 2 becomes
            // axbcd.
            if (size >= n) text.erase(n - 1, 1);
            text.insert(text.begin() + (p - 1), c);
          } else if (p > size) {
            text.push_back(c);
          } else {
            text[p - 1] = c;
          }
          if (text.size() > dosutil::kMaxText) text.resize(dosutil::kMaxText);
          ++p;
        } else {
          Beep();
        }
        break;
    }
    // Enter may leave the field empty only where the caller allows it. Otherwise an emptied field
    // ends as if Esc were pressed, for example after Backspace on its only character.
    const bool empty = text.empty() && !(key == kKeyEnter && allowEmpty);
    // A field left empty by any other key cancels the input.
    if (empty && State.CurrentKey != State.ExtraEndKey && State.CurrentKey != kKeyEsc) {
      key = kKeyEsc;
      Beep();
    }
    if (key == kKeyEnter || key == kKeyEsc) break;
  }

  State.HotKeysEnabled = false;
  bool result = key == kKeyEnter;
  if (text == kEscapeMarker && State.ExtraEndKey == kKeyEsc) {
    text.clear();
    State.EscPressed = true;
    result = true;
  }
  SetCursorShape(keptShape);
  SetColour(State.AfterInputColour);
  WriteAt(x0, y0, Padded(text, n));
  console::MoveCursor(x0, y0);
  console::SetTextAttribute(keptAttribute);
  return result;
}

std::string InputLine(const std::string& initial, const CharSet& allowed, FieldLength length,
                      bool hotKeys) {
  const bool keptHotKeys = State.HotKeysEnabled;
  std::string work = initial;
  do {
    // EditLine switches hot keys off when it ends, so each pass sets them again. Esc repeats the
    // loop with an empty field unless it is the extra end key.
    State.HotKeysEnabled = hotKeys;
  } while (!EditLine(work, allowed, length));
  if (work == " ") work.clear();
  // After Esc as the end key the caller gets its initial text back.
  if (State.EscPressed) work = initial;
  State.HotKeysEnabled = keptHotKeys;
  return dosutil::PathText(work);
}

// J or Y in either case means yes; N and an empty answer mean no.
bool AskYesNo() {
  std::string answer = InputLine("", CharsOf("JNYjny"), 1, false);
  if (answer.empty()) return false;
  const char c = dosutil::UpperCase(answer.substr(0, 1))[0];
  return c == 'J' || c == 'Y';
}

}  // namespace toolkit
