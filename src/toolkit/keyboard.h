// Keyboard and key codes: a key with a character gives its code, others
// their scan code x 256 (F1 = 0x3B00); 0x0200 is Alt+Space.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace toolkit {

enum KeyCode : uint16_t {
  kKeyBackspace = 8,
  kKeyTab = 9,
  kKeyEnter = 13,
  kKeyEsc = 27,
  kKeyAltSpace = 0x0200,
  kKeyShiftTab = 0x0F00,
  kKeyAltI = 0x1700,
  kKeyAltK = 0x2500,
  kKeyF1 = 0x3B00,
  kKeyF2 = 0x3C00,
  kKeyF10 = 0x4400,
  kKeyHome = 0x4700,
  kKeyUp = 0x4800,
  kKeyPgUp = 0x4900,
  kKeyLeft = 0x4B00,
  kKeyRight = 0x4D00,
  kKeyEnd = 0x4F00,
  kKeyDown = 0x5000,
  kKeyPgDn = 0x5100,
  kKeyIns = 0x5200,
  kKeyDel = 0x5300,
};

extern const uint16_t KeyTable[40];

// Ctrl-C, Ctrl-Break and Ctrl-E end the run with 255 after the screen is
// put back.
uint16_t ReadKeyCode();
bool KeyWaiting();
void FlushKeyboard();
void FlushAndWaitKey();
void Beep();
void SelectHotKeys(std::initializer_list<int> indexes);
bool IsHotKey(uint16_t code);
inline bool IsEnterOrEsc(uint16_t code) {
  return code == kKeyEnter || code == kKeyEsc;
}

}  // namespace toolkit
