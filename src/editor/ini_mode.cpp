/*
 * Runs the list and file commands on Windows INI files by exchanging the letters and target paths
 * in WorkingOptions, the state the two modes share. IniModeRun switches them, rescans the list and
 * then carries out commands until Q, Esc or F2. Each command acts on the selection held in
 * screens::State. F2 puts the MS-DOS letters and paths back and rescans again, while quitting
 * returns with the INI values still set.
 */
#include "editor/ini_mode.h"

#include <string>

#include "activation/activate.h"
#include "configurations/list.h"
#include "dosutil/options.h"
#include "editor/file_commands.h"
#include "editor/keyloop.h"
#include "screens/list_screen.h"
#include "screens/state.h"

namespace editor {

using screens::ConfigCount;
using screens::kCellC;
using screens::kNoFallback;
using screens::kTopRow;
using screens::Rescan;
using screens::SelectionKind;
using screens::ShowList;

namespace {

using dosutil::WorkingOptions;

// The paths are built by appending to WindowsDirectory, so C:\WINDOWS gives C:\WINDOWS\SYSTEM.INI;
// the directory is expected without a closing backslash.
void EnterIniLettersAndPaths() {
  const std::string windows = WorkingOptions.WindowsDirectory;
  WorkingOptions.CLetter = 'S';
  WorkingOptions.ALetter = 'W';
  WorkingOptions.CTargetPath = windows + "\\SYSTEM.INI";
  WorkingOptions.ATargetPath = windows + "\\WIN.INI";
  WorkingOptions.IniMode = true;
}

// The MS-DOS paths are rebuilt from TargetDrive, so a drive chosen before
// the switch still holds.
void LeaveIniLettersAndPaths() {
  const std::string drive(1, WorkingOptions.TargetDrive);
  WorkingOptions.CLetter = 'C';
  WorkingOptions.ALetter = 'A';
  WorkingOptions.CTargetPath = drive + ":\\CONFIG.SYS";
  WorkingOptions.ATargetPath = drive + ":\\AUTOEXEC.BAT";
  WorkingOptions.IniMode = false;
}

// Without configurations only B, Q (Esc) and F2 are taken.
uint8_t ReadIniCommand() {
  for (;;) {
    const uint8_t command = ReadCommand(CommandSet::kIni);
    // Counted after each read, because Alt+K inside ReadCommand can delete the last configuration.
    if (ConfigCount() != 0) return command;
    if (command == 'B' || command == 'Q' || command == kCommandQuit || command == kCommandIniMode)
      return command;
  }
}

}  // namespace

char IniModeRun() {
  EnterIniLettersAndPaths();
  // The letters must be exchanged before this rescan, or it would still run under the MS-DOS ones.
  ShowList("", kNoFallback, kTopRow, SelectionKind::kWhole, Rescan::kYes);
  uint8_t command = 0;
  do {
    command = ReadIniCommand();
    switch (command) {
      case 'Q':
        command = kCommandQuit;
        break;
      case 'U':
        // U belongs to the MS-DOS editor; only F2 leaves this mode.
        command = 0;
        break;
      case kCommandIniMode:
        // Here 'U' is the loop's exit value; a typed U was already turned into 0 by its own case.
        command = 'U';
        break;
      case 'D':
        DisplayContents((screens::State.CellSelection & kCellC) ? "SYSTEM.INI" : "WIN.INI");
        break;
      case 'E':
        EditSelected();
        break;
      case 'B':
        SaveStartupFiles();
        break;
      case 'C':
        CopySelected();
        break;
      case 'N':
        activation::ActivateConfiguration(
            configurations::ConfigurationName(screens::State.List.Index(),
                                              configurations::NameForm::kFile),
            activation::SelectedFiles(screens::State.CellSelection), activation::StartupPair::kIni);
        break;
      default:
        break;
    }
  } while (command != kCommandQuit && command != 'U');

  // No restore on this path: the INI letters, paths and IniMode stay in force when the program is
  // to end.
  if (command == kCommandQuit) return static_cast<char>(kCommandQuit);
  LeaveIniLettersAndPaths();
  ShowList("", kNoFallback, kTopRow, SelectionKind::kWhole, Rescan::kYes);
  return 'U';
}

}  // namespace editor
