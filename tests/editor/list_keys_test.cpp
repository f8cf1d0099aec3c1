/*
 * Feeds key scripts to the editor's key loop and checks the command letters it returns, the list
 * selection and the switch values on the screen. A test makes the numbered configurations it
 * needs, opens the list with a script and then calls EditorStep or ReadCommand. Keys that a step
 * does not use stay in the script for the next call.
 */
#include <gtest/gtest.h>

#include "editor/keyloop.h"
#include "screens/list_fixture.h"
#include "screens/state.h"
#include "support/process_end.h"

namespace {

using namespace editor;
using namespace screens;
using screens_test::ListScreen;
using screens_test::ScreenText;

class KeyLoop : public ListScreen {
 protected:
  // The key script first: starting it blanks the screen.
  void OpenWithKeys(const std::string& keys) {
    platform::console::UseKeyScript(keys);
    toolkit::InitToolkit();
    Open();
  }
};

struct StepCase {
  const char* keys;
  uint8_t result;
};

TEST_F(KeyLoop, KeysGiveTheirCommandLetters) {
  MakeNumbered(2);
  const StepCase cases[] = {
      {"Q", kCommandQuit},
      {"q", kCommandQuit},
      {"Esc", kCommandQuit},
      {"F2", kCommandIniMode},
      {"1", 0},
      {"%", 0},
      {"u", 'U'},
      {"Enter Down Q", kCommandQuit},
  };
  for (const StepCase& c : cases) {
    OpenWithKeys(c.keys);
    // A 'U' clears this global flag, so it is set again for each case; otherwise the case after it
    // would start with false.
    dosutil::WorkingOptions.EditorMode = true;
    EXPECT_EQ(EditorStep(), c.result) << c.keys;
    EXPECT_EQ(dosutil::WorkingOptions.EditorMode, c.result != 'U') << c.keys;
  }
}

TEST_F(KeyLoop, NavigationKeysMoveTheSelectionAndEnterSelectsTheWholeConfiguration) {
  MakeNumbered(3);
  // With three entries, Down goes to 2, End to 3, Home to 1 and Down to 2 again, which is the
  // index expected below.
  OpenWithKeys("Down Right End Home Down Left Enter Q");
  EXPECT_EQ(EditorStep(), kCommandQuit);
  EXPECT_EQ(screens::State.List.Index(), 2);
  EXPECT_EQ(screens::State.CellSelection, 7);
}

TEST_F(KeyLoop, SwitchLettersToggleTheirValueAtOnce) {
  MakeNumbered(1);
  // One script serves four steps. The second v turns the first switch back, so its value goes from
  // No to Yes again.
  OpenWithKeys("v o P v");
  const auto at = [](int spot) {
    return ScreenText(screens::State.ValueSpot[spot].absRow,
                      screens::State.ValueSpot[spot].absColumn, 3);
  };
  EXPECT_EQ(EditorStep(), 'V');
  EXPECT_FALSE(dosutil::WorkingOptions.SetVariableOn);
  // Three characters are compared, so the blank after No proves that the last letter of Yes was
  // overwritten.
  EXPECT_EQ(at(3), "No ");
  EXPECT_EQ(EditorStep(), 'O');
  EXPECT_EQ(at(4), "Yes");
  EXPECT_EQ(EditorStep(), 'P');
  EXPECT_EQ(at(6), "Yes");
  EXPECT_EQ(EditorStep(), 'V');
  EXPECT_EQ(at(3), "Yes");
  EXPECT_FALSE(drive_.HostExists("AUTOEXEC.BAT")) << "nothing is activated by a switch";
}

TEST_F(KeyLoop, WithoutConfigurationsFileCommandsAreNotTaken) {
  OpenWithKeys("c d e i n Enter Down 7 q");
  // No key before q ends the step, so this one call reads the whole script.
  EXPECT_EQ(EditorStep(), kCommandQuit);
  EXPECT_FALSE(drive_.HostExists("AUTOEXEC.BAT"));
  EXPECT_FALSE(drive_.HostExists("CONFIG.SYS"));
}

TEST_F(KeyLoop, WithoutConfigurationsWarmStartRestartsWithoutActivating) {
  OpenWithKeys("w wait:5");  // the countdown runs out in virtual time
  dosutil::WorkingOptions.RestartSeconds = 1;
  // The restart ends the run inside EditorStep, so the end code is checked instead of a returned
  // letter.
  EXPECT_EQ(EndCodeOf([] { EditorStep(); }), 0);
  EXPECT_FALSE(drive_.HostExists("AUTOEXEC.BAT"));
  EXPECT_FALSE(drive_.HostExists("CONFIG.SYS"));
  EXPECT_NE(ScreenText(1).find("PC-RESET"), std::string::npos);
}

TEST_F(KeyLoop, IniModeIgnoresAltI) {
  MakeNumbered(1);
  OpenWithKeys("Alt+I q");
  EXPECT_EQ(ReadCommand(CommandSet::kIni), 'Q');
}

}  // namespace
