// A disk's format told from its content: every kind of file that qemu-img
// makes from one raw disk, and raw images, which must stay raw.
#include "platform/images/disk_format.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/disk_formats.h"
#include "support/disk_image.h"

using platform::image::DiskFormat;
using platform::image::DiskFormatOf;

namespace {

DiskFormat FormatOfFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0) << path;
  const DiskFormat format = DiskFormatOf(fd);
  close(fd);
  return format;
}

struct Made {
  const char* format;   // qemu-img's name
  const char* options;  // creation options
  DiskFormat expected;
};

}  // namespace

TEST(DiskFormat, EachFormatIsToldFromItsContentAndRawStaysRaw) {
  if (RunTool({"sh", "-c", "command -v qemu-img"}).status != 0) GTEST_SKIP() << "no qemu-img";
  DiskImage hardDisk(DiskImage::Kind::kFat16Two);
  DiskImage floppy(DiskImage::Kind::kFloppy);
  EXPECT_EQ(FormatOfFile(hardDisk.File()), DiskFormat::kRaw);
  EXPECT_EQ(FormatOfFile(floppy.File()), DiskFormat::kRaw);
  const Made made[] = {
      {"qcow2", "", DiskFormat::kQcow2},
      {"vpc", "subformat=dynamic", DiskFormat::kVhd},
      // Its footer only, at the end, behind the raw disk.
      {"vpc", "subformat=fixed", DiskFormat::kVhd},
      {"vdi", "", DiskFormat::kVdi},
      {"vmdk", "", DiskFormat::kVmdk},
      {"vmdk", "subformat=streamOptimized", DiskFormat::kVmdk},
      // A text descriptor naming a flat extent beside it.
      {"vmdk", "subformat=monolithicFlat", DiskFormat::kVmdk},
  };
  int n = 0;
  for (const Made& m : made) {
    SCOPED_TRACE(std::string(m.format) + " " + m.options);
    const std::string disk = hardDisk.Directory() + "/disk" + std::to_string(++n);
    ConvertDisk(hardDisk.File(), disk, m.format, m.options);
    EXPECT_EQ(FormatOfFile(disk), m.expected);
  }
  // Too short to hold any header.
  const std::string tiny = hardDisk.Directory() + "/tiny";
  std::ofstream(tiny) << "QFI";
  EXPECT_EQ(FormatOfFile(tiny), DiskFormat::kRaw);
}
