// The clock: real time, or the headless back end's virtual time, which
// moves only while the program waits.
#include <time.h>

#include "platform/console/backend.h"
#include "platform/dos.h"

namespace platform {

int64_t NowSeconds() {
  return console::CurrentBackend().NowSeconds();
}

uint32_t NowPacked() {
  return PackTime(NowSeconds());
}

void DelayMs(int milliseconds) {
  if (milliseconds <= 0) return;
  console::CurrentBackend().Delay(milliseconds);
}

void console::SleepMs(int milliseconds) {
  timespec span{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (::nanosleep(&span, &span) != 0) {
  }
}

}  // namespace platform
