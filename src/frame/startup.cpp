#include "frame/startup.h"

#include <string>

#include "activation/activate.h"
#include "activation/programs.h"
#include "bootmenu/bootmenu.h"
#include "configurations/list.h"
#include "configurations/state.h"
#include "dosutil/errors.h"
#include "dosutil/files.h"
#include "dosutil/heap.h"
#include "dosutil/options.h"
#include "dosutil/state.h"
#include "dosutil/strings.h"
#include "editor/ini_mode.h"
#include "editor/keyloop.h"
#include "frame/command_line.h"
#include "frame/host_options.h"
#include "frame/next_boot.h"
#include "frame/state.h"
#include "platform/console/console.h"
#include "platform/dos.h"
#include "screens/list_screen.h"
#include "screens/state.h"
#include "settings/colours.h"
#include "settings/fields.h"
#include "settings/record.h"
#include "text/textmem.h"
#include "toolkit/boxes.h"
#include "toolkit/keyboard.h"
#include "toolkit/state.h"

namespace frame {

using dosutil::EndCode;
using dosutil::WorkingOptions;

namespace {

// Indexes into toolkit::KeyTable.
constexpr int kHotF1 = 1, kHotF2 = 2, kHotHome = 13, kHotEnd = 14, kHotPgUp = 15, kHotPgDn = 16,
              kHotLeft = 19, kHotRight = 20, kHotUp = 21, kHotDown = 22, kHotAltI = 31,
              kHotAltK = 32;

void RestoreDirectories() {
  if (!WorkingOptions.ReturnDirectory.empty()) {
    WorkingOptions.ConfigurationDirectory = WorkingOptions.ReturnDirectory;
    configurations::EnterConfigurationDirectory();
  }
  const std::string& start = WorkingOptions.StartDirectory;
  if (start.empty()) return;
  // The run's current directory does not outlive it on this host: a
  // failure to go back (a lookup of a directory above the drive) changes
  // nothing anyone sees, and the run ends as its job ended, done or not.
  if (platform::ChangeDirectory(start) == platform::kDosOk)
    platform::IgnoreResult(platform::SetCurrentDrive(dosutil::DriveOfPath(start)));
}

void RestoreScreen() {
  // A report draws nothing, and its standard output is only the result.
  if (AnsweringScript()) return;
  toolkit::RestoreStartupScreen();
  if (!State.StartupScreen.empty()) toolkit::RestoreArea(&State.StartupScreen);
  dosutil::WriteLine("");
}

// A screen needs a terminal or the headless console. Redirected output is
// left to the screens themselves, which refuse it with error 7.
void RequireScreen() {
  if (dosutil::State.OutputRedirected || platform::console::ScreenAvailable()) return;
  dosutil::WriteLine("No terminal available: the screens need a terminal (or DOS_KEYS).");
  dosutil::EndRun(EndCode::kRedirectionNotPossible);
}

}  // namespace

// The toolkit's own steps (keyboard, beep, the line counter) are installed
// by InitToolkit.
void InstallEndRunSteps() {
  dosutil::EndRunSteps& steps = dosutil::InstalledEndRunSteps();
  steps.closeProgramFile = [] { settings::CloseProgramFile(); };
  steps.restoreScreen = [] { RestoreScreen(); };
  steps.restoreDirectories = [] { RestoreDirectories(); };
  steps.restoreConsoleOutput = [] { dosutil::RestoreConsoleOutput(); };
}

void InitUnits() {
  platform::InitDrives();
  platform::console::Init();
  // The file layer starts empty: no heap mark, no copy buffer users.
  dosutil::ReleaseHeapMark();
  InstallEndRunSteps();
  toolkit::InitToolkit();
  WorkingOptions.MonochromeOn = !toolkit::ScreenInfo.colourDisplay;
  text::InitTextMemory();
  activation::InitProgramRunner();
  settings::CheckDosVersion();
  settings::OpenSettingsRecord();
  settings::CheckIntegrity();
}

void SelectStartupHotKeys() {
  toolkit::State.HotKeysEnabled = true;
  toolkit::SelectHotKeys({kHotF1, kHotF2, kHotHome, kHotEnd, kHotPgUp, kHotPgDn, kHotLeft,
                          kHotRight, kHotUp, kHotDown, kHotAltI, kHotAltK});
}

namespace {

// The build's setup access prefix; quiet error boxes.
void TakeBuildDefaults() {
  WorkingOptions.SetupAccessPrefix = QUORVEN_SETUP_PREFIX;
  dosutil::State.QuietErrors = true;
}

void NameProgramFile() {
  WorkingOptions.ProgramPath = platform::ProgramPath();
  WorkingOptions.ProgramFileName = dosutil::ProgramFileName();
  WorkingOptions.ProgramBaseName = dosutil::ProgramBaseName();
}

// The parameter string is built here, so ".C." ends the run before anything
// else happens. Without a parameter F, redirected standard output is
// reopened through DOS so that text output reaches the redirection target.
CommandLine ReadParametersAndRedirection() {
  CommandLine line = ReadCommandLine();
  WorkingOptions.RedirectCheckOn = !HasRedirectCheckOff(line);
  if (WorkingOptions.RedirectCheckOn && dosutil::OutputIsRedirected()) {
    dosutil::RedirectOutput("");
    // The end writes its message a second time for the screen; without a
    // terminal here the screen is the same standard output.
    dosutil::InstalledEndRunSteps().outputRedirectedAtStart = platform::console::ScreenAvailable();
  }
  return line;
}

void SetTargetPaths() {
  WorkingOptions.ALetter = 'A';
  WorkingOptions.CLetter = 'C';
  WorkingOptions.CTargetPath = std::string(1, WorkingOptions.TargetDrive) + ":\\CONFIG.SYS";
  WorkingOptions.ATargetPath = std::string(1, WorkingOptions.TargetDrive) + ":\\AUTOEXEC.BAT";
}

// The whole screen, to be put back at the end; the list selection starts
// afresh.
void SaveStartupScreen() {
  toolkit::FullScreenWindow();
  State.StartupScreen.clear();
  toolkit::SaveWindowArea(&State.StartupScreen);
  screens::Reset();
}

// The banner goes to standard output (the redirection target too); it is
// written after the save, so the end puts back the screen as found.
void WriteBanner() {
  toolkit::PagedWriteLn(dosutil::VersionBanner());
}

// The current directory of the configuration directory's drive, to return
// to at the end.
void NoteReturnDirectory() {
  char drive = dosutil::DriveOfPath(WorkingOptions.ConfigurationDirectory);
  std::string current;
  if (platform::CurrentDirectory(drive, current) == 0) {
    WorkingOptions.ReturnDirectory = std::string(1, drive) + ":" + current;
  }
}

void CarryOutCommandLine(const CommandLine& line) {
  CommandLinePass(line, Pass::kOptions);
  CommandLinePass(line, Pass::kActions);
}

// Error 10 without a topic index or a configuration directory; the quiet
// end (254) once the parameters were all the run had to do.
void EndUnlessScreensFollow() {
  if (!settings::SetupComplete()) dosutil::EndRun(EndCode::kSetupIncomplete);
  if (WorkingOptions.ExitAfterParameters) dosutil::EndRun(EndCode::kQuietEnd);
}

void DrawEditorScreenWhenAsked() {
  if (!WorkingOptions.EditorMode) return;
  RequireScreen();
  screens::DrawListScreen(screens::ListScreen::kDosEditor);
}

// The first run: the start-up files found become SAVED-ORIG. Only a
// directory read whole and holding no configuration is a first run: a
// failed read must not overwrite a stored SAVED-ORIG.
void SaveFoundFilesOnFirstRun() {
  if (configurations::ConfigurationList.Count == 0) activation::SaveFoundFiles();
}

// A user who gave other drives may think one of them the boot drive: the
// start-up files go to C:, and a C: of the built-in default is said once.
void TellBuiltInBootDrive() {
  if (WorkingOptions.TargetDrive != 'C' || !platform::BuiltInBootDriveBesideGivenDrives()) return;
  platform::console::WriteStandardErrorLine(
      "quorven: C: is the built-in drive " + platform::DriveRoot('C') +
      ", and the start-up files go there (DOS_DRIVE_C=DIR makes DIR the boot drive)");
}

}  // namespace

void StartUp() {
  TakeBuildDefaults();
  NameProgramFile();
  CommandLine line = ReadParametersAndRedirection();
  SetTargetPaths();
  toolkit::State.ExtraEndKey = toolkit::kKeyEsc;
  // The host options (--list and the others) run on their own, before the
  // banner and anything that could write a file.
  if (ReportOptionsGiven(line)) RunReportOptions(line);
  TellBuiltInBootDrive();
  SaveStartupScreen();
  WriteBanner();
  settings::ReadStoredSettings();
  settings::ApplyColours();
  NoteReturnDirectory();
  CarryOutCommandLine(line);
  EndUnlessScreensFollow();
  // A configuration for this host boot only is activated without the boot
  // menu, as N= activates it; the emulator starts next.
  bool fromCallLine = false;
  if (BootRunGiven(fromCallLine) && BootOnceOrReturn(fromCallLine))
    dosutil::EndRun(EndCode::kQuietEnd);
  DrawEditorScreenWhenAsked();
  configurations::PrepareConfigurations();
  // The boot menu and the editor act on the list: one read short of the
  // whole directory would show too few configurations and let the keys act
  // on what is not there.
  if (!configurations::State.ScanComplete) dosutil::EndRun(EndCode::kFileError);
  SaveFoundFilesOnFirstRun();
  SelectStartupHotKeys();
}

void MainLoop() {
  RequireScreen();
  screens::State.List.SelectEntry(0);
  for (;;) {
    bootmenu::BootMenu();
    screens::ShowList("", screens::FallbackIndex{screens::State.List.Index()}, screens::kTopRow,
                      screens::SelectionKind::kWhole, screens::Rescan::kNo);
    uint8_t command;
    do {
      command = editor::EditorStep();
    } while (command != editor::kCommandQuit && command != 'U' &&
             command != editor::kCommandIniMode);
    // The INI mode returns to the MS-DOS editor (EditorMode is still set) or
    // ends the run.
    if (command == editor::kCommandIniMode && editor::IniModeRun() == editor::kCommandQuit) {
      command = editor::kCommandQuit;
    }
    if (command == editor::kCommandQuit) break;
  }
  dosutil::EndRun(EndCode::kNormal);
}

}  // namespace frame
