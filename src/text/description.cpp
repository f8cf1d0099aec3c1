/*
 * Compiles the program description into stored lines with a topic index, and shows topics from it
 * again. LoadDescription fills the placeholders, records the line range of the topics and hands
 * the result to the installed store as a file; AppendTopic later reads the stored bytes back,
 * picks a topic's range and appends its lines to the text memory. Both use the end of that memory
 * as work space, so TruncateLines has to remove what was added once it is written out. The topic
 * index must belong to the stored text, because it holds nothing but line numbers.
 */
#include "text/description.h"

#include <algorithm>

#include "dosutil/errors.h"
#include "dosutil/files.h"
#include "dosutil/options.h"
#include "dosutil/shorttext.h"
#include "dosutil/strings.h"
#include "text/state.h"
#include "text/textmem.h"
#include "toolkit/boxes.h"

using dosutil::EndCode;

namespace text {

const char* const kAuthorName = "the QUORVEN developers";
const char* const kAuthorAddress = "see README.md";

namespace {

constexpr char kAccent = '`';
// Stands in for an accent while a line is being filled, so that inserted
// values are never taken for placeholders themselves.
constexpr char kHeldAccent = '\xFF';
// An accent of an inserted value is stored doubled: shown, it is one accent
// of the text, not the start of a placeholder.
constexpr const char* kHeldValueAccent = "\xFF\xFF";
// Indexed by the number after "CV": CV0 gives "*", CV3 gives "O". PlaceholderValue's limit of 19
// must follow the length of this string.
constexpr const char* kCvLetters = "*HDOATNWKBPVMRUSXLSF";
constexpr std::size_t kDescriptionBufferLimit = 65521;

// Keys match by their beginning and the first match wins, so a new key that begins with an
// existing one must be tested before it. An unknown key gives an empty value. The key must be in
// upper case.
std::string PlaceholderValue(const std::string& key) {
  const dosutil::WorkingOptionsRecord& o = dosutil::WorkingOptions;
  auto starts = [&key](const char* k) { return key.starts_with(k); };
  if (starts("CV")) {
    bool ok = false;
    int32_t n = dosutil::QuietStrToLong(key.substr(2), ok);
    if (n < 0 || n > 19) return std::string();
    return std::string(1, kCvLetters[n]);
  }
  // Stays a placeholder in the stored text: the held accents turn into real ones at the end of
  // FillPlaceholders, and ShownLine puts in the directory when the topic is shown.
  if (starts("SETDIR")) return std::string(1, kHeldAccent) + "SETDIR" + kHeldAccent;
  if (starts("VORSPANN")) return o.PreliminaryFileName.str();
  if (starts("WDIR")) return o.WindowsDirectory.str();
  if (starts("SYS_VAR")) return o.VariableName.str();
  if (starts("PNAME")) return o.ProgramBaseName.str();
  if (starts("CKN")) return std::string(1, o.CLetter);
  if (starts("AKN")) return std::string(1, o.ALetter);
  if (starts("SKN")) return "S";
  if (starts("WKN")) return "W";
  if (starts("IKN")) return ":*";
  if (starts("PBEZG")) return "QUORVEN";
  if (starts("MAX")) return "1024";
  if (starts("VER")) return dosutil::kProgramVersion;
  if (starts("DATE")) return "020293";
  if (starts("MSG")) return dosutil::VersionBanner();
  if (starts("AUTOR")) return kAuthorName;
  if (starts("ADRESSE")) return kAuthorAddress;
  return std::string();
}

uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A stored line as it is shown: its first placeholder, whatever its key,
// becomes the configuration directory in force; a doubled accent is one
// accent of the text; later placeholders and a lone accent stay as written.
std::string ShownLine(const std::string& stored) {
  std::string shown;
  bool filled = false;
  std::size_t i = 0;
  while (i < stored.size()) {
    const std::size_t accent = stored.find(kAccent, i);
    shown += stored.substr(i, accent - i);
    if (accent == std::string::npos) break;
    if (accent + 1 < stored.size() && stored[accent + 1] == kAccent) {
      shown += kAccent;
      i = accent + 2;
      continue;
    }
    const std::size_t closing = stored.find(kAccent, accent + 1);
    if (closing == std::string::npos) {
      shown += stored.substr(accent);
      break;
    }
    // With the directory C:\Q, the stored line "a``b`X`c`Y`" is shown as "a`bC:\Qc`Y`".
    shown += filled ? stored.substr(accent, closing - accent + 1)
                    : dosutil::WorkingOptions.ConfigurationDirectory.str();
    filled = true;
    i = closing + 1;
  }
  return shown.substr(0, dosutil::kMaxText);
}

// Topics count from 1. A number out of range gives null, which callers must test.
TopicRange* Topic(int32_t k) {
  return k >= 1 && k <= kTopicCount ? &State.TopicIndex[k - 1] : nullptr;
}

}  // namespace

void SetDescriptionStore(DescriptionStore s) {
  State.Description = std::move(s);
}

// Eight bytes a topic, first line then last, low byte first; SetTopicIndexFromBytes reads the same
// form.
std::vector<uint8_t> TopicIndexBytes() {
  std::vector<uint8_t> out;
  for (const TopicRange& t : State.TopicIndex) {
    PutU32(out, t.first);
    PutU32(out, t.last);
  }
  return out;
}

// Stops at the first incomplete entry and leaves the later topics as they were: 20 bytes set
// topics 1 and 2, since topic 3 needs 24.
void SetTopicIndexFromBytes(const uint8_t* data, std::size_t size) {
  for (int k = 0; k < kTopicCount; ++k) {
    if (size < static_cast<std::size_t>(k + 1) * 8) break;
    State.TopicIndex[k].first = GetU32(data + 8 * k);
    State.TopicIndex[k].last = GetU32(data + 8 * k + 4);
  }
}

std::string FillPlaceholders(const std::string& line) {
  std::string s = line;
  std::string key;
  for (;;) {
    int position = dosutil::ExtractQuoted(s, key);
    if (position == 0) break;
    if (key.empty()) dosutil::EndRun(EndCode::kWrongVariableMark);
    std::string value;
    for (char c : PlaceholderValue(dosutil::UpperCase(key))) {
      // A value A`B is held with two \xFF bytes, leaves here as A``B and is shown by ShownLine as
      // A`B.
      if (c == kAccent)
        value += kHeldValueAccent;
      else
        value += c;
    }
    // position counts from 1, with 0 for no placeholder left. The bound matters because insert
    // throws past the end of the string.
    s.insert(std::min<std::size_t>(position - 1, s.size()), value);
    if (s.size() > dosutil::kMaxText) s.resize(dosutil::kMaxText);
  }
  return dosutil::ReplaceChar(s, kHeldAccent, kAccent);
}

void LoadDescription(const std::string& sourcePath) {
  dosutil::TextFile source;
  if (!dosutil::OpenTextFile(source, dosutil::PathText(sourcePath), dosutil::TextFileMode::kRead))
    dosutil::EndRun(EndCode::kFileError);
  for (TopicRange& t : State.TopicIndex) t = TopicRange{};
  uint32_t first = State.TextLineCount + 1;
  // Counts stored lines from 1, leaving out comments and headers, so the index fits the written
  // file. The lines "Intro", F8h "2", "a", ";x", "b" give topic 1 the range 1 to 1 and topic 2 the
  // range 2 to 3.
  uint32_t n = 0;
  // Lines before the first header belong to topic 1.
  TopicRange* topic = Topic(1);
  topic->first = 1;
  std::string line;
  while (dosutil::ReadTextLine(source, line)) {
    if (line.empty()) {
      ++n;
      AppendEmptyLines(1);
    } else if (line[0] == ';') {
      // comment
    } else if (static_cast<uint8_t>(line[0]) == 0xF8) {
      if (topic) {
        topic->last = n;
        if (topic->first > n) *topic = TopicRange{};  // it got no lines
      }
      bool ok = false;
      // Lines under a number out of range are still stored and counted, but belong to no topic. A
      // number met twice ends with its later range.
      topic = Topic(dosutil::QuietStrToLong(line.substr(1), ok));
      if (topic) topic->first = n + 1;
    } else {
      ++n;
      AppendLine(FillPlaceholders(line));
    }
  }
  if (topic) {
    topic->last = n;
    if (topic == Topic(1) && topic->first > n) *topic = TopicRange{};
  }
  dosutil::CloseTextFile(source);

  std::string bakName = dosutil::WorkingOptions.ProgramBaseName.str() + ".BAK";
  dosutil::TextFile bak;
  if (!dosutil::OpenTextFile(bak, bakName, dosutil::TextFileMode::kCreate))
    dosutil::EndRun(EndCode::kFileError);
  for (uint32_t i = first; i <= State.TextLineCount; ++i) dosutil::WriteTextLine(bak, GetLine(i));
  dosutil::CloseTextFile(bak);
  TruncateLines(first);
  // Runs after the file is closed, so the store can read it complete.
  if (State.Description.storeDescription) State.Description.storeDescription(bakName);
}

// Returns the number the first appended line gets, even when nothing is appended.
uint32_t AppendTopic(int k) {
  uint32_t result = State.TextLineCount + 1;
  TopicRange* topic = Topic(k);
  if (!topic) return result;
  std::vector<uint8_t> bytes;
  if (State.Description.readText && !State.Description.readText(bytes, kDescriptionBufferLimit - 1))
    bytes.clear();
  if (!bytes.empty() && topic->first != kTopicUndefined) {
    OpenLineBuffer(bytes.data(), bytes.size());
    uint32_t i = 0;
    for (;;) {
      std::string line = NextBufferedLine();
      ++i;
      // Earlier lines are read just to keep the count, as the buffer is walked from its start.
      if (i >= topic->first) {
        line = ShownLine(dosutil::ScrambleText(line));
        if (!line.empty() && static_cast<uint8_t>(line[0]) == 0xE1) {
          bool ok = false;
          int32_t section = dosutil::QuietStrToLong(line.substr(1), ok);
          // Section 0 would end the mark table.
          if (section > 0)
            AddSectionMark(static_cast<uint32_t>(section),
                           static_cast<uint16_t>(State.SectionLineCounter + 1));
        } else {
          AppendLine(line);
          ++State.SectionLineCounter;
        }
      }
      // The second test ends the loop when the index names more lines than the text holds.
      if (i >= topic->last || State.LineBufferAtEnd) break;
    }
  }
  // An undefined topic still yields one line, its header, so WriteTopic does not take it for a
  // failure.
  if (topic->first == kTopicUndefined) AppendLine("\xF8" + std::to_string(k));
  return result;
}

// With toOutput the lines are printed and removed again; without it they stay in the text memory
// for the caller.
void WriteTopic(int k, bool toOutput) {
  uint32_t first = AppendTopic(k);
  if (State.TextLineCount < first) dosutil::EndRun(EndCode::kNotEnoughMemory);
  if (!toOutput) return;
  for (uint32_t i = first; i <= State.TextLineCount; ++i) toolkit::PagedWriteLn(GetLine(i));
  TruncateLines(first);
}

// Selector 255 shows six topics in this fixed order and returns; a single topic ends the run,
// whatever toOutput says.
void ShowTopics(int selector, bool toOutput) {
  auto show = [toOutput](int k) { WriteTopic(k, toOutput); };
  if (selector == 255) {
    for (int k : {4, 2, 3, 6, 8, 9}) show(k);
    return;
  }
  if (selector < 1 || selector > kTopicCount) dosutil::EndRun(EndCode::kWrongIndex);
  show(selector);
  dosutil::EndRun(EndCode::kOutputDone);
}

}  // namespace text
