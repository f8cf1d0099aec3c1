// Configuration text files on any bytes: the stored pair CWORK / AWORK, the
// active CONFIG.SYS / AUTOEXEC.BAT and the preliminary file. Scanning,
// the menu lines, activation, saving and the info text must cope with
// binary bytes, NUL, very long lines, a missing last line end and lone CRs.
//
// The input holds up to five parts separated by the byte 1Eh: CWORK,
// AWORK, CONFIG.SYS, AUTOEXEC.BAT, the preliminary file; a missing part
// repeats the first.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "activation/activate.h"
#include "configurations/list.h"
#include "configurations/menu_lines.h"
#include "dosutil/options.h"
#include "editor/info.h"
#include "platform/console/console.h"
#include "sandbox.h"
#include "screens/list_screen.h"
#include "screens/state.h"
#include "settings/colours.h"
#include "text/textmem.h"
#include "toolkit/keyboard.h"
#include "toolkit/screen.h"
#include "toolkit/state.h"

namespace {

using dosutil::WorkingOptions;

std::vector<std::string> Parts(const uint8_t* data, std::size_t size) {
  const std::string whole(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (parts.size() < 5) {
    const std::size_t to = whole.find('\x1e', from);
    parts.push_back(whole.substr(from, to == std::string::npos ? std::string::npos : to - from));
    if (to == std::string::npos) break;
    from = to + 1;
  }
  while (parts.size() < 5) parts.push_back(parts.front());
  return parts;
}

void SetOptions() {
  WorkingOptions.ConfigurationDirectory = "C:\\CONFIG";
  WorkingOptions.StartDirectory = "C:\\";
  WorkingOptions.ProgramPath = "C:\\QUORVEN.EXE";
  WorkingOptions.ProgramFileName = "QUORVEN.EXE";
  WorkingOptions.ProgramBaseName = "QUORVEN";
  WorkingOptions.PreliminaryOn = true;
  WorkingOptions.PreliminaryFileName = "C:\\AVORSPAN.N";
  WorkingOptions.SortCriterion = dosutil::SortBy::kName;
}

// The editor list with the configuration WORK selected, for the info text.
void StartEditor(const std::string& keys) {
  platform::console::UseKeyScript(keys);
  toolkit::InitToolkit();
  toolkit::State.ExtraEndKey = toolkit::kKeyEsc;
  settings::LoadBuiltInColours();
  settings::ApplyColours();
  screens::Reset();
  screens::ShowList("WORK", screens::kNoFallback, screens::kTopRow, screens::SelectionKind::kWhole,
                    screens::Rescan::kYes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::EnterSandbox();
  fuzz::ClearDrive();
  fuzz::ResetUnits();
  const std::vector<std::string> parts = Parts(data, size);
  fuzz::WriteHostFile("CONFIG/CWORK", parts[0]);
  fuzz::WriteHostFile("CONFIG/AWORK", parts[1]);
  fuzz::WriteHostFile("CONFIG/AONLY", parts[1]);
  fuzz::WriteHostFile("CONFIG.SYS", parts[2]);
  fuzz::WriteHostFile("AUTOEXEC.BAT", parts[3]);
  fuzz::WriteHostFile("AVORSPAN.N", parts[4]);
  SetOptions();

  fuzz::RunUntilEnd([] {
    configurations::PrepareConfigurations();
    configurations::BuildMenuLines();
  });
  fuzz::RunUntilEnd([] {
    configurations::ScanConfigurations();
    WorkingOptions.InsertCallLine = true;
    activation::ActivateConfiguration("WORK", activation::FileSelection::kBoth,
                                      activation::StartupPair::kDos,
                                      activation::NameGiven::kTypedName);
    // Entry 0 now reads the marker of the AUTOEXEC.BAT just built.
    configurations::ScanConfigurations();
    configurations::BuildMenuLines();
  });
  fuzz::RunUntilEnd([] {
    WorkingOptions.InsertCallLine = false;
    WorkingOptions.PreliminaryOn = false;
    configurations::ScanConfigurations();
    activation::ActivateConfiguration("ONLY", activation::FileSelection::kBoth,
                                      activation::StartupPair::kDos);
    activation::SaveAsConfiguration("BACK");
    configurations::ScanConfigurations();
    configurations::BuildMenuLines();
  });
  fuzz::RunUntilEnd([] {
    StartEditor("'NEW INFO' Enter Esc");
    editor::TypeInfo();
    editor::ShowInfo();
  });
  return 0;
}
