// Running a drive's AUTOEXEC.BAT in DOSBox (headless), to see what a DOS
// machine makes of the start-up files the program wrote.
#pragma once

#include <map>
#include <string>
#include <vector>

struct DosboxStart {
  bool ran = false;                                // DOSBox ran and left its results
  std::vector<std::string> output;                 // what AUTOEXEC.BAT printed, one line each
  std::map<std::string, std::string> environment;  // the variables after it
};

// Whether DOSBox can be started here (tests skip without it).
bool DosboxAvailable();
// Mounts the host directory as C:, runs C:\AUTOEXEC.BAT once with its output
// captured and once to read the environment it leaves, and removes the helper
// files again, so the drive is as before.
DosboxStart StartInDosbox(const std::string& driveC);

// The same for a floppy disk image: DOSBox imgmounts it as A: and runs its
// AUTOEXEC.BAT; the environment is read back with mtools and the helper
// files are removed from the image again.
DosboxStart StartImageInDosbox(const std::string& floppyImage);

// What a DOS command prints in DOSBox with a hard-disk image as C: (DOSBox
// takes its first partition), for example "type C:\CONFIG.SYS". The image is
// mounted with 16 heads and 63 sectors a track, as many cylinders as fill
// it; the output goes to a host directory, so the image is not written.
DosboxStart RunOnHardDiskInDosbox(const std::string& hardDiskImage, const std::string& command);
