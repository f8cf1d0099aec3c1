// What the activation unit keeps between calls, in one record: the program
// file's directory, noted once at start. Reset puts it back as a fresh
// process has it, for tests and fuzz targets that run the units many times
// in one process.
#pragma once

#include <string>

namespace activation {

struct StateRecord {
  // Drive and directory of the program file, with trailing backslash; set
  // by InitProgramRunner.
  std::string ProgramDirectory;
  // The activation completes one that a stop cut short: a start-up file
  // that holds already what it would be given keeps its backup, which then
  // still holds the file from before the stopped activation.
  bool CompletingActivation = false;
};
extern StateRecord State;

void Reset();

}  // namespace activation
