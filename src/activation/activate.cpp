#include "activation/activate.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "activation/state.h"
#include "configurations/list.h"
#include "dosutil/errors.h"
#include "dosutil/files.h"
#include "dosutil/options.h"
#include "dosutil/shorttext.h"
#include "dosutil/state.h"
#include "dosutil/strings.h"
#include "platform/dos.h"
#include "text/state.h"
#include "text/textmem.h"
#include "toolkit/boxes.h"

namespace activation {

namespace {

using dosutil::EndCode;
using dosutil::WorkingOptions;

// The name marker line, ":! " and the display name.
constexpr std::size_t kNameMarkerMax = 13;
// The name an activation is given, before it is looked up or used as a
// name part.
constexpr std::size_t kActivatedNameMax = 13;

std::string BackupName(bool ini, const char* kindName) {
  std::string dir =
      ini ? dosutil::CollapseDoubled(WorkingOptions.WindowsDirectory.str() + "\\", '\\')
          : std::string(1, WorkingOptions.TargetDrive) + ":\\";
  return dir + kindName + ".BAK";
}

// An activation that cannot be carried out whole ends here, before any
// start-up file or backup changed: the lines it assembled go, and so do the
// files it wrote beside the targets.
[[noreturn]] void Fail(dosutil::ReplacementSet& set, uint32_t first) {
  dosutil::DiscardReplacements(set);
  text::TruncateLines(first);
  dosutil::EndRun(EndCode::kFileError);
}

// Whether a file that an activation reads is there; a lookup that fails is
// not "missing" but the end of the activation.
bool Present(const std::string& name, dosutil::ReplacementSet& set, uint32_t first) {
  switch (dosutil::FilePresence(name)) {
    case dosutil::Presence::kFound:
      return true;
    case dosutil::Presence::kAbsent:
      return false;
    case dosutil::Presence::kUnknown:
      break;
  }
  Fail(set, first);
}

// Appends every line of the file, or ends the activation: a file that cannot
// be read to its end, or that holds a line longer than a text, would be
// written shortened.
void LoadWhole(const std::string& name, dosutil::ReplacementSet& set, uint32_t first) {
  dosutil::TextFile f;
  if (!dosutil::OpenTextFileQuietly(f, name)) Fail(set, first);
  f.keepReadErrors = true;
  std::string line;
  while (dosutil::ReadTextLine(f, line)) text::AppendLine(line);
  dosutil::CloseTextFile(f);
  if (f.readError != 0 || f.lineCut) Fail(set, first);
}

// The lines from `from` on as the content of a start-up file; they leave the
// text memory.
std::string TakeLines(uint32_t from, bool ini) {
  std::string content;
  for (uint32_t n = from; n <= text::State.TextLineCount + 1; ++n) {
    std::string line = n <= text::State.TextLineCount ? text::GetLine(n) : std::string();
    if (ini || !line.empty()) content += line + "\r\n";
  }
  text::TruncateLines(from);
  return content;
}

// The date a written start-up file gets; 0 keeps the time of writing.
uint32_t WrittenFileDate() {
  if (WorkingOptions.ChangeFileDate != 0) return 0;
  return WorkingOptions.RememberedFileDate != 0 ? WorkingOptions.RememberedFileDate
                                                : dosutil::NowPacked();
}

// The new C-kind file, or false when the configuration has none (the active
// one then stays as it is).
bool BuildCFile(const std::string& name, uint32_t first, dosutil::ReplacementSet& set,
                std::string& content, bool ini) {
  const std::string stored = configurations::StoredFileName(WorkingOptions.CLetter, name);
  if (!Present(stored, set, first)) return false;
  const uint32_t from = text::State.TextLineCount + 1;
  LoadWhole(stored, set, first);
  content = TakeLines(from, ini);
  return true;
}

// The preliminary lines, read as the steps before them leave the files: the
// A-kind target has become its backup by then, and a new C-kind file of the
// same activation stands in place of the old one, which is its backup. As
// the files are only replaced at the end, a preliminary file that is one of
// them is read from where that content stands now. newC: the new C-kind
// file, when this activation writes one.
void AppendPreliminary(const std::string* newC, dosutil::ReplacementSet& set, uint32_t first) {
  const std::string& file = WorkingOptions.PreliminaryFileName.str();
  const std::string aTarget = WorkingOptions.ATargetPath.str();
  const std::string cTarget = WorkingOptions.CTargetPath.str();
  std::string source = file;
  if (dosutil::SameFile(file, aTarget)) return;
  if (dosutil::SameFile(file, BackupName(false, "AUTOEXEC"))) {
    source = aTarget;
  } else if (newC && dosutil::SameFile(file, cTarget)) {
    for (std::size_t at = 0, end; (end = newC->find("\r\n", at)) != std::string::npos; at = end + 2)
      text::AppendLine(newC->substr(at, end - at));
    return;
  } else if (newC && dosutil::SameFile(file, BackupName(false, "CONFIG"))) {
    source = cTarget;
  }
  if (Present(source, set, first)) LoadWhole(source, set, first);
}

std::string BuildAFile(const std::string& name, uint32_t first, dosutil::ReplacementSet& set,
                       bool ini, const std::string* newC) {
  const uint32_t from = text::State.TextLineCount + 1;
  const std::string displayName = dosutil::DeleteChar(name, '.');
  uint32_t setLine = 0;
  if (!ini) {
    if (WorkingOptions.SetVariableOn) {
      text::AppendLine("set " + WorkingOptions.VariableName.str() + "=" + displayName);
      setLine = text::State.TextLineCount;
    }
    if (WorkingOptions.PreliminaryOn) AppendPreliminary(newC, set, first);
  }
  const std::string stored = configurations::StoredFileName(WorkingOptions.ALetter, name);
  if (Present(stored, set, first)) LoadWhole(stored, set, first);

  if (!ini) {
    // A later line setting the same variable (the set line of an earlier
    // activation, saved with the active files) would name the wrong
    // configuration after the start.
    if (setLine != 0)
      for (uint32_t n = setLine + 1; n <= text::State.TextLineCount; ++n)
        if (SetsVariable(text::GetLine(n), WorkingOptions.VariableName.str()))
          text::ReplaceLine(n, "");
    const std::string marker = (":! " + displayName).substr(0, kNameMarkerMax);
    bool marked = false;
    for (uint32_t n = from; n <= text::State.TextLineCount; ++n) {
      if (text::GetLine(n).starts_with(":! ")) {
        text::ReplaceLine(n, marker);
        marked = true;
      }
    }
    if (!marked) text::AppendLine(marker);
    const std::string& program = WorkingOptions.ProgramPath.str();
    if (WorkingOptions.InsertCallLine) {
      // Drops an older call line of the program, written as a label or as a
      // command.
      if (!program.empty())
        for (uint32_t n = from; n <= text::State.TextLineCount; ++n)
          if (dosutil::UpperCase(text::GetLine(n)).find(program) != std::string::npos)
            text::ReplaceLine(n, "");
      // Put in front of the lines, not into a text line, which would cut a
      // call line longer than 255 characters.
      return CallLineLabel() + "\r\n" + TakeLines(from, ini);
    }
  }
  return TakeLines(from, ini);
}

// The target's present file becomes the backup (an older backup goes, a
// read-only one too); without a target no backup remains. The copy keeps
// the target's date and time, as a rename would, and the target stays in
// place until its new file replaces it.
void StageBackup(const std::string& target, const std::string& backup, dosutil::ReplacementSet& set,
                 uint32_t first) {
  const bool staged = Present(target, set, first)
                          ? dosutil::StageCopy(set, target, backup, true, true, true)
                          : dosutil::StageRemoval(set, backup);
  if (!staged) Fail(set, first);
}

// Whether the file holds exactly `content`; false when it cannot be read.
bool HoldsExactly(const std::string& name, const std::string& content) {
  const bool kept = dosutil::State.ErrorFlag;
  dosutil::DosFile f;
  if (!dosutil::OpenForRead(f, name, 1)) {
    dosutil::State.ErrorFlag = kept;
    return false;
  }
  std::string bytes(content.size() + 1, '\0');
  const bool same = dosutil::FileSizeOf(f) == content.size() &&
                    dosutil::ReadBlock(f, bytes.data(), bytes.size()) == content.size() &&
                    bytes.compare(0, content.size(), content) == 0;
  dosutil::CloseFile(f);
  dosutil::State.ErrorFlag = kept;
  return same;
}

// Reads both stored files and writes every new file beside its target
// before the first of them is put in place; then the backups and the
// start-up files are replaced as one set. An error on the way leaves both
// start-up files and both backups as they were.
void ActivatePair(const std::string& name, bool takeC, bool takeA, bool ini) {
  const uint32_t first = text::State.TextLineCount + 1;
  dosutil::ReplacementSet set;
  // The stored files are read by their bare names, from the configuration
  // directory only.
  if (!configurations::EnterConfigurationDirectory()) Fail(set, first);
  std::string cContent;
  const bool writeC = takeC && BuildCFile(name, first, set, cContent, ini);
  const std::string aContent =
      takeA ? BuildAFile(name, first, set, ini, writeC ? &cContent : nullptr) : std::string();

  const std::string cTarget = WorkingOptions.CTargetPath.str();
  const std::string aTarget = WorkingOptions.ATargetPath.str();
  const std::string cBackup = BackupName(ini, ini ? "SYSTEM" : "CONFIG");
  // Completing a stopped activation whose new C-kind file is in place
  // already (the stop fell between the two start-up files): its backup holds
  // the file from before, and taking it again would lose that. Not when the
  // preliminary lines were read from that backup as if it were retaken.
  const bool keepC = writeC && State.CompletingActivation &&
                     !(takeA && WorkingOptions.PreliminaryOn &&
                       dosutil::SameFile(WorkingOptions.PreliminaryFileName.str(), cBackup)) &&
                     HoldsExactly(cTarget, cContent);
  if (writeC && !keepC) StageBackup(cTarget, cBackup, set, first);
  if (takeA) StageBackup(aTarget, BackupName(ini, ini ? "WIN" : "AUTOEXEC"), set, first);
  // Both backups stand before the first start-up file is replaced.
  dosutil::EndPhase(set);
  const uint32_t date = WrittenFileDate();
  const bool protect = !ini && WorkingOptions.WriteProtectOn;
  if (writeC && !keepC && !dosutil::StageContent(set, cTarget, cContent, date, true, protect))
    Fail(set, first);
  if (takeA && !dosutil::StageContent(set, aTarget, aContent, date, true, protect))
    Fail(set, first);
  if (!dosutil::CommitReplacements(set)) Fail(set, first);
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
  line += "/T=" + dosutil::LongToStr(o.BootTimeoutSeconds) +
          "/R=" + dosutil::LongToStr(o.RestartSeconds);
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
  // A batch label, never run by DOS: written whole, whatever its length.
  return line;
}

void ActivateConfiguration(const std::string& name, FileSelection selection, StartupPair pair,
                           NameGiven given) {
  const bool ini = pair == StartupPair::kIni;
  // Held from the look-up of the name, which lists the stored files, to the
  // last rename.
  const configurations::ChangesLock lock;
  toolkit::ShowBusyNotice(true);
  std::string part = dosutil::UpperCase(name.substr(0, kActivatedNameMax));
  if (given == NameGiven::kTypedName) {
    int index = configurations::FindConfiguration(part);
    part = configurations::ConfigurationName(index, configurations::NameForm::kFile);
  }
  switch (selection) {
    case FileSelection::kCFile:
    case FileSelection::kCFileOfWhole:
      ActivatePair(part, true, false, ini);
      break;
    case FileSelection::kAFile:
    case FileSelection::kAFileOfWhole:
      ActivatePair(part, false, true, ini);
      break;
    case FileSelection::kBoth:
      ActivatePair(part, true, true, ini);
      break;
    default:
      dosutil::EndRun(EndCode::kWrongIndex);
  }
  toolkit::ShowBusyNotice(false);
}

namespace {

constexpr char kRemFileContent[] = "REM\r\n";

// SaveAsConfiguration; with createMissing, a start-up file that is surely
// absent is created with "REM" and stored so, in the same set as the
// copies: a save that fails leaves the root as it was.
std::string StoreStartupFiles(const std::string& typedName, bool createMissing) {
  const dosutil::FileNameText name = typedName;
  if (name.empty() || name.str().find('.') != std::string::npos ||
      !configurations::StorableName(name))
    dosutil::EndRun(EndCode::kWrongConfigurationName);
  if (!configurations::EnsureConfigurationDirectory()) dosutil::EndRun(EndCode::kWrongDirectory);
  const char drive = platform::CurrentDrive();
  std::string noted;
  // The current drive always has a current directory.
  platform::IgnoreResult(platform::CurrentDirectory(drive, noted));
  noted = std::string(1, drive) + ":" + noted;
  // The stored files are written by their bare names: only into the
  // configuration directory.
  if (!configurations::EnterConfigurationDirectory()) dosutil::EndRun(EndCode::kFileError);
  const std::string part = configurations::FileNamePart(name);
  const auto& o = WorkingOptions;
  // Both files of the configuration are stored, or neither is.
  const configurations::ChangesLock lock;
  dosutil::ReplacementSet set;
  std::string firstStep;  // what a failed commit names
  for (const auto& [source, letter] :
       {std::pair{o.CTargetPath.str(), o.CLetter}, std::pair{o.ATargetPath.str(), o.ALetter}}) {
    const bool named = !dosutil::IsWildcardOrEmpty(source);
    const dosutil::Presence presence =
        named ? dosutil::LookUpFile(source) : dosutil::Presence::kAbsent;
    // A start-up file that could not be looked up is neither stored nor
    // overwritten.
    if (presence == dosutil::Presence::kUnknown) {
      if (createMissing) dosutil::EndRun(EndCode::kFileError);
      dosutil::FatalFileError(source);
    }
    const std::string stored = configurations::StoredFileName(letter, part);
    if (firstStep.empty()) firstStep = source + " oder " + stored;
    if (presence == dosutil::Presence::kFound) {
      if (!dosutil::StageCopy(set, source, stored, dosutil::State.KeepTimeOnCopy))
        dosutil::FatalFileError(source + " oder " + stored);
    } else if (createMissing && named) {
      if (!dosutil::StageContent(set, source, kRemFileContent))
        dosutil::EndRun(EndCode::kFileError);
      if (!dosutil::StageContent(set, stored, kRemFileContent))
        dosutil::FatalFileError(source + " oder " + stored);
    }
  }
  // Nothing to store is no configuration stored: file not found.
  if (set.files.empty()) dosutil::RunTimeError(platform::kDosFileNotFound);
  if (!dosutil::CommitReplacements(set)) {
    // The files are in place (as standard error said), only their
    // directory's sync failed: a file error, nothing to name as unwritten.
    if (set.unsynced) dosutil::EndRun(EndCode::kFileError);
    dosutil::FatalFileError(firstStep);
  }
  configurations::ChangeIntoDirectory(noted);
  return configurations::StoredDisplayName(name);
}

}  // namespace

std::string SaveAsConfiguration(const std::string& typedName) {
  return StoreStartupFiles(typedName, false);
}

void CreateRemFile(const std::string& path) {
  if (!dosutil::ReplaceFileContent(path, kRemFileContent)) dosutil::EndRun(EndCode::kFileError);
}

void ApplyFileDate(const std::string& path) {
  if (WorkingOptions.ChangeFileDate != 0) return;
  dosutil::SetFileTime(path, static_cast<int64_t>(WorkingOptions.RememberedFileDate));
}

void SaveFoundFiles() {
  // The start-up files created where missing and the copies of both go in
  // one set: all of them, or none when the save fails.
  StoreStartupFiles("SAVED-ORIG", true);
  configurations::ScanConfigurations();
}

}  // namespace activation
