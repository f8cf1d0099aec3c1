/*
 * Defines the one shared record and returns it to its starting values.
 */
#include "text/state.h"

namespace text {

StateRecord State;

void Reset() {
  State = StateRecord{};
  InitTextMemory();
}

}  // namespace text
