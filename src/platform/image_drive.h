// The image kind of drive: a raw disk image read and written through
// mtools. The public file services dispatch here for drives that are images
// (drive_kinds.cpp); the same calls as the directory kind, with the same
// DOS error codes. Not for use outside src/platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos.h"

namespace platform::image {

// Handles of image files are numbered from here, so the two kinds never
// share a number.
constexpr int kHandleBase = 1000;

// Opens DOS_DRIVE_<letter>'s value as an image ("PATH" or "PATH:N"), takes
// its lock and completes any replacement a stop left half done. False when
// it is no image; when it names a file that is no usable image, also writes
// one line on standard error naming the image and why.
bool OpenDrive(char letter, const std::string& mapped);
bool IsImageDrive(char letter);
// The drive a DOS path names (its letter or the current drive) is an image.
bool IsImagePath(const std::string& path);
// Gives every image free (the lock included), e.g. before the emulator
// that boots it is started.
void CloseDrives();

// The qualified components of an existing directory, for the current
// directory of the drive.
[[nodiscard]] DosError LocateDirectory(const std::string& path,
                                       std::vector<std::string>& components);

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
// The handle ends and nothing is stored.
[[nodiscard]] DosError AbandonFile(int handle);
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

// Copies image files named in a program's arguments out to a host
// directory for a child program and back in when it changed them.
struct Export {
  std::string hostDir;
  struct File {
    std::string dos;   // qualified DOS path on the image
    std::string host;  // the copy
    std::string content;
  };
  std::vector<File> files;
};
// The host directory standing for the current directory when it is on an
// image, with the arguments that name image files turned into host paths.
[[nodiscard]] DosError ExportForChild(std::vector<std::string>& words, Export& exported,
                                      bool needDirectory);
void ImportAfterChild(Export& exported);

}  // namespace platform::image
