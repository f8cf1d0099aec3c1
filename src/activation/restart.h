// The countdown, the cache stop and the machine restart.
#pragma once

#include <cstdint>
#include <string>

namespace activation {

// " Still NN seconds to wait ".
std::string CountdownText(int seconds);
// Counts down from `seconds` on countdownRow (message centred on messageRow
// when not empty), beeping each step unless BeepOn is off. Returns the key
// that ended it, 0 when the time ran out.
uint16_t Countdown(uint8_t seconds, int countdownRow, int messageRow, const std::string& message,
                   bool clearFirst);
// Runs the cache command, counts down RestartSeconds when asked (Esc ends the
// run with 0), writes the reset notice and restarts: kind W warm, K or C cold.
[[noreturn]] void Restart(char kind, bool withCountdown);
[[noreturn]] void MachineRestart(char kind);
// "PC-8088" ... "AT-80386", "AT-???".
std::string IdentifyProcessor();

}  // namespace activation
