// A fresh headless screen and key script for each toolkit test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "dosutil/errors.h"
#include "dosutil/files.h"
#include "dosutil/options.h"
#include "dosutil/state.h"
#include "platform/console/console.h"
#include "support/process_end.h"
#include "support/screen_cells.h"
#include "toolkit/boxes.h"
#include "toolkit/keyboard.h"
#include "toolkit/screen.h"
#include "toolkit/state.h"

namespace toolkit_test {

inline void Start(const std::string& keys) {
  platform::console::UseKeyScript(keys);
  toolkit::InitToolkit();
}

using screen_cells::AttrAt;
using screen_cells::CharAt;
using screen_cells::RowText;

// An end of the run that a test does not expect fails it instead of
// ending the test process. Puts every toolkit and error switch a test may change back to its start.
class Headless : public ::testing::Test {
 protected:
  void SetUp() override { Start(""); }
  void TearDown() override {
    toolkit::Reset();
    dosutil::Reset();
  }

 private:
  ThrowOnProcessEnd endsThrow_;
};

}  // namespace toolkit_test
