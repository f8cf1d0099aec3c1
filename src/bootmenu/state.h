// What the boot menu keeps between calls, in one record: the list panel's
// window, its visible rows and usable width, taken when the panel is drawn.
// Reset puts it back as a fresh process has it, for tests and fuzz targets
// that run the units many times in one process.
#pragma once

#include "toolkit/screen.h"

namespace bootmenu {

struct StateRecord {
  // The list panel: its window with the right column one wider, the
  // visible rows and the usable width.
  toolkit::WindowRecord BootListWindow{};
  int BootVisibleRows = 0;
  int BootListWidth = 0;
};
extern StateRecord State;

void Reset();

}  // namespace bootmenu
