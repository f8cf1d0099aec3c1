/*
 * Holds the toolkit's shared state and puts its records back to defaults.
 */
#include "toolkit/state.h"

namespace toolkit {

StateRecord State;

void Reset() {
  State = StateRecord{};
  ScreenInfo = ScreenInfoRecord{};
  BoxState = BoxStateRecord{};
  StatusLineMemory = StatusLineMemoryRecord{};
}

}  // namespace toolkit
