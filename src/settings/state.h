// What the settings unit keeps between calls, in one record: the in-memory
// field directory, the time-stamp switch, the colour table with its working
// set, and the program file the record is read from and written to. Reset
// puts it back as a fresh process has it, for tests and fuzz targets that
// run the units many times in one process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "settings/colours.h"
#include "settings/record.h"

namespace settings {

// Where a field stream stands (BeginFieldStream, ReadFieldStream).
struct FieldCursor {
  uint32_t position = 0;
  bool atEnd = true;
};

// The program file behind the record and the handle open on it.
struct ProgramFileState {
  std::string path;
  bool pathGiven = false;
  uint32_t savedTime = 0;
  bool timeSaved = false;
  uint32_t imageEnd = 0;
  uint32_t fileSize = 0;
  uint8_t attributes = 0;
  bool loaded = false;
  int handle = -1;
  bool handleWrites = false;      // the handle is the private copy being written
  bool openedForWriting = false;  // since the last close
  bool field0Reachable = false;
  uint32_t writePosition = 0;
  int updateDepth = 0;
  int copyBufferHolds = 0;
  FieldCursor cursors[kFieldCount];
  // The end of the file as the handle open for reading holds it (from
  // viewStart on), read at once; and where the next field read begins in
  // it (UINT64_MAX: at the handle's own position).
  std::vector<uint8_t> view;
  uint64_t viewStart = 0;
  bool viewKept = false;
  uint64_t fieldPosition = UINT64_MAX;
};

struct StateRecord {
  // The in-memory copy of the field directory.
  FieldEntry FieldDirectory[kFieldCount] = {};
  // Cleared for the rest of the run when field 18 is written.
  bool RestoreTimeStamp = true;
  uint8_t ColourTable[kColourTableSize] = {};
  // The copy of the selected colour set in force.
  uint8_t WorkingColourSet[kColourSetSize] = {};
  ProgramFileState ProgramFile;
};
extern StateRecord State;

// State as at the start of a process. A handle still open on the program
// file is given back without committing: a write that did not finish leaves
// the program file as it was.
void Reset();

}  // namespace settings
