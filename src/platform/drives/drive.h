// The drive interface behind the one set of file services in dos.h: a drive
// of any kind answers for DOS paths on it and opens files, each an object of
// its own kind, with the DOS error codes of dos.h. The kinds: the directory
// drive (drives/directory_drive.cpp, drives/directory_find.cpp), the image
// drive (images/) and the drive in memory for tests (drives/memory_drive.h).
// The services (services.cpp) send each call on a path to the drive of its
// letter and each call on a handle to the file the handle stands for. Not
// for use outside src/platform.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos.h"

namespace platform::detail {

// An open file: what a DOS handle stands for.
class File {
 public:
  virtual ~File() = default;

  [[nodiscard]] virtual DosError Read(void* buffer, std::size_t count, std::size_t& done) = 0;
  [[nodiscard]] virtual DosError Write(const void* buffer, std::size_t count,
                                       std::size_t& done) = 0;
  // whence: 0 from the start, 1 from the current position, 2 from the end.
  [[nodiscard]] virtual DosError Seek(int64_t offset, int whence, uint64_t& position) = 0;
  // Cuts the file at the current position.
  [[nodiscard]] virtual DosError Truncate() = 0;
  [[nodiscard]] virtual DosError Size(uint64_t& size) = 0;
  [[nodiscard]] virtual DosError GetTime(uint32_t& packedTime) = 0;
  [[nodiscard]] virtual DosError SetTime(uint32_t packedTime) = 0;

  // A new file beside its target (CreateReplacement), which Commit puts in
  // its place.
  virtual bool Replacement() const = 0;
  // A file that Discard can end without storing anything.
  virtual bool Discardable() const = 0;
  // A private copy or new file lies on the host beside its target: when the
  // run ends it is removed, so the target keeps its old content.
  virtual bool CopyOnHost() const { return false; }
  // A replacement's attributes once it is in place (see
  // SetReplacementAttributes in dos.h).
  [[nodiscard]] virtual DosError SetNewAttributes(uint8_t /*attributes*/) {
    return kDosInvalidFunction;
  }

  // Each of these ends the file, also when it fails; the caller then lets
  // the object go. Close stores what was written (for a private copy: it
  // replaces the file); Commit is only for a replacement, Discard only for
  // a discardable file; Abandon stores nothing.
  [[nodiscard]] virtual DosError Close() = 0;
  [[nodiscard]] virtual DosError Commit() = 0;
  [[nodiscard]] virtual DosError Discard() = 0;
  [[nodiscard]] virtual DosError Abandon() = 0;
};

// A drive of any kind, as the services of dos.h see it: paths are DOS paths
// that name this drive (or the current drive, when it is this one).
class Drive {
 public:
  virtual ~Drive() = default;

  // A host directory stands for the drive: its files have host paths, the
  // drive lock is taken on it, and host paths below it have DOS paths.
  virtual bool HostDirectory() const = 0;

  [[nodiscard]] virtual DosError FindFiles(const std::string& pattern, uint8_t attributeMask,
                                           std::vector<FindEntry>& found) = 0;
  [[nodiscard]] virtual DosError OpenFile(const std::string& path, OpenMode mode,
                                          std::unique_ptr<File>& file) = 0;
  // FindFiles of the name (read-only, hidden, system and archive files)
  // and, when it finds the file, OpenFile of it for reading (see dos.h).
  [[nodiscard]] virtual DosError FindAndOpenFile(const std::string& path,
                                                 std::unique_ptr<File>& file, bool& found) {
    found = false;
    std::vector<FindEntry> entries;
    if (DosError rc =
            FindFiles(path, kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive, entries))
      return rc;
    if (entries.empty()) return kDosFileNotFound;
    found = true;
    return OpenFile(path, OpenMode::kRead, file);
  }
  [[nodiscard]] virtual DosError CreateFile(const std::string& path,
                                            std::unique_ptr<File>& file) = 0;
  [[nodiscard]] virtual DosError OpenFileTransacted(const std::string& path,
                                                    std::unique_ptr<File>& file) = 0;
  // readOnlyToo: see CreateReplacement in dos.h.
  [[nodiscard]] virtual DosError CreateReplacement(const std::string& target,
                                                   std::unique_ptr<File>& file,
                                                   bool readOnlyToo) = 0;
  // A replacement that is a second name of `source` (see dos.h); a drive
  // that gives files no second names says kDosInvalidFunction.
  [[nodiscard]] virtual DosError CreateLinkedReplacement(const std::string& /*source*/,
                                                         const std::string& /*target*/,
                                                         std::unique_ptr<File>& /*file*/,
                                                         bool /*readOnlyToo*/) {
    return kDosInvalidFunction;
  }
  // Commits the replacements `files` opened on this drive in their order
  // (see CommitReplacements in dos.h); `committed` counts those done. The
  // drive's own may do it in fewer steps than one commit after the other.
  [[nodiscard]] virtual DosError CommitFiles(const std::vector<std::unique_ptr<File>>& files,
                                             const std::vector<bool>& phaseEnds,
                                             std::size_t& committed, bool& syncFailed);
  [[nodiscard]] virtual DosError RenameFile(const std::string& from, const std::string& to) = 0;
  [[nodiscard]] virtual DosError DeleteFile(const std::string& path) = 0;
  [[nodiscard]] virtual DosError GetAttributes(const std::string& path, uint8_t& attributes) = 0;
  [[nodiscard]] virtual DosError SetAttributes(const std::string& path, uint8_t attributes) = 0;
  [[nodiscard]] virtual DosError GetFileTime(const std::string& path, uint32_t& packedTime) = 0;
  [[nodiscard]] virtual DosError SetFileTime(const std::string& path, uint32_t packedTime) = 0;
  [[nodiscard]] virtual DosError MakeDirectory(const std::string& path) = 0;
  [[nodiscard]] virtual DosError RemoveDirectory(const std::string& path) = 0;
  // The qualified components of an existing directory, for the current
  // directory of the drive.
  [[nodiscard]] virtual DosError LocateDirectory(const std::string& path,
                                                 std::vector<std::string>& components) = 0;
  // The host path of an existing DOS path (or of the place a new entry
  // would be created); 1 on a drive whose files have none.
  [[nodiscard]] virtual DosError HostPath(const std::string& path, std::string& host) = 0;
};

// The drive at a letter, null when none is mapped there.
Drive* DriveAt(char letter);
// The drive a DOS path names (its letter or the current drive); a drive
// that does not exist is the directory drive's to refuse.
Drive& DriveOfPath(const std::string& path);

// Tests: puts `drive` at `letter` until the drives are read again; `root` is
// what DriveRoot then says.
void MountDrive(char letter, const std::string& root, Drive& drive);
// Takes the drive away from the letter, if it is still there.
void UnmountDrive(char letter, const Drive& drive);

// Given by the services to the drive table, which knows host directories
// only: the drive of another kind that a mapping names (a disk image), or
// null; and closing every such drive, the files open on them abandoned.
Drive* MountOther(char letter, const std::string& mapped);
void UnmountOthers();
// Abandons every open file of every drive / of one drive.
void AbandonAllFiles();
void AbandonFilesOf(const Drive& drive);

}  // namespace platform::detail
