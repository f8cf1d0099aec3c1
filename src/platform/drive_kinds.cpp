// One drive interface, two kinds: every file service goes to the kind of the
// drive its path names (or, for a handle, the kind that opened it). Nothing
// above the platform layer knows which kind a drive is.
#include "platform/drive_kinds.h"

#include "platform/dos.h"
#include "platform/image_drive.h"

namespace platform {

namespace {

bool ImageHandle(int handle) {
  return handle >= image::kHandleBase;
}

}  // namespace

#define QUORVEN_BY_PATH(path, call) \
  (image::IsImagePath(path) ? image::call : dirdrive::call)
#define QUORVEN_BY_HANDLE(handle, call) \
  (ImageHandle(handle) ? image::call : dirdrive::call)

DosError FindFiles(const std::string& pattern, uint8_t attributeMask,
                   std::vector<FindEntry>& found) {
  return QUORVEN_BY_PATH(pattern, FindFiles(pattern, attributeMask, found));
}
DosError OpenFile(const std::string& path, OpenMode mode, int& handle) {
  return QUORVEN_BY_PATH(path, OpenFile(path, mode, handle));
}
DosError CreateFile(const std::string& path, int& handle) {
  return QUORVEN_BY_PATH(path, CreateFile(path, handle));
}
DosError OpenFileTransacted(const std::string& path, int& handle) {
  return QUORVEN_BY_PATH(path, OpenFileTransacted(path, handle));
}
DosError CreateReplacement(const std::string& target, int& handle) {
  return QUORVEN_BY_PATH(target, CreateReplacement(target, handle));
}
DosError CommitReplacement(int handle) {
  return QUORVEN_BY_HANDLE(handle, CommitReplacement(handle));
}
DosError DiscardReplacement(int handle) {
  return QUORVEN_BY_HANDLE(handle, DiscardReplacement(handle));
}
DosError ReadFile(int handle, void* buffer, std::size_t count, std::size_t& done) {
  return QUORVEN_BY_HANDLE(handle, ReadFile(handle, buffer, count, done));
}
DosError WriteFile(int handle, const void* buffer, std::size_t count, std::size_t& done) {
  return QUORVEN_BY_HANDLE(handle, WriteFile(handle, buffer, count, done));
}
DosError SeekFile(int handle, int64_t offset, int whence, uint64_t& position) {
  return QUORVEN_BY_HANDLE(handle, SeekFile(handle, offset, whence, position));
}
DosError TruncateFile(int handle) {
  return QUORVEN_BY_HANDLE(handle, TruncateFile(handle));
}
DosError FileSizeOf(int handle, uint64_t& size) {
  return QUORVEN_BY_HANDLE(handle, FileSizeOf(handle, size));
}
DosError CloseFile(int handle) {
  return QUORVEN_BY_HANDLE(handle, CloseFile(handle));
}
DosError AbandonFile(int handle) {
  return QUORVEN_BY_HANDLE(handle, AbandonFile(handle));
}
DosError GetHandleTime(int handle, uint32_t& packedTime) {
  return QUORVEN_BY_HANDLE(handle, GetHandleTime(handle, packedTime));
}
DosError SetHandleTime(int handle, uint32_t packedTime) {
  return QUORVEN_BY_HANDLE(handle, SetHandleTime(handle, packedTime));
}
DosError RenameFile(const std::string& from, const std::string& to) {
  const bool fromImage = image::IsImagePath(from);
  if (fromImage != image::IsImagePath(to)) return kDosNotSameDevice;
  return fromImage ? image::RenameFile(from, to) : dirdrive::RenameFile(from, to);
}
DosError DeleteFile(const std::string& path) {
  return QUORVEN_BY_PATH(path, DeleteFile(path));
}
DosError GetAttributes(const std::string& path, uint8_t& attributes) {
  return QUORVEN_BY_PATH(path, GetAttributes(path, attributes));
}
DosError SetAttributes(const std::string& path, uint8_t attributes) {
  return QUORVEN_BY_PATH(path, SetAttributes(path, attributes));
}
DosError GetFileTime(const std::string& path, uint32_t& packedTime) {
  return QUORVEN_BY_PATH(path, GetFileTime(path, packedTime));
}
DosError SetFileTime(const std::string& path, uint32_t packedTime) {
  return QUORVEN_BY_PATH(path, SetFileTime(path, packedTime));
}
DosError MakeDirectory(const std::string& path) {
  return QUORVEN_BY_PATH(path, MakeDirectory(path));
}
DosError RemoveDirectory(const std::string& path) {
  return QUORVEN_BY_PATH(path, RemoveDirectory(path));
}

#undef QUORVEN_BY_PATH
#undef QUORVEN_BY_HANDLE

}  // namespace platform
