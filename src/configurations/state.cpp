/*
 * Defines the unit's shared record and resets it, carrying the held drive locks across the wipe.
 */
#include "configurations/state.h"

#include <utility>

#include "configurations/list.h"

namespace configurations {

StateRecord State;

void Reset() {
  ChangeLocks locks = std::move(State.Locks);
  State = StateRecord{};
  State.Locks = std::move(locks);
  ConfigurationList = ConfigurationListRecord{};
}

}  // namespace configurations
