/*
 * Checks the step from a disk image's first sector to a FAT volume, on sectors built byte by byte
 * in memory. One helper builds a bare file system's boot sector, the other a partition table. The
 * tests go from recognising a boot sector through choosing a partition to reading the FAT layout
 * and comparing the FAT's start with the media byte. Refusals are matched by their exact message.
 */
#include "platform/images/partition.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using platform::detail::ChoosePartition;
using platform::detail::FatBeginsWithMedia;
using platform::detail::FatLayout;
using platform::detail::IsFatBootSector;
using platform::detail::ReadFatLayout;

namespace {

// A FAT16 boot sector of `sectors` 512-byte sectors.
std::vector<uint8_t> BootSector(uint32_t sectors) {
  // The 16-bit sector count at offset 19 stays zero, so the 32-bit count at offset 32 applies. The
  // media byte at 21 stays zero too, and a test that reads the layout has to set it.
  std::vector<uint8_t> s(512, 0);
  s[0] = 0xEB;
  s[11] = 0x00, s[12] = 0x02;  // 512 bytes per sector
  s[13] = 4;                   // sectors per cluster
  s[14] = 1;                   // reserved
  s[16] = 2;                   // FATs
  s[17] = 0x00, s[18] = 0x02;  // 512 root entries
  s[22] = 32;                  // sectors per FAT
  std::memcpy(&s[32], &sectors, 4);
  s[510] = 0x55, s[511] = 0xAA;
  return s;
}

struct Part {
  uint8_t status, type;
  uint32_t start, sectors;
};

std::vector<uint8_t> Mbr(const std::vector<Part>& parts) {
  std::vector<uint8_t> s(512, 0);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Four 16-byte entries from 446 end at 510, where the signature starts, so parts may hold at
    // most four. Byte 0 stays zero, so there is no jump that would make this a boot sector.
    uint8_t* e = &s[446 + 16 * i];
    e[0] = parts[i].status;
    e[4] = parts[i].type;
    std::memcpy(e + 8, &parts[i].start, 4);
    std::memcpy(e + 12, &parts[i].sectors, 4);
  }
  s[510] = 0x55, s[511] = 0xAA;
  return s;
}

}  // namespace

TEST(Partition, BootSectorChecks) {
  uint64_t total = 0;
  auto good = BootSector(40000);
  EXPECT_TRUE(IsFatBootSector(good.data(), good.size(), total));
  EXPECT_EQ(total, 40000u * 512);
  auto bad = good;
  bad[13] = 3;  // no power of two
  EXPECT_FALSE(IsFatBootSector(bad.data(), bad.size(), total));
  bad = good;
  bad[0] = 0x33;  // boot code, no jump: an MBR
  EXPECT_FALSE(IsFatBootSector(bad.data(), bad.size(), total));
  bad = good;
  // The 16-bit count is zero already, so this leaves no size at all.
  bad[32] = bad[33] = bad[34] = bad[35] = 0;  // no size
  EXPECT_FALSE(IsFatBootSector(bad.data(), bad.size(), total));
  EXPECT_FALSE(IsFatBootSector(good.data(), 100, total));
}

TEST(Partition, ChoosesThePartitionAsTheUserExpects) {
  const uint64_t image = 100000 * 512ull;
  const auto two = Mbr({{0x00, 0x06, 2048, 30000}, {0x80, 0x0E, 40000, 30000}});
  const auto noActive = Mbr({{0x00, 0x83, 2048, 20000}, {0x00, 0x0C, 30000, 30000}});
  const auto linuxOnly = Mbr({{0x80, 0x83, 2048, 20000}});
  const auto pastEnd = Mbr({{0x80, 0x06, 2048, 200000}});
  const auto floppy = BootSector(2880);
  // Partition 0 leaves the choice to the function, while 1 and up name a table entry. The offset
  // is compared only on success, the message in both outcomes.
  struct Case {
    const char* what;
    const std::vector<uint8_t>* sector;
    int partition;
    bool ok;
    uint64_t offset;
    std::string why;
  } cases[] = {
      {"the active one", &two, 0, true, 40000 * 512ull, ""},
      {"partition 1 by number", &two, 1, true, 2048 * 512ull, ""},
      {"a missing number", &two, 3, false, 0, "has no partition 3"},
      {"a number beyond the table", &two, 9, false, 0, "has no partition 9"},
      {"first FAT when none is active", &noActive, 0, true, 30000 * 512ull, ""},
      {"a partition that is not FAT", &noActive, 1, false, 0, "partition 1 is not FAT"},
      {"no FAT partition", &linuxOnly, 0, false, 0, "has no FAT partition"},
      {"past the end", &pastEnd, 0, false, 0, "partition 1 lies past the end of the image"},
      {"a floppy is the whole file", &floppy, 0, true, 0, ""},
      {"a floppy has no partitions", &floppy, 1, false, 0, "has no partition table"},
  };
  for (const Case& c : cases) {
    // Starting at 99 proves that the floppy case really stores its offset of 0.
    uint64_t offset = 99, size = 0;
    std::string why;
    EXPECT_EQ(ChoosePartition(c.sector->data(), 512, image, c.partition, offset, size, why), c.ok)
        << c.what;
    if (c.ok) {
      EXPECT_EQ(offset, c.offset) << c.what;
    }
    EXPECT_EQ(why, c.why) << c.what;
  }
  std::vector<uint8_t> zeros(512, 0);
  uint64_t offset, size;
  std::string why;
  EXPECT_FALSE(ChoosePartition(zeros.data(), 512, image, 0, offset, size, why));
  EXPECT_EQ(why, "not a FAT file system");
  EXPECT_FALSE(ChoosePartition(zeros.data(), 0, 0, 0, offset, size, why));
  EXPECT_EQ(why, "too short for a FAT file system");
}

// The fields of a sound boot sector that fsck.fat still checks against each
// other, and the start of the FAT it describes.
TEST(Partition, FatLayoutFromTheBootSector) {
  // 20000 sectors less 1 reserved, 2 * 32 for the FATs and 32 for the root entries leave 19903,
  // and 19903 / 4 gives 4975 whole clusters.
  auto fat16 = BootSector(20000);  // 4975 clusters of 4 sectors, 32-sector FATs
  fat16[21] = 0xF8;
  auto fat32 = BootSector(600000);
  // FAT32 has no fixed root area and keeps its FAT size at offset 36, so the 16-bit fields become
  // zero. 600000 - 32 - 2 * 4700 leaves 590568 one-sector clusters.
  fat32[13] = 1, fat32[14] = 32, fat32[17] = fat32[18] = 0, fat32[21] = 0xF8, fat32[22] = 0;
  const uint32_t fat32Sectors = 4700, root = 2;
  std::memcpy(&fat32[36], &fat32Sectors, 4);
  std::memcpy(&fat32[44], &root, 4);
  // Takes the sector by value, so each case alters its own copy and calls can nest.
  auto with = [](std::vector<uint8_t> s, std::size_t at, uint8_t value) {
    s[at] = value;
    return s;
  };
  // The FAT12 case has 0x1F40 = 8000 sectors, and (8000 - 97) / 4 is 1975, below the 4085 where
  // FAT16 starts. The case with too many clusters also enlarges the FAT to 512 sectors, so that
  // the cluster limit is hit and not the FAT's size.
  const struct {
    const char* what;
    std::vector<uint8_t> sector;
    std::string why;
    int bits = 0;
    uint32_t clusters = 0;
  } cases[] = {
      {"FAT16", fat16, "", 16, 4975},
      {"FAT12 by its clusters", with(with(fat16, 32, 0x40), 33, 0x1F), "", 12, 1975},
      {"FAT32", fat32, "", 32, 590568},
      {"a media byte that is none", with(fat16, 21, 0x12),
       "the boot sector's media byte is not valid"},
      {"a FAT too small", with(fat16, 22, 19), "the FAT is too small for the clusters"},
      {"too many clusters for FAT16", with(with(with(with(fat16, 13, 1), 34, 0x01), 22, 0), 23, 2),
       "too many clusters for FAT16"},
      {"a FAT32 root outside the clusters", with(fat32, 44, 0),
       "the root directory lies outside the clusters"},
      {"a FAT32 FAT in use that is not there", with(fat32, 40, 0x82),
       "the FAT in use is not there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t total = 0;
    ASSERT_TRUE(IsFatBootSector(c.sector.data(), c.sector.size(), total));
    FatLayout layout;
    std::string why;
    EXPECT_EQ(ReadFatLayout(c.sector.data(), layout, why), c.why.empty());
    EXPECT_EQ(why, c.why);
    if (!c.why.empty()) continue;
    EXPECT_EQ(layout.bits, c.bits);
    EXPECT_EQ(layout.clusters, c.clusters);
    EXPECT_LE(layout.UsedBytes(), layout.fatBytes);
  }
  FatLayout layout;
  std::string why;
  // 0x81 turns mirroring off and puts FAT 1 in use, yet fatAt remains the start of the first FAT,
  // right after the 32 reserved sectors.
  ASSERT_TRUE(ReadFatLayout(with(fat32, 40, 0x81).data(), layout, why));
  EXPECT_FALSE(layout.mirrored);
  EXPECT_EQ(layout.activeFat, 1u);
  EXPECT_EQ(layout.fatAt, 32u * 512);
  EXPECT_EQ(layout.fatBytes, 4700u * 512);

  // The first FAT entry holds the media byte with the bits above it set. In FAT12 four of those
  // are the low half of the second byte, so 0xF0 there gives 0x0F8 instead of 0xFF8.
  const struct {
    int bits;
    std::vector<uint8_t> start;
    bool ok;
  } starts[] = {
      {12, {0xF8, 0xFF, 0xFF, 0x00}, true}, {12, {0xF8, 0xF0, 0xFF, 0x00}, false},
      {16, {0xF8, 0xFF, 0xFF, 0xFF}, true}, {16, {0xF0, 0xFF, 0xFF, 0xFF}, false},
      {32, {0xF8, 0xFF, 0xFF, 0x0F}, true}, {32, {0xF8, 0xFF, 0x00, 0x0F}, false},
  };
  for (const auto& s : starts) {
    layout.media = 0xF8;
    layout.bits = s.bits;
    EXPECT_EQ(FatBeginsWithMedia(s.start.data(), layout), s.ok) << s.bits;
  }
}
