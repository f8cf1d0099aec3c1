// The format of a disk file, told from its content: a raw image, or one of
// the formats of emulators that QEMU's block layer reads and writes (the
// image drive reaches those through a raw view, block_export.h). A few
// magic bytes of the header or footer decide; the formats themselves are
// QEMU's to read. Not for use outside src/platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::image {

enum class DiskFormat {
  kRaw,
  kQcow2,  // QEMU
  kVhd,    // Virtual PC, 86Box, PCem, DOSBox-X: fixed (footer only) or dynamic
  kVdi,    // VirtualBox
  kVmdk,   // VMware: a sparse extent or a text descriptor naming its extents
};

// The format of a disk whose first bytes are `head` and whose last bytes
// are `tail` (up to 512 of each, fewer for a shorter file).
DiskFormat RecogniseDiskFormat(const uint8_t* head, std::size_t headSize, const uint8_t* tail,
                               std::size_t tailSize);
// The same for a file, read from an open descriptor; a file that cannot be
// read is raw (the image drive reports why).
DiskFormat DiskFormatOf(int fd);

// QEMU's name of the driver ("qcow2", "vpc", "vdi", "vmdk"), and the
// format's own name for messages ("qcow2", "VHD", "VDI", "VMDK").
const char* QemuDriver(DiskFormat format);
const char* FormatName(DiskFormat format);

}  // namespace platform::image
