// A drive held in memory, for tests: the file services, listings and the
// units above them run on it without touching the disk, and any call can be
// made to fail on demand. Names are DOS names only (no host names, so no
// aliases); what a file's handle writes reaches the drive when it is closed
// (for a replacement: committed), so a failure before that leaves the old
// content. Not for use outside src/platform and the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/drives/drive.h"

namespace platform::detail {

class MemoryDrive final : public Drive {
 public:
  // Every call of the drive and of its open files, for Fail.
  enum class Call {
    kFindFiles,
    kOpenFile,
    kCreateFile,
    kOpenFileTransacted,
    kCreateReplacement,
    kRenameFile,
    kDeleteFile,
    kGetAttributes,
    kSetAttributes,
    kGetFileTime,
    kSetFileTime,
    kMakeDirectory,
    kRemoveDirectory,
    kLocateDirectory,
    kRead,
    kWrite,
    kSeek,
    kTruncate,
    kSize,
    kGetTime,
    kSetTime,
    kClose,
    kCommit,
    kDiscard,
    kAbandon,
  };
  // Asked before each call with the path as given (for a call on an open
  // file: its qualified DOS path); a non-zero answer is that call's result
  // and the call does nothing else (a write writes nothing; a failed close,
  // commit or discard still ends the file, storing nothing).
  using Failure = std::function<DosError(Call call, const std::string& path)>;

  struct Entry {
    bool directory = false;
    std::string content;
    uint8_t attributes = kAttrArchive;
    uint32_t time = 0;  // packed DOS date and time
  };

  // The drive at `letter` until the drives are read again (InitDrives,
  // Reset); it must outlive that and the files open on it.
  explicit MemoryDrive(char letter);
  // Abandons the files still open on it and leaves its letter.
  ~MemoryDrive() override;
  MemoryDrive(const MemoryDrive&) = delete;
  MemoryDrive& operator=(const MemoryDrive&) = delete;

  // The test's side. Paths are DOS paths on this drive without the letter
  // ("\CONFIG\A.SYS"); Put makes the directories on the way.
  void Put(const std::string& path, const std::string& content, uint8_t attributes = kAttrArchive,
           uint32_t time = 0);
  void PutDirectory(const std::string& path);
  // The entry, null when there is none.
  const Entry* Find(const std::string& path) const;
  // Every path on the drive, in order ("\A", "\A\B.TXT").
  std::vector<std::string> Paths() const;
  void Fail(Failure failure) { failure_ = std::move(failure); }
  // The calls made so far, in order.
  const std::vector<Call>& Calls() const { return calls_; }

  bool HostDirectory() const override { return false; }
  [[nodiscard]] DosError FindFiles(const std::string& pattern, uint8_t attributeMask,
                                   std::vector<FindEntry>& found) override;
  [[nodiscard]] DosError OpenFile(const std::string& path, OpenMode mode,
                                  std::unique_ptr<File>& file) override;
  [[nodiscard]] DosError CreateFile(const std::string& path, std::unique_ptr<File>& file) override;
  [[nodiscard]] DosError OpenFileTransacted(const std::string& path,
                                            std::unique_ptr<File>& file) override;
  [[nodiscard]] DosError CreateReplacement(const std::string& target, std::unique_ptr<File>& file,
                                           bool readOnlyToo) override;
  [[nodiscard]] DosError RenameFile(const std::string& from, const std::string& to) override;
  [[nodiscard]] DosError DeleteFile(const std::string& path) override;
  [[nodiscard]] DosError GetAttributes(const std::string& path, uint8_t& attributes) override;
  [[nodiscard]] DosError SetAttributes(const std::string& path, uint8_t attributes) override;
  [[nodiscard]] DosError GetFileTime(const std::string& path, uint32_t& packedTime) override;
  [[nodiscard]] DosError SetFileTime(const std::string& path, uint32_t packedTime) override;
  [[nodiscard]] DosError MakeDirectory(const std::string& path) override;
  [[nodiscard]] DosError RemoveDirectory(const std::string& path) override;
  [[nodiscard]] DosError LocateDirectory(const std::string& path,
                                         std::vector<std::string>& components) override;
  [[nodiscard]] DosError HostPath(const std::string& path, std::string& host) override;

  // For the drive's files: the failure answer for a call (recording it).
  DosError Asked(Call call, const std::string& path);
  // Stores a file's content (its directory must still be there), with
  // `attributes` when not null (else those it had, or the archive one).
  DosError Store(const std::string& key, const std::string& content, bool timeSet, uint32_t time,
                 const uint8_t* attributes = nullptr);
  std::string DosPathOf(const std::string& key) const;

 private:
  struct Where;
  DosError Resolve(const std::string& path, Where& where, bool wildcards = false) const;
  DosError OpenExisting(const std::string& path, OpenMode mode, std::unique_ptr<File>& file);
  // archiveOnly: the file, once committed, has the archive attribute only.
  DosError OpenAt(const Where& where, bool writing, bool keepContent, bool replacement,
                  std::unique_ptr<File>& file, bool archiveOnly = false);

  char letter_;
  // By key: the qualified components joined with '\' ("A\B.TXT"); the root
  // ("") is always there.
  std::map<std::string, Entry> entries_;
  Failure failure_;
  std::vector<Call> calls_;
};

}  // namespace platform::detail
