// DOS file names, paths and file operations, reporting through ErrorFlag
// and ReportIoError. Every path argument counts its first 79 characters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dosutil/shorttext.h"
#include "platform/dos.h"

namespace dosutil {

struct SplitResult {
  std::string path;       // normalised, at most 255
  std::string drive;      // "C:" (the current drive when the path has none)
  std::string directory;  // at most 67, ends with "\" when not empty
  std::string name;       // at most 8
  std::string extension;  // at most 4, with the leading "."
  bool hasDrive = false;
  bool error = false;  // also left in ErrorFlag
};

bool IsWildcardOrEmpty(const std::string& name);
SplitResult SplitPath(const std::string& path);

// The entry the last FindExisting found.
struct FoundEntryRecord {
  uint8_t attributes = 0;
  uint32_t packedTime = 0;
  uint32_t size = 0;
  FileNameText name;
};
extern FoundEntryRecord FoundEntry;

// A file (not a directory) of that name exists (mask 0x27); fills FoundEntry.
bool FindExisting(const std::string& name);
bool FileExists(const std::string& name);
// A directory of that name exists (a drive root when the drive does).
bool DirectoryExists(const std::string& path);

// Whether a file is there, telling a lookup that failed from one that found
// nothing: only the not-found codes (2, 3, 18) mean absent. Fills FoundEntry
// when found.
enum class Presence { kFound, kAbsent, kUnknown };
Presence LookUpFile(const std::string& name);
// LookUpFile for a name as FileExists takes it: a wildcard, an empty name or
// one SplitPath rejects is absent.
Presence FilePresence(const std::string& name);
// FindExisting for a step that must not take a failed lookup for a missing
// file: such a failure ends the run with error 3.
bool FindExistingOrEnd(const std::string& name);

// An open file: a platform handle and its record size. It owns the handle:
// one still open when the record goes (a run that ended and unwound) is
// abandoned, so no host descriptor stays behind and nothing is committed.
struct DosFile {
  int handle = -1;
  uint16_t recordSize = 1;
  std::string name;

  DosFile() = default;
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;
  DosFile(DosFile&& other) noexcept;
  DosFile& operator=(DosFile&& other) noexcept;
  ~DosFile();

  bool IsOpen() const { return handle >= 0; }
};

// A text file read line by line (CR LF, LF, lone CR; Ctrl-Z ends it) or
// written with CR LF.
struct TextFile {
  DosFile file;
  bool writing = false;
  std::string buffer;
  std::size_t position = 0;
  bool atEnd = false;
  bool pendingCr = false;
  // Set once a line read was longer than lineLimit and lost its tail: the
  // lines read cannot be written back as the file was.
  bool lineCut = false;
  // The longest line read whole: a text, unless the reader wants more.
  std::size_t lineLimit = 255;
  // File offset of buffer[0], and of the Ctrl-Z that ended the text (-1:
  // none did), so a rewrite can keep the bytes from there on.
  uint64_t bufferStart = 0;
  int64_t ctrlZAt = -1;
  // With keepReadErrors a failed read or close does not end the run: it
  // ends the file and leaves its DOS code in readError.
  bool keepReadErrors = false;
  int readError = 0;
};

// kRead: read an existing file (false, no report, when missing; a lookup
// that fails is reported as a failed open); kCreate: create or empty it for
// writing.
enum class TextFileMode : uint8_t { kCreate = 0, kRead = 1 };
bool OpenTextFile(TextFile& f, const std::string& name, TextFileMode mode);
// OpenTextFile for reading with no error box: an open that failed leaves
// its code in LastIoResult for the caller; a missing file leaves it as it
// was.
bool OpenTextFileQuietly(TextFile& f, const std::string& name);
// A line of at most 255 characters (the rest of a longer one is skipped).
// False at the end of the file. Read failures: the run-time error exit.
bool ReadTextLine(TextFile& f, std::string& line);
bool TextAtEnd(TextFile& f);
void WriteTextLine(TextFile& f, const std::string& line);  // adds CR LF
void WriteText(TextFile& f, const std::string& text);
void CloseTextFile(TextFile& f);

bool OpenFile(DosFile& f, const std::string& name, uint16_t recordSize, platform::OpenMode mode);
bool OpenForRead(DosFile& f, const std::string& name, uint16_t recordSize);
bool CreateFile(DosFile& f, const std::string& name, uint16_t recordSize);
bool OpenForUpdate(DosFile& f, const std::string& name, uint16_t recordSize);
// Counts, positions and sizes are in records of the file's record size.
// Failures of these end the run through the run-time error exit (a short
// write: the disk-full code).
std::size_t ReadBlock(DosFile& f, void* buffer, std::size_t count);
std::size_t WriteBlock(DosFile& f, const void* buffer, std::size_t count);
void SeekTo(DosFile& f, uint64_t position);
uint64_t FilePosition(DosFile& f);
uint64_t FileSizeOf(DosFile& f);
void TruncateHere(DosFile& f);
void CloseFile(DosFile& f);

// Two names of one file (after qualifying, case ignored).
bool SameFile(const std::string& a, const std::string& b);

// Files replaced as one. Each new file is written whole beside its target
// first (StageContent, StageCopy, StageRemoval change no target);
// CommitReplacements then puts them in place one after the other and, should
// a step fail, puts back the targets already replaced (their former content,
// date and attributes are read before the first step), so the set ends all
// new or all as it was. Only a machine that stops between two steps leaves
// a mix.
struct StagedFile {
  std::string target;
  int handle = -1;         // the new file beside the target
  bool remove = false;     // the step deletes the target
  bool keep = false;       // the target is the source itself: nothing to do
  bool endsPhase = false;  // see EndPhase
  // The target's state before the set, for putting it back.
  bool existed = false;
  bool formerRead = false;
  std::string formerContent;
  uint32_t formerTime = 0;
  uint8_t formerAttributes = 0;
  bool attributesCleared = false;  // a read-only target to go made writable
};
struct ReplacementSet {
  std::vector<StagedFile> files;
  bool phased = false;  // EndPhase was called
  // Set by CommitReplacements when it answers false with every target in
  // place: only the sync of a directory failed (see there).
  bool unsynced = false;
};
// The files staged so far form one phase: each of them is in place, and
// their directories synced, before the first step of the next phase is
// taken. The directories are synced once at the end of each phase (the
// last ends with the set; a set without phases is one phase).
void EndPhase(ReplacementSet& set);
// The new file holds `content`; time 0 leaves it the time of writing.
// replaceReadOnly: a read-only target is replaced too (it keeps its
// attribute until its new file takes its place). readOnlyAfter: the new
// file is read-only as it takes the target's place.
bool StageContent(ReplacementSet& set, const std::string& target, const std::string& content,
                  uint32_t time = 0, bool replaceReadOnly = false, bool readOnlyAfter = false);
// The new file is a byte-for-byte copy of `source`, with the source's date
// and time when keepTime. A target that is the source itself stays as it
// is. sourceReplaced: a later step of the set replaces the source, so that
// the copy may be the source under a second name where the drive gives one
// (it is then just that copy, without a byte written).
bool StageCopy(ReplacementSet& set, const std::string& source, const std::string& target,
               bool keepTime, bool replaceReadOnly = false, bool sourceReplaced = false);
// The target goes (a read-only one too); nothing to do when there is none.
bool StageRemoval(ReplacementSet& set, const std::string& target);
// False: a step failed and the targets are as they were (as far as the host
// let them be put back). The set is empty afterwards either way. A sync of
// a phase's directories that fails fails the phase's last step; that of the
// last phase (a set without phases is one) leaves what is done in place:
// the files not known to be on the disk are named on standard error and
// the answer is false with set.unsynced.
// A set that only removes files (more than one) notes them in a journal
// in the first target's directory before the first delete.
bool CommitReplacements(ReplacementSet& set);
// The journal's name: a DOS name no configuration, being no kind letter
// first, can have.
inline constexpr char kRemovalJournalName[] = "~QUORVEN.DEL";
// Completes the removals a stopped run noted in `directory`'s journal: the
// files it names that are still there, with the size and date noted, go,
// then the journal. False when a lookup or a delete failed.
bool CompleteStagedRemovals(const std::string& directory);
// Removes the staged files and gives back any attribute taken; no target
// changes.
void DiscardReplacements(ReplacementSet& set);

// The one way a file is copied over another: the copy is written beside the
// target and renamed into place, so the target is the old file or the whole
// copy, never a shortened one (false, target as it was, on any failure but
// a failed sync of its directory, as CommitReplacements says). A target
// that is the source itself is left as it is (and counts as copied).
// The copy has the source's date and time while KeepTimeOnCopy.
bool CopyFile(const std::string& source, const std::string& target);
void CopyFileOrDie(const std::string& source, const std::string& target);
// Several copies (source, target) made as one set: every target gets its
// whole copy or none does. A failure is CopyFileOrDie's fatal error, naming
// the copy that failed (the first one when putting them in place failed);
// copies in place whose directory's sync failed end the run with error 3.
struct FileCopy {
  std::string source;
  std::string target;
};
void CopyFilesOrDie(const std::vector<FileCopy>& copies);
void CopyWithinFile(DosFile& f, uint64_t from, uint64_t to, uint64_t count);
// Writes `content` into a new file beside the target and renames it over the
// target in one step: on any failure the target is left as it was (false),
// except when only the sync of its directory failed: the new file is then
// in place, named on standard error, and the answer is false too.
bool ReplaceFileContent(const std::string& target, const std::string& content);
void RenameFile(const std::string& from, const std::string& to);
void DeleteFile(const std::string& name);
// spec: "A" "H" "R" "S" set, lower case clears, "N" normal, "+" keeps the
// current flags. Result 0 on success, 1 for a DOS failure, or the offending
// character.
int SetAttributes(const std::string& name, const std::string& spec);
// time 0 or less: now.
void SetFileTime(const std::string& name, int64_t packedTime);
uint32_t FileTime(const std::string& name);
std::string StripTrailingBackslash(const std::string& path);
void MakeDirectories(const std::string& path);
std::string FileNameOf(const std::string& path);
std::string BaseName(const std::string& name);
std::string ProgramFileName();
std::string ProgramBaseName(int width = 0);
int DriveNumber(char letter);
// The drive letter a path starts with ("c:..." gives 'C'), else the
// current drive.
char DriveOfPath(const std::string& path);
double DosVersion();
uint32_t NowPacked();

bool OutputIsRedirected();
void RedirectOutput(const std::string& name);
void RestoreConsoleOutput();
// Writes to the console output stream as it stands: the screen (through the
// console), the standard output, or the file given to RedirectOutput. The
// text carries its own line ends.
void WriteConsoleOutput(const std::string& text);

}  // namespace dosutil
