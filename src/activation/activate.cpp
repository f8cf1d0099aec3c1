#include "activation/activate.h"

#include <cstdint>
#include <string>

#include "configurations/list.h"
#include "dosutil/errors.h"
#include "dosutil/files.h"
#include "dosutil/options.h"
#include "dosutil/strings.h"
#include "platform/dos.h"
#include "text/textmem.h"
#include "toolkit/boxes.h"

namespace activation {

namespace {

using dosutil::WorkingOptions;

constexpr std::size_t kCallLineMax = 127;
constexpr std::size_t kCopyChunk = 32768;

std::string BackupName(bool ini, const char* kindName) {
  std::string dir = ini ? dosutil::CollapseDoubled(WorkingOptions.WindowsDirectory.str() + "\\", '\\')
                        : std::string(1, WorkingOptions.TargetDrive) + ":\\";
  return dir + kindName + ".BAK";
}

bool Exists(const std::string& path) {
  uint8_t attributes = 0;
  return platform::GetAttributes(path, attributes) == platform::kDosOk &&
         !(attributes & platform::kAttrDirectory);
}

// Writes everything or reports failure; a short write (full disk) fails.
bool WriteAll(int handle, const std::string& bytes) {
  std::size_t done = 0;
  return platform::WriteFile(handle, bytes.data(), bytes.size(), done) == platform::kDosOk &&
         done == bytes.size();
}

// Copies the target into a replacement of the backup and commits it, so the
// target exists throughout and the backup is either the old one or a whole
// copy. The copy keeps the target's date and time, as a rename would.
bool CopyToBackup(const std::string& target, const std::string& backup) {
  uint32_t time = 0;
  if (platform::GetFileTime(target, time) != platform::kDosOk) return false;
  int source = -1;
  if (platform::OpenFile(target, platform::OpenMode::kRead, source) != platform::kDosOk) return false;
  int copy = -1;
  if (platform::CreateReplacement(backup, copy) != platform::kDosOk) {
    platform::CloseFile(source);
    return false;
  }
  std::string buffer(kCopyChunk, '\0');
  bool ok = true;
  for (;;) {
    std::size_t got = 0;
    if (platform::ReadFile(source, buffer.data(), buffer.size(), got) != platform::kDosOk) {
      ok = false;
      break;
    }
    if (got == 0) break;
    if (!WriteAll(copy, buffer.substr(0, got))) {
      ok = false;
      break;
    }
  }
  platform::CloseFile(source);
  if (ok) ok = platform::SetHandleTime(copy, time) == platform::kDosOk;
  if (!ok) {
    platform::DiscardReplacement(copy);
    return false;
  }
  return platform::CommitReplacement(copy) == platform::kDosOk;
}

// Keeps the target as the backup: an older backup goes (a read-only one
// too); when there is no target, no backup remains.
bool KeepBackup(const std::string& target, const std::string& backup) {
  if (Exists(backup)) platform::SetAttributes(backup, platform::kAttrArchive);
  if (!Exists(target)) {
    if (Exists(backup)) platform::DeleteFile(backup);
    return true;
  }
  return CopyToBackup(target, backup);
}

// The lines from `first` on as the new content of the target. The new file
// is written completely beside the target before the old one is kept as the
// backup and the new one takes its place, so a failure at any step leaves
// the old start-up file or the new one, never a missing or partial one.
void WriteLines(const std::string& target, const std::string& backup, uint32_t first, bool ini) {
  std::string content;
  for (uint32_t n = first; n <= text::TextLineCount + 1; ++n) {
    std::string line = n <= text::TextLineCount ? text::GetLine(n) : std::string();
    if (ini || !line.empty()) content += line + "\r\n";
  }

  // A read-only start-up file can be replaced; should the replacement fail,
  // the old file keeps its attributes.
  uint8_t attributes = 0;
  const bool existed = platform::GetAttributes(target, attributes) == platform::kDosOk;
  if (existed) platform::SetAttributes(target, platform::kAttrArchive);
  auto fail = [&] {
    if (existed) platform::SetAttributes(target, attributes);
    dosutil::EndRun(3);
  };
  int handle = -1;
  if (platform::CreateReplacement(target, handle) != platform::kDosOk) fail();
  if (!WriteAll(handle, content) || !KeepBackup(target, backup)) {
    platform::DiscardReplacement(handle);
    fail();
  }
  // A failed commit removes the new file itself and leaves the target.
  if (platform::CommitReplacement(handle) != platform::kDosOk) fail();
  ApplyFileDate(target);
  text::TruncateLines(first);
}

void WriteProtect(const std::string& target, bool ini) {
  if (!ini && WorkingOptions.WriteProtectOn) platform::SetAttributes(target, platform::kAttrReadOnly);
}

void BuildCFile(const std::string& name, uint32_t first, bool ini) {
  std::string stored = configurations::StoredFileName(WorkingOptions.CLetter, name);
  if (!dosutil::FindExisting(stored)) return;
  text::LoadTextFile(stored);
  const std::string target = WorkingOptions.CTargetPath.str();
  WriteLines(target, BackupName(ini, ini ? "SYSTEM" : "CONFIG"), first, ini);
  WriteProtect(target, ini);
}

void BuildAFile(const std::string& name, uint32_t first, bool ini) {
  const std::string displayName = dosutil::DeleteChar(name, '.');
  uint32_t setLine = 0;
  if (!ini) {
    if (WorkingOptions.InsertCallLine) text::AppendLine(std::string(255, ' '));
    if (WorkingOptions.SetVariableOn) {
      text::AppendLine("set " + WorkingOptions.VariableName.str() + "=" + displayName);
      setLine = text::TextLineCount;
    }
    if (WorkingOptions.PreliminaryOn && dosutil::FileExists(WorkingOptions.PreliminaryFileName))
      text::LoadTextFile(WorkingOptions.PreliminaryFileName);
  }
  std::string stored = configurations::StoredFileName(WorkingOptions.ALetter, name);
  if (dosutil::FindExisting(stored)) text::LoadTextFile(stored);

  if (!ini) {
    // A later line setting the same variable (the set line of an earlier
    // activation, saved with the active files) would name the wrong
    // configuration after the start.
    if (setLine != 0)
      for (uint32_t n = setLine + 1; n <= text::TextLineCount; ++n)
        if (SetsVariable(text::GetLine(n), WorkingOptions.VariableName.str()))
          text::ReplaceLine(n, "");
    const std::string marker = (":! " + displayName).substr(0, 13);
    bool marked = false;
    for (uint32_t n = first; n <= text::TextLineCount; ++n) {
      if (text::GetLine(n).starts_with(":! ")) {
        text::ReplaceLine(n, marker);
        marked = true;
      }
    }
    if (!marked) text::AppendLine(marker);
    const std::string& program = WorkingOptions.ProgramPath.str();
    if (WorkingOptions.InsertCallLine) {
      // Drops an older call line of the program, written as a label or as a
      // command; the placeholder holds only blanks and so never matches.
      if (!program.empty())
        for (uint32_t n = first; n <= text::TextLineCount; ++n)
          if (dosutil::UpperCase(text::GetLine(n)).find(program) != std::string::npos)
            text::ReplaceLine(n, "");
      text::ReplaceLine(first, CallLineLabel());
    }
  }
  const std::string target = WorkingOptions.ATargetPath.str();
  WriteLines(target, BackupName(ini, ini ? "WIN" : "AUTOEXEC"), first, ini);
  WriteProtect(target, ini);
}

}  // namespace

bool SetsVariable(const std::string& line, const std::string& variable) {
  std::size_t at = line.find_first_not_of(" \t");
  if (at != std::string::npos && line[at] == '@') ++at;
  if (at == std::string::npos || dosutil::UpperCase(line.substr(at, 3)) != "SET") return false;
  at += 3;
  const std::size_t name = line.find_first_not_of(" \t", at);
  if (name == std::string::npos || name == at) return false;
  return dosutil::UpperCase(line.substr(name, variable.size() + 1)) ==
         dosutil::UpperCase(variable) + "=";
}

std::string CallLineLabel() {
  return ":" + CallLine();
}

bool CallLineOptions(const std::string& line, std::string& options) {
  const std::string& program = WorkingOptions.ProgramPath.str();
  if (program.empty()) return false;
  std::size_t at = 0;
  if (at < line.size() && line[at] == ':') ++at;
  if (at < line.size() && line[at] == '@') ++at;
  if (dosutil::UpperCase(line.substr(at, program.size())) != dosutil::UpperCase(program))
    return false;
  at += program.size();
  if (at < line.size() && line[at] != ' ' && line[at] != '/') return false;
  options = dosutil::TrimBoth(line.substr(at));
  return true;
}

std::string CallLine() {
  const auto& o = WorkingOptions;
  std::string line = o.ProgramPath.str() + " ";
  line += "/T=" + dosutil::LongToStr(o.BootTimeoutSeconds) + "/R=" + dosutil::LongToStr(o.RestartSeconds);
  if (!o.SetVariableOn) line += "/V";
  if (o.WriteProtectOn) line += "/P";
  if (!o.RedirectCheckOn) line += "/F";
  if (o.PreliminaryOn) line += "/O=" + o.PreliminaryFileName.str();
  if (o.MonochromeOn) line += "/M";
  line += "/A=" + o.ConfigurationDirectory.str();
  if (!o.BeepOn) line += "/S";
  int major = 0;
  int minor = 0;
  platform::DosVersion(major, minor);
  // Above DOS 3.20 "@" keeps the batch processor from echoing the line.
  if (major * 100 + minor > 320) line = "@" + line;
  return line.substr(0, kCallLineMax);
}

void ActivateConfiguration(const std::string& name, int selection, bool ini) {
  toolkit::ShowBusyNotice(true);
  std::string part = dosutil::UpperCase(name.substr(0, 13));
  if (selection < 0) {
    int index = configurations::FindConfiguration(part);
    selection = -selection;
    part = configurations::ConfigurationName(index, configurations::NameForm::kFile);
  }
  const uint32_t first = text::TextLineCount + 1;
  switch (selection) {
    case 1:
    case 5:
      BuildCFile(part, first, ini);
      break;
    case 2:
    case 6:
      BuildAFile(part, first, ini);
      break;
    case 7:
      BuildCFile(part, first, ini);
      BuildAFile(part, first, ini);
      break;
    default:
      dosutil::EndRun(9);
  }
  toolkit::ShowBusyNotice(false);
}

std::string SaveAsConfiguration(const std::string& typedName) {
  std::string name = typedName.substr(0, 12);
  if (name.empty() || name.find('.') != std::string::npos || !configurations::StorableName(name))
    dosutil::EndRun(8);
  if (!configurations::EnsureConfigurationDirectory()) dosutil::EndRun(5);
  const char drive = platform::CurrentDrive();
  std::string noted;
  platform::CurrentDirectory(drive, noted);
  noted = std::string(1, drive) + ":" + noted;
  configurations::EnterConfigurationDirectory();
  const std::string part = configurations::FileNamePart(name);
  const auto& o = WorkingOptions;
  if (dosutil::FileExists(o.CTargetPath))
    dosutil::CopyFileOrDie(o.CTargetPath, configurations::StoredFileName(o.CLetter, part));
  if (dosutil::FileExists(o.ATargetPath))
    dosutil::CopyFileOrDie(o.ATargetPath, configurations::StoredFileName(o.ALetter, part));
  configurations::ChangeIntoDirectory(noted);
  return configurations::StoredDisplayName(name);
}

void CreateRemFile(const std::string& path) {
  if (!dosutil::ReplaceFileContent(path, "REM\r\n")) dosutil::EndRun(3);
}

void ApplyFileDate(const std::string& path) {
  if (WorkingOptions.ChangeFileDate != 0) return;
  dosutil::SetFileTime(path, static_cast<int64_t>(WorkingOptions.RememberedFileDate));
}

void SaveFoundFiles() {
  const auto& o = WorkingOptions;
  if (!dosutil::FileExists(o.CTargetPath)) CreateRemFile(o.CTargetPath);
  if (!dosutil::FileExists(o.ATargetPath)) CreateRemFile(o.ATargetPath);
  SaveAsConfiguration("SAVED-ORIG");
  configurations::ScanConfigurations();
}

}  // namespace activation
