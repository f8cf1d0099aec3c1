// Where the FAT file system of a raw disk image lies: the whole file (a
// floppy or "superfloppy" image) or one partition of its master boot record.
// Pure functions over bytes already read, so that they can be tested and
// fuzzed without a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::detail {

// True when the sector (at least 512 bytes) holds a FAT boot sector whose
// parameter block is sound; totalBytes receives the size of the file system.
bool IsFatBootSector(const uint8_t* sector, std::size_t length, uint64_t& totalBytes);

// The byte offset and size of the partition to use, from the first sector of
// the image. partition 0 chooses the active FAT partition, else the first
// primary FAT partition; 1 to 4 choose that entry. Without a partition table
// the whole image is used (offset 0, size imageSize), unless a partition
// was asked for. False with the reason in `why` when there is none.
bool ChoosePartition(const uint8_t* sector0, std::size_t length, uint64_t imageSize, int partition,
                     uint64_t& offset, uint64_t& size, std::string& why);

}  // namespace platform::detail
