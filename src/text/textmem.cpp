/*
 * Keeps numbered text lines in one vector that grows and shrinks at its end, with a count beside
 * it that has to change in step. Users append or load lines, read or replace them by number and
 * truncate back to where they began, which also drops the section marks. A second path reads
 * stored strings out of a caller's buffer, from OpenLineBuffer through repeated NextBufferedLine
 * calls. The fatal faults go through TextMemoryError, which does not return.
 */
#include "text/textmem.h"

#include <vector>

#include "dosutil/errors.h"
#include "dosutil/files.h"
#include "dosutil/shorttext.h"
#include "dosutil/state.h"
#include "dosutil/strings.h"
#include "text/state.h"

using dosutil::EndCode;

namespace text {

namespace {

// The heap is the host's, so the figure is the store's own budget rather
// than a probe.
uint32_t FreeHeapNow() {
  uint64_t used = 0;
  // Each line costs its characters plus 6 bytes, so a line of three characters takes 9 off the
  // budget.
  for (const auto& l : State.TextLines) used += l.size() + 2 + 4;
  uint64_t budget = 0xFFFFFFFFu;
  return static_cast<uint32_t>(budget - used);
}

bool LineExists(uint32_t n) {
  bool exists = n >= 1 && n <= State.TextLineCount;
  dosutil::State.ErrorFlag = !exists;
  return exists;
}

}  // namespace

uint32_t BlocksInUse() {
  return (State.TextLineCount + kLinesPerIndexBlock - 1) / kLinesPerIndexBlock;
}

std::string TextMemoryErrorText(TextMemoryFault fault) {
  switch (fault) {
    case TextMemoryFault::kNoIndexBlockLeft:
      return "not enough index blocks";
    case TextMemoryFault::kNotEnoughMemory:
      return "not enough memory: " + std::to_string(State.FreeHeapAtStart) + " " +
             std::to_string(FreeHeapNow());
    case TextMemoryFault::kFileNotExisting:
      return "File not existing";
    default:
      return "Fehler " + std::to_string(static_cast<int>(fault)) + " in TEXT_MEM";
  }
}

void TextMemoryError(TextMemoryFault fault) {
  dosutil::ShowError(TextMemoryErrorText(fault), true);
  // The fatal box ends the run; should no box be installed, end here.
  dosutil::EndRun(EndCode::kFatal);
}

void EmptySectionMarks() {
  State.SectionMarkCount = 0;
  State.SectionMarks[0].section = 0;
  State.SectionMarks[1].section = 0;
  State.SectionLineCounter = 1;
}

void AddSectionMark(uint32_t section, uint16_t line) {
  if (State.SectionMarkCount >= kMaxSectionMarks) return;
  State.SectionMarks[State.SectionMarkCount] = {section, line};
  ++State.SectionMarkCount;
  // The table has one entry more than the 99 marks, so this end entry fits even after the last of
  // them.
  State.SectionMarks[State.SectionMarkCount].section = 0;
}

void InitTextMemory() {
  ClearTextMemory();
  State.TextLines.clear();
  State.TextLines.shrink_to_fit();
  // Measured after the lines are gone, so the figure is the whole budget.
  State.FreeHeapAtStart = FreeHeapNow();
  EmptySectionMarks();
  State.LineReader = {};
  State.LineBufferAtEnd = false;
}

void ClearTextMemory() {
  State.TextLines.clear();
  State.TextLineCount = 0;
}

void AppendLine(const std::string& text) {
  // Only a line that opens a block can fail: with 18,000 stored, 180 blocks are in use and a 181st
  // would be needed.
  if (State.TextLineCount % kLinesPerIndexBlock == 0 && BlocksInUse() + 1 > kIndexBlocks)
    TextMemoryError(TextMemoryFault::kNoIndexBlockLeft);
  State.TextLines.push_back(text.substr(0, dosutil::kMaxText));
  ++State.TextLineCount;
}

void AppendEmptyLines(int count) {
  for (int i = 0; i < count; ++i) AppendLine(std::string());
}

std::string GetLine(uint32_t n) {
  if (!LineExists(n)) return std::string();
  return State.TextLines[n - 1];
}

void ReplaceLine(uint32_t n, const std::string& text) {
  if (!LineExists(n)) return;
  State.TextLines[n - 1] = text.substr(0, dosutil::kMaxText);
}

void TruncateLines(uint32_t n) {
  // Done before the check, so the marks go even when n is past the last line and nothing is
  // removed.
  EmptySectionMarks();
  if (!LineExists(n)) return;
  State.TextLines.resize(n - 1);
  State.TextLineCount = n - 1;
}

uint32_t LoadTextFile(const std::string& path) {
  const dosutil::PathText name = path;
  uint32_t first = State.TextLineCount + 1;
  dosutil::TextFile f;
  if (!dosutil::OpenTextFile(f, name, dosutil::TextFileMode::kRead))
    TextMemoryError(TextMemoryFault::kFileNotExisting);
  std::string line;
  while (dosutil::ReadTextLine(f, line)) AppendLine(line);
  dosutil::CloseTextFile(f);
  return first;
}

void OpenLineBuffer(const uint8_t* buffer, std::size_t size) {
  // Only the pointer is kept, so the buffer must stay alive until the last string is read.
  State.LineReader.buffer = buffer;
  State.LineReader.offset = 0;
  State.LineReader.end = size;
  State.LineReader.opened = true;
  State.LineBufferAtEnd = false;
}

std::string NextBufferedLine() {
  if (!State.LineReader.opened) TextMemoryError(TextMemoryFault::kNoLineBuffer);
  std::size_t size = 0;
  std::size_t available = State.LineReader.offset < State.LineReader.end
                              ? State.LineReader.end - State.LineReader.offset
                              : 0;
  std::string line = dosutil::ReadStoredString(
      available ? State.LineReader.buffer + State.LineReader.offset : nullptr, available, size);
  // Moves on at least one byte, so a loop that runs until LineBufferAtEnd cannot stand still.
  State.LineReader.offset += size == 0 ? 1 : size;
  // Set together with the last string, so a caller uses the returned line before it tests the
  // flag.
  if (State.LineReader.offset >= State.LineReader.end) State.LineBufferAtEnd = true;
  return line;
}

}  // namespace text
