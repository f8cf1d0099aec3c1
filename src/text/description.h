// The program description: topics 1 to 9, stored scrambled in settings
// field 2 with their line ranges in field 1; its source is a text file with
// topic headers (0xF8 + number), comments (";") and placeholders (a key
// between grave accents).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace text {

constexpr uint32_t kTopicUndefined = 0x7FFFFFFF;
constexpr int kTopicCount = 9;

// First and last line (counting field 2's lines from 1) of topics 1 to 9,
// at index 0 to 8. An undefined topic has first 7FFFFFFFh, last 0.
struct TopicRange {
  uint32_t first = kTopicUndefined;
  uint32_t last = 0;
};
// The index as stored in field 1: 72 bytes, u32 first and last per topic,
// little-endian.
std::vector<uint8_t> TopicIndexBytes();
void SetTopicIndexFromBytes(const uint8_t* data, std::size_t size);

// How the description reaches the settings record, which lies above this
// unit; the settings layer installs it when it starts.
struct DescriptionStore {
  // Field 2's bytes, at most maxBytes of them; false when the field is
  // absent or the bytes cannot be had.
  std::function<bool(std::vector<uint8_t>& bytes, std::size_t maxBytes)> readText;
  // Stores the in-memory topic index as field 1 and the lines of the named
  // text file, scrambled, as field 2.
  std::function<void(const std::string& bakName)> storeDescription;
};
void SetDescriptionStore(DescriptionStore store);

// The text the AUTOR and ADRESSE placeholders give.
extern const char* const kAuthorName;
extern const char* const kAuthorAddress;

// Fills in the placeholders of one line; an empty key ends the run with
// error 6. SETDIR placeholders are kept for the time the text is shown.
std::string FillPlaceholders(const std::string& line);
// Builds fields 1 and 2 from a source file (setup command 11); leaves
// ProgramBaseName + ".BAK" in the current directory. A missing source or
// an uncreatable .BAK ends the run with error 3.
void LoadDescription(const std::string& sourcePath);
// Appends topic k's lines to the text memory (SETDIR filled in, section
// marks taken out); returns TextLineCount + 1 before the call.
uint32_t AppendTopic(int topic);
// Topic k appended (error 4 when it cannot be); with toOutput written with
// PagedWriteLn and released again.
void WriteTopic(int k, bool toOutput);
// 255: topics 4, 2, 3, 6, 8, 9 and return; 1 to 9: that topic, then the
// run ends with 255; anything else: error 9. With toOutput the lines are
// written with PagedWriteLn and released, else they stay.
void ShowTopics(int selector, bool toOutput);

}  // namespace text
