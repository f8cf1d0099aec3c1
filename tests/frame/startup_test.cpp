/*
 * Checks the hot keys chosen at start, the reading of a command line number as a byte, and the
 * steps that put the directories back when the run ends. There is no fixture: the tests work
 * directly on the global state of the toolkit and the options.
 */
#include "frame/startup.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "dosutil/errors.h"
#include "dosutil/options.h"
#include "dosutil/state.h"
#include "frame/command_line.h"
#include "platform/console/console.h"
#include "platform/dos.h"
#include "support/process_end.h"
#include "support/temp_drive.h"
#include "toolkit/keyboard.h"
#include "toolkit/state.h"

namespace frame {
namespace {

using dosutil::EndCode;
using dosutil::WorkingOptions;

TEST(StartUp, HotKeysAreTheTwelveTheScreensActOn) {
  SelectStartupHotKeys();
  EXPECT_TRUE(toolkit::State.HotKeysEnabled);
  for (uint16_t key : std::initializer_list<uint16_t>{
           toolkit::kKeyF1, toolkit::kKeyF2, toolkit::kKeyHome, toolkit::kKeyEnd, toolkit::kKeyPgUp,
           toolkit::kKeyPgDn, toolkit::kKeyLeft, toolkit::kKeyRight, toolkit::kKeyUp,
           toolkit::kKeyDown, toolkit::kKeyAltI, toolkit::kKeyAltK}) {
    EXPECT_TRUE(toolkit::IsHotKey(key)) << std::hex << key;
  }
  // Keys outside the set, so that a choice taking in every key would fail.
  for (uint16_t key :
       std::initializer_list<uint16_t>{0x3D00, toolkit::kKeyIns, toolkit::kKeyDel,
                                       toolkit::kKeyAltSpace, toolkit::kKeyF10, 'A'}) {
    EXPECT_FALSE(toolkit::IsHotKey(key)) << std::hex << key;
  }
}

TEST(CommandLineNumbers, OnlyTheLowByteCountsAndAWrongNumberIsZero) {
  dosutil::State.QuietErrors = true;
  const struct {
    const char* text;
    int value;
  } cases[] = {{"5", 5}, {"300", 44}, {"256", 0}, {"-1", 255}, {"$1FF", 255}, {"x", 0}, {"", 0}};
  // The value is taken modulo 256: 300 - 256 = 44, -1 gives 255, and $1FF is hexadecimal for 511,
  // which also gives 255.
  for (const auto& c : cases) EXPECT_EQ(ParameterByte(c.text), c.value) << c.text;
}

TEST(EndOfRunSteps, TheRunGoesBackToTheDirectoriesItFound) {
  TempDrive drive('C');
  drive.MakeHostDirectory("START");
  drive.MakeHostDirectory("CONFIG");
  drive.MakeHostDirectory("ELSE");
  platform::console::UseKeyScript("");
  InstallEndRunSteps();
  // Three different directories, so that a mix-up shows: the current directory must become START,
  // while the configuration directory option must become ELSE.
  WorkingOptions.StartDirectory = "C:\\START";
  WorkingOptions.ReturnDirectory = "C:\\ELSE";
  WorkingOptions.ConfigurationDirectory = "C:\\CONFIG";
  ASSERT_EQ(platform::ChangeDirectory("C:\\CONFIG"), 0);
  EXPECT_EQ(EndCodeOf([] { dosutil::EndRun(EndCode::kQuietEnd); }), 0);
  std::string current;
  ASSERT_EQ(platform::CurrentDirectory('C', current), 0);
  EXPECT_EQ(current, "\\START");
  EXPECT_EQ(platform::CurrentDrive(), 'C');
  EXPECT_EQ(std::string(WorkingOptions.ConfigurationDirectory), "C:\\ELSE");
  // The installed steps are shared by the whole process, so they are emptied for the tests that
  // follow.
  dosutil::InstalledEndRunSteps() = dosutil::EndRunSteps{};
}

}  // namespace
}  // namespace frame
