#include "platform/images/partition.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using platform::detail::ChoosePartition;
using platform::detail::IsFatBootSector;

namespace {

// A FAT16 boot sector of `sectors` 512-byte sectors.
std::vector<uint8_t> BootSector(uint32_t sectors) {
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
