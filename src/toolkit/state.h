// What the toolkit keeps between calls, in one record: the keyboard's end
// keys and hot keys, the line counter of paged output, the toolkit's colour
// indexes, attribute map and frame characters, and its saved screen pieces.
// ScreenInfo, BoxState and StatusLineMemory are records of their own
// (screen.h). Reset puts all of it back as a fresh process has it, for tests
// and fuzz targets that run the units many times in one process; InitToolkit
// then starts the toolkit again.
#pragma once

#include <cstdint>

#include "toolkit/screen.h"

namespace toolkit {

struct StateRecord {
  // Lines written since the last page prompt.
  uint32_t LineCount = 0;
  // While set, the busy notice is not shown: it stays set until the main
  // loop first reaches the boot menu, which clears it.
  bool SuppressWaitBox = true;
  // The inner height of the last dialog box opened.
  int DialogHeight = 0;
  // Set when the input was left with Esc while Esc is the extra end key.
  bool EscPressed = false;

  uint8_t HotKeySelection[40] = {};
  bool HotKeysEnabled = false;
  uint16_t ExtraEndKey = 0xFFFF;  // 0xFFFF: none
  uint16_t LastKey = 0;
  uint16_t CurrentKey = 0;

  // Toolkit colour indexes (through the attribute map).
  uint8_t InputColour = 0x4F;
  uint8_t AfterInputColour = 0x0F;
  uint8_t StatusLineColour = 0x02;
  uint8_t BusyNoticeColour = 0x8C;
  uint8_t MessageBoxColour = 0x0F;
  uint8_t ErrorBoxColour = 0x4B;
  uint8_t ColourMap[256] = {};
  // top-left, bottom-left, top-right, bottom-right, top line, separator,
  // bottom line, vertical side, right tee, left tee.
  uint8_t FrameChars[10] = {};

  // The toolkit's own: the bottom row under the busy notice, and the screen
  // that SaveScreen keeps.
  SaveArea busyRow;
  bool busyShown = false;
  SaveArea screenSaveBuffer;
};
extern StateRecord State;

void Reset();

}  // namespace toolkit
