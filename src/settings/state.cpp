/*
 * Holds State; Reset must release its handle before clearing it.
 */
#include "settings/state.h"

namespace settings {

StateRecord State;

void AbandonProgramFile();  // record.cpp

void Reset() {
  AbandonProgramFile();
  State = StateRecord{};
}

}  // namespace settings
