// What the text unit keeps between calls, in one record: the size of the
// text memory, the section marks, the line buffer reader's end, the viewer's
// run state and the description's topic index. Reset puts it back as a fresh
// process has it (an empty text memory), for tests and fuzz targets that run
// the units many times in one process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/description.h"
#include "text/textmem.h"
#include "text/viewer.h"

namespace text {

struct StateRecord {
  // Number of stored lines; lines are numbered 1 to TextLineCount.
  uint32_t TextLineCount = 0;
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

  TopicRange TopicIndex[kTopicCount] = {};
};
extern StateRecord State;

void Reset();

}  // namespace text
