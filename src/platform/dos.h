// The DOS services the program relies on, provided on a Linux host.
//
// Drives are host directories (DOS_DRIVE_<L>), names are DOS 8.3 names,
// looked up case-insensitively, with stable short aliases for host names
// that are not valid DOS names. Every path given here is a DOS path; the
// layer resolves it component by component below the drive's root and never
// reaches outside it. Results are DOS error codes (0 = success).
//
// This is the only place above the console that touches the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// DOS error codes returned by the services below.
enum DosError : int {
  kDosOk = 0,
  kDosInvalidFunction = 1,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,
  kDosInvalidHandle = 6,
  kDosInsufficientMemory = 8,
  kDosInvalidFormat = 11,  // a program file the host cannot run
  kDosInvalidAccess = 12,
  kDosInvalidDrive = 15,
  kDosNotSameDevice = 17,
  kDosNoMoreFiles = 18,
  kDosWriteProtected = 19,  // read-only file system
  kDosGeneralFailure = 31,
  kDosLockViolation = 33,  // the drive's lock stayed taken by another program
  kDosDiskFull = 39,
  kDosFileExists = 80,
  kDosCannotMake = 82,
};

// Marks a service result that the caller has no use for: a clean-up step
// after a failure that is already on its way to the user, or a step whose
// failure leaves nothing for the caller to do. Each use says which.
inline void IgnoreResult(DosError /*result*/) {}

// DOS file attributes.
enum : uint8_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrVolume = 0x08,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
};

// ---------------------------------------------------------------- drives

// Re-reads DOS_DRIVE_<L>, the defaults (C: under XDG_DATA_HOME, Z: = /) and
// the host working directory as the current drive and directory. Called once
// at start; tests call it again after changing the environment.
void InitDrives();

bool DriveExists(char letter);
// Whether C: is the built-in default (no DOS_DRIVE_C) while DOS_DRIVE_<L>
// gave another drive than Z:, so that the user may take another drive for
// the boot drive.
bool BuiltInBootDriveBesideGivenDrives();
// A drive whose image cannot be used writes one line on standard error
// naming the image and why, unless complaints are held (before InitDrives)
// by a run that reports such failures in a line of its own; DriveComplaint
// then gives that reason ("drive C: disk image PATH: WHY"), empty when the
// letter has none.
void HoldDriveComplaints(bool hold);
std::string DriveComplaint(char letter);
// Host directory of a drive's root, empty when the drive does not exist.
std::string DriveRoot(char letter);

// Current drive as an upper-case letter.
char CurrentDrive();
[[nodiscard]] DosError SetCurrentDrive(char letter);
// Current directory of a drive in DOS form without the drive: "\" for the
// root, "\CONFIG\OLD" below it. 0 for drive means the current drive.
[[nodiscard]] DosError CurrentDirectory(char drive, std::string& directory);
// Changes the current directory of the drive named in the path (the current
// drive when it names none); does not change the current drive.
[[nodiscard]] DosError ChangeDirectory(const std::string& path);

// Fully qualified DOS path ("C:\CONFIG\CWORK") of a DOS path, resolved
// against the current drive and directory, with aliases and "." / ".."
// resolved (".." at a root stays there). Does not require existence.
[[nodiscard]] DosError QualifyPath(const std::string& path, std::string& qualified);

// Host path of an existing DOS path (or of the place a new entry would be
// created, with the name in capitals or the case of an existing entry).
[[nodiscard]] DosError HostPath(const std::string& path, std::string& host);
// DOS path of a host path, through the mapped drive whose root contains it
// most specifically. Empty when no drive contains it.
std::string DosPathOfHost(const std::string& hostPath);

// ---------------------------------------------------------------- finding

struct FindEntry {
  uint8_t attributes = 0;
  uint32_t packedTime = 0;  // DOS date in the high word, time in the low
  uint32_t size = 0;
  std::string name;  // DOS name (8.3, capitals, or the alias)
};

// All entries of one directory matching the pattern's last component
// (wildcards * and ? as DOS matches them), sorted by name. Normal,
// read-only and archive files always match; hidden, system and directory
// entries only when their bit is in the mask. 2 when a name without
// wildcards is not found, 18 when a pattern matches nothing, 3 when the
// directory does not exist. "." and ".." are not listed.
[[nodiscard]] DosError FindFiles(const std::string& pattern, uint8_t attributeMask,
                                 std::vector<FindEntry>& found);

// ---------------------------------------------------------------- files

enum class OpenMode : int { kRead = 0, kWrite = 1, kReadWrite = 2 };

// A write mode on a read-only file gives 5 (decided by the attribute, also
// for root); on the running program's file or another busy executable it
// goes the transacted way (as OpenFileTransacted).
[[nodiscard]] DosError OpenFile(const std::string& path, OpenMode mode, int& handle);
// A file looked up and opened for reading in one step, as a program finds a
// file before it opens it: FindFiles(path) with read-only, hidden, system
// and archive files (no directories), then OpenFile(path, kRead). `found`
// says whether the lookup found the file; when it did not, the result is
// the lookup's (2, 3 or 18 for no such file) and nothing is open. The
// fault injector is asked as for the two calls.
[[nodiscard]] DosError FindAndOpenFile(const std::string& path, int& handle, bool& found);
// Creates or truncates a file (attributes normal) open for reading and
// writing. A new file gets its name in capitals, or the name of an existing
// entry that differs only in case.
[[nodiscard]] DosError CreateFile(const std::string& path, int& handle);
// Opens a private copy of an existing file for reading and writing; the copy
// replaces the original (keeping its mode) when the handle is closed, so a
// crash or a full disk leaves the old content or the new, never a mix.
// Writing the running program's own file always goes this way.
[[nodiscard]] DosError OpenFileTransacted(const std::string& path, int& handle);
// Creates a new empty file beside `target` (same directory, a name of its
// own) for writing. CommitReplacement renames it over the target, atomically;
// DiscardReplacement removes it. Neither touches the target before the
// commit. Both end the handle, also when the commit fails (the new file is
// then removed and the target kept, unless only the directory's sync failed:
// see HoldDirectorySyncs); CloseFile on such a handle discards.
// readOnlyToo: a read-only target is replaced too, its attribute left on
// it until the commit (the new file has the archive attribute unless
// SetReplacementAttributes says otherwise).
[[nodiscard]] DosError CreateReplacement(const std::string& target, int& handle,
                                         bool readOnlyToo = false);
[[nodiscard]] DosError CommitReplacement(int handle);
[[nodiscard]] DosError DiscardReplacement(int handle);
// Commits replacements in the order given, as CommitReplacement would one
// after the other (the held directory syncs made after each handle whose
// phaseEnds entry is true), where the drive can in fewer steps. `committed`
// counts the handles committed; at a failure the failing handle ends too,
// its target kept, and the handles after it stay open. A held sync that
// fails stops there with its error and syncFailed: the handles up to that
// phase end are committed (their files in place), the ones after it open.
[[nodiscard]] DosError CommitReplacements(const std::vector<int>& handles,
                                          const std::vector<bool>& phaseEnds,
                                          std::size_t& committed, bool& syncFailed);
// The same for a caller to whom a failed sync is a failure like another.
[[nodiscard]] inline DosError CommitReplacements(const std::vector<int>& handles,
                                                 const std::vector<bool>& phaseEnds,
                                                 std::size_t& committed) {
  bool syncFailed = false;
  return CommitReplacements(handles, phaseEnds, committed, syncFailed);
}
// A replacement of `target` that is a second name of the file `source`
// (same drive) instead of a copy of it: nothing is written, the file keeps
// its date and time, and the commit puts the name in place of the target.
// kDosInvalidFunction where such a name would not be what a copy with the
// source's date and time is (another kind of drive, a file system without
// links, a source that already has other names or whose mode or owner a
// copy would not get): the caller copies instead.
[[nodiscard]] DosError CreateLinkedReplacement(const std::string& source, const std::string& target,
                                               int& handle, bool readOnlyToo = false);
// While held, committed replacements leave their directories unsynced
// until SyncHeldDirectories, or the end of the hold, syncs each of them
// once: the steps of one phase of a set need one sync, not one each.
// A sync that fails leaves the renamed files in place, only not known to
// be on the disk: outside a hold the commit (or the close of a file written
// the transacted way) then answers the sync's error with the new file in
// place; a caller that must tell a failed rename from a failed sync holds
// the syncs and gets the sync's error from SyncHeldDirectories.
void HoldDirectorySyncs();
// While held, a directory listing found unchanged once is taken as it is
// for the rest of the hold, without asking the host again for each name:
// for a run of lookups in one directory (the files of a scan), which then
// see another program's change made meanwhile only after the hold.
void HoldListings();
void ReleaseListings();
// The first error of the held directories' syncs (each is tried); none
// stays held.
[[nodiscard]] DosError SyncHeldDirectories();
// Syncs what is still held, as a courtesy: a caller that needs to know
// calls SyncHeldDirectories first.
void ReleaseDirectorySyncs();

// `count` bytes; `done` receives the bytes moved. A full disk gives a short
// write with kDosDiskFull.
[[nodiscard]] DosError ReadFile(int handle, void* buffer, std::size_t count, std::size_t& done);
[[nodiscard]] DosError WriteFile(int handle, const void* buffer, std::size_t count,
                                 std::size_t& done);
// whence: 0 from the start, 1 from the current position, 2 from the end.
[[nodiscard]] DosError SeekFile(int handle, int64_t offset, int whence, uint64_t& position);
// Cuts the file at the current position.
[[nodiscard]] DosError TruncateFile(int handle);
[[nodiscard]] DosError FileSizeOf(int handle, uint64_t& size);
// Flushes and closes; for a transacted handle this commits.
[[nodiscard]] DosError CloseFile(int handle);
// Ends a handle that its user gives up (a run that ended while the file was
// open): a plain file is closed as it stands, a private copy or a new file
// beside its target is removed, nothing is committed or stored.
[[nodiscard]] DosError AbandonFile(int handle);
[[nodiscard]] DosError GetHandleTime(int handle, uint32_t& packedTime);
[[nodiscard]] DosError SetHandleTime(int handle, uint32_t packedTime);
// The attributes the new file of a replacement has when its commit puts it
// in place: it has them before it takes the target's name, so the target
// is never the new file without them. kDosInvalidHandle for a handle of
// another kind, kDosInvalidFunction for a replacement that is a second name
// of another file.
[[nodiscard]] DosError SetReplacementAttributes(int handle, uint8_t attributes);

[[nodiscard]] DosError RenameFile(const std::string& from, const std::string& to);
[[nodiscard]] DosError DeleteFile(const std::string& path);
[[nodiscard]] DosError GetAttributes(const std::string& path, uint8_t& attributes);
[[nodiscard]] DosError SetAttributes(const std::string& path, uint8_t attributes);
[[nodiscard]] DosError GetFileTime(const std::string& path, uint32_t& packedTime);
[[nodiscard]] DosError SetFileTime(const std::string& path, uint32_t packedTime);
[[nodiscard]] DosError MakeDirectory(const std::string& path);
[[nodiscard]] DosError RemoveDirectory(const std::string& path);

// ---------------------------------------------------------------- locks

// Serialises the programs that change a drive's files: an advisory lock on
// the drive (its root directory on the host), held by this process until
// the matching UnlockDrive. Waits up to timeoutMs for another holder, then
// gives kDosLockViolation. Nested calls for a drive already locked here
// only count. Readers take no lock.
[[nodiscard]] DosError LockDrive(char letter, int timeoutMs);
void UnlockDrive(char letter);
// Opening a disk image that another run of the program has open waits up
// to this long for it (10 seconds unless set); an image that another
// program locks is refused at once.
void SetImageLockWait(int milliseconds);

// ---------------------------------------------------------------- program

// The running program's file as a DOS path (through Z: unless a more
// specific drive holds it) and as a host path.
std::string ProgramPath();
std::string ProgramHostPath();
// Why ProgramHostPath is empty, in words (the host could not say which file
// the running program is); empty when it is not.
std::string ProgramHostPathProblem();
// Makes another host file count as the running program's file, for code
// that runs the units in-process (fuzz targets); empty goes back to the
// real executable.
void SetProgramHostPath(const std::string& hostPath);
// Image end of an executable from its first bytes. ELF (32- and 64-bit
// little-endian, at least 52 / 64 bytes): the furthest of the end of the
// section header table, the program header table, and the file data of
// every segment and section whose header lies within `length` (pass the
// first few kilobytes to cover the program headers). Any other header is
// read as MZ (at least 26 bytes, signature not tested, as DOS does):
// (pages - 1) * 512 + last-page bytes, pages * 512 when that is 0. False
// when too short or with 0 pages.
bool ImageEnd(const uint8_t* header, std::size_t length, uint32_t& end);

// The command-line text after the program name as DOS would give it: the
// arguments joined by one blank, at most kCommandTailMax characters.
constexpr std::size_t kCommandTailMax = 127;
std::string CommandTail();
// The arguments as given (argv[1..]).
const std::vector<std::string>& Arguments();
// Called by main before anything else.
void SetArguments(int argc, char** argv);

// DOS environment: PATH with every host directory as its DOS path joined by
// ";", COMSPEC the DOS path of /bin/sh, every other variable as the host has
// it. Empty when absent.
std::string GetEnvironment(const std::string& name);

// Runs a program given by its DOS path with the argument text split at
// blanks, without a shell, in the current DOS directory, with the terminal
// handed over. The DOS path of COMSPEC with "/C FILE ARGS" runs FILE through
// /bin/sh. exitCode is the child's exit status. A program that cannot be
// started gives an error (2 missing, 5 not runnable, 11 not a host program;
// 1 for the command interpreter without "/C FILE"), never a shell run.
[[nodiscard]] DosError RunProgram(const std::string& program, const std::string& arguments,
                                  int& exitCode);

// The DOS path of the host program that a shell would run for name: a name
// with a slash is that file, a bare name the first one along the host's
// PATH. Empty unless it is an executable regular file that a drive holds.
// Host names that are no DOS program name (too long, an extension other
// than .COM, .EXE or .BAT) come back as their aliases, which RunProgram
// runs like any other host program.
std::string FindHostProgram(const std::string& name);

// DOS_VERSION (default 5.00).
void DosVersion(int& major, int& minor);

// ---------------------------------------------------------------- clock

// Present time in whole seconds (virtual in headless mode: it moves only
// while the program waits).
int64_t NowSeconds();
// Present date and time in the DOS packed format (local time).
uint32_t NowPacked();
// Converts between host time (seconds since the epoch, local time) and the
// packed DOS form; 2-second resolution.
uint32_t PackTime(int64_t unixSeconds);
int64_t UnpackTime(uint32_t packedTime);
// Waits; in headless mode only the virtual clock moves.
void DelayMs(int milliseconds);

// ---------------------------------------------------------------- the end

// Ends the process with the exit code after the registered end actions
// (restoring the terminal). Tests install a handler that throws instead, so
// an end can be observed without losing the test process.
[[noreturn]] void EndProcess(int code);
// The exit codes of the ends the platform decides itself.
constexpr int kExitKeyScriptUsedUp = 124;  // DOS_KEYS ran out while the program waited
constexpr int kExitBadKeyScript = 125;     // DOS_KEYS (or its file) could not be read
constexpr int kExitHangUp = 129;           // the terminal went away (128 + SIGHUP)
constexpr int kExitNoTerminal = 255;       // a key wait with neither terminal nor key script
using ProcessEndHandler = std::function<void(int code)>;  // must not return
void SetProcessEndHandler(ProcessEndHandler handler);
// The handler installed now (empty: EndProcess exits), so a test can put it
// back.
ProcessEndHandler CurrentProcessEndHandler();
// Actions run by EndProcess before the process ends (the console back end
// registers the terminal restore here).
void AddEndAction(std::function<void()> action);

// Restart: runs DOS_RESTART through /bin/sh -c with "warm" or "cold" as $1
// and ends with its exit status; without DOS_RESTART ends with 0.
[[noreturn]] void MachineRestart(bool cold);

// ---------------------------------------------------------------- faults

// Test hook: every file service asks the injector before it acts; a non-zero
// answer is returned as that service's DOS error (a write then writes
// nothing). Services on a path pass the path as given; services on a handle
// pass its qualified DOS path. A failed close or commit still ends the
// handle, keeping the old content (but see HoldDirectorySyncs for a sync
// that fails after the rename). Lookups and listings (FindFiles) ask with
// kFind, GetAttributes and GetFileTime with kStat, ChangeDirectory with
// kChangeDirectory. Below those, at the host calls themselves: every read
// of a host directory's entries asks kListDirectory (with the directory's
// DOS path) once the first entry has come, and a non-zero answer fails the
// read there as a failing readdir would; every stat of a listed entry asks
// kStatEntry (with the entry's DOS path); every sync of a directory after
// a rename into it asks kSyncDirectory (with the directory's DOS path), and
// a non-zero answer fails the sync as a failing fsync would. The programs that a disk
// image drive runs for these services (mtools) ask too, with the drive and the program's name as
// the path ("C:mdir"): kStartChild before the pipes and the child are made (an answer: they cannot
// be), kChildOutput before the child's output is read (an answer: its output cannot be read). Empty
// (the default) injects nothing.
enum class FileOp {
  kOpen,
  kCreate,
  kRead,
  kWrite,
  kSeek,
  kTruncate,
  kClose,
  kRename,
  kDelete,
  kSetAttributes,
  kSetTime,
  kMakeDirectory,
  kCommit,
  kRemoveDirectory,
  kFind,
  kStat,
  kChangeDirectory,
  kListDirectory,
  kStatEntry,
  kStartChild,
  kChildOutput,
  kSyncDirectory
};
using FaultInjector = std::function<int(FileOp op, const std::string& path)>;
void SetFaultInjector(FaultInjector injector);

// ---------------------------------------------------------------- state

// The platform as a fresh process finds it, for tests and fuzz targets that
// run the program's units many times in one process: every open handle
// abandoned, the drives read again from the environment (no aliases given
// yet, the host's mtools, the kernel's walk allowed), no arguments, no
// fault injector, the host output and the console started again. What is
// the process's own stays: the process end handler (the harness's), the
// end actions, the stand-in program file, the drive locks held and a
// terminal set up once.
void Reset();

}  // namespace platform
