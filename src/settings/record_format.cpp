#include "settings/record_format.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

namespace {

// Slicing by eight: the step for the bytes the folding below leaves.
uint32_t Crc32Tables8(const uint8_t* data, std::size_t size, uint32_t crc) {
  const auto& t = CrcTables().t;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint32_t lo = crc ^ (uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 |
                         uint32_t(data[i + 2]) << 16 | uint32_t(data[i + 3]) << 24);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][data[i + 4]] ^ t[2][data[i + 5]] ^ t[1][data[i + 6]] ^ t[0][data[i + 7]];
  }
  for (; i < size; ++i) crc = t[0][(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

#if defined(__x86_64__)
// Folding with carry-less multiplication: four 128-bit lanes step over 64
// bytes at a time (each multiplied by x^(8*64) modulo the polynomial, in
// the bit-reflected domain), then fold into one lane, reduce it to 64 and
// then 32 bits (Barrett). size: at least 64, a multiple of 16; crc is the
// running (inverted) value.
#define QUORVEN_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

QUORVEN_FOLD_TARGET inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// x multiplied by the constant pair k (x^(128+32) low, x^(128-32) high,
// or their wider cousins) and added to next: one fold of 128 bits.
QUORVEN_FOLD_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), next), low);
}

// The constant pairs for a fold over D bits: x^(D+32) and x^(D-32) modulo
// the polynomial, bit-reflected and shifted by one (D = 512, 1024, 128).
alignas(32) const uint64_t kFold512[] = {0x0154442bd4, 0x01c6e41596};
alignas(32) const uint64_t kFold1024[] = {0x01e88ef372, 0x014a7fe880, 0x01e88ef372, 0x014a7fe880};
alignas(32) const uint64_t kFold128[] = {0x01751997d0, 0x00ccaa009e};

// The end of every fold: one lane x1, the 16-byte blocks of `data` (size,
// a multiple of 16) folded into it, then reduced to the 32-bit value.
QUORVEN_FOLD_TARGET uint32_t FinishFold(__m128i x1, const uint8_t* data, std::size_t size) {
  alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
  alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};
  __m128i x2;
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold128));
  for (; size >= 16; data += 16, size -= 16) x1 = Fold(x1, k, Load(data));
  // 128 bits to 64.
  const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x2 = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x00), x2);
  // Barrett reduction to 32 bits.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x10);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, mask32), k, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, x2), 1));
}

QUORVEN_FOLD_TARGET uint32_t Crc32Folded(const uint8_t* data, std::size_t size, uint32_t crc) {
  __m128i x1 = _mm_xor_si128(Load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = Load(data + 16);
  __m128i x3 = Load(data + 32);
  __m128i x4 = Load(data + 48);
  data += 64;
  size -= 64;
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold512));
  for (; size >= 64; data += 64, size -= 64) {
    x1 = Fold(x1, k, Load(data));
    x2 = Fold(x2, k, Load(data + 16));
    x3 = Fold(x3, k, Load(data + 32));
    x4 = Fold(x4, k, Load(data + 48));
  }
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold128));
  x1 = Fold(Fold(Fold(x1, k, x2), k, x3), k, x4);
  return FinishFold(x1, data, size);
}

// The same over 256-bit registers where the processor multiplies them:
// eight lanes step over 128 bytes at a time. size: at least 128.
#define QUORVEN_WIDE_TARGET __attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1")))

QUORVEN_WIDE_TARGET inline __m256i LoadWide(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

QUORVEN_WIDE_TARGET inline __m256i FoldWide(__m256i x, __m256i k, __m256i next) {
  const __m256i low = _mm256_clmulepi64_epi128(x, k, 0x00);
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x11), next), low);
}

QUORVEN_WIDE_TARGET uint32_t Crc32FoldedWide(const uint8_t* data, std::size_t size, uint32_t crc) {
  const __m256i start =
      _mm256_inserti128_si256(_mm256_setzero_si256(), _mm_cvtsi32_si128(static_cast<int>(crc)), 0);
  __m256i x[4] = {_mm256_xor_si256(LoadWide(data), start), LoadWide(data + 32), LoadWide(data + 64),
                  LoadWide(data + 96)};
  data += 128;
  size -= 128;
  const __m256i k = _mm256_load_si256(reinterpret_cast<const __m256i*>(kFold1024));
  for (; size >= 128; data += 128, size -= 128)
    for (int i = 0; i < 4; ++i) x[i] = FoldWide(x[i], k, LoadWide(data + 32 * i));
  // The eight lanes into one, in the order of their bytes.
  const __m128i k128 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold128));
  __m128i x1 = _mm256_castsi256_si128(x[0]);
  x1 = Fold(x1, k128, _mm256_extracti128_si256(x[0], 1));
  for (int i = 1; i < 4; ++i) {
    x1 = Fold(x1, k128, _mm256_castsi256_si128(x[i]));
    x1 = Fold(x1, k128, _mm256_extracti128_si256(x[i], 1));
  }
  return FinishFold(x1, data, size);
}
#undef QUORVEN_WIDE_TARGET
#undef QUORVEN_FOLD_TARGET

bool CanFold() {
  static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return can;
}

bool CanFoldWide() {
  static const bool can =
      CanFold() && __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2");
  return can;
}
#endif

}  // namespace

uint32_t Crc32(const uint8_t* data, std::size_t size, uint32_t crc) {
  crc = ~crc;
#if defined(__x86_64__)
  if (size >= 64 && CanFold()) {
    const std::size_t folded = size & ~std::size_t{15};
    crc = folded >= 256 && CanFoldWide() ? Crc32FoldedWide(data, folded, crc)
                                         : Crc32Folded(data, folded, crc);
    data += folded;
    size -= folded;
  }
#endif
  return ~Crc32Tables8(data, size, crc);
}

}  // namespace settings
