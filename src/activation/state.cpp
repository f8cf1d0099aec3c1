/*
 * Defines the shared record; Reset empties ProgramDirectory and clears CompletingActivation.
 */
#include "activation/state.h"

namespace activation {

StateRecord State;

void Reset() {
  State = StateRecord{};
}

}  // namespace activation
