// What the dosutil unit keeps between calls, in one record: the error state,
// the output switches and the unit's own bookkeeping (installed handlers,
// heap resources). Reset puts it back as a fresh process has it, for tests
// and fuzz targets that run the units many times in one process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "dosutil/errors.h"
#include "dosutil/heap.h"

namespace dosutil {

struct StateRecord {
  // Set by operations that fail, cleared by those that succeed.
  bool ErrorFlag = false;
  // While on, ReportIoError shows no box and StrToLong only sets ErrorFlag.
  bool QuietErrors = false;
  // The DOS result of the last open.
  int LastIoResult = 0;
  // The DOS code of the last lookup that failed otherwise than by finding
  // nothing (LookUpFile's kUnknown).
  int LastLookupResult = 0;
  // Whether CopyFile gives the copy the source's date and time (cleared for
  // the rest of the run by the editor's copy command).
  bool KeepTimeOnCopy = true;
  // Console output goes to the file RedirectOutput opened (or, without one,
  // to the standard output).
  bool OutputRedirected = false;

  // The unit's own: what the toolkit and the frame installed, the end in
  // progress, the redirection file's handle (-1: none) and the heap.
  ErrorBoxHandler errorBoxHandler;
  LineWriter lineWriter;
  std::function<void()> lineCountHook;
  EndRunSteps endRunSteps;
  ErrorLineMaker errorLineMaker;
  bool ownLineGiven = false;
  bool endRunActive = false;
  int redirectHandle = -1;
  bool heapMarkSet = false;
  std::vector<uint8_t> copyBuffer;
  int copyBufferUsers = 0;
  std::size_t largestFreeBlock = kCopyBufferSize;
  std::vector<std::vector<uint8_t>> saveStack;
};
extern StateRecord State;

// State, WorkingOptions and FoundEntry as at the start of a process.
void Reset();

}  // namespace dosutil
