/*
 * Resets the shared records by assigning default-constructed ones over their old contents.
 */
#include "dosutil/state.h"

#include "dosutil/files.h"
#include "dosutil/options.h"

namespace dosutil {

StateRecord State;

void Reset() {
  State = StateRecord{};
  WorkingOptions = WorkingOptionsRecord{};
  FoundEntry = FoundEntryRecord{};
}

}  // namespace dosutil
