// Telling a disk's format from its magic bytes.
#include "platform/images/disk_format.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace platform::image {

namespace {

bool Starts(const uint8_t* bytes, std::size_t size, std::size_t at, const char* magic,
            std::size_t length) {
  return size >= at + length && std::memcmp(bytes + at, magic, length) == 0;
}

}  // namespace

DiskFormat RecogniseDiskFormat(const uint8_t* head, std::size_t headSize, const uint8_t* tail,
                               std::size_t tailSize) {
  if (Starts(head, headSize, 0, "QFI\xfb", 4)) return DiskFormat::kQcow2;
  // A dynamic VHD starts with a copy of its footer; a fixed one has the
  // footer only, in its last 512 bytes (511 in disks of old Virtual PCs).
  if (Starts(head, headSize, 0, "conectix", 8)) return DiskFormat::kVhd;
  if (tailSize == 512 &&
      (Starts(tail, tailSize, 0, "conectix", 8) || Starts(tail, tailSize, 1, "conectix", 8)))
    return DiskFormat::kVhd;
  // VDI: a text line first, the signature 0xbeda107f (little-endian) at 64.
  if (Starts(head, headSize, 64, "\x7f\x10\xda\xbe", 4)) return DiskFormat::kVdi;
  // VMDK: a sparse extent (version 4 "KDMV", the older "COWD") or the text
  // descriptor that names the extents.
  if (Starts(head, headSize, 0, "KDMV", 4) || Starts(head, headSize, 0, "COWD", 4) ||
      Starts(head, headSize, 0, "# Disk DescriptorFile", 21))
    return DiskFormat::kVmdk;
  return DiskFormat::kRaw;
}

DiskFormat DiskFormatOf(int fd) {
  uint8_t head[512] = {};
  uint8_t tail[512] = {};
  struct stat st;
  if (fstat(fd, &st) != 0) return DiskFormat::kRaw;
  const ssize_t headSize = pread(fd, head, sizeof head, 0);
  if (headSize <= 0) return DiskFormat::kRaw;
  ssize_t tailSize = 0;
  if (st.st_size >= static_cast<off_t>(sizeof tail))
    tailSize = pread(fd, tail, sizeof tail, st.st_size - static_cast<off_t>(sizeof tail));
  return RecogniseDiskFormat(head, static_cast<std::size_t>(headSize), tail,
                             tailSize > 0 ? static_cast<std::size_t>(tailSize) : 0);
}

const char* QemuDriver(DiskFormat format) {
  switch (format) {
    case DiskFormat::kQcow2:
      return "qcow2";
    case DiskFormat::kVhd:
      return "vpc";
    case DiskFormat::kVdi:
      return "vdi";
    case DiskFormat::kVmdk:
      return "vmdk";
    case DiskFormat::kRaw:
      break;
  }
  return "raw";
}

const char* FormatName(DiskFormat format) {
  switch (format) {
    case DiskFormat::kQcow2:
      return "qcow2";
    case DiskFormat::kVhd:
      return "VHD";
    case DiskFormat::kVdi:
      return "VDI";
    case DiskFormat::kVmdk:
      return "VMDK";
    case DiskFormat::kRaw:
      break;
  }
  return "raw";
}

}  // namespace platform::image
