#include "settings/record.h"

#include <algorithm>
#include <cstring>

#include "dosutil/errors.h"
#include "dosutil/files.h"
#include "dosutil/heap.h"
#include "dosutil/shorttext.h"
#include "dosutil/strings.h"
#include "platform/dos.h"
#include "settings/record_format.h"
#include "settings/state.h"

using dosutil::EndCode;

namespace settings {

void InstallDescriptionStore();  // fields.cpp

namespace {

// The running program's DOS path is taken afresh each time: a short alias in
// it can change while the program runs when the host directory around it
// changes.
const std::string& Path() {
  if (!State.ProgramFile.pathGiven) State.ProgramFile.path = platform::ProgramPath();
  return State.ProgramFile.path;
}

void HoldCopyBuffer() {
  dosutil::AcquireCopyBuffer();
  ++State.ProgramFile.copyBufferHolds;
}
void GiveBackCopyBuffer() {
  if (State.ProgramFile.copyBufferHolds == 0) return;
  --State.ProgramFile.copyBufferHolds;
  dosutil::ReleaseCopyBuffer();
}

// The real close: commits a private copy, then puts the time stamp back.
// The view of the file's end goes with the handle it was read through.
void DropView() {
  State.ProgramFile.view.clear();
  State.ProgramFile.viewKept = false;
  State.ProgramFile.fieldPosition = UINT64_MAX;
}

void CloseHandle() {
  if (State.ProgramFile.handle < 0) return;
  DropView();
  int handle = State.ProgramFile.handle;
  bool wrote = State.ProgramFile.handleWrites;
  State.ProgramFile.handle = -1;
  State.ProgramFile.handleWrites = false;
  int rc = platform::CloseFile(handle);
  if (wrote && rc != 0) {
    State.ProgramFile.openedForWriting = false;
    SetupUnitError("I/O-Error");
  }
  // The time stamp is put back where it can be; the content is already safe.
  if (State.ProgramFile.openedForWriting && State.RestoreTimeStamp && State.ProgramFile.timeSaved)
    platform::IgnoreResult(platform::SetFileTime(Path(), State.ProgramFile.savedTime));
  State.ProgramFile.openedForWriting = false;
}

// Drops the private copy of a write that did not complete: the program file
// keeps its content from before the operation.
void AbandonHandle() {
  // Closing or discarding a copy that is given up reports nothing: the program
  // file keeps its content either way.
  if (State.ProgramFile.handle < 0) return;
  DropView();
  int handle = State.ProgramFile.handle;
  bool wrote = State.ProgramFile.handleWrites;
  State.ProgramFile.handle = -1;
  State.ProgramFile.handleWrites = false;
  State.ProgramFile.openedForWriting = false;
  if (!wrote) {
    platform::IgnoreResult(platform::CloseFile(handle));
    return;
  }
  platform::IgnoreResult(platform::DiscardReplacement(handle));
}

// Ends one operation: the file is closed unless an update is in progress.
void Finish() {
  if (State.ProgramFile.updateDepth > 0 && State.ProgramFile.handleWrites) return;
  CloseHandle();
}

void RefreshSizeFromHandle() {
  uint64_t size = 0;
  if (platform::FileSizeOf(State.ProgramFile.handle, size) != 0)
    dosutil::RunTimeError(platform::kDosGeneralFailure);
  State.ProgramFile.fileSize = static_cast<uint32_t>(size);
}

// A handle already open for reading is reused (its size refreshed) unless
// a fresh look-up is asked for; writes always look the file up afresh, for
// its attributes.
void OpenRead(bool fresh = false) {
  if (State.ProgramFile.handle >= 0 &&
      ((State.ProgramFile.handleWrites && State.ProgramFile.updateDepth > 0) ||
       (!State.ProgramFile.handleWrites && !fresh))) {
    // A handle open for reading whose end has been read keeps the size it
    // was read with: nothing of this run writes to it.
    if (State.ProgramFile.handleWrites || !State.ProgramFile.viewKept) RefreshSizeFromHandle();
    return;
  }
  CloseHandle();
  std::vector<platform::FindEntry> found;
  int rc = platform::FindFiles(Path(), 0x23, found);
  if (rc != 0 || found.empty()) SetupUnitError("DOS-Error " + std::to_string(rc != 0 ? rc : 2));
  State.ProgramFile.attributes = found.front().attributes;
  State.ProgramFile.fileSize = found.front().size;
  int handle = -1;
  if (platform::OpenFile(Path(), platform::OpenMode::kRead, handle) != 0)
    SetupUnitErrorCode(SetupError::kCannotOpenForReading);
  State.ProgramFile.handle = handle;
}

void OpenWrite() {
  if (State.ProgramFile.handle >= 0 && State.ProgramFile.handleWrites) return;
  OpenRead(true);
  if (State.ProgramFile.attributes & platform::kAttrReadOnly) SetupUnitError("Schreibschutz");
  CloseHandle();
  int handle = -1;
  if (platform::OpenFileTransacted(Path(), handle) != 0)
    SetupUnitErrorCode(SetupError::kCannotOpenForUpdate);
  State.ProgramFile.handle = handle;
  State.ProgramFile.handleWrites = true;
  State.ProgramFile.openedForWriting = true;
  RefreshSizeFromHandle();
}

void SeekTo(uint64_t position) {
  uint64_t at = 0;
  int rc = platform::SeekFile(State.ProgramFile.handle, static_cast<int64_t>(position), 0, at);
  if (rc != 0) dosutil::RunTimeError(rc);
}

std::size_t ReadHere(void* target, std::size_t count) {
  std::size_t done = 0;
  int rc = platform::ReadFile(State.ProgramFile.handle, target, count, done);
  if (rc != 0) dosutil::RunTimeError(rc);
  return done;
}

// The record's fields are read many times in small pieces; through a
// handle open for reading, which no write of this run reaches (a write goes
// to a private copy that replaces the file when it is closed), the end of
// the file that holds them is read once.
constexpr uint64_t kViewMax = 64 * 1024;

bool InView(uint64_t position) {
  const ProgramFileState& f = State.ProgramFile;
  return f.viewKept && position >= f.viewStart;
}

bool KeepView(uint64_t position) {
  ProgramFileState& f = State.ProgramFile;
  if (f.handleWrites || position >= f.fileSize || f.fileSize - position > kViewMax) return false;
  f.view.resize(static_cast<std::size_t>(f.fileSize - position));
  SeekTo(position);
  f.view.resize(ReadHere(f.view.data(), f.view.size()));
  f.viewStart = position;
  f.viewKept = true;
  return true;
}

std::size_t ReadAt(uint64_t position, void* target, std::size_t count) {
  ProgramFileState& f = State.ProgramFile;
  if (!f.handleWrites && (InView(position) || KeepView(position))) {
    const uint64_t at = position - f.viewStart;
    const std::size_t n =
        at >= f.view.size() ? 0 : std::min<std::size_t>(count, f.view.size() - at);
    if (n > 0) std::memcpy(target, f.view.data() + at, n);
    return n;
  }
  SeekTo(position);
  return ReadHere(target, count);
}

void WriteHere(const void* data, std::size_t count) {
  if (count == 0) return;
  std::size_t done = 0;
  int rc = platform::WriteFile(State.ProgramFile.handle, data, count, done);
  if (rc != 0 || done != count) SetupUnitError("I/O-Error");
}

void WriteHeader() {
  OpenWrite();
  uint8_t header[kRecordHeaderSize];
  EncodeRecordHeader(State.FieldDirectory, header);
  SeekTo(State.ProgramFile.imageEnd);
  WriteHere(header, sizeof header);
  RefreshSizeFromHandle();
}

void CheckField(uint8_t n) {
  bool allowed =
      n == 0 ? State.ProgramFile.field0Reachable : (n <= kHighestField && State.ProgramFile.loaded);
  if (!allowed) SetupUnitError("out of range");
}

// Moves `count` bytes from `from` down to `to` (to < from), front to back.
void MoveDown(uint64_t from, uint64_t to, uint64_t count) {
  HoldCopyBuffer();
  uint8_t* buffer = dosutil::CopyBuffer();
  std::size_t chunk = dosutil::CopyBufferSize();
  while (count > 0) {
    std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(count, chunk));
    std::size_t got = ReadAt(from, buffer, n);
    if (got == 0) break;
    SeekTo(to);
    WriteHere(buffer, got);
    from += got;
    to += got;
    count -= got;
  }
  GiveBackCopyBuffer();
}

// Removes field n's data and marks it absent (the first part of every write).
void RemoveFieldData(uint8_t n) {
  if (State.FieldDirectory[n].length == 0) {
    OpenRead();
    State.ProgramFile.writePosition = State.ProgramFile.fileSize;
    return;
  }
  OpenWrite();
  uint64_t offset = State.FieldDirectory[n].offset;
  uint64_t length = State.FieldDirectory[n].length;
  uint64_t behind = offset + length <= State.ProgramFile.fileSize
                        ? State.ProgramFile.fileSize - offset - length
                        : 0;
  MoveDown(offset + length, offset, behind);
  SeekTo(std::min<uint64_t>(State.ProgramFile.fileSize, offset + behind));
  if (platform::TruncateFile(State.ProgramFile.handle) != 0)
    dosutil::RunTimeError(platform::kDosGeneralFailure);
  for (FieldEntry& e : State.FieldDirectory)
    if (e.offset > offset) e.offset -= static_cast<uint32_t>(length);
  State.FieldDirectory[n] = {};
  WriteHeader();
  State.ProgramFile.writePosition = State.ProgramFile.fileSize;
}

// Makes field n ready for L bytes: in place when the length is unchanged,
// else at the end of the file.
void PrepareField(uint8_t n, uint32_t length) {
  if (State.FieldDirectory[n].length != length) {
    RemoveFieldData(n);
    State.FieldDirectory[n] = {State.ProgramFile.writePosition, length};
    WriteHeader();
  }
  if (State.FieldDirectory[n].length == 0) SetupUnitErrorCode(SetupError::kFieldAbsent);
}

std::string CheckedPath(const std::string& path) {
  const dosutil::PathText p = path;
  dosutil::SplitResult split = dosutil::SplitPath(p);
  if (split.error) SetupUnitError("falscher Dateiname");
  return p;
}

uint32_t ImageCrc() {
  OpenRead();
  HoldCopyBuffer();
  uint8_t* buffer = dosutil::CopyBuffer();
  std::size_t chunk = dosutil::CopyBufferSize();
  uint32_t crc = 0;
  uint64_t position = 0;
  SeekTo(0);
  while (position < State.ProgramFile.imageEnd) {
    std::size_t n =
        static_cast<std::size_t>(std::min<uint64_t>(State.ProgramFile.imageEnd - position, chunk));
    std::size_t got = ReadHere(buffer, n);
    if (got == 0) break;
    crc = Crc32(buffer, got, crc);
    position += got;
  }
  GiveBackCopyBuffer();
  return crc;
}

[[noreturn]] void DamagedRecord(const std::string& part) {
  for (FieldEntry& entry : State.FieldDirectory) entry = {};
  SetupUnitError("Einstellungssatz defekt (" + part + ") in " + Path());
}

// Steps 1 and 2 of opening the record: the image end and the directory.
void ReadHeaderAndDirectory() {
  OpenRead();
  const RecordLayout layout = ReadRecordLayout(
      State.ProgramFile.fileSize, [](uint64_t position, void* target, std::size_t count) {
        return ReadAt(position, target, count);
      });
  State.ProgramFile.imageEnd = layout.imageEnd;
  if (layout.damage == RecordDamage::kNoImage) SetupUnitErrorCode(SetupError::kNoExecutableHeader);
  std::copy(std::begin(layout.directory), std::end(layout.directory), State.FieldDirectory);
  if (layout.damage == RecordDamage::kDirectory) DamagedRecord("Verzeichnis");
  if (layout.damage == RecordDamage::kField)
    DamagedRecord("Feld " + std::to_string(layout.damagedField));
}

}  // namespace

void SetProgramFile(const std::string& dosPath) {
  CloseHandle();
  State.ProgramFile = ProgramFileState{};
  State.ProgramFile.path = dosPath;
  State.ProgramFile.pathGiven = true;
  for (FieldEntry& e : State.FieldDirectory) e = {};
  State.RestoreTimeStamp = true;
  uint32_t time = 0;
  if (platform::GetFileTime(dosPath, time) == 0) {
    State.ProgramFile.savedTime = time;
    State.ProgramFile.timeSaved = true;
  }
}

std::string ProgramFile() {
  return Path();
}
uint32_t ImageEndOffset() {
  return State.ProgramFile.imageEnd;
}

void CheckDosVersion() {
  InstallDescriptionStore();
  int major = 0;
  int minor = 0;
  platform::DosVersion(major, minor);
  // No drive holds the program file (its drive switched off or mapped
  // elsewhere), or the host cannot say which file it is: that is no matter
  // of the DOS version, so say what it is.
  if (Path().empty()) {
    const std::string problem = platform::ProgramHostPathProblem();
    if (!problem.empty())
      dosutil::EndRunSaying(EndCode::kFatal, "The program file cannot be found: " + problem);
    dosutil::EndRunSaying(EndCode::kFatal, "The program file " + platform::ProgramHostPath() +
                                               " has no DOS path: no drive holds it");
  }
  if (major < 3) dosutil::EndRunSaying(EndCode::kFatal, "Wrong DOS-Version !");
  State.ProgramFile.openedForWriting = false;
  uint32_t time = 0;
  if (platform::GetFileTime(Path(), time) == 0) {
    State.ProgramFile.savedTime = time;
    State.ProgramFile.timeSaved = true;
  }
}

void OpenSettingsRecord() {
  InstallDescriptionStore();
  ReadHeaderAndDirectory();
  if (State.ProgramFile.fileSize == State.ProgramFile.imageEnd) {
    uint32_t crc = ImageCrc();
    for (FieldEntry& e : State.FieldDirectory) e = {};
    State.FieldDirectory[0] = {State.ProgramFile.imageEnd + kRecordHeaderSize, 4};
    WriteHeader();
    uint8_t value[4];
    PutU32(value, crc);
    SeekTo(State.FieldDirectory[0].offset);
    WriteHere(value, sizeof value);
    Finish();
    ReadHeaderAndDirectory();
  }
  State.ProgramFile.loaded = true;
  for (FieldCursor& c : State.ProgramFile.cursors) c = FieldCursor{};
}

bool IntegrityIntact() {
  if (!State.ProgramFile.loaded) OpenSettingsRecord();
  State.ProgramFile.field0Reachable = true;
  uint8_t value[4] = {};
  uint32_t length = OpenFieldRead(0);
  bool stored = length == 4 && ReadFieldBytes(value, 4) == 4;
  State.ProgramFile.field0Reachable = false;
  return stored && GetU32(value) == ImageCrc();
}

void CheckIntegrity() {
  if (!IntegrityIntact()) dosutil::EndRun(EndCode::kFatal);
}

bool FieldPresent(uint8_t n) {
  return State.ProgramFile.loaded && n <= kHighestField && State.FieldDirectory[n].length != 0;
}

uint32_t OpenFieldRead(uint8_t n) {
  CheckField(n);
  if (State.FieldDirectory[n].length == 0) return 0;
  OpenRead();
  const uint64_t offset = State.FieldDirectory[n].offset;
  if (!State.ProgramFile.handleWrites && (InView(offset) || KeepView(offset))) {
    State.ProgramFile.fieldPosition = offset;
  } else {
    State.ProgramFile.fieldPosition = UINT64_MAX;
    SeekTo(offset);
  }
  return State.FieldDirectory[n].length;
}

namespace {

// The next bytes of the field OpenFieldRead chose.
std::size_t ReadFieldHere(void* target, std::size_t count) {
  uint64_t& position = State.ProgramFile.fieldPosition;
  if (position == UINT64_MAX || !InView(position)) return ReadHere(target, count);
  const std::size_t done = ReadAt(position, target, count);
  position += done;
  return done;
}

}  // namespace

uint16_t ReadFieldBytes(void* target, uint16_t count) {
  if (State.ProgramFile.handle < 0 || count == 0) return 0;
  return static_cast<uint16_t>(ReadFieldHere(target, count));
}

std::vector<uint8_t> ReadWholeField(uint8_t n, std::size_t maxBytes) {
  std::vector<uint8_t> bytes;
  uint32_t length = OpenFieldRead(n);
  if (length == 0) return bytes;
  bytes.resize(std::min<std::size_t>(length, maxBytes));
  std::size_t done = 0;
  if (!bytes.empty() && State.ProgramFile.fieldPosition != UINT64_MAX) {
    done = ReadFieldHere(bytes.data(), bytes.size());
  } else if (!bytes.empty() &&
             platform::ReadFile(State.ProgramFile.handle, bytes.data(), bytes.size(), done) != 0) {
    dosutil::RunTimeError(platform::kDosGeneralFailure);
  }
  bytes.resize(done);
  return bytes;
}

void WriteField(uint8_t n, const void* data, uint32_t length) {
  CheckField(n);
  PrepareField(n, length);
  OpenWrite();
  SeekTo(State.FieldDirectory[n].offset);
  WriteHere(data, length);
  RefreshSizeFromHandle();
  Finish();
}

void DeleteField(uint8_t n) {
  CheckField(n);
  RemoveFieldData(n);
  Finish();
}

void CopyFileToField(uint8_t n, const std::string& path) {
  std::string source = CheckedPath(path);
  int in = -1;
  uint64_t size = 0;
  if (platform::OpenFile(source, platform::OpenMode::kRead, in) != 0)
    SetupUnitErrorCode(SetupError::kSourceMissingOrEmpty);
  // A size that cannot be read stays 0, which is error 4 below.
  platform::IgnoreResult(platform::FileSizeOf(in, size));
  if (size == 0 || size > 0xFFFFFFFFu) {
    platform::IgnoreResult(platform::CloseFile(in));
    SetupUnitErrorCode(SetupError::kSourceMissingOrEmpty);
  }
  CheckField(n);
  PrepareField(n, static_cast<uint32_t>(size));
  OpenWrite();
  SeekTo(State.FieldDirectory[n].offset);
  HoldCopyBuffer();
  uint8_t* buffer = dosutil::CopyBuffer();
  std::size_t chunk = dosutil::CopyBufferSize();
  uint64_t left = size;
  while (left > 0) {
    std::size_t got = 0;
    int rc = platform::ReadFile(in, buffer,
                                static_cast<std::size_t>(std::min<uint64_t>(left, chunk)), got);
    if (rc != 0) {
      platform::IgnoreResult(platform::CloseFile(in));
      dosutil::RunTimeError(rc);
    }
    if (got == 0) break;
    WriteHere(buffer, got);
    left -= got;
  }
  // The source was only read: closing it cannot lose anything.
  platform::IgnoreResult(platform::CloseFile(in));
  GiveBackCopyBuffer();
  RefreshSizeFromHandle();
  Finish();
}

void LoadTextToField(uint8_t n, const std::string& path, bool scramble) {
  std::string source = CheckedPath(path);
  CheckField(n);
  dosutil::TextFile text;
  if (!dosutil::OpenTextFile(text, source, dosutil::TextFileMode::kRead))
    SetupUnitErrorCode(SetupError::kSourceMissingOrEmpty);
  if (dosutil::FileSizeOf(text.file) == 0) {
    dosutil::CloseTextFile(text);
    SetupUnitErrorCode(SetupError::kSourceMissingOrEmpty);
  }
  RemoveFieldData(n);
  OpenWrite();
  uint32_t start = State.ProgramFile.writePosition;
  SeekTo(start);
  std::string out;
  uint64_t total = 0;
  std::string line;
  while (dosutil::ReadTextLine(text, line)) {
    if (line.size() > dosutil::kMaxText) line.resize(dosutil::kMaxText);
    if (scramble) line = dosutil::ScrambleText(line);
    out += static_cast<char>(line.size());
    out += line;
    total += line.size() + 1;
    if (out.size() >= 60000) {
      WriteHere(out.data(), out.size());
      out.clear();
    }
  }
  WriteHere(out.data(), out.size());
  dosutil::CloseTextFile(text);
  State.FieldDirectory[n] =
      total == 0 ? FieldEntry{} : FieldEntry{start, static_cast<uint32_t>(total)};
  WriteHeader();
  Finish();
}

// The field's bytes are read whole first; the file is then written beside
// the target and renamed into place, so a failure leaves a file of that
// name as it was.
void ExtractFieldToFile(uint8_t n, const std::string& path) {
  CheckField(n);
  if (State.FieldDirectory[n].length == 0) return;
  std::string target = CheckedPath(path);
  std::string bytes;
  bytes.reserve(State.FieldDirectory[n].length);
  HoldCopyBuffer();
  uint8_t* buffer = dosutil::CopyBuffer();
  uint32_t chunk = static_cast<uint32_t>(dosutil::CopyBufferSize());
  BeginFieldStream(n);
  while (!FieldStreamAtEnd(n)) {
    uint32_t got = ReadFieldStream(n, buffer, chunk);
    bytes.append(reinterpret_cast<const char*>(buffer), got);
  }
  GiveBackCopyBuffer();
  Finish();
  dosutil::ReplacementSet set;
  if (!dosutil::StageContent(set, target, "")) SetupUnitErrorCode(SetupError::kCannotCreateFile);
  std::size_t done = 0;
  const int rc = platform::WriteFile(set.files.back().handle, bytes.data(), bytes.size(), done);
  if (rc != 0 || done != bytes.size()) {
    dosutil::DiscardReplacements(set);
    SetupUnitError("I/O-Error");
  }
  if (!dosutil::CommitReplacements(set)) SetupUnitError("I/O-Error");
}

void BeginFieldStream(uint8_t n) {
  CheckField(n);
  if (State.FieldDirectory[n].length == 0) SetupUnitErrorCode(SetupError::kFieldAbsent);
  State.ProgramFile.cursors[n] = {0, false};
  State.ProgramFile.writePosition = State.FieldDirectory[n].offset;
}

uint32_t ReadFieldStream(uint8_t n, void* target, uint32_t count) {
  CheckField(n);
  if (State.FieldDirectory[n].length == 0) SetupUnitErrorCode(SetupError::kFieldAbsent);
  FieldCursor& c = State.ProgramFile.cursors[n];
  if (c.atEnd) SetupUnitError("intern Eof " + std::to_string(n));
  if (State.ProgramFile.handle >= 0 && State.ProgramFile.handleWrites &&
      State.ProgramFile.updateDepth == 0)
    CloseHandle();
  if (State.ProgramFile.handle < 0) OpenRead();
  uint32_t want = std::min(count, State.FieldDirectory[n].length - c.position);
  std::size_t got = ReadAt(uint64_t{State.FieldDirectory[n].offset} + c.position, target, want);
  c.position += static_cast<uint32_t>(got);
  // A file cut short below the field would otherwise never reach the end.
  if (c.position >= State.FieldDirectory[n].length || got == 0) {
    c.atEnd = true;
    if (c.position < State.FieldDirectory[n].length) c.position = State.FieldDirectory[n].length;
  }
  return static_cast<uint32_t>(got);
}

bool FieldStreamAtEnd(uint8_t n) {
  return n > kHighestField ||
         State.ProgramFile.cursors[n].position >= State.FieldDirectory[n].length;
}

void CloseProgramFile() {
  State.ProgramFile.updateDepth = 0;
  CloseHandle();
}

void BeginRecordUpdate() {
  ++State.ProgramFile.updateDepth;
}

void EndRecordUpdate() {
  if (State.ProgramFile.updateDepth > 0) --State.ProgramFile.updateDepth;
  if (State.ProgramFile.updateDepth == 0) CloseHandle();
}

// Gives the program file up without committing (settings::Reset and every
// failure of the unit).
void AbandonProgramFile() {
  while (State.ProgramFile.copyBufferHolds > 0) GiveBackCopyBuffer();
  AbandonHandle();
  State.ProgramFile.updateDepth = 0;
}

void SetupUnitError(const std::string& text) {
  AbandonProgramFile();
  dosutil::ShowError("SETUP-UNIT: " + text, true);
  // The fatal box ends the run; should no box be installed, end here.
  dosutil::EndRun(EndCode::kFatal);
}

void SetupUnitErrorCode(SetupError error) {
  switch (error) {
    case SetupError::kCannotCreateFile:
      SetupUnitError("Fehler beim Anlegen einer Datei");
    case SetupError::kSourceMissingOrEmpty:
      SetupUnitError("Datei nicht vorhanden oder 0 Byte");
    default:
      SetupUnitError("Fehler " + std::to_string(static_cast<int>(error)));
  }
}

}  // namespace settings
