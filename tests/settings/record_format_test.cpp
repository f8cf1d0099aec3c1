/*
 * Checks the record layout on byte strings alone, without opening a file. FileWith encodes a
 * directory behind a 1000-byte image, and LayoutOf decodes the whole string again. The damage
 * cases each break one rule on where the image, the directory and the fields may lie.
 */
#include "settings/record_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/record_fixture.h"

namespace {

using settings::FieldEntry;
using settings::RecordDamage;

// An image ending at 1000, a record header for `directory` and `data`
// bytes of field data behind it.
std::string FileWith(const std::vector<std::pair<int, FieldEntry>>& fields, std::size_t data) {
  // Fields not named in the list stay at offset 0 and length 0, which is how an absent field
  // looks. The entries are not checked here, so the damage cases can pass impossible ones.
  FieldEntry directory[settings::kFieldCount] = {};
  for (const auto& [n, entry] : fields) directory[n] = entry;
  uint8_t header[settings::kRecordHeaderSize];
  settings::EncodeRecordHeader(directory, header);
  return MzImage(2, 488) + std::string(reinterpret_cast<const char*>(header), sizeof header) +
         std::string(data, 'd');
}

settings::RecordLayout LayoutOf(const std::string& file) {
  return settings::ReadRecordLayout(reinterpret_cast<const uint8_t*>(file.data()), file.size());
}

TEST(RecordFormatTest, AWrittenHeaderReadsBackAsItsDirectory) {
  // The header takes 266 bytes, so field data starts at 1266. The lengths 4, 3 and 10 follow one
  // another without a gap and fill the 17 data bytes up to 1283.
  const std::string file = FileWith({{0, {1266, 4}}, {7, {1270, 3}}, {32, {1273, 10}}}, 17);
  const settings::RecordLayout layout = LayoutOf(file);
  EXPECT_EQ(layout.damage, RecordDamage::kNone);
  EXPECT_EQ(layout.imageEnd, 1000u);
  EXPECT_EQ(uint8_t(file[1000]), settings::kHighestField);
  for (uint32_t k = 0; k < settings::kFieldCount; ++k) {
    const FieldEntry expected = k == 0    ? FieldEntry{1266, 4}
                                : k == 7  ? FieldEntry{1270, 3}
                                : k == 32 ? FieldEntry{1273, 10}
                                          : FieldEntry{};
    EXPECT_EQ(layout.directory[k].offset, expected.offset) << k;
    EXPECT_EQ(layout.directory[k].length, expected.length) << k;
  }
}

TEST(RecordFormatTest, DamageIsFoundInOrderAndNoDirectoryIsGivenWithIt) {
  const std::string image = MzImage(2, 488);
  struct Case {
    const char* what;
    std::string file;
    RecordDamage damage;
    int field;
  };
  // The cases sit right at the limits. {1266, 5} ends at 1271 in a file of 1270 bytes, and
  // 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits. Fields 2 and 9 share byte 1269, and the
  // higher number is named.
  const Case cases[] = {
      {"no record yet", image, RecordDamage::kNone, 0},
      {"header shorter than an MZ header", image.substr(0, 25), RecordDamage::kNoImage, 0},
      {"file ends inside the image", image.substr(0, 999), RecordDamage::kNoImage, 0},
      {"image end inside the header", MzImage(1, 20) + std::string(300, 'x'),
       RecordDamage::kNoImage, 0},
      {"file ends inside the directory", FileWith({}, 0).substr(0, 1265), RecordDamage::kDirectory,
       0},
      {"field over the directory", FileWith({{3, {1200, 4}}}, 4), RecordDamage::kField, 3},
      {"field past the file's end", FileWith({{5, {1266, 5}}}, 4), RecordDamage::kField, 5},
      {"offset and length past 4 GB", FileWith({{6, {0xFFFFFFF0u, 0x20}}}, 4), RecordDamage::kField,
       6},
      {"two fields sharing a byte", FileWith({{2, {1266, 4}}, {9, {1269, 2}}}, 8),
       RecordDamage::kField, 9},
      {"fields side by side", FileWith({{2, {1266, 4}}, {9, {1270, 2}}}, 6), RecordDamage::kNone,
       0},
  };
  for (const Case& c : cases) {
    const settings::RecordLayout layout = LayoutOf(c.file);
    EXPECT_EQ(layout.damage, c.damage) << c.what;
    if (c.damage == RecordDamage::kField) {
      EXPECT_EQ(layout.damagedField, c.field) << c.what;
    }
    // The size test adds the undamaged file without a record, whose directory must be empty too.
    if (c.damage != RecordDamage::kNone || c.file.size() == image.size()) {
      for (const FieldEntry& e : layout.directory) EXPECT_EQ(e.length, 0u) << c.what;
    }
  }
}

}  // namespace
