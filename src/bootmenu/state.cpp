/*
 * Defines the panel record; after Reset BootVisibleRows is 0, so DrawMenuRow draws nothing.
 */
#include "bootmenu/state.h"

namespace bootmenu {

StateRecord State;

void Reset() {
  State = StateRecord{};
}

}  // namespace bootmenu
