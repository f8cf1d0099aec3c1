// What the configurations unit keeps between calls besides ConfigurationList
// (list.h), in one record: how the last directory scan ended, the wait for
// the drives' lock and the menu lines' place in the text memory. Reset puts
// it back as a fresh process has it, for tests and fuzz targets that run the
// units many times in one process.
#pragma once

#include <cstdint>
#include <vector>

namespace configurations {

// The drives LockChanges holds, in the order taken, and how deep the nested
// LockChanges calls stand.
struct ChangeLocks {
  std::vector<char> drives;
  int depth = 0;
};

struct StateRecord {
  // False when the last ScanConfigurations could not enter or list the
  // directory whole; ScanError is then its DOS code.
  bool ScanComplete = false;
  int ScanError = 0;
  // How long LockChanges waits for the drives' lock.
  int LockWaitMilliseconds = 10000;
  ChangeLocks Locks;
  // Whether the menu lines are present; every directory scan clears it.
  bool MenuLinesBuilt = false;
  // Number of the first menu line; releasing them cuts the text memory back
  // to MenuLinesStart - 1 lines.
  uint32_t MenuLinesStart = 0;
  // Length of the longest menu line.
  uint8_t WidestMenuLine = 0;
};
extern StateRecord State;

// State and ConfigurationList as at the start of a process. The drives'
// lock is not touched (Locks stays): ChangesLock gives it back when its
// scope ends.
void Reset();

}  // namespace configurations
