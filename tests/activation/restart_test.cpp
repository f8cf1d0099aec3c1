/*
 * Checks the countdown and the restart built on it, with scripted keys in place of a user and a
 * shell command in place of the real reboot. Restart runs the cache command, may count down, and
 * then ends the process; EndCodeOf turns that end into a number the test can compare. Results are
 * also read back from the screen and from a file the cache command leaves.
 */
#include "activation/restart.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dosutil/options.h"
#include "dosutil/state.h"
#include "platform/console/console.h"
#include "platform/dos.h"
#include "support/process_end.h"
#include "support/temp_drive.h"
#include "toolkit/keyboard.h"

namespace activation {
namespace {

using dosutil::WorkingOptions;

std::string ScreenRow(int row) {
  std::string text;
  for (int column = 1; column <= platform::console::Columns(); ++column)
    text += static_cast<char>(platform::console::CellAt(column, row).ch);
  return text;
}

class RestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dosutil::Reset();
    WorkingOptions.ConfigurationDirectory = "C:\\CONFIG";
    WorkingOptions.ProgramBaseName = "QUORVEN";
    drive_.MakeHostDirectory("CONFIG");
    // Exit 7 for a cold start, 8 for a warm one.
    setenv("DOS_RESTART", "test \"$1\" = cold && exit 7; exit 8", 1);
  }
  void TearDown() override { unsetenv("DOS_RESTART"); }

  TempDrive drive_{'C'};
};

// The scripted key is due only after 60 seconds, so a return of 0 means the time ran out. The
// upper bound leaves two seconds of slack.
TEST_F(RestartTest, CountdownRunsOutStepBySecond) {
  platform::console::UseKeyScript("wait:60 x");
  const int64_t start = platform::NowSeconds();
  EXPECT_EQ(Countdown(5, 1, 0, "", false), 0);
  const int64_t elapsed = platform::NowSeconds() - start;
  EXPECT_GE(elapsed, 5);
  EXPECT_LE(elapsed, 7);
  EXPECT_NE(ScreenRow(1).find(" Still 00 seconds to wait "), std::string::npos);

  const int64_t zeroStart = platform::NowSeconds();
  EXPECT_EQ(Countdown(0, 1, 0, "", false), 0);
  EXPECT_LE(platform::NowSeconds() - zeroStart, 2);
}

// The key's character is the return value, and the row still reads 30 because no second has
// passed.
TEST_F(RestartTest, AKeyEndsTheCountdownAtOnce) {
  platform::console::UseKeyScript("x");
  EXPECT_EQ(Countdown(30, 5, 10, "message", true), 'x');
  EXPECT_NE(ScreenRow(5).find(" Still 30 seconds to wait "), std::string::npos);
  EXPECT_NE(ScreenRow(10).find("message"), std::string::npos);
  EXPECT_EQ(CountdownText(7), " Still 07 seconds to wait ");
  EXPECT_EQ(CountdownText(12), " Still 12 seconds to wait ");
}

TEST_F(RestartTest, RestartStopsTheCacheFirstAndHonoursTheKind) {
  drive_.WriteHostFile("CONFIG/HALT.BAT", "echo stopped > HALTED.TXT\n");
  WorkingOptions.CacheCommand = "HALT.BAT";

  // Esc cancels with code 0, yet HALTED.TXT exists: the cache is stopped before the countdown can
  // be cancelled. The bare HALT.BAT is found in, and runs in, the configuration directory.
  platform::console::UseKeyScript("Esc");
  EXPECT_EQ(EndCodeOf([] { Restart('K', true); }), 0);
  EXPECT_TRUE(drive_.HostExists("CONFIG/HALTED.TXT"));
  EXPECT_NE(
      ScreenRow(10).find("Restart from QUORVEN -> ESC = Cancel  |  Other key = immediately REBOOT"),
      std::string::npos);

  // Another key cuts the wait short and restarts; K is the cold start, hence 7.
  platform::console::UseKeyScript("x");
  EXPECT_EQ(EndCodeOf([] { Restart('K', true); }), 7);
  EXPECT_EQ(ScreenRow(1).substr(0, 23), "PC-RESET durch QUORVEN ");

  platform::console::UseKeyScript("");
  EXPECT_EQ(EndCodeOf([] { Restart('W', false); }), 8);
  EXPECT_EQ(EndCodeOf([] { MachineRestart('c'); }), 7);
  EXPECT_EQ(IdentifyProcessor().substr(0, 2), "AT");
}

}  // namespace
}  // namespace activation
