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
};
extern StateRecord State;

void Reset();

}  // namespace activation
