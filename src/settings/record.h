// SETUP-UNIT: the settings record behind the executable image of the
// program file.
//
// The layout of its bytes is in record_format.h. Field 0 holds the CRC-32 of the image bytes 0 to E
// - 1. Every write goes through a private copy of the program file that replaces it only when the
// operation is complete, so the file is never left half written. Every
// failure is fatal: "SETUP-UNIT: " + text in the fatal box, exit code 255.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "settings/record_format.h"

namespace settings {

// The in-memory copy is State.FieldDirectory (state.h).

// The program file the unit works on: the running program unless set
// otherwise (tests, tools). Setting it forgets the loaded directory.
void SetProgramFile(const std::string& dosPath);
std::string ProgramFile();

// Records the program path and its time stamp; "Wrong DOS-Version !" and
// exit 255 on DOS before 3.0, one line saying so and exit 255 when no drive
// gives the program file a DOS path. Installs the description store of the text
// unit.
void CheckDosVersion();
// Finds or creates the record (an empty one of 270 bytes, with the image's
// CRC-32 in field 0) and loads the directory. A directory with a present
// field outside the data area (before E + 266 or past the file's end) or
// two present fields that overlap is a fatal "SETUP-UNIT: " failure naming
// the field and the program file; nothing is read or written then.
void OpenSettingsRecord();
// The image's CRC-32 against field 0 (opens the record first when needed).
bool IntegrityIntact();
// Ends the run with exit code 255 unless IntegrityIntact.
void CheckIntegrity();

uint32_t ImageEndOffset();

bool FieldPresent(uint8_t n);
// 0 for an absent field; else positions at the field's first byte.
uint32_t OpenFieldRead(uint8_t n);
// Reads from the current position (after OpenFieldRead).
uint16_t ReadFieldBytes(void* target, uint16_t count);
// Convenience: the whole field (at most maxBytes), empty when absent.
std::vector<uint8_t> ReadWholeField(uint8_t n, std::size_t maxBytes = SIZE_MAX);

void WriteField(uint8_t n, const void* data, uint32_t length);
void DeleteField(uint8_t n);
void CopyFileToField(uint8_t n, const std::string& path);
void LoadTextToField(uint8_t n, const std::string& path, bool scramble);
void ExtractFieldToFile(uint8_t n, const std::string& path);

void BeginFieldStream(uint8_t n);
uint32_t ReadFieldStream(uint8_t n, void* target, uint32_t count);
bool FieldStreamAtEnd(uint8_t n);

// Closes the program file, restoring its time stamp after writes unless
// field 18 was written in this run (State.RestoreTimeStamp).
void CloseProgramFile();

// Several writes as one replacement of the program file (one copy, one
// rename): the writes between Begin and End are committed together by End.
void BeginRecordUpdate();
void EndRecordUpdate();

// "SETUP-UNIT: " + text, fatal. Pending writes are dropped, not committed.
[[noreturn]] void SetupUnitError(const std::string& text);
// The numbered failures of the unit; the number is shown for those without
// a text of their own.
enum class SetupError : uint8_t {
  kCannotOpenForReading = 1,
  kCannotOpenForUpdate = 2,
  kCannotCreateFile = 3,      // "Fehler beim Anlegen einer Datei"
  kSourceMissingOrEmpty = 4,  // "Datei nicht vorhanden oder 0 Byte"
  kFieldAbsent = 6,
  kNoExecutableHeader = 7,
};
// "SETUP-UNIT: " + the text of the error, else "Fehler " + its number.
[[noreturn]] void SetupUnitErrorCode(SetupError error);

}  // namespace settings
