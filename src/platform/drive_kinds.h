// The two kinds of drive behind the one set of file services in dos.h: the
// directory kind (files.cpp, findfiles.cpp) and the image kind
// (image_drive.cpp). drive_kinds.cpp sends each call to the kind of the
// drive it names. Not for use outside src/platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos.h"

namespace platform::dirdrive {

[[nodiscard]] DosError FindFiles(const std::string& pattern, uint8_t attributeMask,
                                 std::vector<FindEntry>& found);
[[nodiscard]] DosError OpenFile(const std::string& path, OpenMode mode, int& handle);
[[nodiscard]] DosError CreateFile(const std::string& path, int& handle);
[[nodiscard]] DosError OpenFileTransacted(const std::string& path, int& handle);
[[nodiscard]] DosError CreateReplacement(const std::string& target, int& handle);
[[nodiscard]] DosError CommitReplacement(int handle);
[[nodiscard]] DosError DiscardReplacement(int handle);
[[nodiscard]] DosError ReadFile(int handle, void* buffer, std::size_t count, std::size_t& done);
[[nodiscard]] DosError WriteFile(int handle, const void* buffer, std::size_t count,
                                 std::size_t& done);
[[nodiscard]] DosError SeekFile(int handle, int64_t offset, int whence, uint64_t& position);
[[nodiscard]] DosError TruncateFile(int handle);
[[nodiscard]] DosError FileSizeOf(int handle, uint64_t& size);
[[nodiscard]] DosError CloseFile(int handle);
[[nodiscard]] DosError AbandonFile(int handle);
void AbandonAllFiles();
[[nodiscard]] DosError GetHandleTime(int handle, uint32_t& packedTime);
[[nodiscard]] DosError SetHandleTime(int handle, uint32_t packedTime);
[[nodiscard]] DosError RenameFile(const std::string& from, const std::string& to);
[[nodiscard]] DosError DeleteFile(const std::string& path);
[[nodiscard]] DosError GetAttributes(const std::string& path, uint8_t& attributes);
[[nodiscard]] DosError SetAttributes(const std::string& path, uint8_t attributes);
[[nodiscard]] DosError GetFileTime(const std::string& path, uint32_t& packedTime);
[[nodiscard]] DosError SetFileTime(const std::string& path, uint32_t packedTime);
[[nodiscard]] DosError MakeDirectory(const std::string& path);
[[nodiscard]] DosError RemoveDirectory(const std::string& path);

}  // namespace platform::dirdrive
