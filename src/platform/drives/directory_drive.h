// The directory drive: a host directory as a DOS drive, its entries reached
// below its root only (the boundary walk), its listings kept while the host
// directory is unchanged. One object serves every directory drive: the
// drive table holds each one's root. Not for use outside src/platform.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/drives/drive.h"

namespace platform::detail {
struct Located;
}  // namespace platform::detail

namespace platform::dirdrive {

class DirectoryDrive final : public detail::Drive {
 public:
  bool HostDirectory() const override { return true; }
  [[nodiscard]] DosError FindFiles(const std::string& pattern, uint8_t attributeMask,
                                   std::vector<FindEntry>& found) override;
  [[nodiscard]] DosError OpenFile(const std::string& path, OpenMode mode,
                                  std::unique_ptr<detail::File>& file) override;
  [[nodiscard]] DosError FindAndOpenFile(const std::string& path,
                                         std::unique_ptr<detail::File>& file, bool& found) override;
  [[nodiscard]] DosError CreateFile(const std::string& path,
                                    std::unique_ptr<detail::File>& file) override;
  [[nodiscard]] DosError OpenFileTransacted(const std::string& path,
                                            std::unique_ptr<detail::File>& file) override;
  [[nodiscard]] DosError CreateReplacement(const std::string& target,
                                           std::unique_ptr<detail::File>& file,
                                           bool readOnlyToo) override;
  [[nodiscard]] DosError CreateLinkedReplacement(const std::string& source,
                                                 const std::string& target,
                                                 std::unique_ptr<detail::File>& file,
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
};

// The one directory drive object.
DirectoryDrive& Kind();

// FindFiles for a pattern located already (its fault injector asked).
[[nodiscard]] DosError FindLocated(const detail::Located& where, uint8_t attributeMask,
                                   std::vector<FindEntry>& found);
// A host error of a stat of an entry as a lookup's answer: no such entry
// (Unreachable), or the failure.
DosError LookupError(int hostError);

}  // namespace platform::dirdrive
