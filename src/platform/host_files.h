// Internals shared by the files side of the platform layer: the drive table,
// DOS names and aliases, resolving DOS paths below a drive root, host error
// codes and the fault injector. Not for use outside src/platform.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/dos.h"

namespace platform::detail {

// ------------------------------------------------------------ names

char UpperAscii(char c);
std::string UpperAscii(const std::string& text);
// The drive letter a DOS path names ("A:..."), else the current drive's.
char DriveLetterOf(const std::string& path);
// Characters DOS accepts in a file name (no wildcards, no separators).
bool IsDosNameChar(unsigned char c);
// A name of 1 to 8 characters with an optional "." and 0 to 3 characters of
// extension; with wildcards, '*' and '?' are accepted as well.
bool IsValidDosName(const std::string& name, bool allowWildcards);
// The short alias stem and extension of a host name that is no DOS name
// ("Long File.text" -> "LONGFI", "TEX").
void AliasParts(const std::string& hostName, std::string& stem, std::string& extension);
// stem + "~" + number (the stem cut so the name part stays at 8) + ".ext".
std::string AliasName(const std::string& stem, const std::string& extension, int number);
// DOS wildcard match of a DOS name against a pattern, as the name and
// extension fields of a directory entry are compared.
bool MatchDosPattern(const std::string& pattern, const std::string& name);

// ------------------------------------------------------------ directories

struct DirEntry {
  std::string host;  // the host name
  std::string dos;   // its DOS name (the upper-case name or an alias)
  bool directory = false;
};

// Reads the entries of the opened directory `dirFd` from where it stands
// (its first for a descriptor just opened), "." and ".." too, giving each
// name and the type the host lists to `visit`, which may stop the read with
// an error. False with errno set when the read fails or `visit` stops it.
bool ReadDirectory(int dirFd, const std::function<int(const char*, unsigned char)>& visit);

// A stat that failed because the entry is not there to be listed: gone
// since the directory was read, a link that dangles, loops or leaves the
// drive. Any other failure (EIO, EACCES, ENOMEM) says nothing about the
// entry and fails the operation.
bool Unreachable(int hostError);

struct DirTable {
  std::vector<DirEntry> entries;  // sorted by host name
  // Upper-cased host names present but not listed (special files, links
  // leaving the drive, our own temporary files): never to be created again.
  std::unordered_multiset<std::string> blocked;
  // Indexes into entries: by DOS name, by host name, and in DOS-name order.
  std::unordered_map<std::string, std::size_t> byDos;
  std::unordered_map<std::string, std::size_t> byHost;
  std::vector<std::size_t> dosOrder;
  const DirEntry* Find(const std::string& dosName) const;
  const DirEntry* FindHost(const std::string& hostName) const;
  bool Blocked(const std::string& dosName) const;
};

// Reads the opened host directory dirFd (host path hostDir) of the drive
// rooted at `root`. False with errno set when it cannot be read whole (a
// failing readdir, or a stat of an entry that fails otherwise than by
// Unreachable): never a table with entries missing.
bool ReadDirTable(int dirFd, const std::string& hostDir, const std::string& root, DirTable& table);

// One name of a host directory, looked up by its host name (byHost) or by
// its DOS name, as the directory's table gives it: where the entries whose
// names are that name in capitals tell the answer (no alias asked for or
// given), they alone are read, and kept as the tables are, until a
// directory has had a few such names read, which then reads its table.
// False with errno set when the directory cannot be read.
struct NameLookup {
  bool found = false;
  DirEntry entry;
  bool blocked = false;  // an unlisted entry has the name in capitals
};
bool LookUpName(const std::string& hostDir, const std::string& root, const std::string& name,
                bool byHost, NameLookup& out);

// The table of a host directory, kept between calls while the directory is
// unchanged (same identity, size, change and modification times); null with
// errno set when it cannot be read. The table stays valid for as long as
// the caller holds it, whatever happens to the cache meanwhile.
std::shared_ptr<const DirTable> DirTableOf(const std::string& hostDir, const std::string& root);
// Every change the layer makes in a host directory (an entry created,
// renamed, removed) calls one of these, so no table of the old content is
// used again even where the host's directory times are too coarse to show
// the change. DirectoryChanged drops the directory's table; EntryChanged
// brings it up to date instead: the host name `removed` went, `added` (a
// directory when addedDirectory) came, either may be empty.
void DirectoryChanged(const std::string& hostDir);
void EntryChanged(const std::string& hostDir, const std::string& removed, const std::string& added,
                  bool addedDirectory = false);
// A directory the layer renamed: no table of it or of a directory below it
// is used again by its old path.
void DirectoryMoved(const std::string& hostDir);
// Drops every kept table (the drive mapping changed).
void ForgetDirTables();
// Drops the aliases given so far, which otherwise keep naming their entries
// for the rest of the run (Reset).
void ForgetAliases();
// The host directory holding a host path ("/a/b" -> "/a", "/a" -> "/").
std::string HostParentOf(const std::string& hostPath);

// ------------------------------------------------------------ drives

// Canonical host root of a drive, empty when it does not exist.
const std::string& RootOf(char drive);
std::string JoinHost(const std::string& dir, const std::string& name);

// A DOS path resolved below its drive's root.
struct Located {
  char drive = 0;
  std::vector<std::string> components;  // qualified DOS names, "\"-free
  std::string parentHost;               // host directory holding the last component
  std::string leafHost;                 // host name of the last component
  std::string host;                     // parentHost joined with leafHost
  bool exists = false;
  bool directory = false;
  bool blocked = false;  // an unlisted host entry of that name exists
  bool isRoot() const { return components.empty(); }
};

// Drive and qualified DOS components of a path, by name alone (nothing
// needs to exist). Invalid names give 3, unknown drives 15.
DosError ParseDos(const std::string& path, bool allowWildcards, char& letter,
                  std::vector<std::string>& components);
// Resolves a DOS path. The directories up to the last component must exist
// (else 3); the last need not. Invalid names give 3, unknown drives 15.
DosError Locate(const std::string& path, Located& out, bool allowWildcards = false);
// The DOS form "C:\A\B" of a located path.
std::string DosForm(const Located& where);

// ------------------------------------------------------------ the boundary

// An owned host file descriptor, closed when it goes.
class HostFd {
 public:
  HostFd() = default;
  explicit HostFd(int fd) : fd_(fd) {}
  // One that is only used, never closed (a directory opened for a hold).
  static HostFd Borrowed(int fd) {
    HostFd borrowed(fd);
    borrowed.owned_ = false;
    return borrowed;
  }
  // One of the holders of a descriptor kept for the run (a drive root):
  // it stays open while any holder has it, also after the keeper let go.
  static HostFd Shared(const std::shared_ptr<HostFd>& kept) {
    HostFd shared(kept->get());
    shared.owned_ = false;
    shared.kept_ = kept;
    return shared;
  }
  HostFd(HostFd&& other) noexcept
      : fd_(other.fd_), owned_(other.owned_), kept_(std::move(other.kept_)) {
    other.fd_ = -1;
  }
  HostFd& operator=(HostFd&& other) noexcept;
  HostFd(const HostFd&) = delete;
  HostFd& operator=(const HostFd&) = delete;
  ~HostFd() { Reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Whether this one may be kept as long as its holder likes: its own, or
  // shared.
  bool owned() const { return owned_ || kept_ != nullptr; }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
  bool owned_ = true;
  std::shared_ptr<HostFd> kept_;
};

// An entry of a drive as the host calls reach it: an opened directory of
// the drive and a name in it ("." for the directory itself).
struct HostAt {
  HostFd dir;
  std::string name;
  // The lstat of the entry that the walk took to reach it (no link), when
  // it took one: see StatReached.
  bool statKnown = false;
  struct stat st {};
};

// Finds hostPath, which must lie at or below root by name, starting from
// the opened root: links on the way (and in the last component when
// followLast) are followed only while they stay below root, so that a name
// swapped for a link out of the drive meanwhile is refused, never followed.
// With followLast the name reached is never a link. 0 or a host errno
// (EXDEV for a link or a path leaving the drive).
int ReachBeneath(const std::string& root, const std::string& hostPath, bool followLast, HostAt& at);
// ReachBeneath for a located path on its drive.
int Reach(const Located& where, bool followLast, HostAt& at);
// Opens the entry without following a link (flags | O_NOFOLLOW); only a
// regular file or a directory is opened, anything else is EACCES. The fd
// or -1 with errno set.
int OpenAt(int dir, const std::string& name, int flags, mode_t mode = 0);
inline int OpenAt(const HostAt& at, int flags, mode_t mode = 0) {
  return OpenAt(at.dir.get(), at.name, flags, mode);
}
// OpenAt that also gives the stat of what it opened.
int OpenStatAt(int dir, const std::string& name, int flags, struct stat& st, mode_t mode = 0);
// lstat of the entry; a link (one swapped in since it was reached) is ELOOP.
int StatAt(int dir, const std::string& name, struct stat& st);
inline int StatAt(const HostAt& at, struct stat& st) {
  return StatAt(at.dir.get(), at.name, st);
}
// StatAt of an entry just reached: the stat the walk took of it, where it
// took one (the entry was no link then, as StatAt would find it now).
inline int StatReached(const HostAt& at, struct stat& st) {
  if (!at.statKnown) return StatAt(at, st);
  st = at.st;
  return 0;
}
// StatAt of hostPath reached below root, links followed on the drive.
int StatBeneath(const std::string& root, const std::string& hostPath, struct stat& st);
// The host directory hostDir of the drive rooted at root, opened (O_PATH)
// below the root as ReachBeneath reaches it, for entries to be opened by
// their names in it. While listings are held (HoldListings) each directory
// is opened once and lent out for the rest of the hold, until the layer
// itself removes or renames an entry; else each call opens it anew.
// Invalid with errno set when it cannot be reached.
HostFd OpenedDirectory(const std::string& hostDir, const std::string& root);
// Closes the kept drive roots (the drive mapping changed).
void ForgetRoots();
// Tests only: false makes every lookup walk component by component, as on
// a kernel without openat2.
void AllowKernelWalk(bool allowed);

// ------------------------------------------------------------ the program

// The running program's DOS path, worked out once for the present drive
// mapping and program file, so that a path naming it reaches the program's
// own host file even when an alias on the way has moved since.
const std::string& ProgramDosPath();
// The running program's host path by its directory's real path, as drive
// roots are kept, worked out once as the DOS path is.
const std::string& ProgramRealHostPath();
// Drops both (the drives or the program file changed).
void ForgetProgramPath();

// ------------------------------------------------------------ errors, faults

// Host errno as a DOS error code; `missing` is what ENOENT gives.
DosError DosErrorOf(int hostError, DosError missing = kDosFileNotFound);
// The injector's answer for op on path (0 when none is installed).
DosError InjectedFault(FileOp op, const std::string& path);
// The injector's answer for a host call (kListDirectory, kStatEntry) on
// hostPath of the drive rooted at root, asked with its DOS path, as the
// host errno the call then fails with (0: none, also without an injector).
int InjectedHostFault(FileOp op, const std::string& root, const std::string& hostPath);

// ------------------------------------------------------------ attributes

// Temporary host files of replacements and transacted opens carry this
// prefix; directory listings leave them out.
extern const char* const kTempPrefix;
// Creates an empty private file in the opened directory `dir` (host path
// dirHost), returns the fd and the file's name, or -1 with errno set. The
// file counts as uncommitted until ForgetUncommitted: `dir` must stay open
// until then.
int MakeTempAt(int dir, const std::string& dirHost, std::string& tempName);
// Gives the file fromName of the opened directory fromDir a second, private
// name in `dir`, as MakeTempAt makes a new file: 0, or -1 with errno set.
int LinkTempAt(int fromDir, const std::string& fromName, int dir, const std::string& dirHost,
               std::string& tempName);
// The file is renamed into place or removed: no longer uncommitted.
void ForgetUncommitted(int dir, const std::string& tempName);
// Removes every uncommitted file, for a run ended by a signal: it only
// calls unlinkat on names kept in fixed storage, so a signal handler may
// call it.
void RemoveUncommittedFiles();
// Read-only by attribute: no write permission bit (or the FAT attribute).
uint8_t HostAttributes(int dir, const std::string& name, const struct stat& st);
inline uint8_t HostAttributes(const HostAt& at, const struct stat& st) {
  return HostAttributes(at.dir.get(), at.name, st);
}
DosError SetHostAttributes(const HostAt& at, bool directory, mode_t mode, uint8_t attributes);
// The same for a file open at `fd` (never a directory).
DosError SetOpenFileAttributes(int fd, uint8_t attributes);
// The permission bits that carry the read-only attribute: `mode` without
// its write bits, or, made writable, with those the umask gives a new file.
mode_t ModeWithAttributes(mode_t mode, uint8_t attributes);

}  // namespace platform::detail
