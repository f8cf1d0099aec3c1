#include "activation/restart.h"

#include <cctype>
#include <string>

#include "activation/programs.h"
#include "configurations/list.h"
#include "dosutil/errors.h"
#include "dosutil/options.h"
#include "dosutil/strings.h"
#include "platform/console/console.h"
#include "platform/dos.h"
#include "settings/colours.h"
#include "settings/record.h"
#include "toolkit/keyboard.h"
#include "toolkit/screen.h"

namespace activation {

using dosutil::EndCode;
using dosutil::WorkingOptions;

std::string CountdownText(int seconds) {
  return " Still " + dosutil::ZeroPad(dosutil::LongToStr(seconds), 2) + " seconds to wait ";
}

uint16_t Countdown(uint8_t seconds, int countdownRow, int messageRow, const std::string& message,
                   bool clearFirst) {
  toolkit::FullScreenWindow();
  toolkit::SetColour(static_cast<uint8_t>(settings::Colour(settings::kColourInfoWindows) | 0x08));
  if (clearFirst) toolkit::ClearWindow();
  if (!message.empty()) toolkit::WriteCentred(messageRow, message);
  toolkit::WriteCentred(countdownRow, CountdownText(seconds));

  const int64_t start = platform::NowSeconds();
  int shown = 0;
  for (;;) {
    // One step per second passed, down to 00; the time is up a second later.
    if (shown < seconds && platform::NowSeconds() > start + shown) {
      ++shown;
      toolkit::WriteCentred(countdownRow, CountdownText(seconds - shown));
      if (WorkingOptions.BeepOn) toolkit::Beep();
    }
    if (toolkit::KeyWaiting()) break;
    if (platform::NowSeconds() > start + seconds) break;
  }
  if (toolkit::KeyWaiting()) return toolkit::ReadKeyCode();
  return 0;
}

void Restart(char kind, bool withCountdown) {
  configurations::EnterConfigurationDirectory();
  // The cache goes first, so cached writes reach the disk even when the
  // user cancels the countdown.
  // A cache command that cannot start leaves nothing to flush: the restart
  // goes on.
  if (!WorkingOptions.CacheCommand.empty()) (void)RunProgram(WorkingOptions.CacheCommand, "");
  toolkit::FullScreenWindow();
  const std::string base = WorkingOptions.ProgramBaseName.str();
  if (withCountdown) {
    const std::string message =
        "Restart from " + base + " -> " + "ESC = Cancel  |  Other key = immediately REBOOT";
    if (Countdown(WorkingOptions.RestartSeconds, 5, 10, message, true) == toolkit::kKeyEsc)
      dosutil::EndRun(EndCode::kNormal);
  }
  toolkit::SetColour(15);
  toolkit::ClearWindow();
  toolkit::Write("PC-RESET durch " + base);
  MachineRestart(kind);
}

void MachineRestart(char kind) {
  const char k = static_cast<char>(std::toupper(static_cast<unsigned char>(kind)));
  const bool cold = k == 'C' || k == 'K';
  // Settings written during the run live in a copy of the program file until
  // it is closed; the restart must not lose them.
  settings::CloseProgramFile();
  platform::console::Present();
  platform::MachineRestart(cold);
}

std::string IdentifyProcessor() {
  // The name only chooses how a cold start is made on a PC. Every processor
  // this program runs on now is of the 80386 class or later, and the
  // platform's restart facility makes the cold start itself.
  return "AT-80386";
}

}  // namespace activation
