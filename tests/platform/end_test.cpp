/*
 * Checks what happens when the emulated process ends or asks for a machine restart. EndCodeOf runs
 * a callable that ends the process and gives back its exit code, so the test carries on and can
 * inspect what the end actions left. Actions are registered process-wide and used up by the next
 * end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "support/process_end.h"
#include "support/temp_drive.h"

namespace {

TEST(ProcessEnd, EndActionsRunOnceInReverseOrder) {
  std::vector<int> ran;
  platform::AddEndAction([&] { ran.push_back(1); });
  platform::AddEndAction([&] { ran.push_back(2); });
  EXPECT_EQ(EndCodeOf([] { platform::EndProcess(7); }), 7);
  EXPECT_EQ(ran, (std::vector<int>{2, 1}));
  // Both actions were used up by the first end, so ran stays at two entries.
  EXPECT_EQ(EndCodeOf([] { platform::EndProcess(0); }), 0);
  EXPECT_EQ(ran.size(), 2u);
  EXPECT_FALSE(platform::CurrentProcessEndHandler()) << "the handler is put back";
}

TEST(ProcessEnd, RestartRunsTheCommandWithItsKindAfterTheEndActions) {
  TempDrive c;
  const std::string log = c.HostPathOf("restart.log");
  struct Case {
    const char* command;
    bool cold;
    int code;
    const char* logged;
  } cases[] = {
      {"echo \"$1\" >> \"$LOG\"; exit 9", true, 9, "cold\n"},
      {"echo \"$1\" >> \"$LOG\"", false, 0, "cold\nwarm\n"},
      {nullptr, true, 0, "cold\nwarm\n"},
  };
  setenv("LOG", log.c_str(), 1);
  // The log is appended to across cases, so each expected text includes earlier lines; the last
  // case runs no command and adds none.
  for (const Case& t : cases) {
    t.command ? setenv("DOS_RESTART", t.command, 1) : unsetenv("DOS_RESTART");
    bool restored = false;
    platform::AddEndAction([&] { restored = true; });
    EXPECT_EQ(EndCodeOf([&] { platform::MachineRestart(t.cold); }), t.code);
    EXPECT_TRUE(restored);
    EXPECT_EQ(c.ReadHostFile("restart.log"), t.logged);
  }
  unsetenv("DOS_RESTART");
  unsetenv("LOG");
}

}  // namespace
