// What the text unit keeps between calls, in one record: the text memory's
// lines, the section marks, the line buffer reader, the viewer's window and
// run, the description's topic index and the store it is kept in. Reset puts
// it back as a fresh process has it (an empty text memory, no description
// store), for tests and fuzz targets that run the units many times in one
// process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "text/description.h"
#include "text/textmem.h"
#include "text/viewer.h"
#include "toolkit/screen.h"

namespace text {

// Where NextBufferedLine reads the strings of the buffer OpenLineBuffer gave.
struct LineBufferReader {
  const uint8_t* buffer = nullptr;
  std::size_t offset = 0;
  std::size_t end = 0;
  bool opened = false;
};

// The viewer's window and where its run stands.
struct ViewerRun {
  toolkit::WindowRecord window{1, 1, 80, 25, 0x07};
  int width = 80;
  int height = 25;
  // The text-memory line before viewed line 1, and the number of viewed lines.
  uint32_t firstOffset = 0;
  uint32_t total = 0;
  bool atTop = false;
  bool atEnd = false;
  uint8_t statusColour = 0x07;
};

struct StateRecord {
  // Number of stored lines; lines are numbered 1 to TextLineCount.
  uint32_t TextLineCount = 0;
  // The lines themselves, line n at n - 1; the index-block limits are kept
  // by count.
  std::vector<std::string> TextLines;
  // Free heap noted at initialisation, for the memory error text.
  uint32_t FreeHeapAtStart = 0;
  LineBufferReader LineReader;
  SectionMark SectionMarks[kMaxSectionMarks + 1] = {};
  std::size_t SectionMarkCount = 0;
  // Counts the description lines appended since the marks were last
  // emptied; starts at 1.
  uint16_t SectionLineCounter = 1;
  bool LineBufferAtEnd = false;

  // Maximum digits of a typed section number; 0: no section entry. Set back
  // to 0 when a viewer run ends.
  uint8_t SectionDigits = 0;
  ScreenPosition SectionFieldPosition;
  // column * 256 + row of the line-range indicator (whole screen); 0: none.
  uint16_t RangeIndicatorPosition = 0;
  // Viewer run state, readable by callers and tests.
  int16_t ShownLast = 0;  // viewed-line number of the last line shown
  uint32_t TypedSection = 0;
  ViewerRun Viewer;

  TopicRange TopicIndex[kTopicCount] = {};
  // Where the program description is kept (the settings unit installs it).
  DescriptionStore Description;
};
extern StateRecord State;

void Reset();

}  // namespace text
