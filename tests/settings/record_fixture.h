// A small synthetic MZ program file on a temporary drive, made the program
// file of the settings record, and the fatal texts the unit shows.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "dosutil/errors.h"
#include "dosutil/state.h"
#include "platform/dos.h"
#include "settings/record.h"
#include "settings/state.h"
#include "settings/stored_record.h"
#include "support/process_end.h"
#include "support/temp_drive.h"
#include "text/state.h"

// An MZ header claiming `pages` 512-byte pages with `lastPage` bytes in the
// last one, padded with a recognisable pattern to the image end.
inline std::string MzImage(uint32_t pages, uint32_t lastPage) {
  uint32_t end = lastPage == 0 ? pages * 512 : (pages - 1) * 512 + lastPage;
  std::string image(end, '\0');
  for (uint32_t i = 0; i < end; ++i) image[i] = static_cast<char>('a' + i % 26);
  image[0] = 'M';
  image[1] = 'Z';
  image[2] = static_cast<char>(lastPage & 0xFF);
  image[3] = static_cast<char>(lastPage >> 8);
  image[4] = static_cast<char>(pages & 0xFF);
  image[5] = static_cast<char>(pages >> 8);
  return image;
}

class RecordTest : public ::testing::Test {
 protected:
  static constexpr const char* kProgram = "PROG.EXE";

  void SetUp() override {
    dosutil::Reset();
    text::Reset();
    settings::Reset();
    drive_.WriteHostFile(kProgram, MzImage(2, 488));  // image end 1000
    dosutil::SetErrorBoxHandler([this](const std::string& text, bool) { shown_ = text; });
    settings::SetProgramFile(drive_.DosPath(kProgram));
  }
  void TearDown() override {
    platform::SetFaultInjector(nullptr);
    settings::Reset();
    dosutil::Reset();
  }

  StoredRecord Stored() const { return StoredRecord(drive_.ReadHostFile(kProgram)); }
  std::string Bytes() const { return drive_.ReadHostFile(kProgram); }

  // The fatal text a body ends with (it must end with exit code 255).
  std::string FatalTextOf(const std::function<void()>& body) {
    shown_.clear();
    EXPECT_EQ(EndCodeOf(body), 255);
    return shown_;
  }

  void Write(uint8_t n, const std::string& data) {
    settings::WriteField(n, data.data(), static_cast<uint32_t>(data.size()));
  }

  TempDrive drive_;
  std::string shown_;
};
