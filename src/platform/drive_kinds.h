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

[[nodiscard]] int FindFiles(const std::string& pattern, uint8_t attributeMask,
                            std::vector<FindEntry>& found);
[[nodiscard]] int OpenFile(const std::string& path, OpenMode mode, int& handle);
[[nodiscard]] int CreateFile(const std::string& path, int& handle);
[[nodiscard]] int OpenFileTransacted(const std::string& path, int& handle);
[[nodiscard]] int CreateReplacement(const std::string& target, int& handle);
[[nodiscard]] int CommitReplacement(int handle);
[[nodiscard]] int DiscardReplacement(int handle);
[[nodiscard]] int ReadFile(int handle, void* buffer, std::size_t count, std::size_t& done);
[[nodiscard]] int WriteFile(int handle, const void* buffer, std::size_t count, std::size_t& done);
[[nodiscard]] int SeekFile(int handle, int64_t offset, int whence, uint64_t& position);
[[nodiscard]] int TruncateFile(int handle);
[[nodiscard]] int FileSizeOf(int handle, uint64_t& size);
[[nodiscard]] int CloseFile(int handle);
[[nodiscard]] int AbandonFile(int handle);
void AbandonAllFiles();
[[nodiscard]] int GetHandleTime(int handle, uint32_t& packedTime);
[[nodiscard]] int SetHandleTime(int handle, uint32_t packedTime);
[[nodiscard]] int RenameFile(const std::string& from, const std::string& to);
[[nodiscard]] int DeleteFile(const std::string& path);
[[nodiscard]] int GetAttributes(const std::string& path, uint8_t& attributes);
[[nodiscard]] int SetAttributes(const std::string& path, uint8_t attributes);
[[nodiscard]] int GetFileTime(const std::string& path, uint32_t& packedTime);
[[nodiscard]] int SetFileTime(const std::string& path, uint32_t packedTime);
[[nodiscard]] int MakeDirectory(const std::string& path);
[[nodiscard]] int RemoveDirectory(const std::string& path);

}  // namespace platform::dirdrive
