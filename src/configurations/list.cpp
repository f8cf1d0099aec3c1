#include "configurations/list.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "configurations/menu_lines.h"
#include "configurations/state.h"
#include "dosutil/errors.h"
#include "dosutil/files.h"
#include "dosutil/heap.h"
#include "dosutil/options.h"
#include "dosutil/shorttext.h"
#include "dosutil/state.h"
#include "dosutil/strings.h"
#include "platform/dos.h"
#include "text/state.h"
#include "text/textmem.h"

namespace configurations {

ConfigurationListRecord ConfigurationList;

namespace {

using dosutil::EndCode;
using dosutil::WorkingOptions;

int32_t Signed(uint32_t stamp) {
  return static_cast<int32_t>(stamp);
}

std::string NamePartOf(const ConfigurationEntry& e) {
  int line = e.AMark + e.CMark;
  if (line <= 0) return "";
  return text::GetLine(static_cast<uint32_t>(line));
}

int ChangeIntoDirectoryCode(const std::string& path) {
  if (path.empty()) return platform::kDosOk;
  if (path.size() >= 2 && path[1] == ':') {
    if (int rc = platform::SetCurrentDrive(dosutil::DriveOfPath(path))) return rc;
    if (path.size() == 2) return platform::kDosOk;
  }
  return platform::ChangeDirectory(path);
}

// EnterConfigurationDirectory with the DOS code of the change that failed.
int EnterConfigurationDirectoryCode() {
  if (int rc = ChangeIntoDirectoryCode(WorkingOptions.ReturnDirectory)) return rc;
  const std::string& dir = WorkingOptions.ConfigurationDirectory;
  const char drive = dosutil::DriveOfPath(dir);
  std::string current;
  if (platform::CurrentDirectory(drive, current) == platform::kDosOk)
    WorkingOptions.ReturnDirectory = std::string(1, drive) + ":" + current;
  return ChangeIntoDirectoryCode(dir);
}

// The drives whose files a change touches, each once, in letter order so
// that two runs never wait for each other crosswise.
std::vector<char> ChangedDrives() {
  std::vector<char> drives;
  for (const std::string& path :
       {WorkingOptions.CTargetPath.str(), WorkingOptions.ATargetPath.str(),
        WorkingOptions.ConfigurationDirectory.str()})
    drives.push_back(dosutil::DriveOfPath(path));
  std::sort(drives.begin(), drives.end());
  drives.erase(std::unique(drives.begin(), drives.end()), drives.end());
  return drives;
}

}  // namespace

void LockChanges() {
  if (State.Locks.depth++ > 0) return;
  for (const char drive : ChangedDrives()) {
    const int rc = platform::LockDrive(drive, State.LockWaitMilliseconds);
    if (rc == platform::kDosInvalidDrive) continue;  // nothing there to change
    if (rc != platform::kDosOk) {
      UnlockChanges();
      State.Locks.depth = 0;
      dosutil::EndRunSaying(
          EndCode::kFileError,
          "Drive " + std::string(1, drive) +
              ": is being changed by another run of the program; nothing was changed.");
    }
    State.Locks.drives.push_back(drive);
  }
}

void UnlockChanges() {
  if (State.Locks.depth > 1) {
    --State.Locks.depth;
    return;
  }
  State.Locks.depth = 0;
  for (auto it = State.Locks.drives.rbegin(); it != State.Locks.drives.rend(); ++it)
    platform::UnlockDrive(*it);
  State.Locks.drives.clear();
}

bool ChangeIntoDirectory(const std::string& path) {
  return ChangeIntoDirectoryCode(path) == platform::kDosOk;
}

std::string StoredFileName(char letter, const std::string& namePart) {
  if (namePart == ".") return std::string(1, letter);
  return std::string(1, letter) + namePart;
}

bool EnterConfigurationDirectory() {
  return EnterConfigurationDirectoryCode() == platform::kDosOk;
}

bool EnsureConfigurationDirectory() {
  bool result = true;
  bool quiet = dosutil::State.QuietErrors;
  dosutil::State.QuietErrors = true;
  // One fallback to the start directory; should that fail as well, stop
  // instead of trying it for ever.
  for (int attempt = 0; attempt < 2; ++attempt) {
    dosutil::State.ErrorFlag = false;
    dosutil::MakeDirectories(WorkingOptions.ConfigurationDirectory);
    // A disk image refused once the directory was looked into (a file
    // there with a broken cluster chain) is as one refused at the start.
    if (!platform::DriveComplaint(dosutil::DriveOfPath(WorkingOptions.ConfigurationDirectory.str()))
             .empty()) {
      result = false;
      break;
    }
    if (!dosutil::State.ErrorFlag) break;
    WorkingOptions.ConfigurationDirectory = WorkingOptions.StartDirectory.str();
    result = false;
  }
  dosutil::State.QuietErrors = quiet;
  WorkingOptions.ConfigurationDirectory =
      dosutil::StripTrailingBackslash(WorkingOptions.ConfigurationDirectory);
  return result;
}

void PrepareConfigurations() {
  if (!EnsureConfigurationDirectory()) dosutil::EndRun(EndCode::kWrongDirectory);
  // A removal of several files that a stopped run left half done is
  // completed before anything is listed.
  if (dosutil::FilePresence(WorkingOptions.ConfigurationDirectory.str() + "\\" +
                            dosutil::kRemovalJournalName) != dosutil::Presence::kAbsent) {
    const ChangesLock lock;
    if (!dosutil::CompleteStagedRemovals(WorkingOptions.ConfigurationDirectory.str()))
      dosutil::EndRun(EndCode::kFileError);
  }
  ScanConfigurations();
}

void ScanConfigurations() {
  text::ClearTextMemory();
  dosutil::ReleaseHeapMark();
  dosutil::SetHeapMark();
  State.MenuLinesBuilt = false;

  ConfigurationEntry* entries = ConfigurationList.Entries;
  for (auto& e : ConfigurationList.Entries) e = ConfigurationEntry{};
  ConfigurationList.Count = 0;

  // A directory not entered or not listed whole is no empty directory: the
  // list stays empty and says so, rather than showing another directory's
  // files or too few.
  std::vector<platform::FindEntry> found;
  State.ScanError = EnterConfigurationDirectoryCode();
  if (State.ScanError == platform::kDosOk) {
    State.ScanError =
        platform::FindFiles("*.*", platform::kAttrReadOnly | platform::kAttrArchive, found);
    if (State.ScanError == platform::kDosNoMoreFiles) State.ScanError = platform::kDosOk;
  }
  State.ScanComplete = State.ScanError == platform::kDosOk;
  if (!State.ScanComplete) found.clear();

  const char aLetter = WorkingOptions.ALetter;
  const char cLetter = WorkingOptions.CLetter;
  int n = 0;
  for (const auto& f : found) {
    if (text::State.TextLineCount >= static_cast<uint32_t>(kMaxStoredFiles)) break;
    dosutil::FileNameText name = f.name;
    if (name.size() == 1) name = name.str() + kEmptyNamePart;
    if (name.empty() || (name[0] != aLetter && name[0] != cLetter)) continue;
    ++n;
    text::AppendLine(name.str().substr(1));
    auto line = static_cast<int16_t>(text::State.TextLineCount);
    entries[n].Stamp = f.packedTime;
    entries[n].AMark = name[0] == cLetter ? static_cast<int16_t>(-line) : line;
  }

  // Pairing: each A-kind file takes the first C-kind file of the same name
  // part that no earlier A-kind file took, in directory order.
  std::unordered_map<std::string, std::vector<int>> cKind;
  for (int j = 1; j <= n; ++j)
    if (entries[j].AMark < 0)
      cKind[text::GetLine(static_cast<uint32_t>(-entries[j].AMark))].push_back(j);
  std::unordered_map<std::string, std::size_t> taken;
  for (int i = 1; i <= n; ++i) {
    ConfigurationEntry& a = entries[i];
    if (a.AMark <= 0) continue;
    std::string part = text::GetLine(static_cast<uint32_t>(a.AMark));
    auto it = cKind.find(part);
    std::size_t& next = taken[part];
    if (it != cKind.end() && next < it->second.size()) {
      ConfigurationEntry& c = entries[it->second[next++]];
      if (Signed(c.Stamp) > Signed(a.Stamp)) a.Stamp = c.Stamp;
      c.AMark = 0;
    } else {
      a.AMark = static_cast<int16_t>(a.AMark + 1);
      a.CMark = -1;
    }
  }
  for (auto& e : ConfigurationList.Entries) {
    if (e.AMark < 0) {
      e.CMark = static_cast<int16_t>(-e.AMark + 1);
      e.AMark = -1;
    }
  }

  int count = 0;
  for (int i = 1; i <= n; ++i)
    if (entries[i].AMark != 0) entries[++count] = entries[i];
  for (int i = count + 1; i <= n; ++i) entries[i] = ConfigurationEntry{};
  entries[0] = ConfigurationEntry{};
  ConfigurationList.Count = static_cast<uint16_t>(count);

  // The exchange sorts of the list are stable; a stable sort with the same
  // comparison gives the same order.
  ConfigurationEntry* begin = entries + 1;
  ConfigurationEntry* end = entries + 1 + count;
  if (WorkingOptions.SortCriterion == dosutil::SortBy::kNewestFirst) {
    std::stable_sort(begin, end, [](const ConfigurationEntry& x, const ConfigurationEntry& y) {
      return Signed(x.Stamp) > Signed(y.Stamp);
    });
  } else if (WorkingOptions.SortCriterion == dosutil::SortBy::kName) {
    std::vector<std::pair<std::string, ConfigurationEntry>> keyed;
    keyed.reserve(static_cast<std::size_t>(count));
    for (auto* e = begin; e != end; ++e) keyed.emplace_back(NamePartOf(*e), *e);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    for (int i = 0; i < count; ++i) begin[i] = keyed[static_cast<std::size_t>(i)].second;
  }
}

bool RescanOrReport() {
  ScanConfigurations();
  if (!State.ScanComplete) dosutil::EndRun(dosutil::EndCode::kFileError);
  return State.ScanComplete;
}

std::string ConfigurationName(int index, NameForm form) {
  if (index <= 0 || index >= kListEntries) return "";
  const ConfigurationEntry& e = ConfigurationList.Entries[index];
  int line = e.AMark + e.CMark;
  if (line <= 0) return "";
  std::string part = text::GetLine(static_cast<uint32_t>(line));
  std::string name = form == NameForm::kDisplay
                         ? dosutil::DeleteChar(part, '.')
                         : dosutil::DeleteBlanks(dosutil::DeleteChar(part, '?'));
  return dosutil::FileNameText(name);
}

std::string FileNamePart(const std::string& typedName) {
  std::string name = dosutil::TypedNameText(typedName).str();
  if (name.size() > 7) name.insert(7, ".");
  return name;
}

bool StorableName(const std::string& typedName) {
  static constexpr std::string_view kReserved = "*?<>|+=;,[]\"/\\: ";
  for (char c : typedName) {
    const auto code = static_cast<unsigned char>(c);
    // Bytes above 127 (code-page letters, or UTF-8 as a host shell passes
    // them): no drive of this platform holds such a file name.
    if (code < 0x20 || code >= 0x7F || kReserved.find(c) != std::string_view::npos) return false;
  }
  return true;
}

std::string StoredDisplayName(const std::string& typedName) {
  return dosutil::DeleteChar(FileNamePart(typedName), '.');
}

int FindConfiguration(const std::string& typedName) {
  // Cut as saving cuts it (12), so that every name B= stores under is
  // found again: a dot in the 13th character is gone there too.
  std::string name = dosutil::UpperCase(dosutil::FileNameText(typedName));
  if (name.empty() || name.find('.') != std::string::npos || !StorableName(name))
    dosutil::EndRun(EndCode::kWrongConfigurationName);
  name = StoredDisplayName(name);
  PrepareConfigurations();
  // A directory that could not be read says nothing about the name.
  if (!State.ScanComplete) dosutil::EndRun(EndCode::kFileError);
  for (int i = 1; i <= ConfigurationList.Count; ++i)
    if (ConfigurationName(i, NameForm::kDisplay) == name) return i;
  dosutil::EndRun(EndCode::kWrongConfigurationName);
}

}  // namespace configurations
