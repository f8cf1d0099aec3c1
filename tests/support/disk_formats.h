// Disks in the emulators' own formats (qcow2, VHD, VDI, VMDK) for tests:
// made from raw images with qemu-img and read back the same way, and what a
// run leaves behind of the exports it used.
#pragma once

#include <string>

// Why such disks cannot be used here (tests skip then), "" when they can:
// qemu-img and qemu-storage-daemon installed, FUSE usable.
std::string DiskFormatsMissing();

// qemu-img convert from the file `from` (format told by qemu-img) into `to`
// in `format` ("qcow2", "vpc", "vdi", "vmdk", "raw"), with the creation
// options `options` ("subformat=fixed") when not empty. Throws on failure.
void ConvertDisk(const std::string& from, const std::string& to, const std::string& format,
                 const std::string& options = "");

// qemu-img check: "" when it finds nothing to repair (or the format has no
// check), else its report.
std::string QemuCheckProblems(const std::string& disk);

// What runs given `tmpDir` as TMPDIR left behind: FUSE mounts below it,
// qemu-storage-daemon processes started with it, directories of views.
// "" when nothing.
std::string ExportLeftovers(const std::string& tmpDir);
// The same after waiting for them to go, as long as the exports of a killed
// run may take to end after it (its watcher's own limits).
std::string ExportLeftoversAfterAWhile(const std::string& tmpDir);
