// The partition-table reader on any first sector: a master boot record, a
// FAT boot sector or noise, with any image size and partition number. It
// must never read past the sector, and an offset it gives must lie inside
// the image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/images/partition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  uint64_t imageSize = 0;
  for (int i = 0; i < 8; ++i) imageSize = (imageSize << 8) | data[i];
  const int partition = data[8] % 6;
  // The sector alone in its own buffer, so a read beyond it is seen.
  const std::vector<uint8_t> sector(data + 9, data + size);
  uint64_t offset = 0, length = 0, total = 0;
  std::string why;
  if (platform::detail::ChoosePartition(sector.data(), sector.size(), imageSize, partition, offset,
                                        length, why)) {
    if (offset >= imageSize || length > imageSize - offset) std::abort();
  } else if (why.empty()) {
    std::abort();
  }
  platform::detail::IsFatBootSector(sector.data(), sector.size(), total);
  return 0;
}
