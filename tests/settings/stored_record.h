// Reads a settings record straight from the bytes of a program file, apart
// from the code under test: image end (ELF or MZ), directory, field data.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos.h"

struct StoredRecord {
  std::string bytes;
  uint32_t imageEnd = 0;

  explicit StoredRecord(std::string fileBytes) : bytes(std::move(fileBytes)) {
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    if (!platform::ImageEnd(b, bytes.size() < 64 ? bytes.size() : 64, imageEnd)) {
      uint32_t last = U16(2), pages = U16(4);
      imageEnd = last == 0 ? pages * 512 : (pages - 1) * 512 + last;
    }
  }
  uint32_t U16(std::size_t at) const {
    return uint8_t(bytes[at]) | uint32_t(uint8_t(bytes[at + 1])) << 8;
  }
  uint32_t U32(std::size_t at) const { return U16(at) | U16(at + 2) << 16; }
  bool HasRecord() const { return bytes.size() > imageEnd; }
  uint32_t HighestField() const { return U16(imageEnd); }
  uint32_t Offset(int n) const { return U32(imageEnd + 2 + 8 * n); }
  uint32_t Length(int n) const { return U32(imageEnd + 6 + 8 * n); }
  bool Present(int n) const { return HasRecord() && Length(n) != 0; }
  std::string Field(int n) const {
    return Present(n) ? bytes.substr(Offset(n), Length(n)) : std::string();
  }
  // A string field: its length byte and characters.
  std::string Text(int n) const {
    std::string f = Field(n);
    return f.empty() ? std::string() : f.substr(1, uint8_t(f[0]));
  }
};
