// The kinds of drive behind the one set of file services in dos.h: one
// class per kind, the directory kind (drives/directory_drive.cpp,
// drives/directory_find.cpp) and the image kind (images/image_drive.cpp).
// The drive table (drives/table.cpp) holds the kind of each mapped drive;
// drive_kinds.cpp sends each call to the kind of the drive it names, or for
// a handle to the kind that opened it. Not for use outside src/platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos.h"

// The per-drive file services, listed once for the interface and for each
// kind: pure virtual in the interface, `override` in a kind.
#define QUORVEN_DRIVE_SERVICES(VIRTUAL, END)                                                      \
  [[nodiscard]] VIRTUAL DosError FindFiles(const std::string& pattern, uint8_t attributeMask,     \
                                           std::vector<FindEntry>& found) END;                    \
  [[nodiscard]] VIRTUAL DosError OpenFile(const std::string& path, OpenMode mode, int& handle)    \
      END;                                                                                        \
  [[nodiscard]] VIRTUAL DosError CreateFile(const std::string& path, int& handle) END;            \
  [[nodiscard]] VIRTUAL DosError OpenFileTransacted(const std::string& path, int& handle) END;    \
  [[nodiscard]] VIRTUAL DosError CreateReplacement(const std::string& target, int& handle) END;   \
  [[nodiscard]] VIRTUAL DosError CommitReplacement(int handle) END;                               \
  [[nodiscard]] VIRTUAL DosError DiscardReplacement(int handle) END;                              \
  [[nodiscard]] VIRTUAL DosError ReadFile(int handle, void* buffer, std::size_t count,            \
                                          std::size_t& done) END;                                 \
  [[nodiscard]] VIRTUAL DosError WriteFile(int handle, const void* buffer, std::size_t count,     \
                                           std::size_t& done) END;                                \
  [[nodiscard]] VIRTUAL DosError SeekFile(int handle, int64_t offset, int whence,                 \
                                          uint64_t& position) END;                                \
  [[nodiscard]] VIRTUAL DosError TruncateFile(int handle) END;                                    \
  [[nodiscard]] VIRTUAL DosError FileSizeOf(int handle, uint64_t& size) END;                      \
  [[nodiscard]] VIRTUAL DosError CloseFile(int handle) END;                                       \
  /* The handle ends and nothing is stored. */                                                    \
  [[nodiscard]] VIRTUAL DosError AbandonFile(int handle) END;                                     \
  [[nodiscard]] VIRTUAL DosError GetHandleTime(int handle, uint32_t& packedTime) END;             \
  [[nodiscard]] VIRTUAL DosError SetHandleTime(int handle, uint32_t packedTime) END;              \
  [[nodiscard]] VIRTUAL DosError RenameFile(const std::string& from, const std::string& to) END;  \
  [[nodiscard]] VIRTUAL DosError DeleteFile(const std::string& path) END;                         \
  [[nodiscard]] VIRTUAL DosError GetAttributes(const std::string& path, uint8_t& attributes) END; \
  [[nodiscard]] VIRTUAL DosError SetAttributes(const std::string& path, uint8_t attributes) END;  \
  [[nodiscard]] VIRTUAL DosError GetFileTime(const std::string& path, uint32_t& packedTime) END;  \
  [[nodiscard]] VIRTUAL DosError SetFileTime(const std::string& path, uint32_t packedTime) END;   \
  [[nodiscard]] VIRTUAL DosError MakeDirectory(const std::string& path) END;                      \
  [[nodiscard]] VIRTUAL DosError RemoveDirectory(const std::string& path) END

namespace platform::detail {

// One drive interface: what a drive of any kind does with DOS paths and
// the handles it opened, with the DOS error codes of dos.h.
class DriveKind {
 public:
  virtual ~DriveKind() = default;
  QUORVEN_DRIVE_SERVICES(virtual, = 0);
};

// The kind of the drive a DOS path names (its letter or the current
// drive); a drive that does not exist is the directory kind's to refuse.
DriveKind& KindOfPath(const std::string& path);
// The kind that opened a handle.
DriveKind& KindOfHandle(int handle);

}  // namespace platform::detail

namespace platform::dirdrive {

// A host directory as a DOS drive.
class DirectoryDrive final : public detail::DriveKind {
 public:
  QUORVEN_DRIVE_SERVICES(, override);
  // Ends every open handle and stores nothing.
  void AbandonAllFiles();
};

// The directory kind; its state (open handles, directory tables) is kept by
// directory_drive.cpp and table.cpp, one for all directory drives.
DirectoryDrive& Kind();

}  // namespace platform::dirdrive

namespace platform::image {

// A raw disk image as a DOS drive, read and written through mtools.
class ImageDrive final : public detail::DriveKind {
 public:
  QUORVEN_DRIVE_SERVICES(, override);
};

// The image kind; image_drive.cpp keeps each image drive's state by letter.
ImageDrive& Kind();

}  // namespace platform::image

#undef QUORVEN_DRIVE_SERVICES
