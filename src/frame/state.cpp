/*
 * Defines the record the frame's sources share.
 */
#include "frame/state.h"

namespace frame {

StateRecord State;

void Reset() {
  // Replacing the whole record also resets fields added later.
  State = StateRecord{};
}

}  // namespace frame
