// What the image kind of drive (ImageDrive in drive_kinds.h) does beyond
// the file services of every drive: opening and closing the images, and
// copying image files out for a child program. Not for use outside
// src/platform.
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
// Complaints held: OpenDrive keeps its line for Complaint instead of
// writing it (clears those kept so far).
void HoldComplaints(bool hold);
// The last complaint about the letter's image, without the program name;
// empty when there was none.
std::string Complaint(char letter);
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
