// The meaning of the settings fields, their defaults, and how working
// options reach them and come back from them.
//
//  1 topic index (72 bytes)       2 description lines (scrambled)
//  3-5 editor files, 21-23 their names   6 EditorName   7 ConfigurationDirectory
//  8 original configuration directory    9 PreliminaryFileName
// 10 VariableName  11 CacheCommand  12 SortCriterion  13 ChangeFileDate
// 14 colour table (256 bytes)  15 RestartSeconds  18 access prefix (scrambled)
// 19 WindowsDirectory
// Strings are a length byte and the characters, upper-cased.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace settings {

enum SettingsField : uint8_t {
  kFieldIntegrity = 0,
  kFieldTopicIndex = 1,
  kFieldDescription = 2,
  kFieldEditorFile1 = 3,
  kFieldEditorFile2 = 4,
  kFieldEditorFile3 = 5,
  kFieldEditorName = 6,
  kFieldConfigurationDirectory = 7,
  kFieldOriginalDirectory = 8,
  kFieldPreliminaryFile = 9,
  kFieldVariableName = 10,
  kFieldCacheCommand = 11,
  kFieldSortCriterion = 12,
  kFieldChangeFileDate = 13,
  kFieldColourTable = 14,
  kFieldRestartSeconds = 15,
  kFieldAccessPrefix = 18,
  kFieldWindowsDirectory = 19,
  kFieldEditorFileName1 = 21,
  kFieldEditorFileName2 = 22,
  kFieldEditorFileName3 = 23,
};

// The field that holds the file name of editor file field 3, 4 or 5 (21, 22
// or 23).
constexpr SettingsField EditorFileNameField(uint8_t editorFile) {
  return static_cast<SettingsField>(editorFile - kFieldEditorFile1 + kFieldEditorFileName1);
}

// Stores one field from a text (upper-cased first); an unknown field number
// ends the run with error 2.
void WriteSettingsField(uint8_t n, const std::string& text);
void ApplyDefaultSettings();
void StoreCurrentSettings();
// The start-up reads: defaults, the first-run store when field 12 is
// absent (unless storeOnFirstRun is false: then nothing is written), then
// fields 12, 15, 13, 6, 14, 7, 19, 9, 10, 11 and 1 into the
// working options, the colour table and the topic index. The caller then
// puts the colours in force (ApplyColours).
void ReadStoredSettings(bool storeOnFirstRun = true);
// A stored string field as text ("" when absent), at most maxLength.
std::string ReadStringField(uint8_t n, std::size_t maxLength = 255);
// Fields 1 and 7 both present (else the run must end with error 10).
bool SetupComplete();

}  // namespace settings
