// The DOS packed date and time (date in the high word, time in the low) and
// host time in local time.
#include <time.h>

#include <algorithm>
#include <cstdint>

#include "platform/dos.h"

namespace platform {

uint32_t PackTime(int64_t unixSeconds) {
  const time_t t = static_cast<time_t>(unixSeconds);
  struct tm local {};
  if (!localtime_r(&t, &local)) return (1u << 5 | 1u) << 16;
  int year = local.tm_year + 1900;
  // DOS dates run from 1980 to 2107; times outside are held at the ends.
  if (year < 1980) return (1u << 5 | 1u) << 16;
  if (year > 2107) return (127u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u);
  const uint32_t date =
      static_cast<uint32_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
  const uint32_t time =
      static_cast<uint32_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
  return date << 16 | time;
}

int64_t UnpackTime(uint32_t packedTime) {
  const uint32_t date = packedTime >> 16;
  const uint32_t time = packedTime & 0xFFFF;
  struct tm local {};
  local.tm_year = static_cast<int>(1980 + (date >> 9)) - 1900;
  // Out-of-range fields (a zero day or month) are held in range rather than
  // letting mktime roll them into a neighbouring month.
  local.tm_mon = std::clamp(static_cast<int>((date >> 5) & 0x0F), 1, 12) - 1;
  local.tm_mday = std::clamp(static_cast<int>(date & 0x1F), 1, 31);
  local.tm_hour = std::min(static_cast<int>(time >> 11), 23);
  local.tm_min = std::min(static_cast<int>((time >> 5) & 0x3F), 59);
  local.tm_sec = std::min(static_cast<int>((time & 0x1F) * 2), 59);
  local.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&local));
}

}  // namespace platform
