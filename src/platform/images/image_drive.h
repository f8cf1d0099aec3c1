// The image drive: a raw disk image as a DOS drive, read and written
// through mtools; and what it does beyond the file services of every drive:
// opening and closing the images, and copying image files out for a child
// program. Not for use outside src/platform.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/drives/drive.h"

namespace platform::image {

// One object serves every image drive; each image's state is kept by its
// letter.
class ImageDrive final : public detail::Drive {
 public:
  bool HostDirectory() const override { return false; }
  [[nodiscard]] DosError FindFiles(const std::string& pattern, uint8_t attributeMask,
                                   std::vector<FindEntry>& found) override;
  [[nodiscard]] DosError OpenFile(const std::string& path, OpenMode mode,
                                  std::unique_ptr<detail::File>& file) override;
  [[nodiscard]] DosError CreateFile(const std::string& path,
                                    std::unique_ptr<detail::File>& file) override;
  [[nodiscard]] DosError OpenFileTransacted(const std::string& path,
                                            std::unique_ptr<detail::File>& file) override;
  [[nodiscard]] DosError CreateReplacement(const std::string& target,
                                           std::unique_ptr<detail::File>& file,
                                           bool readOnlyToo) override;
  [[nodiscard]] DosError CommitFiles(const std::vector<std::unique_ptr<detail::File>>& files,
                                     const std::vector<bool>& phaseEnds, std::size_t& committed,
                                     bool& syncFailed) override;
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

ImageDrive& Kind();

// Opens DOS_DRIVE_<letter>'s value as an image ("PATH" or "PATH:N"), takes
// its lock and completes any replacement a stop left half done. False when
// it is no image; when it names a file that is no usable image, also writes
// one line on standard error naming the image and why.
bool OpenDrive(char letter, const std::string& mapped);
// Complaints held: OpenDrive keeps its line for Complaint instead of
// writing it (clears those kept so far).
void HoldComplaints(bool hold);
// The last complaint about the letter's image, without the program name;
// empty when there was none.
std::string Complaint(char letter);
bool IsImageDrive(char letter);
// Whether a write of this run left an image damaged (a broken cluster
// chain found after an mtools write failed): the run is no success then,
// though its job may be done.
bool DamagedInRun();
// The drive a DOS path names (its letter or the current drive) is an image.
bool IsImagePath(const std::string& path);
// Gives every image free (the lock included), e.g. before the emulator
// that boots it is started; the files open on them are abandoned first
// (detail::UnmountOthers does both).
void CloseDrives();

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
