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

int FindFiles(const std::string& pattern, uint8_t attributeMask, std::vector<FindEntry>& found);
int OpenFile(const std::string& path, OpenMode mode, int& handle);
int CreateFile(const std::string& path, int& handle);
int OpenFileTransacted(const std::string& path, int& handle);
int CreateReplacement(const std::string& target, int& handle);
int CommitReplacement(int handle);
int DiscardReplacement(int handle);
int ReadFile(int handle, void* buffer, std::size_t count, std::size_t& done);
int WriteFile(int handle, const void* buffer, std::size_t count, std::size_t& done);
int SeekFile(int handle, int64_t offset, int whence, uint64_t& position);
int TruncateFile(int handle);
int FileSizeOf(int handle, uint64_t& size);
int CloseFile(int handle);
int AbandonFile(int handle);
void AbandonAllFiles();
int GetHandleTime(int handle, uint32_t& packedTime);
int SetHandleTime(int handle, uint32_t packedTime);
int RenameFile(const std::string& from, const std::string& to);
int DeleteFile(const std::string& path);
int GetAttributes(const std::string& path, uint8_t& attributes);
int SetAttributes(const std::string& path, uint8_t attributes);
int GetFileTime(const std::string& path, uint32_t& packedTime);
int SetFileTime(const std::string& path, uint32_t packedTime);
int MakeDirectory(const std::string& path);
int RemoveDirectory(const std::string& path);

}  // namespace platform::dirdrive
