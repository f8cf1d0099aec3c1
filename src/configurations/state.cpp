#include "configurations/state.h"

#include "configurations/list.h"

namespace configurations {

StateRecord State;

void Reset() {
  State = StateRecord{};
  ConfigurationList = ConfigurationListRecord{};
}

}  // namespace configurations
