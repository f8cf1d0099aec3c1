#include "editor/keyloop.h"

#include <cstring>

#include "activation/activate.h"
#include "activation/restart.h"
#include "configurations/list.h"
#include "dosutil/options.h"
#include "dosutil/strings.h"
#include "editor/file_commands.h"
#include "editor/info.h"
#include "editor/settings_dialog.h"
#include "screens/list_screen.h"
#include "screens/panel.h"
#include "screens/state.h"
#include "text/description.h"
#include "text/state.h"
#include "text/textmem.h"
#include "toolkit/boxes.h"
#include "toolkit/keyboard.h"
#include "toolkit/state.h"

namespace editor {

using screens::ConfigCount;
using screens::DrawValues;
using screens::kCellC;
using screens::MoveDown;
using screens::MoveEnd;
using screens::MoveHome;
using screens::MoveUp;
using screens::PageDown;
using screens::PageUp;
using screens::SelectLeft;
using screens::SelectRight;
using screens::SelectWhole;
using screens::TextWindow;

using dosutil::WorkingOptions;
using namespace toolkit;

namespace {

// The commands that need no configuration.
bool TakenWithoutConfigurations(uint8_t command) {
  // The test for 0 is needed because strchr also finds the closing zero of the string and would
  // accept 0 as a command.
  return command == kCommandIniMode ||
         (command != 0 && std::strchr("ABHKLOPQSUVWX", command) != nullptr);
}

void ActivateSelected() {
  activation::ActivateConfiguration(
      configurations::ConfigurationName(screens::State.List.Index(),
                                        configurations::NameForm::kFile),
      activation::SelectedFiles(screens::State.CellSelection), activation::StartupPair::kDos);
}

}  // namespace

// A continue in this loop jumps to the test at its end, so a command already set is returned and a
// 0 leads to the next key.
uint8_t ReadCommand(CommandSet set) {
  uint8_t command = 0;
  do {
    const uint16_t key = ReadKeyCode();
    toolkit::State.LastKey = key;
    command = 0;
    // Codes from 256 up have no character and leave command at 0. Small letters are folded, so 'd'
    // (100) becomes 'D' (68); digits and other characters pass unchanged.
    if (key < 256) {
      command = static_cast<uint8_t>(key);
      if (command >= 'a' && command <= 'z') command = static_cast<uint8_t>(command - 'a' + 'A');
    }
    if (key == kKeyF1) command = 'H';
    if (key == kKeyEsc) command = 'Q';
    if (key == kKeyF2) command = kCommandIniMode;
    // Skips the switch below, so that TypeInfo cannot be reached from the INI mode.
    if (set == CommandSet::kIni && key == kKeyAltI) continue;
    // With an empty list there is nothing to move to, delete or describe. The count is taken anew
    // for each key, since DeleteSelected may have emptied the list.
    if (ConfigCount() == 0) continue;
    switch (key) {
      case kKeyEnter:
        SelectWhole();
        // Enter is used up by the selection; without this its own character code would be returned
        // as a command.
        command = 0;
        break;
      case kKeyHome:
        MoveHome();
        break;
      case kKeyEnd:
        MoveEnd();
        break;
      case kKeyLeft:
        SelectLeft();
        break;
      case kKeyRight:
        SelectRight();
        break;
      case kKeyUp:
        MoveUp();
        break;
      case kKeyDown:
        MoveDown();
        break;
      case kKeyPgUp:
        PageUp();
        break;
      case kKeyPgDn:
        PageDown();
        break;
      case kKeyAltK:
        DeleteSelected();
        break;
      case kKeyAltI:
        TypeInfo();
        break;
      default:
        break;
    }
  } while (command == 0);
  return command;
}

uint8_t EditorStep() {
  uint8_t command = 0;
  do {
    command = ReadCommand(CommandSet::kDos);
    // A command that needs a configuration is dropped and the next key is read: 'D' on an empty
    // list becomes 0, 'B' goes through.
    if (ConfigCount() == 0 && !TakenWithoutConfigurations(command)) command = 0;
  } while (command == 0);

  switch (command) {
    case 'Q':
      return kCommandQuit;
    case kCommandIniMode:
      return kCommandIniMode;
    case 'W':
    case 'K':
      // The activation must come before the restart so that the new start takes the selected
      // files. Without configurations W and K just restart.
      if (ConfigCount() != 0) ActivateSelected();
      activation::Restart(static_cast<char>(command), true);
    case 'N':
      ActivateSelected();
      return 'N';
    case 'D':
      DisplayContents((screens::State.CellSelection & kCellC) ? "CONFIG" : "AUTOEXEC");
      return 'D';
    case 'E':
      EditSelected();
      return 'E';
    case 'C':
      CopySelected();
      return 'C';
    case 'B':
      SaveStartupFiles();
      return 'B';
    case 'X':
      InstallEditor();
      return 'X';
    case 'L':
      ChooseTargetDrive();
      return 'L';
    case 'I':
      ShowInfo();
      return 'I';
    case 'V':
      WorkingOptions.SetVariableOn = !WorkingOptions.SetVariableOn;
      DrawValues();
      return 'V';
    case 'O':
      WorkingOptions.PreliminaryOn = !WorkingOptions.PreliminaryOn;
      DrawValues();
      return 'O';
    case 'P':
      WorkingOptions.WriteProtectOn = !WorkingOptions.WriteProtectOn;
      DrawValues();
      return 'P';
    case 'U':
      // The change of mode is recorded in the options as well as in the returned letter.
      WorkingOptions.EditorMode = false;
      return 'U';
    case 'S':
      SettingsDialog();
      return 'S';
    case 'A':
      AboutBox();
      return 'A';
    case 'H':
      ShowProgramDescription();
      return 'H';
    default:
      // Reached by characters without a command, such as '5' when the list is not empty; the
      // caller gets 0 and nothing has changed.
      return 0;
  }
}

void ShowProgramDescription() {
  ShowBusyNotice(true);
  const uint32_t first = text::State.TextLineCount + 1;
  text::AppendLine(dosutil::VersionBanner());
  text::AppendLine("");
  text::ShowTopics(255, false);
  screens::State.TextWindowSectionDigits = 7;
  screens::State.TextWindowRangeIndicator = 3 * 256 + 2;
  TextWindow(first, text::State.TextLineCount, true, "Program description  QUORVEN");
  // These two fields are shared by the text windows, so they are cleared once this window is done.
  screens::State.TextWindowSectionDigits = 0;
  screens::State.TextWindowRangeIndicator = 0;
}

}  // namespace editor
