// The master boot record reader and the FAT boot sector check.
#include "platform/images/partition.h"

#include <algorithm>
#include <string>

namespace platform::detail {

namespace {

constexpr std::size_t kSector = 512;
constexpr std::size_t kTableAt = 446;

// Little-endian on any host, and built from single bytes because fields such as the one at offset
// 11 are unaligned: bytes 00 02 give 512.
uint16_t Word(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The bytes are widened before the shift: a top byte of 0x80 or more shifted by 24 as an int would
// reach the sign bit.
uint32_t Long(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool PowerOfTwo(unsigned n) {
  return n != 0 && (n & (n - 1)) == 0;
}

// Partition types of FAT12, FAT16 and FAT32, also in their hidden forms.
bool IsFatType(uint8_t type) {
  // The mask drops bit 0x10, which marks the hidden forms: 0x1B is tested as 0x0B.
  switch (type & 0xEF) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x0B:
    case 0x0C:
    case 0x0E:
      return true;
    default:
      return false;
  }
}

struct Entry {
  uint8_t status;
  uint8_t type;
  uint32_t start;
  uint32_t sectors;
};

// `index` must be 0 to 3: the last entry starts at 446 + 48 = 494 and ends at 510, where the
// signature begins.
Entry EntryAt(const uint8_t* sector0, int index) {
  const uint8_t* e = sector0 + kTableAt + 16 * index;
  return {e[0], e[4], Long(e + 8), Long(e + 12)};
}

// A partition table: the signature, status bytes of 0 or 0x80, at least one
// used entry, and entries that lie after the table itself.
bool HasPartitionTable(const uint8_t* sector0) {
  if (sector0[510] != 0x55 || sector0[511] != 0xAA) return false;
  bool used = false;
  for (int i = 0; i < 4; ++i) {
    const Entry e = EntryAt(sector0, i);
    // Boot sectors carry the same signature, so it proves little alone; code or text lying where
    // the table would be mostly fails here.
    if (e.status != 0 && e.status != 0x80) return false;
    if (e.type == 0) continue;
    if (e.start == 0 || e.sectors == 0) return false;
    used = true;
  }
  return used;
}

}  // namespace

bool IsFatBootSector(const uint8_t* s, std::size_t length, uint64_t& totalBytes) {
  if (length < kSector) return false;
  if (s[0] != 0xEB && s[0] != 0xE9) return false;
  const unsigned bytesPerSector = Word(s + 11);
  const unsigned sectorsPerCluster = s[13];
  const unsigned reserved = Word(s + 14);
  const unsigned fats = s[16];
  const unsigned rootEntries = Word(s + 17);
  // A 16-bit count of 0 means that the 32-bit field holds the number; the FAT size below works the
  // same way.
  const uint32_t sectors = Word(s + 19) != 0 ? Word(s + 19) : Long(s + 32);
  const uint32_t fatSectors = Word(s + 22) != 0 ? Word(s + 22) : Long(s + 36);
  if (bytesPerSector < 512 || bytesPerSector > 4096 || !PowerOfTwo(bytesPerSector)) return false;
  if (!PowerOfTwo(sectorsPerCluster) || sectorsPerCluster > 128) return false;
  if (reserved == 0 || fats == 0 || fats > 2 || sectors == 0 || fatSectors == 0) return false;
  // FAT32 keeps its root in clusters; the others need root entries.
  if (Word(s + 22) != 0 && rootEntries == 0) return false;
  // In sectors, the root rounded up: 512 entries of 32 bytes take 32 sectors of 512. The sum is 64
  // bits wide so that large FAT sizes cannot wrap it.
  const uint64_t metadata = static_cast<uint64_t>(reserved) + uint64_t{fats} * fatSectors +
                            (uint64_t{rootEntries} * 32 + bytesPerSector - 1) / bytesPerSector;
  // At least one sector must remain for data. ReadFatLayout relies on this: its subtraction of the
  // same areas would wrap otherwise.
  if (metadata >= sectors) return false;
  totalBytes = uint64_t{sectors} * bytesPerSector;
  return true;
}

// Rounded up to whole bytes: 2847 clusters of FAT12 need 2849 * 12 = 34188 bits, so 4274 bytes.
// The result never exceeds one FAT.
uint64_t FatLayout::UsedBytes() const {
  const uint64_t used = (uint64_t{clusters} + 2) * static_cast<uint64_t>(bits);
  return std::min(fatBytes, (used + 7) / 8);
}

bool ReadFatLayout(const uint8_t* s, FatLayout& layout, std::string& why) {
  const unsigned bytesPerSector = Word(s + 11);
  const unsigned sectorsPerCluster = s[13];
  const unsigned reserved = Word(s + 14);
  const unsigned rootEntries = Word(s + 17);
  const uint64_t sectors = Word(s + 19) != 0 ? Word(s + 19) : Long(s + 32);
  const bool fat32 = Word(s + 22) == 0;
  const uint64_t fatSectors = fat32 ? Long(s + 36) : Word(s + 22);
  // Starts from the defaults, since mirrored and activeFat are set below for FAT32 only. The
  // layout is filled in even when the checks then fail.
  layout = FatLayout{};
  layout.media = s[21];
  layout.fats = s[16];
  layout.fatAt = uint64_t{reserved} * bytesPerSector;
  layout.fatBytes = fatSectors * bytesPerSector;
  const uint64_t rootSectors = (uint64_t{rootEntries} * 32 + bytesPerSector - 1) / bytesPerSector;
  const uint64_t data = sectors - reserved - layout.fats * fatSectors - rootSectors;
  layout.clusters = static_cast<uint32_t>(data / sectorsPerCluster);
  layout.clusterBytes = bytesPerSector * sectorsPerCluster;
  // FAT32 has no 16-bit FAT size; the others are told apart by their
  // clusters, as fsck.fat and mtools tell them.
  layout.bits = fat32 ? 32 : layout.clusters < 4085 ? 12 : 16;
  if (fat32) {
    // Bit 0x80 turns mirroring off, and the low four bits then number the FAT in use: 0x81 means
    // FAT 1 alone.
    const unsigned flags = Word(s + 40);
    layout.mirrored = (flags & 0x80) == 0;
    layout.activeFat = layout.mirrored ? 0 : flags & 0x0F;
  }
  if (layout.media != 0xF0 && layout.media < 0xF8) {
    why = "the boot sector's media byte is not valid";
  } else if (layout.fatBytes * 8 / static_cast<unsigned>(layout.bits) <
             uint64_t{layout.clusters} + 2) {
    // Entries 0 and 1 map no cluster, hence the 2: a FAT12 of 4608 bytes has 3072 entries, enough
    // for 3070 clusters.
    why = "the FAT is too small for the clusters";
  } else if (!fat32 && layout.clusters >= 65525) {
    why = "too many clusters for FAT16";
  } else if (fat32 && (Long(s + 44) < 2 || Long(s + 44) >= uint64_t{layout.clusters} + 2)) {
    why = "the root directory lies outside the clusters";
  } else if (layout.activeFat >= layout.fats) {
    // Reached only by FAT32 without mirroring: otherwise activeFat is 0, and a sound boot sector
    // has at least one FAT.
    why = "the FAT in use is not there";
  } else {
    return true;
  }
  return false;
}

bool FatBeginsWithMedia(const uint8_t* start, const FatLayout& layout) {
  if (start[0] != layout.media) return false;
  switch (layout.bits) {
    case 12:
      // Entry 0 is 12 bits wide, so the high half of this byte already belongs to entry 1.
      return (start[1] & 0x0F) == 0x0F;
    case 16:
      return start[1] == 0xFF;
    default:
      // The top four bits of a FAT32 entry are reserved and not compared: F8 FF FF 0F and F8 FF FF
      // FF both pass for media 0xF8.
      return start[1] == 0xFF && start[2] == 0xFF && (start[3] & 0x0F) == 0x0F;
  }
}

// `offset` and `size` are set only on success. A partition is chosen by its type byte; its own
// boot sector is not read here.
bool ChoosePartition(const uint8_t* sector0, std::size_t length, uint64_t imageSize, int partition,
                     uint64_t& offset, uint64_t& size, std::string& why) {
  if (length < kSector || imageSize < kSector) {
    why = "too short for a FAT file system";
    return false;
  }
  uint64_t total = 0;
  const bool bootSector = IsFatBootSector(sector0, length, total);
  // A sound boot sector wins over anything in it that looks like a partition table.
  if (bootSector || !HasPartitionTable(sector0)) {
    if (partition != 0) {
      why = "has no partition table";
      return false;
    }
    if (!bootSector) {
      why = "not a FAT file system";
      return false;
    }
    offset = 0;
    size = imageSize;
    return true;
  }
  int chosen = -1;
  if (partition != 0) {
    // The range is tested first, so that EntryAt never gets an index outside the table.
    if (partition < 1 || partition > 4 || EntryAt(sector0, partition - 1).type == 0) {
      why = "has no partition " + std::to_string(partition);
      return false;
    }
    chosen = partition - 1;
    if (!IsFatType(EntryAt(sector0, chosen).type)) {
      why = "partition " + std::to_string(partition) + " is not FAT";
      return false;
    }
  } else {
    for (int i = 0; i < 4 && chosen < 0; ++i) {
      const Entry e = EntryAt(sector0, i);
      if (e.status == 0x80 && IsFatType(e.type)) chosen = i;
    }
    // Runs only when no active entry was FAT, as `chosen` is then still -1.
    for (int i = 0; i < 4 && chosen < 0; ++i) {
      if (IsFatType(EntryAt(sector0, i).type)) chosen = i;
    }
    if (chosen < 0) {
      why = "has no FAT partition";
      return false;
    }
  }
  const Entry e = EntryAt(sector0, chosen);
  // Widened before multiplying, as a 32-bit product would wrap from 4 GiB on; sector 63 gives
  // offset 32256.
  const uint64_t start = uint64_t{e.start} * kSector;
  const uint64_t bytes = uint64_t{e.sectors} * kSector;
  // The first test keeps the subtraction from wrapping. A partition that ends exactly with the
  // image passes.
  if (start >= imageSize || bytes > imageSize - start) {
    why = "partition " + std::to_string(chosen + 1) + " lies past the end of the image";
    return false;
  }
  offset = start;
  size = bytes;
  return true;
}

}  // namespace platform::detail
