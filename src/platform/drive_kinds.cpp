// One drive interface, two kinds: every file service goes to the kind of the
// drive its path names (or, for a handle, the kind that opened it). Nothing
// above the platform layer knows which kind a drive is.
#include "platform/dos.h"
#include "platform/drives/drive.h"
#include "platform/images/image_drive.h"

namespace platform {

namespace dirdrive {

DirectoryDrive& Kind() {
  static DirectoryDrive kind;
  return kind;
}

}  // namespace dirdrive

namespace image {

ImageDrive& Kind() {
  static ImageDrive kind;
  return kind;
}

}  // namespace image

namespace detail {

// Handles tell their kind by their number: image handles start at
// image::kHandleBase.
DriveKind& KindOfHandle(int handle) {
  if (handle >= image::kHandleBase) return image::Kind();
  return dirdrive::Kind();
}

}  // namespace detail

using detail::KindOfHandle;
using detail::KindOfPath;

DosError FindFiles(const std::string& pattern, uint8_t attributeMask,
                   std::vector<FindEntry>& found) {
  return KindOfPath(pattern).FindFiles(pattern, attributeMask, found);
}
DosError OpenFile(const std::string& path, OpenMode mode, int& handle) {
  return KindOfPath(path).OpenFile(path, mode, handle);
}
DosError CreateFile(const std::string& path, int& handle) {
  return KindOfPath(path).CreateFile(path, handle);
}
DosError OpenFileTransacted(const std::string& path, int& handle) {
  return KindOfPath(path).OpenFileTransacted(path, handle);
}
DosError CreateReplacement(const std::string& target, int& handle) {
  return KindOfPath(target).CreateReplacement(target, handle);
}
DosError CommitReplacement(int handle) {
  return KindOfHandle(handle).CommitReplacement(handle);
}
DosError DiscardReplacement(int handle) {
  return KindOfHandle(handle).DiscardReplacement(handle);
}
DosError ReadFile(int handle, void* buffer, std::size_t count, std::size_t& done) {
  return KindOfHandle(handle).ReadFile(handle, buffer, count, done);
}
DosError WriteFile(int handle, const void* buffer, std::size_t count, std::size_t& done) {
  return KindOfHandle(handle).WriteFile(handle, buffer, count, done);
}
DosError SeekFile(int handle, int64_t offset, int whence, uint64_t& position) {
  return KindOfHandle(handle).SeekFile(handle, offset, whence, position);
}
DosError TruncateFile(int handle) {
  return KindOfHandle(handle).TruncateFile(handle);
}
DosError FileSizeOf(int handle, uint64_t& size) {
  return KindOfHandle(handle).FileSizeOf(handle, size);
}
DosError CloseFile(int handle) {
  return KindOfHandle(handle).CloseFile(handle);
}
DosError AbandonFile(int handle) {
  return KindOfHandle(handle).AbandonFile(handle);
}
DosError GetHandleTime(int handle, uint32_t& packedTime) {
  return KindOfHandle(handle).GetHandleTime(handle, packedTime);
}
DosError SetHandleTime(int handle, uint32_t packedTime) {
  return KindOfHandle(handle).SetHandleTime(handle, packedTime);
}
DosError RenameFile(const std::string& from, const std::string& to) {
  // A rename stays on its drive's kind; across kinds it is across devices.
  detail::DriveKind& kind = KindOfPath(from);
  if (&kind != &KindOfPath(to)) return kDosNotSameDevice;
  return kind.RenameFile(from, to);
}
DosError DeleteFile(const std::string& path) {
  return KindOfPath(path).DeleteFile(path);
}
DosError GetAttributes(const std::string& path, uint8_t& attributes) {
  return KindOfPath(path).GetAttributes(path, attributes);
}
DosError SetAttributes(const std::string& path, uint8_t attributes) {
  return KindOfPath(path).SetAttributes(path, attributes);
}
DosError GetFileTime(const std::string& path, uint32_t& packedTime) {
  return KindOfPath(path).GetFileTime(path, packedTime);
}
DosError SetFileTime(const std::string& path, uint32_t packedTime) {
  return KindOfPath(path).SetFileTime(path, packedTime);
}
DosError MakeDirectory(const std::string& path) {
  return KindOfPath(path).MakeDirectory(path);
}
DosError RemoveDirectory(const std::string& path) {
  return KindOfPath(path).RemoveDirectory(path);
}

}  // namespace platform
