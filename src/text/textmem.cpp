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

// The lines themselves; the index-block limits are kept by count.
std::vector<std::string> lines;

struct LineBufferReader {
  const uint8_t* buffer = nullptr;
  std::size_t offset = 0;
  std::size_t end = 0;
  bool opened = false;
} reader;

// Free heap noted at initialisation, for the memory error text. The heap is
// the host's, so the figure is the store's own budget rather than a probe.
uint32_t freeHeapAtStart = 0;
uint32_t FreeHeapNow() {
  uint64_t used = 0;
  for (const auto& l : lines) used += l.size() + 2 + 4;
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
      return "not enough memory: " + std::to_string(freeHeapAtStart) + " " +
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
  State.SectionMarks[State.SectionMarkCount].section = 0;
}

void InitTextMemory() {
  ClearTextMemory();
  lines.clear();
  lines.shrink_to_fit();
  freeHeapAtStart = FreeHeapNow();
  EmptySectionMarks();
  reader = {};
  State.LineBufferAtEnd = false;
}

void ClearTextMemory() {
  lines.clear();
  State.TextLineCount = 0;
}

void AppendLine(const std::string& text) {
  if (State.TextLineCount % kLinesPerIndexBlock == 0 && BlocksInUse() + 1 > kIndexBlocks)
    TextMemoryError(TextMemoryFault::kNoIndexBlockLeft);
  lines.push_back(text.substr(0, dosutil::kMaxText));
  ++State.TextLineCount;
}

void AppendEmptyLines(int count) {
  for (int i = 0; i < count; ++i) AppendLine(std::string());
}

std::string GetLine(uint32_t n) {
  if (!LineExists(n)) return std::string();
  return lines[n - 1];
}

void ReplaceLine(uint32_t n, const std::string& text) {
  if (!LineExists(n)) return;
  lines[n - 1] = text.substr(0, dosutil::kMaxText);
}

void TruncateLines(uint32_t n) {
  EmptySectionMarks();
  if (!LineExists(n)) return;
  lines.resize(n - 1);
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
  reader.buffer = buffer;
  reader.offset = 0;
  reader.end = size;
  reader.opened = true;
  State.LineBufferAtEnd = false;
}

std::string NextBufferedLine() {
  if (!reader.opened) TextMemoryError(TextMemoryFault::kNoLineBuffer);
  std::size_t size = 0;
  std::size_t available = reader.offset < reader.end ? reader.end - reader.offset : 0;
  std::string line = dosutil::ReadStoredString(available ? reader.buffer + reader.offset : nullptr,
                                               available, size);
  reader.offset += size == 0 ? 1 : size;
  if (reader.offset >= reader.end) State.LineBufferAtEnd = true;
  return line;
}

}  // namespace text
