// The settings record's bytes, apart from any file: behind the executable
// image, which ends at E, stand u16 32 (the highest field), the field
// directory (33 entries of u32 absolute offset and u32 length, field 0 to
// 32), then the field data. record.h reads and writes them in the program
// file; the fuzz targets and tests read them from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace settings {

constexpr uint8_t kHighestField = 32;
constexpr uint32_t kFieldCount = kHighestField + 1;
constexpr uint32_t kRecordHeaderSize = 2 + kFieldCount * 8;   // 266
constexpr uint32_t kEmptyRecordSize = kRecordHeaderSize + 4;  // 270

struct FieldEntry {
  uint32_t offset = 0;  // absolute file offset of the first data byte
  uint32_t length = 0;  // 0: the field is absent
};

// The first bytes of a file that place its image end: enough for an ELF
// header; an MZ header needs 26.
constexpr std::size_t kImageHeaderBytes = 64;
constexpr std::size_t kMzHeaderBytes = 26;

// Why a file's record cannot be used, in the order they are found.
enum class RecordDamage {
  kNone,
  kNoImage,    // header shorter than an MZ header, or an image end inside it or past the file
  kDirectory,  // the file ends inside the directory
  kField,      // a present field outside the data area, or over another one
};

struct RecordLayout {
  uint32_t imageEnd = 0;  // 0 when the header is too short to place it
  // All absent when the file ends at the image end or the record is damaged.
  FieldEntry directory[kFieldCount] = {};
  RecordDamage damage = RecordDamage::kNone;
  uint8_t damagedField = 0;  // with kField: the first field found damaged
};

// Reads up to count bytes at position into target; gives the count read.
using RecordByteReader =
    std::function<std::size_t(uint64_t position, void* target, std::size_t count)>;

// The layout of a file of fileSize bytes: its image end (from its own
// header for ELF; any other file is read as an MZ header, its signature not
// tested), its directory, and the first damage found. A directory with a
// damage is not given: a later write would move bytes of the image or of
// another field.
RecordLayout ReadRecordLayout(uint64_t fileSize, const RecordByteReader& read);
RecordLayout ReadRecordLayout(const uint8_t* file, std::size_t size);

// The first present field that does not lie in the data area behind the
// directory and within the file, or shares a byte with a field before it;
// -1 when there is none.
int FirstDamagedField(const FieldEntry (&directory)[kFieldCount], uint32_t imageEnd,
                      uint64_t fileSize);

// The 266 bytes from the image end on: the highest field and the directory.
void EncodeRecordHeader(const FieldEntry (&directory)[kFieldCount],
                        uint8_t (&header)[kRecordHeaderSize]);

void PutU32(uint8_t* p, uint32_t v);
uint32_t GetU32(const uint8_t* p);

// CRC-32 (the common reflected polynomial EDB88320h) of a byte range.
uint32_t Crc32(const uint8_t* data, std::size_t size, uint32_t crc = 0);

}  // namespace settings
