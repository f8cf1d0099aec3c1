#include "dosutil/files.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "dosutil/errors.h"
#include "dosutil/heap.h"
#include "dosutil/state.h"
#include "dosutil/strings.h"
#include "platform/console/console.h"
#include "platform/dos.h"

namespace dosutil {

FoundEntryRecord FoundEntry;

namespace {

constexpr std::size_t kMaxPath = 79;
constexpr std::size_t kTextChunk = 4096;
constexpr uint8_t kArchiveOnly = platform::kAttrArchive;

std::string PathArg(const std::string& path) {
  return path.size() > kMaxPath ? path.substr(0, kMaxPath) : path;
}

bool IsValidNameChar(unsigned char c) {
  if (std::isalnum(c) && c < 128) return true;
  static const std::string kValid = "!#$%&'()-^_{}~@`*.?\\";
  return kValid.find(static_cast<char>(c)) != std::string::npos;
}

void CheckIo(int result) {
  if (result != 0) RunTimeError(result);
}

int Handle(const DosFile& f) {
  return f.handle;
}

std::size_t RecordBytes(const DosFile& f) {
  return f.recordSize == 0 ? 1 : f.recordSize;
}

void FlushText(TextFile& f) {
  if (f.buffer.empty()) return;
  std::size_t done = 0;
  CheckIo(platform::WriteFile(Handle(f.file), f.buffer.data(), f.buffer.size(), done));
  if (done != f.buffer.size()) RunTimeError(platform::kDosDiskFull);
  f.buffer.clear();
}

// Makes at least one unread byte available; false at the end of the file.
bool FillText(TextFile& f) {
  if (f.position < f.buffer.size()) return true;
  if (f.atEnd) return false;
  f.bufferStart += f.buffer.size();
  f.buffer.resize(kTextChunk);
  std::size_t done = 0;
  const int rc = platform::ReadFile(Handle(f.file), f.buffer.data(), kTextChunk, done);
  if (rc != 0 && f.keepReadErrors) {
    f.readError = rc;
    done = 0;
  } else {
    CheckIo(rc);
  }
  f.buffer.resize(done);
  f.position = 0;
  if (done == 0) f.atEnd = true;
  return done > 0;
}

// The next byte, -1 at the end (Ctrl-Z ends a text file).
int PeekText(TextFile& f) {
  if (!FillText(f)) return -1;
  auto c = static_cast<unsigned char>(f.buffer[f.position]);
  if (c == 0x1A) {
    f.ctrlZAt = static_cast<int64_t>(f.bufferStart + f.position);
    f.atEnd = true;
    f.buffer.clear();
    f.position = 0;
    return -1;
  }
  return c;
}

// A CR just read swallows the LF right after it, even across a refill.
void SkipPendingLf(TextFile& f) {
  if (!f.pendingCr) return;
  f.pendingCr = false;
  if (PeekText(f) == '\n') ++f.position;
}

}  // namespace

bool IsWildcardOrEmpty(const std::string& name) {
  return name.empty() || name.find_first_of("*?") != std::string::npos;
}

SplitResult SplitPath(const std::string& path) {
  SplitResult r;
  std::string s = UpperCase(DeleteBlanks(PathArg(path)));
  std::string drive = s.substr(0, 2);
  if (s.find(':') == 1) {
    r.hasDrive = true;
    s.erase(0, 2);
  } else {
    drive = std::string(1, platform::CurrentDrive()) + ":";
  }
  std::size_t lastSlash = s.rfind('\\');
  std::string t = lastSlash == std::string::npos ? s : s.substr(lastSlash + 1);
  if (!t.empty() && t != s) {
    s.erase(s.size() - t.size());
  } else if (t == s) {
    s.clear();
  }
  std::string directory = CollapseDoubled(s, '\\');
  if (directory.size() > 67) directory.resize(67);
  std::string extension;
  std::size_t dot = t.find('.');
  if (dot != std::string::npos) {
    extension = t.substr(dot);
    t.erase(dot);
  }
  bool error = t.size() > 8 || extension.size() > 4 || extension.find("..") != std::string::npos;
  if (t.size() > 8) t.resize(8);
  if (extension.size() > 4) extension.resize(4);
  s = directory + t + extension;
  for (char c : s) {
    if (!IsValidNameChar(static_cast<unsigned char>(c))) error = true;
  }
  if (drive.empty() || drive[0] < 'A' || drive[0] > 'Z') error = true;
  if (r.hasDrive) s = drive + s;
  if (s.empty()) error = true;
  if (s.size() > 255) s.resize(255);
  r.path = s;
  r.drive = drive;
  r.directory = directory;
  r.name = t;
  r.extension = extension;
  r.error = error;
  State.ErrorFlag = error;
  return r;
}

Presence LookUpFile(const std::string& name) {
  std::vector<platform::FindEntry> found;
  const int result = platform::FindFiles(PathArg(name), 0x27, found);
  if (result == platform::kDosFileNotFound || result == platform::kDosPathNotFound ||
      result == platform::kDosNoMoreFiles)
    return Presence::kAbsent;
  if (result != 0) {
    State.LastLookupResult = result;
    return Presence::kUnknown;
  }
  if (found.empty()) return Presence::kAbsent;
  FoundEntry.attributes = found.front().attributes;
  FoundEntry.packedTime = found.front().packedTime;
  FoundEntry.size = found.front().size;
  FoundEntry.name = found.front().name;
  return Presence::kFound;
}

bool FindExisting(const std::string& name) {
  return LookUpFile(name) == Presence::kFound;
}

bool FindExistingOrEnd(const std::string& name) {
  const Presence presence = LookUpFile(name);
  if (presence == Presence::kUnknown) EndRun(EndCode::kFileError);
  return presence == Presence::kFound;
}

Presence FilePresence(const std::string& name) {
  if (IsWildcardOrEmpty(name)) return Presence::kAbsent;
  const SplitResult split = SplitPath(name);
  if (split.error) return Presence::kAbsent;
  return LookUpFile(split.path);
}

bool FileExists(const std::string& name) {
  return FilePresence(name) == Presence::kFound;
}

// ------------------------------------------------------------ text files

namespace {

// The lookup before an open: a missing file is no failure to report, a
// lookup that failed is reported as the open's own failure would be.
bool FoundForOpening(const std::string& path) {
  switch (LookUpFile(path)) {
    case Presence::kFound:
      return true;
    case Presence::kAbsent:
      State.ErrorFlag = true;
      return false;
    case Presence::kUnknown:
      State.LastIoResult = State.LastLookupResult;
      ReportIoError(State.LastLookupResult);
      return false;
  }
  return false;
}

}  // namespace

bool OpenTextFile(TextFile& f, const std::string& name, TextFileMode mode) {
  f = TextFile{};
  std::string path = PathArg(name);
  f.file.name = path;
  f.writing = mode != TextFileMode::kRead;
  if (path.empty()) {
    State.ErrorFlag = true;
    return false;
  }
  int result;
  if (mode == TextFileMode::kRead) {
    // Looked up and opened in one step: a missing file is no failure to
    // report, a lookup that failed is reported as the open's own failure.
    bool found = false;
    result = platform::FindAndOpenFile(path, f.file.handle, found);
    if (!found && (result == platform::kDosFileNotFound || result == platform::kDosPathNotFound ||
                   result == platform::kDosNoMoreFiles)) {
      f.file.handle = -1;
      State.ErrorFlag = true;
      return false;
    }
  } else {
    result = platform::CreateFile(path, f.file.handle);
  }
  State.LastIoResult = result;
  if (result != 0) f.file.handle = -1;
  ReportIoError(result);
  return result == 0;
}

bool OpenTextFileQuietly(TextFile& f, const std::string& name) {
  const bool quiet = State.QuietErrors;
  State.QuietErrors = true;
  const bool opened = OpenTextFile(f, name, TextFileMode::kRead);
  State.QuietErrors = quiet;
  return opened;
}

bool ReadTextLine(TextFile& f, std::string& line) {
  line.clear();
  if (!f.file.IsOpen() || f.writing) return false;
  SkipPendingLf(f);
  if (PeekText(f) < 0) return false;
  // The buffer's bytes up to the line end (or a Ctrl-Z) go in one piece.
  while (FillText(f)) {
    const char* data = f.buffer.data();
    const std::size_t size = f.buffer.size();
    std::size_t end = f.position;
    while (end < size && data[end] != '\n' && data[end] != '\r' && data[end] != 0x1A) ++end;
    const std::size_t room = f.lineLimit > line.size() ? f.lineLimit - line.size() : 0;
    const std::size_t length = end - f.position;
    line.append(data + f.position, std::min(length, room));
    if (length > room) f.lineCut = true;
    f.position = end;
    if (end == size) continue;
    if (data[end] == 0x1A) {
      PeekText(f);  // notes where the Ctrl-Z ends the text
      break;
    }
    ++f.position;
    if (data[end] == '\r') f.pendingCr = true;
    break;
  }
  return true;
}

bool TextAtEnd(TextFile& f) {
  if (!f.file.IsOpen() || f.writing) return true;
  SkipPendingLf(f);
  return PeekText(f) < 0;
}

void WriteText(TextFile& f, const std::string& text) {
  if (!f.file.IsOpen() || !f.writing) RunTimeError(platform::kDosInvalidHandle);
  f.buffer += text;
  if (f.buffer.size() >= kTextChunk) FlushText(f);
}

void WriteTextLine(TextFile& f, const std::string& line) {
  WriteText(f, line + "\r\n");
}

void CloseTextFile(TextFile& f) {
  if (!f.file.IsOpen()) return;
  if (f.writing) FlushText(f);
  int handle = f.file.handle;
  f.file.handle = -1;
  f.buffer.clear();
  const int rc = platform::CloseFile(handle);
  if (rc != 0 && f.keepReadErrors && !f.writing) {
    f.readError = rc;
    return;
  }
  CheckIo(rc);
}

// ------------------------------------------------------------ record files

DosFile::DosFile(DosFile&& other) noexcept
    : handle(other.handle), recordSize(other.recordSize), name(std::move(other.name)) {
  other.handle = -1;
}

DosFile& DosFile::operator=(DosFile&& other) noexcept {
  if (this == &other) return *this;
  // Abandoning commits nothing, so there is no failure left to report.
  if (IsOpen()) platform::IgnoreResult(platform::AbandonFile(handle));
  handle = other.handle;
  recordSize = other.recordSize;
  name = std::move(other.name);
  other.handle = -1;
  return *this;
}

DosFile::~DosFile() {
  // Abandoning commits nothing, so there is no failure left to report.
  if (IsOpen()) platform::IgnoreResult(platform::AbandonFile(handle));
}

bool OpenFile(DosFile& f, const std::string& name, uint16_t recordSize, platform::OpenMode mode) {
  std::string path = PathArg(name);
  f.name = path;
  f.recordSize = recordSize == 0 ? 1 : recordSize;
  f.handle = -1;
  if (path.empty()) {
    State.ErrorFlag = true;
    return false;
  }
  int handle = -1;
  int result = platform::OpenFile(path, mode, handle);
  State.LastIoResult = result;
  if (result == 0) f.handle = handle;
  ReportIoError(result);
  return result == 0;
}

bool OpenForRead(DosFile& f, const std::string& name, uint16_t recordSize) {
  if (!FoundForOpening(PathArg(name))) return false;
  return OpenFile(f, name, recordSize, platform::OpenMode::kRead);
}

bool OpenForUpdate(DosFile& f, const std::string& name, uint16_t recordSize) {
  if (!FoundForOpening(PathArg(name))) return false;
  return OpenFile(f, name, recordSize, platform::OpenMode::kReadWrite);
}

bool CreateFile(DosFile& f, const std::string& name, uint16_t recordSize) {
  std::string path = PathArg(name);
  f.handle = -1;
  if (path.empty()) {
    State.ErrorFlag = true;
    return false;
  }
  int handle = -1;
  int result = platform::CreateFile(path, handle);
  State.LastIoResult = result;
  ReportIoError(result);
  if (result != 0) return false;
  CheckIo(platform::CloseFile(handle));
  return OpenFile(f, path, recordSize, platform::OpenMode::kReadWrite);
}

std::size_t ReadBlock(DosFile& f, void* buffer, std::size_t count) {
  std::size_t done = 0;
  CheckIo(platform::ReadFile(Handle(f), buffer, count * RecordBytes(f), done));
  return done / RecordBytes(f);
}

std::size_t WriteBlock(DosFile& f, const void* buffer, std::size_t count) {
  std::size_t done = 0;
  std::size_t bytes = count * RecordBytes(f);
  CheckIo(platform::WriteFile(Handle(f), buffer, bytes, done));
  if (done != bytes) RunTimeError(platform::kDosDiskFull);
  return done / RecordBytes(f);
}

void SeekTo(DosFile& f, uint64_t position) {
  uint64_t at = 0;
  CheckIo(platform::SeekFile(Handle(f), static_cast<int64_t>(position * RecordBytes(f)), 0, at));
}

uint64_t FilePosition(DosFile& f) {
  uint64_t at = 0;
  CheckIo(platform::SeekFile(Handle(f), 0, 1, at));
  return at / RecordBytes(f);
}

uint64_t FileSizeOf(DosFile& f) {
  uint64_t size = 0;
  CheckIo(platform::FileSizeOf(Handle(f), size));
  return size / RecordBytes(f);
}

void TruncateHere(DosFile& f) {
  CheckIo(platform::TruncateFile(Handle(f)));
}

void CloseFile(DosFile& f) {
  if (!f.IsOpen()) return;
  int handle = f.handle;
  f.handle = -1;
  CheckIo(platform::CloseFile(handle));
}

// ------------------------------------------------------------ copying

bool SameFile(const std::string& a, const std::string& b) {
  std::string qa, qb;
  if (platform::QualifyPath(PathArg(a), qa) != platform::kDosOk) return false;
  if (platform::QualifyPath(PathArg(b), qb) != platform::kDosOk) return false;
  return UpperCase(qa) == UpperCase(qb);
}

namespace {

// Directory syncs held for the object's life (see HoldDirectorySyncs): a
// sync that fails is then told apart from a rename that fails.
struct SyncHold {
  SyncHold() { platform::HoldDirectorySyncs(); }
  ~SyncHold() { platform::ReleaseDirectorySyncs(); }
  SyncHold(const SyncHold&) = delete;
  SyncHold& operator=(const SyncHold&) = delete;
};

// Says on standard error which files are in place but not known to be on
// the disk: the sync of their directory failed.
void SayUnsynced(const std::vector<std::string>& targets) {
  std::string names;
  for (const std::string& target : targets) {
    std::string qualified;
    if (platform::QualifyPath(target, qualified) != platform::kDosOk) qualified = target;
    names += (names.empty() ? "" : ", ") + qualified;
  }
  platform::console::WriteStandardErrorLine(
      "quorven: " + names +
      ": written and in place, but the sync of the directory failed: not known to be on the disk");
}

enum class Placed { kNot, kSynced, kUnsynced };

// A new file with `content` renamed over the target: kNot leaves the
// target as it was, kUnsynced puts the new file in place without its
// directory's sync.
Placed PlaceContent(const std::string& target, const std::string& content) {
  const SyncHold hold;
  int handle = -1;
  if (platform::CreateReplacement(PathArg(target), handle) != platform::kDosOk) return Placed::kNot;
  std::size_t done = 0;
  if (platform::WriteFile(handle, content.data(), content.size(), done) != platform::kDosOk ||
      done != content.size()) {
    // The target is untouched; the failed write is what the caller learns.
    platform::IgnoreResult(platform::DiscardReplacement(handle));
    return Placed::kNot;
  }
  // A failed commit ends the handle itself and keeps the target.
  if (platform::CommitReplacement(handle) != platform::kDosOk) return Placed::kNot;
  return platform::SyncHeldDirectories() == platform::kDosOk ? Placed::kSynced : Placed::kUnsynced;
}

bool WriteWhole(int handle, const void* data, std::size_t size) {
  std::size_t done = 0;
  return platform::WriteFile(handle, data, size, done) == platform::kDosOk && done == size;
}

// The rest of `from` appended to `to`, through the copy buffer.
bool CopyHandleContent(int from, int to) {
  AcquireCopyBuffer();
  bool ok = true;
  for (;;) {
    std::size_t got = 0;
    if (platform::ReadFile(from, CopyBuffer(), CopyBufferSize(), got) != platform::kDosOk) {
      ok = false;
      break;
    }
    if (got > 0 && !WriteWhole(to, CopyBuffer(), got)) {
      ok = false;
      break;
    }
    if (got < CopyBufferSize()) break;
  }
  ReleaseCopyBuffer();
  return ok;
}

bool ReadWholeFile(const std::string& path, std::string& content) {
  int handle = -1;
  if (platform::OpenFile(path, platform::OpenMode::kRead, handle) != platform::kDosOk) return false;
  content.clear();
  bool ok = true;
  char chunk[kTextChunk];
  for (;;) {
    std::size_t got = 0;
    if (platform::ReadFile(handle, chunk, sizeof chunk, got) != platform::kDosOk) {
      ok = false;
      break;
    }
    if (got == 0) break;
    content.append(chunk, got);
  }
  return platform::CloseFile(handle) == platform::kDosOk && ok;
}

// Notes whether the target is there and, when a read-only one may be
// replaced, that its replacement may take its place: it keeps its
// attribute until then. One that is to go is made writable now. A lookup
// that fails is a failure, not "no target".
bool PrepareTarget(StagedFile& staged, bool replaceReadOnly) {
  uint8_t attributes = 0;
  const int rc = platform::GetAttributes(staged.target, attributes);
  if (rc == platform::kDosFileNotFound || rc == platform::kDosPathNotFound) return true;
  if (rc != platform::kDosOk || (attributes & platform::kAttrDirectory)) return false;
  staged.existed = true;
  staged.formerAttributes = attributes;
  if ((attributes & platform::kAttrReadOnly) && replaceReadOnly && staged.remove) {
    if (platform::SetAttributes(staged.target, attributes & ~platform::kAttrReadOnly) !=
        platform::kDosOk)
      return false;
    staged.attributesCleared = true;
  }
  return true;
}

void GiveBackAttributes(StagedFile& staged) {
  // Undo steps after a failure that is already being reported: each one does
  // what it can.
  if (staged.attributesCleared)
    platform::IgnoreResult(platform::SetAttributes(staged.target, staged.formerAttributes));
  staged.attributesCleared = false;
}

void DiscardStaged(StagedFile& staged) {
  if (staged.handle >= 0) platform::IgnoreResult(platform::DiscardReplacement(staged.handle));
  staged.handle = -1;
  GiveBackAttributes(staged);
}

bool ReadFormerState(StagedFile& staged) {
  if (!staged.existed || staged.formerRead) return true;
  if (platform::GetFileTime(staged.target, staged.formerTime) != platform::kDosOk ||
      !ReadWholeFile(staged.target, staged.formerContent))
    return false;
  staged.formerRead = true;
  return true;
}

// Puts back a target that its step changed: the former file with its date
// and attributes, or no file.
void PutBack(StagedFile& staged) {
  if (!staged.existed) {
    platform::IgnoreResult(platform::SetAttributes(staged.target, platform::kAttrArchive));
    platform::IgnoreResult(platform::DeleteFile(staged.target));
    return;
  }
  int handle = -1;
  if (platform::CreateReplacement(staged.target, handle, true) != platform::kDosOk) return;
  if (!WriteWhole(handle, staged.formerContent.data(), staged.formerContent.size()) ||
      platform::SetHandleTime(handle, staged.formerTime) != platform::kDosOk ||
      platform::SetReplacementAttributes(handle, staged.formerAttributes) != platform::kDosOk) {
    platform::IgnoreResult(platform::DiscardReplacement(handle));
    return;
  }
  platform::IgnoreResult(platform::CommitReplacement(handle));
}

// One step: the new file renamed over the target, or the target deleted.
// `changed` tells whether the target differs from before, also on failure.
bool TakeStep(StagedFile& staged, bool& changed) {
  changed = false;
  if (staged.keep) return true;
  if (staged.remove) {
    if (!staged.existed) return true;
    if (platform::DeleteFile(staged.target) != platform::kDosOk) return false;
  } else {
    const int handle = staged.handle;
    staged.handle = -1;
    // A failed commit removes the new file itself and leaves the target.
    if (platform::CommitReplacement(handle) != platform::kDosOk) return false;
  }
  changed = true;
  staged.attributesCleared = false;  // the target with that attribute is gone
  return true;
}

// A step that is a commit of a new file and nothing more.
bool PlainCommit(const StagedFile& staged) {
  return !staged.keep && !staged.remove && staged.handle >= 0;
}

// The step ends a phase that must be on the disk before the next one
// begins: its directories are synced after it, and a sync that fails fails
// the step (the set is put back).
bool EndsSyncedPhase(const ReplacementSet& set, std::size_t step) {
  return set.phased && set.files[step].endsPhase && step + 1 < set.files.size();
}

}  // namespace

bool StageContent(ReplacementSet& set, const std::string& target, const std::string& content,
                  uint32_t time, bool replaceReadOnly, bool readOnlyAfter) {
  StagedFile staged;
  staged.target = PathArg(target);
  bool ok = PrepareTarget(staged, replaceReadOnly) &&
            platform::CreateReplacement(staged.target, staged.handle, replaceReadOnly) ==
                platform::kDosOk;
  if (!ok) staged.handle = -1;
  ok = ok && WriteWhole(staged.handle, content.data(), content.size()) &&
       (time == 0 || platform::SetHandleTime(staged.handle, time) == platform::kDosOk) &&
       (!readOnlyAfter || platform::SetReplacementAttributes(
                              staged.handle, platform::kAttrReadOnly) == platform::kDosOk);
  set.files.push_back(std::move(staged));
  if (!ok) DiscardReplacements(set);
  return ok;
}

bool StageCopy(ReplacementSet& set, const std::string& source, const std::string& target,
               bool keepTime, bool replaceReadOnly, bool sourceReplaced) {
  StagedFile staged;
  staged.target = PathArg(target);
  if (!FileExists(source)) {
    DiscardReplacements(set);
    return false;
  }
  // Creating the target would empty a source that is the same file.
  if (SameFile(source, target)) {
    staged.keep = true;
    set.files.push_back(std::move(staged));
    return true;
  }
  // A copy with the source's time, of a source about to be replaced, is the
  // source under a second name, where the drive gives it one.
  bool prepared = false;
  if (keepTime && sourceReplaced) {
    if (!PrepareTarget(staged, replaceReadOnly)) {
      set.files.push_back(std::move(staged));
      DiscardReplacements(set);
      return false;
    }
    prepared = true;
    const platform::DosError rc = platform::CreateLinkedReplacement(PathArg(source), staged.target,
                                                                    staged.handle, replaceReadOnly);
    if (rc == platform::kDosOk) {
      set.files.push_back(std::move(staged));
      return true;
    }
    staged.handle = -1;
    if (rc != platform::kDosInvalidFunction) {
      set.files.push_back(std::move(staged));
      DiscardReplacements(set);
      return false;
    }
  }
  int in = -1;
  if (platform::OpenFile(PathArg(source), platform::OpenMode::kRead, in) != platform::kDosOk) {
    set.files.push_back(std::move(staged));
    DiscardReplacements(set);
    return false;
  }
  uint32_t stamp = 0;
  bool ok = (!keepTime || platform::GetHandleTime(in, stamp) == platform::kDosOk) &&
            (prepared || PrepareTarget(staged, replaceReadOnly)) &&
            platform::CreateReplacement(staged.target, staged.handle, replaceReadOnly) ==
                platform::kDosOk;
  if (!ok) staged.handle = -1;
  ok = ok && CopyHandleContent(in, staged.handle);
  if (platform::CloseFile(in) != platform::kDosOk) ok = false;
  ok = ok && (!keepTime || platform::SetHandleTime(staged.handle, stamp) == platform::kDosOk);
  set.files.push_back(std::move(staged));
  if (!ok) DiscardReplacements(set);
  return ok;
}

bool StageRemoval(ReplacementSet& set, const std::string& target) {
  StagedFile staged;
  staged.target = PathArg(target);
  staged.remove = true;
  const bool ok = PrepareTarget(staged, true);
  set.files.push_back(std::move(staged));
  if (!ok) DiscardReplacements(set);
  return ok;
}

void EndPhase(ReplacementSet& set) {
  if (set.files.empty()) return;
  set.files.back().endsPhase = true;
  set.phased = true;
}

namespace {

// A set that only removes files, more than one: its deletes are noted
// first in a journal beside the first target, so that a run stopped
// between them is completed by the next start (CompleteStagedRemovals).
bool RemovalsOnly(const std::vector<StagedFile>& files) {
  std::size_t removals = 0;
  for (const StagedFile& f : files) {
    if (!f.remove) return false;
    if (f.existed) ++removals;
  }
  return removals > 1;
}

// One line a target: its qualified path, size and packed time, so that
// completing the removal deletes only the very file noted.
bool WriteRemovalJournal(const std::vector<StagedFile>& files, std::string& journal) {
  std::string content;
  for (const StagedFile& f : files) {
    if (!f.existed) continue;
    std::string qualified;
    if (platform::QualifyPath(f.target, qualified) != platform::kDosOk ||
        LookUpFile(qualified) != Presence::kFound)
      return false;
    if (journal.empty())
      journal = qualified.substr(0, qualified.rfind('\\') + 1) + kRemovalJournalName;
    content += qualified + " " + std::to_string(FoundEntry.size) + " " +
               std::to_string(FoundEntry.packedTime) + "\r\n";
  }
  switch (PlaceContent(journal, content)) {
    case Placed::kSynced:
      return true;
    case Placed::kUnsynced:
      // A journal not known to be on the disk promises the next start
      // nothing: the removal does not begin, and the journal goes.
      platform::IgnoreResult(platform::DeleteFile(journal));
      return false;
    case Placed::kNot:
      return false;
  }
  return false;
}

}  // namespace

bool CompleteStagedRemovals(const std::string& directory) {
  const std::string journal =
      CollapseDoubled(PathArg(directory) + "\\", '\\') + kRemovalJournalName;
  std::string content;
  switch (LookUpFile(journal)) {
    case Presence::kAbsent:
      return true;
    case Presence::kUnknown:
      return false;
    case Presence::kFound:
      break;
  }
  if (!ReadWholeFile(journal, content)) return false;
  std::size_t at = 0;
  while (at < content.size()) {
    std::size_t end = content.find("\r\n", at);
    if (end == std::string::npos) end = content.size();
    const std::string line = content.substr(at, end - at);
    at = end + 2;
    const std::size_t first = line.find(' ');
    const std::size_t second = line.find(' ', first == std::string::npos ? first : first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string path = line.substr(0, first);
    const std::string size = line.substr(first + 1, second - first - 1);
    const std::string time = line.substr(second + 1);
    const Presence presence = LookUpFile(path);
    if (presence == Presence::kUnknown) return false;
    // A file put there since under the same name is not the one noted.
    if (presence != Presence::kFound || std::to_string(FoundEntry.size) != size ||
        std::to_string(FoundEntry.packedTime) != time)
      continue;
    platform::IgnoreResult(platform::SetAttributes(path, kArchiveOnly));
    if (platform::DeleteFile(path) != platform::kDosOk) return false;
  }
  return platform::DeleteFile(journal) == platform::kDosOk;
}

bool CommitReplacements(ReplacementSet& set) {
  std::vector<StagedFile>& files = set.files;
  set.unsynced = false;
  // The directories of a phase are synced once, after its last step.
  const SyncHold hold;
  // What is needed to undo a step is read before the first one; the last
  // step needs it only when something can still fail after it.
  for (std::size_t i = 0; i < files.size(); ++i) {
    const bool last = i + 1 == files.size();
    if (files[i].keep || last) continue;
    if (!ReadFormerState(files[i])) {
      DiscardReplacements(set);
      return false;
    }
  }
  std::string journal;
  if (RemovalsOnly(files) && !WriteRemovalJournal(files, journal)) {
    DiscardReplacements(set);
    return false;
  }
  std::size_t failed = files.size();
  bool changed = false;
  // The first step after the last phase synced on its own.
  std::size_t lastPhase = 0;
  for (std::size_t i = 0; i < files.size();) {
    // Steps that only put a new file in place, one after the other, go to
    // the drives together: a drive may take them in fewer steps.
    std::size_t end = i;
    while (end < files.size() && PlainCommit(files[end])) ++end;
    if (end - i >= 2) {
      std::vector<int> handles;
      std::vector<bool> phaseEnds;
      for (std::size_t k = i; k < end; ++k) {
        handles.push_back(files[k].handle);
        phaseEnds.push_back(EndsSyncedPhase(set, k));
        files[k].handle = -1;
      }
      std::size_t done = 0;
      bool syncFailed = false;
      const bool ok =
          platform::CommitReplacements(handles, phaseEnds, done, syncFailed) == platform::kDosOk;
      // The targets with that attribute are gone.
      for (std::size_t k = i; k < i + done; ++k) files[k].attributesCleared = false;
      if (!ok) {
        // A phase whose sync failed fails with its last step, which is in
        // place; a failed commit removed its new file and kept its target.
        // The ones after it are still open.
        failed = syncFailed ? i + done - 1 : i + done;
        changed = syncFailed;
        for (std::size_t k = failed + 1; k < end; ++k) files[k].handle = handles[k - i];
        break;
      }
      for (std::size_t k = i; k < end; ++k)
        if (phaseEnds[k - i]) lastPhase = k + 1;
      i = end;
      continue;
    }
    if (!TakeStep(files[i], changed)) {
      failed = i;
      break;
    }
    if (EndsSyncedPhase(set, i)) {
      if (platform::SyncHeldDirectories() != platform::kDosOk) {
        failed = i;
        break;
      }
      lastPhase = i + 1;
    }
    ++i;
  }
  // The last phase (a set without phases is one) is synced once it is done;
  // a failed sync leaves its files in place, only not known to be on the
  // disk: what is done stays done.
  std::vector<std::string> unsynced;
  if (failed == files.size() && platform::SyncHeldDirectories() != platform::kDosOk)
    for (std::size_t j = lastPhase; j < files.size(); ++j)
      if (!files[j].keep && !files[j].remove) unsynced.push_back(files[j].target);
  const bool ok = failed == files.size();
  if (!ok) {
    if (changed) PutBack(files[failed]);
    for (std::size_t i = failed + 1; i < files.size(); ++i) DiscardStaged(files[i]);
    GiveBackAttributes(files[failed]);
    for (std::size_t i = failed; i-- > 0;)
      if (!files[i].keep && (!files[i].remove || files[i].existed)) PutBack(files[i]);
  }
  // Done or undone, the journal has nothing left to complete. A delete of
  // it that fails is tried once more; one that still stays after a done
  // removal finds its files gone at the next start, after an undone one it
  // finds them put back and completes the removal then.
  if (!journal.empty() && platform::DeleteFile(journal) != platform::kDosOk)
    platform::IgnoreResult(platform::DeleteFile(journal));
  files.clear();
  set.phased = false;
  if (ok && !unsynced.empty()) {
    SayUnsynced(unsynced);
    set.unsynced = true;
    return false;
  }
  return ok;
}

void DiscardReplacements(ReplacementSet& set) {
  for (StagedFile& staged : set.files) DiscardStaged(staged);
  set.files.clear();
  set.phased = false;
}

bool CopyFile(const std::string& source, const std::string& target) {
  ReplacementSet set;
  return StageCopy(set, source, target, State.KeepTimeOnCopy) && CommitReplacements(set);
}

void CopyFileOrDie(const std::string& source, const std::string& target) {
  CopyFilesOrDie({{source, target}});
}

void CopyFilesOrDie(const std::vector<FileCopy>& copies) {
  ReplacementSet set;
  for (const FileCopy& copy : copies)
    if (!StageCopy(set, copy.source, copy.target, State.KeepTimeOnCopy))
      FatalFileError(copy.source + " oder " + copy.target);
  if (CommitReplacements(set) || copies.empty()) return;
  // The copies are in place (as standard error said), only their
  // directory's sync failed: a file error, nothing to name as unwritten.
  if (set.unsynced) EndRun(EndCode::kFileError);
  FatalFileError(copies.front().source + " oder " + copies.front().target);
}

void CopyWithinFile(DosFile& f, uint64_t from, uint64_t to, uint64_t count) {
  AcquireCopyBuffer();
  // Positions and count are in records; the loop moves bytes.
  const uint64_t record = RecordBytes(f);
  uint64_t remaining = count * record;
  uint64_t done = 0;
  std::size_t n;
  // The same handle, moved in bytes; the file keeps its record size.
  const uint16_t recordSize = f.recordSize;
  f.recordSize = 1;
  DosFile& bytes = f;
  do {
    SeekTo(bytes, from * record + done);
    n = ReadBlock(bytes, CopyBuffer(), CopyBufferSize());
    if (n > remaining) n = static_cast<std::size_t>(remaining);
    if (n > 0) {
      remaining -= n;
      SeekTo(bytes, to * record + done);
      done += n;
      WriteBlock(bytes, CopyBuffer(), n);
    }
  } while (remaining > 0 && n > 0);
  f.recordSize = recordSize;
  ReleaseCopyBuffer();
}

bool ReplaceFileContent(const std::string& target, const std::string& content) {
  switch (PlaceContent(target, content)) {
    case Placed::kSynced:
      return true;
    case Placed::kUnsynced:
      SayUnsynced({PathArg(target)});
      return false;
    case Placed::kNot:
      return false;
  }
  return false;
}

void RenameFile(const std::string& from, const std::string& to) {
  if (!FileExists(from) || IsWildcardOrEmpty(to)) return;
  // A file whose attributes cannot change is refused by the rename itself.
  platform::IgnoreResult(platform::SetAttributes(PathArg(from), kArchiveOnly));
  CheckIo(platform::RenameFile(PathArg(from), PathArg(to)));
}

void DeleteFile(const std::string& name) {
  if (!FileExists(name)) return;
  // A file whose attributes cannot change is refused by the deletion itself.
  platform::IgnoreResult(platform::SetAttributes(PathArg(name), kArchiveOnly));
  CheckIo(platform::DeleteFile(PathArg(name)));
}

int SetAttributes(const std::string& name, const std::string& spec) {
  std::string path = PathArg(name);
  if (!FindExisting(path)) {
    State.ErrorFlag = true;
    return 1;
  }
  const std::string letters = ShortText<10>(spec).str();
  uint8_t flags = letters.find('+') != std::string::npos ? FoundEntry.attributes : 0;
  flags &= static_cast<uint8_t>(~platform::kAttrDirectory & ~platform::kAttrVolume);
  for (char c : letters) {
    switch (c) {
      case ' ':
      case '/':
      case '+':
        break;
      case 'A':
        flags |= platform::kAttrArchive;
        break;
      case 'H':
        flags |= platform::kAttrHidden;
        break;
      case 'R':
        flags |= platform::kAttrReadOnly;
        break;
      case 'S':
        flags |= platform::kAttrSystem;
        break;
      case 'a':
        flags &= ~platform::kAttrArchive;
        break;
      case 'h':
        flags &= ~platform::kAttrHidden;
        break;
      case 'r':
        flags &= ~platform::kAttrReadOnly;
        break;
      case 's':
        flags &= ~platform::kAttrSystem;
        break;
      case 'N':
        flags = 0;
        break;
      default:
        State.ErrorFlag = true;
        return static_cast<unsigned char>(c);
    }
  }
  int result = platform::SetAttributes(path, flags);
  State.ErrorFlag = result != 0;
  return result != 0 ? 1 : 0;
}

void SetFileTime(const std::string& name, int64_t packedTime) {
  uint32_t stamp = packedTime <= 0 ? NowPacked() : static_cast<uint32_t>(packedTime);
  DosFile f;
  if (!OpenForUpdate(f, name, 1)) return;
  // The date is a courtesy: a file that keeps its old one loses nothing.
  platform::IgnoreResult(platform::SetHandleTime(f.handle, stamp));
  CloseFile(f);
}

uint32_t FileTime(const std::string& name) {
  DosFile f;
  if (!OpenForRead(f, name, 1)) return 0;
  uint32_t stamp = FoundEntry.packedTime;
  CloseFile(f);
  return stamp;
}

// ------------------------------------------------------------ names and paths

std::string StripTrailingBackslash(const std::string& path) {
  std::string s = CollapseDoubled(PathArg(path) + "\\", '\\');
  s.pop_back();
  return s;
}

bool DirectoryExists(const std::string& path) {
  const std::string p = StripTrailingBackslash(path);
  if (p.size() == 2 && p[1] == ':') return platform::DriveExists(p[0]);
  if (p.empty()) return true;  // the current directory
  std::vector<platform::FindEntry> found;
  // The mask finds plain files too; only a directory counts.
  return platform::FindFiles(p, platform::kAttrDirectory | platform::kAttrHidden, found) == 0 &&
         !found.empty() && (found.front().attributes & platform::kAttrDirectory);
}

void MakeDirectories(const std::string& path) {
  if (path.empty()) return;
  std::string p = StripTrailingBackslash(path) + "\\";
  std::string acc;
  std::size_t start = 0;
  for (std::size_t slash = p.find('\\'); slash != std::string::npos;
       start = slash + 1, slash = p.find('\\', start)) {
    acc += p.substr(start, slash - start + 1);
    std::size_t root = acc.find(":\\");
    bool driveRoot = (root != std::string::npos && root + 2 == acc.size()) || acc == "\\";
    if (driveRoot) continue;
    std::string directory = acc.substr(0, acc.size() - 1);
    std::vector<platform::FindEntry> found;
    // The mask finds plain files too; a file in the way is no directory, and
    // making the directory then fails as it must. A lookup that fails says
    // nothing about the directory: that is the failure to report.
    const int looked =
        platform::FindFiles(directory, platform::kAttrDirectory | platform::kAttrHidden, found);
    if (looked == 0 && !found.empty() && (found.front().attributes & platform::kAttrDirectory)) {
      continue;
    }
    if (looked != 0 && looked != platform::kDosFileNotFound &&
        looked != platform::kDosPathNotFound && looked != platform::kDosNoMoreFiles) {
      ReportIoError(looked);
      return;
    }
    ReportIoError(platform::MakeDirectory(directory));
  }
}

std::string FileNameOf(const std::string& path) {
  SplitResult split = SplitPath(path);
  return FileNameText(split.name + split.extension);
}

std::string BaseName(const std::string& name) {
  std::string s = FileNameText(name);
  std::size_t dot = s.find('.');
  if (dot != std::string::npos) s.erase(dot);
  return BaseNameText(s);
}

std::string ProgramFileName() {
  // Asking for the name is no failure of the caller's last operation.
  bool saved = State.ErrorFlag;
  // The last component of the whole path (up to 255 characters): a path
  // cut to the length of a DOS path would lose it.
  const std::string path = platform::ProgramPath();
  const std::size_t separator = path.find_last_of("\\:");
  std::string name = FileNameOf(separator == std::string::npos ? path : path.substr(separator + 1));
  State.ErrorFlag = saved;
  return name;
}

std::string ProgramBaseName(int width) {
  std::string base = BaseName(ProgramFileName());
  if (width > 0 && base.size() < static_cast<std::size_t>(width)) {
    base.insert(0, static_cast<std::size_t>(width) - base.size(), ' ');
  }
  return BaseNameText(base);
}

int DriveNumber(char letter) {
  return std::toupper(static_cast<unsigned char>(letter)) - 'A' + 1;
}

char DriveOfPath(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':') {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
  }
  return platform::CurrentDrive();
}

double DosVersion() {
  int major = 0, minor = 0;
  platform::DosVersion(major, minor);
  return major + minor / 100.0;
}

uint32_t NowPacked() {
  return platform::NowPacked();
}

// ------------------------------------------------------------ console output

bool OutputIsRedirected() {
  return platform::console::OutputRedirected();
}

void RedirectOutput(const std::string& name) {
  if (State.redirectHandle >= 0) {
    CheckIo(platform::CloseFile(State.redirectHandle));
    State.redirectHandle = -1;
  }
  if (!name.empty()) {
    int handle = -1;
    CheckIo(platform::CreateFile(PathArg(name), handle));
    State.redirectHandle = handle;
  }
  State.OutputRedirected = true;
}

void RestoreConsoleOutput() {
  if (!State.OutputRedirected) return;
  if (State.redirectHandle >= 0) {
    int handle = State.redirectHandle;
    State.redirectHandle = -1;
    CheckIo(platform::CloseFile(handle));
  }
  State.OutputRedirected = false;
}

void WriteConsoleOutput(const std::string& text) {
  if (!State.OutputRedirected) {
    platform::console::WriteOutput(text);
  } else if (State.redirectHandle < 0) {
    platform::console::WriteStandardOutput(text);
  } else {
    std::size_t done = 0;
    CheckIo(platform::WriteFile(State.redirectHandle, text.data(), text.size(), done));
    if (done != text.size()) RunTimeError(platform::kDosDiskFull);
  }
}

}  // namespace dosutil
