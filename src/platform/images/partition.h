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

// Where the FATs of a file system with a sound boot sector lie, and how
// many clusters they map.
struct FatLayout {
  uint8_t media = 0;
  int bits = 0;           // 12, 16 or 32: the width of a FAT entry
  uint32_t clusters = 0;  // data clusters
  uint32_t clusterBytes = 0;
  uint64_t fatAt = 0;      // byte offset of the first FAT in the file system
  uint64_t fatBytes = 0;   // bytes of one FAT
  unsigned fats = 0;       // FAT copies
  unsigned activeFat = 0;  // the one in use when they are not kept alike
  bool mirrored = true;    // every copy is kept alike (FAT32 may keep one)
  // The bytes of a FAT that map the clusters (entries 0 and 1 included).
  uint64_t UsedBytes() const;
};

// The layout of a FAT file system from its boot sector, which
// IsFatBootSector found sound. False with the reason in `why` when its
// fields disagree in a way that fsck.fat rejects: a media byte that is
// none, a FAT too small for the clusters, a FAT32 root outside them.
bool ReadFatLayout(const uint8_t* sector, FatLayout& layout, std::string& why);

// Whether a FAT begins as the layout says: its entry 0 holds the media
// byte, its other bits set. `start` holds the FAT's first 4 bytes.
bool FatBeginsWithMedia(const uint8_t* start, const FatLayout& layout);

// The byte offset and size of the partition to use, from the first sector of
// the image. partition 0 chooses the active FAT partition, else the first
// primary FAT partition; 1 to 4 choose that entry. Without a partition table
// the whole image is used (offset 0, size imageSize), unless a partition
// was asked for. False with the reason in `why` when there is none.
bool ChoosePartition(const uint8_t* sector0, std::size_t length, uint64_t imageSize, int partition,
                     uint64_t& offset, uint64_t& size, std::string& why);

}  // namespace platform::detail
