// Keyboard and key codes over the console's type-ahead queue.
#include "toolkit/keyboard.h"

#include "dosutil/heap.h"
#include "platform/console/console.h"
#include "toolkit/screen.h"
#include "toolkit/state.h"

namespace toolkit {

namespace console = platform::console;

// State.HotKeySelection holds indexes into this table. Entry 0 is 0xFFFF, the value ExtraEndKey
// also uses for none, so a slot left at 0 stands for no key.
const uint16_t KeyTable[40] = {
    0xFFFF, 0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00, 0x4000, 0x4100, 0x4200, 0x4300,
    0x4400, 0x0000, 0x0000, 0x4700, 0x4F00, 0x4900, 0x5100, 0x5200, 0x5300, 0x4B00,
    0x4D00, 0x4800, 0x5000, 0x0200, 0x1E00, 0x3000, 0x2E00, 0x2000, 0x1200, 0x2100,
    0x2300, 0x1700, 0x2500, 0x3200, 0x3100, 0x1900, 0x1F00, 0x1400, 0x1100, 0x6C00,
};

uint16_t ReadKeyCode() {
  console::KeyStroke key = console::WaitKey();
  // Alt+Space stays waiting: a screen that wants it reads it again.
  if ((key.ch == 0 && key.scan == 2) || (key.ch == ' ' && console::AltHeld())) return kKeyAltSpace;
  key = console::TakeKey();
  if (key.ch != 0) {
    if (key.ch == 3 || key.ch == 5) {
      RestoreStartupScreen();
      dosutil::Terminate();
    }
    return key.ch;
  }
  return static_cast<uint16_t>(key.scan << 8);
}

bool KeyWaiting() {
  console::KeyStroke key;
  return console::PeekKey(key);
}

void FlushKeyboard() {
  console::FlushKeys();
}

void FlushAndWaitKey() {
  FlushKeyboard();
  State.LastKey = ReadKeyCode();
}

void Beep() {
  console::Beep();
}

// Slot i holds either i or 0: {1, 10} fills slots 1 and 10 and clears the other 38, replacing the
// former selection. Indexes outside 0..39 are dropped.
void SelectHotKeys(std::initializer_list<int> indexes) {
  for (int i = 0; i < 40; ++i) State.HotKeySelection[i] = 0;
  for (int i : indexes)
    if (i >= 0 && i < 40) State.HotKeySelection[i] = static_cast<uint8_t>(i);
}

// HotKeysEnabled gates the extra end key too, so with it off ExtraEndKey has no effect here. With
// it on, slots at 0 compare against 0xFFFF.
bool IsHotKey(uint16_t code) {
  if (!State.HotKeysEnabled) return false;
  for (int i = 0; i < 40; ++i)
    if (code == KeyTable[State.HotKeySelection[i]]) return true;
  return code == State.ExtraEndKey;
}

}  // namespace toolkit
