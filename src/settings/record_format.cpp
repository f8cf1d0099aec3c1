#include "settings/record_format.h"

#include <algorithm>
#include <cstring>

#include "platform/dos.h"

namespace settings {

namespace {

uint32_t MzImageEnd(const uint8_t* header) {
  uint32_t lastPage = header[2] | header[3] << 8;
  uint32_t pages = header[4] | header[5] << 8;
  return lastPage == 0 ? pages * 512 : (pages - 1) * 512 + lastPage;
}

// Eight tables, so the check of a large image reads eight bytes a step.
struct Crc32Tables {
  uint32_t t[8][256];
  Crc32Tables() {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n)
      for (int k = 1; k < 8; ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  }
};
const Crc32Tables& CrcTables() {
  static const Crc32Tables tables;
  return tables;
}

}  // namespace

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

RecordLayout ReadRecordLayout(uint64_t fileSize, const RecordByteReader& read) {
  RecordLayout layout;
  uint8_t header[kImageHeaderBytes] = {};
  const std::size_t got = read(0, header, sizeof header);
  if (got < kMzHeaderBytes) {
    layout.damage = RecordDamage::kNoImage;
    return layout;
  }
  uint32_t end = 0;
  if (!platform::ImageEnd(header, got, end)) end = MzImageEnd(header);
  layout.imageEnd = end;
  // An image end inside the header it is read from: the record's header
  // would overwrite the numbers that place it.
  if (fileSize < end || end < kMzHeaderBytes) {
    layout.damage = RecordDamage::kNoImage;
    return layout;
  }
  if (fileSize == end) return layout;
  // A record cut short inside its directory: a field placed at the file's
  // end would lie over the directory.
  if (fileSize < uint64_t{end} + kRecordHeaderSize) {
    layout.damage = RecordDamage::kDirectory;
    return layout;
  }
  uint8_t directory[kFieldCount * 8] = {};
  read(uint64_t{end} + 2, directory, sizeof directory);
  for (uint32_t k = 0; k < kFieldCount; ++k)
    layout.directory[k] = {GetU32(directory + 8 * k), GetU32(directory + 8 * k + 4)};
  const int damaged = FirstDamagedField(layout.directory, end, fileSize);
  if (damaged >= 0) {
    for (FieldEntry& entry : layout.directory) entry = {};
    layout.damage = RecordDamage::kField;
    layout.damagedField = static_cast<uint8_t>(damaged);
  }
  return layout;
}

RecordLayout ReadRecordLayout(const uint8_t* file, std::size_t size) {
  return ReadRecordLayout(size, [file, size](uint64_t position, void* target, std::size_t count) {
    if (position >= size) return std::size_t{0};
    const std::size_t n = std::min<uint64_t>(count, size - position);
    std::memcpy(target, file + position, n);
    return n;
  });
}

int FirstDamagedField(const FieldEntry (&directory)[kFieldCount], uint32_t imageEnd,
                      uint64_t fileSize) {
  const uint64_t dataStart = uint64_t{imageEnd} + kRecordHeaderSize;
  for (uint32_t k = 0; k < kFieldCount; ++k) {
    const FieldEntry& e = directory[k];
    if (e.length == 0) continue;
    const uint64_t end = uint64_t{e.offset} + e.length;
    bool damaged = e.offset < dataStart || end > fileSize;
    for (uint32_t j = 0; j < k && !damaged; ++j) {
      const FieldEntry& other = directory[j];
      damaged = other.length != 0 && e.offset < uint64_t{other.offset} + other.length &&
                other.offset < end;
    }
    if (damaged) return static_cast<int>(k);
  }
  return -1;
}

void EncodeRecordHeader(const FieldEntry (&directory)[kFieldCount],
                        uint8_t (&header)[kRecordHeaderSize]) {
  header[0] = kHighestField;
  header[1] = 0;
  for (uint32_t k = 0; k < kFieldCount; ++k) {
    PutU32(header + 2 + 8 * k, directory[k].offset);
    PutU32(header + 2 + 8 * k + 4, directory[k].length);
  }
}

uint32_t Crc32(const uint8_t* data, std::size_t size, uint32_t crc) {
  const auto& t = CrcTables().t;
  crc = ~crc;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint32_t lo = crc ^ (uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 |
                         uint32_t(data[i + 2]) << 16 | uint32_t(data[i + 3]) << 24);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][data[i + 4]] ^ t[2][data[i + 5]] ^ t[1][data[i + 6]] ^ t[0][data[i + 7]];
  }
  for (; i < size; ++i) crc = t[0][(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace settings
