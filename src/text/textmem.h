// TEXT_MEM: the one store of numbered text lines.
//
// Lines are appended at the end and removed from the end only: each user
// takes TextLineCount + 1 as its first line, appends, uses its lines and
// truncates back to that number. The store holds at most 18,000 lines in
// index blocks of 100; every failure is fatal ("... in TEXT_MEM").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace text {

constexpr uint32_t kLinesPerIndexBlock = 100;
constexpr uint32_t kIndexBlocks = 180;
constexpr uint32_t kMaxTextLines = kLinesPerIndexBlock * kIndexBlocks;
constexpr std::size_t kMaxSectionMarks = 99;

// Index blocks in use (0 to 180): the block of line n is (n - 1) / 100 + 1.
uint32_t BlocksInUse();

// Section marks of the program description: filled while topics are
// appended, searched by the viewer's section entry. The table ends at the
// first entry whose section is 0.
struct SectionMark {
  uint32_t section = 0;
  uint16_t line = 0;
};
// Adds a mark; marks beyond the 99th are ignored.
void AddSectionMark(uint32_t section, uint16_t line);
// Count 0, section line counter 1.
void EmptySectionMarks();

void InitTextMemory();
// Forgets all lines (and empties nothing else).
void ClearTextMemory();
// Appends the text (its first 255 characters) as line TextLineCount + 1.
// The 18,001st line is the fatal "not enough index blocks".
void AppendLine(const std::string& text);
void AppendEmptyLines(int count);
// The line's text; "" with ErrorFlag set when n is not a stored line, and
// ErrorFlag cleared when it is.
std::string GetLine(uint32_t n);
// A line that does not exist changes nothing (ErrorFlag set).
void ReplaceLine(uint32_t n, const std::string& text);
// Removes lines n to TextLineCount; always empties the section marks.
void TruncateLines(uint32_t n);
// Appends every line of a text file (each cut to 255 characters); returns
// the number of the first appended line. A missing file is the fatal
// "File not existing".
uint32_t LoadTextFile(const std::string& path);

// The line buffer reader walks a buffer of stored strings (length byte and
// characters, one after the other).
void OpenLineBuffer(const uint8_t* buffer, std::size_t size);
// The next stored string; before OpenLineBuffer the fatal error 4.
std::string NextBufferedLine();

// The fatal errors of the store, shown in the fatal box; the run ends with
// 255. The number stands in the text of those without one of their own
// ("Fehler " + number + " in TEXT_MEM").
enum class TextMemoryFault : uint8_t {
  kNoIndexBlockLeft = 1,  // "not enough index blocks"
  kNotEnoughMemory = 2,   // "not enough memory: " + free heap at start + " " + now
  kNoLineBuffer = 4,      // NextBufferedLine before OpenLineBuffer
  kBeyondLastLine = 6,    // the viewer asked for lines past TextLineCount
  kFileNotExisting = 7,   // "File not existing"
};
[[noreturn]] void TextMemoryError(TextMemoryFault fault);
std::string TextMemoryErrorText(TextMemoryFault fault);

}  // namespace text
