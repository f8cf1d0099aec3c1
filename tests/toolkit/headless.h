// A fresh headless screen and key script for each toolkit test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "dosutil/errors.h"
#include "dosutil/files.h"
#include "dosutil/options.h"
#include "platform/console.h"
#include "support/process_end.h"
#include "toolkit/keyboard.h"
#include "toolkit/screen.h"

namespace toolkit_test {

inline void Start(const std::string& keys) {
  platform::console::UseKeyScript(keys);
  toolkit::InitToolkit();
}

// The characters of an absolute screen row from column `from` on.
inline std::string RowText(int row, int from = 1, int count = -1) {
  int columns = platform::console::Columns();
  if (count < 0) count = columns - from + 1;
  std::string text;
  for (int c = from; c < from + count && c <= columns; ++c)
    text.push_back(static_cast<char>(platform::console::CellAt(c, row).ch));
  return text;
}

inline uint8_t AttrAt(int column, int row) {
  return platform::console::CellAt(column, row).attr;
}
inline uint8_t CharAt(int column, int row) {
  return platform::console::CellAt(column, row).ch;
}

// An end of the run that a test does not expect fails it instead of
// ending the test process. Puts every toolkit and error switch a test may change back to its start.
class Headless : public ::testing::Test {
 protected:
  void SetUp() override { Start(""); }
  void TearDown() override {
    toolkit::HotKeysEnabled = false;
    toolkit::ExtraEndKey = 0xFFFF;
    dosutil::QuietErrors = false;
    dosutil::ErrorFlag = false;
    dosutil::OutputRedirected = false;
    dosutil::WorkingOptions.SuppressWaitBox = true;
  }

 private:
  ThrowOnProcessEnd endsThrow_;
};

}  // namespace toolkit_test
