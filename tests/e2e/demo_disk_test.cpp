// The demo's hard-disk image (demo/disk-image.sh, which ./demo.sh --image
// runs): a disk whose partition table and boot sector agree with the
// geometry a PC BIOS gives a disk of its size, so that DOS finds its
// sectors; DOSBox mounts it and reads the files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/disk_image.h"
#include "support/dosbox.h"

namespace {

namespace fs = std::filesystem;

const std::string kScript = std::string(QUORVEN_SOURCE_DIR) + "/demo/disk-image.sh";
const std::string kDemoDrive = std::string(QUORVEN_SOURCE_DIR) + "/demo/C";

class ScratchDirectory {
 public:
  ScratchDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorven-disk.XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadBytes(const std::string& file, uint64_t offset, std::size_t count) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(count, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

uint32_t Little(const std::string& bytes, std::size_t at, int size) {
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The geometry a BIOS reports for a disk of this many sectors, by the
// LBA-assisted translation every PC BIOS since the mid-1990s uses: 63
// sectors a track, the fewest heads of 16, 32, 64, 128 and 255 that reach
// the disk's size within 1024 cylinders.
struct Geometry {
  uint32_t cylinders, heads, sectors;
};
Geometry BiosGeometry(uint64_t diskSectors) {
  uint32_t heads = 255;
  for (uint32_t h : {16u, 32u, 64u, 128u})
    if (diskSectors <= uint64_t{1024} * h * 63) {
      heads = h;
      break;
    }
  const uint64_t cylinders = diskSectors / (heads * 63);
  return {static_cast<uint32_t>(cylinders > 1024 ? 1024 : cylinders), heads, 63};
}

// The three cylinder/head/sector bytes of a partition table entry for a
// sector number in that geometry.
std::string ChsBytes(uint32_t lba, const Geometry& g) {
  const uint32_t cylinder = lba / (g.heads * g.sectors);
  const uint32_t head = lba / g.sectors % g.heads;
  const uint32_t sector = lba % g.sectors + 1;
  return {static_cast<char>(head), static_cast<char>(sector | (cylinder >> 8 & 3) << 6),
          static_cast<char>(cylinder & 0xFF)};
}

class DemoDisk : public ::testing::TestWithParam<int> {};

TEST_P(DemoDisk, PartitionTableAndBootSectorFollowTheBiosGeometryOfItsSize) {
  const int cylinders = GetParam();
  ScratchDirectory dir;
  const std::string disk = dir.Path("dos.img");
  const ToolRun made = RunTool({"sh", kScript, kDemoDrive, disk, std::to_string(cylinders)});
  ASSERT_EQ(made.status, 0) << made.out;

  const uint64_t diskSectors = fs::file_size(disk) / 512;
  ASSERT_EQ(fs::file_size(disk) % 512, 0u);
  const Geometry bios = BiosGeometry(diskSectors);
  // Whole cylinders: every sector of the disk has a BIOS address.
  EXPECT_EQ(uint64_t{bios.cylinders} * bios.heads * bios.sectors, diskSectors);

  const std::string mbr = ReadBytes(disk, 0, 512);
  ASSERT_EQ(mbr.size(), 512u);
  EXPECT_EQ(mbr.substr(510), "\x55\xAA");
  const std::string entry = mbr.substr(446, 16);
  const uint32_t start = Little(entry, 8, 4), length = Little(entry, 12, 4);
  EXPECT_EQ(static_cast<unsigned char>(entry[0]), 0x80u) << "active";
  EXPECT_EQ(mbr.substr(462, 48), std::string(48, '\0')) << "one partition";
  // FAT16 with a 16-bit sector count is type 4 (DOS 3.0 on), larger type 6.
  EXPECT_EQ(static_cast<unsigned char>(entry[4]), length < 65536 ? 0x04u : 0x06u);
  ASSERT_GT(length, 0u);
  EXPECT_LE(uint64_t{start} + length, diskSectors);
  EXPECT_EQ(start % bios.sectors, 0u) << "starts on a track";
  EXPECT_EQ(entry.substr(1, 3), ChsBytes(start, bios));
  EXPECT_EQ(entry.substr(5, 3), ChsBytes(start + length - 1, bios));

  const std::string boot = ReadBytes(disk, uint64_t{start} * 512, 512);
  ASSERT_EQ(boot.size(), 512u);
  EXPECT_EQ(boot.substr(510), "\x55\xAA");
  EXPECT_EQ(boot.substr(54, 8), "FAT16   ");
  EXPECT_EQ(Little(boot, 11, 2), 512u) << "bytes a sector";
  EXPECT_EQ(Little(boot, 24, 2), bios.sectors) << "sectors a track";
  EXPECT_EQ(Little(boot, 26, 2), bios.heads) << "heads";
  EXPECT_EQ(Little(boot, 28, 4), start) << "hidden sectors";
  EXPECT_EQ(static_cast<unsigned char>(boot[21]), 0xF8u) << "media: hard disk";
  EXPECT_EQ(static_cast<unsigned char>(boot[36]), 0x80u) << "drive number";
  // The file system fills the partition, its size in the field DOS reads.
  const uint32_t small = Little(boot, 19, 2), large = Little(boot, 32, 4);
  EXPECT_EQ(length < 65536 ? small : large, length);
  EXPECT_EQ(length < 65536 ? large : small, 0u);

  const ToolRun config = RunTool(
      {"mtype", "-i", disk + "@@" + std::to_string(uint64_t{start} * 512), "::/CONFIG.SYS"});
  std::ifstream original(kDemoDrive + "/CONFIG.SYS", std::ios::binary);
  EXPECT_EQ(config.out, std::string(std::istreambuf_iterator<char>(original), {}));
}

// The demo's own size, the smallest and largest the recipe makes, and one
// whose partition needs a 32-bit sector count.
INSTANTIATE_TEST_SUITE_P(Cylinders, DemoDisk, ::testing::Values(64, 17, 1024, 100));

TEST(DemoDiskRecipe, RefusesACylinderCountOutsideTheBiosRangeAndMakesNoImage) {
  ScratchDirectory dir;
  const std::string disk = dir.Path("dos.img");
  for (const char* cylinders : {"16", "1025", "64x", "-1"}) {
    const ToolRun made = RunTool({"sh", kScript, kDemoDrive, disk, cylinders});
    EXPECT_EQ(made.status, 2) << cylinders << ": " << made.out;
    EXPECT_FALSE(fs::exists(disk)) << cylinders;
  }
}

TEST(DemoDiskInDosbox, DosboxMountsTheDiskAndTypesItsConfigSys) {
  if (!DosboxAvailable()) GTEST_SKIP() << "DOSBox is not installed";
  ScratchDirectory dir;
  const std::string disk = dir.Path("dos.img");
  ASSERT_EQ(RunTool({"sh", kScript, kDemoDrive, disk}).status, 0);

  const DosboxStart typed = RunOnHardDiskInDosbox(disk, "type C:\\CONFIG.SYS");
  ASSERT_TRUE(typed.ran);
  std::vector<std::string> expected;
  std::ifstream original(kDemoDrive + "/CONFIG.SYS", std::ios::binary);
  for (std::string line; std::getline(original, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    expected.push_back(line);
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(typed.output, expected);
}

}  // namespace
