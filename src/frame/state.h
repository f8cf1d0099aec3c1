// What the frame keeps between calls, in one record: the screen found at
// the start, which the end of the run puts back, and what a host-option
// report was doing when it ended. Reset puts it back as a fresh process has
// it, for tests that run the frame many times in one process.
#pragma once

#include <string>

#include "toolkit/screen.h"

namespace frame {

// The object a report's error line names, the reason (empty: the program's
// own text for the end) and the next step.
struct ReportFailure {
  std::string object;
  std::string reason;
  std::string next;
};

// A --boot run, and whether its options came from a call line.
struct BootRun {
  bool given = false;
  bool fromCallLine = false;
};

struct StateRecord {
  toolkit::SaveArea StartupScreen;
  // The run answers a script: host options other than --boot were given.
  bool AnsweringScript = false;
  ReportFailure Failure;
  BootRun Boot;
};
extern StateRecord State;

void Reset();

}  // namespace frame
