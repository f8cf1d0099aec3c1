// The run's options, settings and paths: one record for the whole run,
// read by every unit by field name.
#pragma once

#include <cstdint>

#include "dosutil/shorttext.h"

namespace dosutil {

// The order of the configuration list; the number is the stored byte.
enum class SortBy : uint8_t { kNone = 0, kNewestFirst = 1, kName = 2 };

struct WorkingOptionsRecord {
  bool PreliminaryOn = false;
  bool SetVariableOn = true;
  bool WriteProtectOn = false;
  bool BootTimeoutOn = false;
  uint8_t BootTimeoutSeconds = 10;
  bool InsertCallLine = false;
  bool MonochromeOn = false;
  bool ExitAfterParameters = false;
  bool BeepOn = true;
  bool RedirectCheckOn = true;
  bool EditorMode = false;
  char TargetDrive = 'C';
  bool IniMode = false;
  char CLetter = 'C';
  char ALetter = 'A';
  ShortText<79> CTargetPath = "C:\\CONFIG.SYS";
  ShortText<79> ATargetPath = "C:\\AUTOEXEC.BAT";
  ShortText<79> ConfigurationDirectory;
  ShortText<79> WindowsDirectory = "C:\\WINDOWS";
  ShortText<79> PreliminaryFileName = "AVORSPAN.N";
  ShortText<12> VariableName = "SYS";
  ShortText<79> CacheCommand;
  ShortText<79> EditorName;
  SortBy SortCriterion = SortBy::kNewestFirst;
  uint8_t ChangeFileDate = 1;
  uint8_t RestartSeconds = 5;
  ShortText<255> ProgramPath;
  ShortText<12> ProgramFileName;
  ShortText<8> ProgramBaseName;
  ShortText<255> StartDirectory;
  ShortText<79> ReturnDirectory;
  ShortText<79> SetupAccessPrefix = QUORVEN_SETUP_PREFIX;
  uint32_t RememberedFileDate = 0;
};

extern WorkingOptionsRecord WorkingOptions;

}  // namespace dosutil
