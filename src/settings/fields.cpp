/*
 * Translates between the working options in memory and the numbered fields of the settings record.
 * WriteSettingsField picks the stored form by field number and hands the bytes to the record
 * functions; reading back starts from defaults, which the fields present then override. Groups of
 * writes sit between BeginRecordUpdate and EndRecordUpdate, so they share one private copy that
 * replaces the program file when the outermost update ends. The record must be loaded before
 * fields are used: until then FieldPresent gives false and WriteField ends in an error.
 */
#include "settings/fields.h"

#include <algorithm>

#include "dosutil/errors.h"
#include "dosutil/files.h"
#include "dosutil/options.h"
#include "dosutil/shorttext.h"
#include "dosutil/strings.h"
#include "settings/colours.h"
#include "settings/record.h"
#include "settings/state.h"
#include "text/description.h"
#include "text/state.h"
#include "text/textmem.h"

using dosutil::EndCode;

namespace settings {

namespace {

std::size_t LongestValue(uint8_t n) {
  switch (n) {
    case kFieldVariableName:
    case kFieldEditorFileName1:
    case kFieldEditorFileName2:
    case kFieldEditorFileName3:
      return dosutil::FileNameText::kMax;
    default:
      return dosutil::PathText::kMax;
  }
}

void WriteString(uint8_t n, const std::string& text) {
  std::string value = text.substr(0, LongestValue(n));
  // The length is taken after the cut, so it matches what follows: "SYS" becomes the four bytes 3,
  // S, Y, S. An empty value still writes its zero length byte, so the field counts as present and
  // WriteField never gets length 0, which it refuses.
  std::string stored(1, static_cast<char>(value.size()));
  stored += value;
  WriteField(n, stored.data(), static_cast<uint32_t>(stored.size()));
}

void WriteByte(uint8_t n, uint8_t value) {
  WriteField(n, &value, 1);
}

// A byte field into its variable; an absent field leaves it as it is.
template <typename Byte>
void ReadByteField(uint8_t n, Byte& variable) {
  if (!FieldPresent(n)) return;
  std::vector<uint8_t> bytes = ReadWholeField(n, 1);
  if (!bytes.empty()) variable = static_cast<Byte>(bytes[0]);
}

template <typename Text>
void ReadTextField(uint8_t n, Text& variable) {
  if (FieldPresent(n)) variable = ReadStringField(n, Text::kMax);
}

}  // namespace

// The description reaches the record through these; installed when the
// settings layer starts.
void InstallDescriptionStore() {
  text::DescriptionStore store;
  store.readText = [](std::vector<uint8_t>& bytes, std::size_t maxBytes) {
    if (!FieldPresent(kFieldDescription)) return false;
    bytes = ReadWholeField(kFieldDescription, maxBytes);
    return true;
  };
  store.storeDescription = [](const std::string& bakName) {
    // One update for both fields: if loading the description ends in a setup error, the private
    // copy is dropped and the old index and description stay together.
    BeginRecordUpdate();
    WriteSettingsField(kFieldTopicIndex, std::string());
    WriteSettingsField(kFieldDescription, bakName);
    EndRecordUpdate();
  };
  text::SetDescriptionStore(std::move(store));
}

std::string ReadStringField(uint8_t n, std::size_t maxLength) {
  std::vector<uint8_t> bytes = ReadWholeField(n, maxLength + 1);
  if (bytes.empty()) return std::string();
  // The length byte may claim more than was read. With maxLength 3 and a stored length of 5, four
  // bytes arrive and the text is cut to 3 characters.
  std::size_t length = std::min<std::size_t>(bytes[0], bytes.size() - 1);
  return std::string(bytes.begin() + 1, bytes.begin() + 1 + static_cast<std::ptrdiff_t>(length));
}

// For fields 2 to 5 and 18 the text is the path of a file to take in; fields 1, 14 and 15 ignore
// it and store what is in memory.
void WriteSettingsField(uint8_t n, const std::string& textIn) {
  std::string value = dosutil::UpperCase(textIn);
  dosutil::WorkingOptionsRecord& o = dosutil::WorkingOptions;
  switch (n) {
    case kFieldTopicIndex: {
      std::vector<uint8_t> index = text::TopicIndexBytes();
      WriteField(n, index.data(), static_cast<uint32_t>(index.size()));
      break;
    }
    case kFieldDescription:
      LoadTextToField(n, value, true);
      break;
    case kFieldEditorFile1:
    case kFieldEditorFile2:
    case kFieldEditorFile3: {
      BeginRecordUpdate();
      // The first file starts a new set.
      if (n == kFieldEditorFile1)
        for (uint8_t k : {kFieldEditorFile1, kFieldEditorFile2, kFieldEditorFile3}) DeleteField(k);
      CopyFileToField(n, value);
      dosutil::SplitResult split = dosutil::SplitPath(dosutil::PathText(value));
      WriteString(EditorFileNameField(n), split.name + split.extension);
      EndRecordUpdate();
      break;
    }
    case kFieldEditorName:
    case kFieldConfigurationDirectory:
    case kFieldOriginalDirectory:
    case kFieldPreliminaryFile:
    case kFieldVariableName:
    case kFieldCacheCommand:
    case kFieldWindowsDirectory:
      WriteString(n, value);
      break;
    case kFieldSortCriterion:
    case kFieldChangeFileDate:
      // The character's code is the value, not a digit: the character with code 1 stores 1, but
      // "1" stores 49.
      WriteByte(n, value.empty() ? 0 : static_cast<uint8_t>(value[0]));
      break;
    case kFieldColourTable:
      WriteField(n, State.ColourTable, kColourTableSize);
      break;
    case kFieldRestartSeconds:
      WriteByte(n, o.RestartSeconds);
      break;
    case kFieldAccessPrefix: {
      // With this off, CloseHandle leaves the program file's new time stamp in place after the
      // write.
      State.RestoreTimeStamp = false;
      uint32_t first = text::LoadTextFile(value);
      // Only the file's first line is kept, scrambled; a file without lines gives an empty text.
      std::string line = text::State.TextLineCount >= first ? text::GetLine(first) : std::string();
      WriteString(n, dosutil::ScrambleText(dosutil::PathText(line)));
      text::TruncateLines(first);
      break;
    }
    default:
      dosutil::EndRun(EndCode::kWrongSetupInput);
  }
}

void ApplyDefaultSettings() {
  dosutil::WorkingOptionsRecord& o = dosutil::WorkingOptions;
  o.EditorName = "";
  o.CacheCommand = "";
  // Without field 8 the configuration directory keeps the value it already had.
  if (FieldPresent(kFieldOriginalDirectory))
    o.ConfigurationDirectory = ReadStringField(kFieldOriginalDirectory, 79);
  o.WindowsDirectory = FieldPresent(kFieldWindowsDirectory)
                           ? ReadStringField(kFieldWindowsDirectory, 79)
                           : std::string("C:\\WINDOWS");
  o.SortCriterion = dosutil::SortBy::kNewestFirst;
  o.ChangeFileDate = 1;
  o.RestartSeconds = 5;
  o.VariableName = "SYS";
  o.PreliminaryFileName = "AVORSPAN.N";
  LoadBuiltInColours();
}

void StoreCurrentSettings() {
  const dosutil::WorkingOptionsRecord& o = dosutil::WorkingOptions;
  BeginRecordUpdate();
  WriteSettingsField(kFieldColourTable, std::string());
  WriteSettingsField(kFieldConfigurationDirectory,
                     dosutil::StripTrailingBackslash(o.ConfigurationDirectory));
  WriteSettingsField(kFieldEditorName, o.EditorName);
  WriteSettingsField(kFieldPreliminaryFile, o.PreliminaryFileName);
  WriteSettingsField(kFieldVariableName, o.VariableName);
  WriteSettingsField(kFieldSortCriterion, std::string(1, static_cast<char>(o.SortCriterion)));
  WriteSettingsField(kFieldChangeFileDate, std::string(1, static_cast<char>(o.ChangeFileDate)));
  WriteSettingsField(kFieldRestartSeconds, std::string());
  WriteSettingsField(kFieldCacheCommand, o.CacheCommand);
  WriteSettingsField(kFieldWindowsDirectory, dosutil::StripTrailingBackslash(o.WindowsDirectory));
  EndRecordUpdate();
}

void ReadStoredSettings(bool storeOnFirstRun) {
  dosutil::WorkingOptionsRecord& o = dosutil::WorkingOptions;
  ApplyDefaultSettings();
  // Field 12 marks a record that has been filled before, since StoreCurrentSettings writes it. The
  // defaults must be set by now, as they are what gets stored.
  if (storeOnFirstRun && !FieldPresent(kFieldSortCriterion)) StoreCurrentSettings();
  ReadByteField(kFieldSortCriterion, o.SortCriterion);
  ReadByteField(kFieldRestartSeconds, o.RestartSeconds);
  ReadByteField(kFieldChangeFileDate, o.ChangeFileDate);
  ReadTextField(kFieldEditorName, o.EditorName);
  if (FieldPresent(kFieldColourTable)) {
    std::vector<uint8_t> table = ReadWholeField(kFieldColourTable, kColourTableSize);
    // A shorter stored table replaces only the front; the rest keeps the built-in bytes.
    std::copy(table.begin(), table.end(), State.ColourTable);
  }
  ReadTextField(kFieldConfigurationDirectory, o.ConfigurationDirectory);
  ReadTextField(kFieldWindowsDirectory, o.WindowsDirectory);
  ReadTextField(kFieldPreliminaryFile, o.PreliminaryFileName);
  ReadTextField(kFieldVariableName, o.VariableName);
  ReadTextField(kFieldCacheCommand, o.CacheCommand);
  if (FieldPresent(kFieldTopicIndex)) {
    std::vector<uint8_t> index = ReadWholeField(kFieldTopicIndex, 72);
    text::SetTopicIndexFromBytes(index.data(), index.size());
  }
}

// A first-run store writes field 7 but not field 1, so setup stays incomplete until a topic index
// is stored as well.
bool SetupComplete() {
  return FieldPresent(kFieldTopicIndex) && FieldPresent(kFieldConfigurationDirectory);
}

}  // namespace settings
