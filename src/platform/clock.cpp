// The clock: real time, or the headless back end's virtual time, which
// moves only while the program waits.
#include <time.h>

#include "platform/console_internal.h"
#include "platform/dos.h"
#include "platform/headless.h"
#include "platform/terminal.h"

namespace platform {

int64_t NowSeconds() {
  if (console::CurrentMode() == console::Mode::kHeadless) {
    int64_t ms = console::headless::NowMs();
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  }
  return static_cast<int64_t>(::time(nullptr));
}

uint32_t NowPacked() {
  return PackTime(NowSeconds());
}

void DelayMs(int milliseconds) {
  if (milliseconds <= 0) return;
  switch (console::CurrentMode()) {
    case console::Mode::kHeadless:
      console::headless::AdvanceMs(milliseconds);
      return;
    case console::Mode::kTerminal:
      console::terminal::Render();
      break;  // show what waits
    case console::Mode::kBuffer:
      break;
  }
  timespec span{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (::nanosleep(&span, &span) != 0) {
  }
}

}  // namespace platform
