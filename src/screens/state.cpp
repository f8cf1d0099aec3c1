/*
 * Defines the shared state record; Reset overwrites it with a default-constructed one.
 */
#include "screens/state.h"

namespace screens {

StateRecord State;

void Reset() {
  State = StateRecord{};
}

}  // namespace screens
