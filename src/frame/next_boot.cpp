#include "frame/next_boot.h"

#include <string>

#include "activation/activate.h"
#include "configurations/list.h"
#include "configurations/menu_lines.h"
#include "configurations/state.h"
#include "dosutil/errors.h"
#include "dosutil/files.h"
#include "dosutil/options.h"
#include "dosutil/strings.h"
#include "platform/console/console.h"

namespace frame {

using dosutil::EndCode;
using dosutil::WorkingOptions;

namespace {

constexpr const char* kNextKey = "NEXT=";
constexpr const char* kReturnKey = "RETURN=";

}  // namespace

std::string NextBootPath() {
  std::string directory = WorkingOptions.ConfigurationDirectory.str();
  // An empty directory is the current one.
  if (!directory.empty() && directory.back() != '\\') directory += '\\';
  return directory + kNextBootFile;
}

namespace {

// The stored configuration of that display name, 0 when none (a scan that
// is not whole ends the run with error 3: a short list is no answer).
int StoredIndex(const std::string& name) {
  configurations::ScanConfigurations();
  if (!configurations::State.ScanComplete) dosutil::EndRun(EndCode::kFileError);
  const std::string wanted = dosutil::UpperCase(name);
  for (int i = 1; i <= configurations::ConfigurationList.Count; ++i) {
    if (configurations::ConfigurationName(i, configurations::NameForm::kDisplay) == wanted)
      return i;
  }
  return 0;
}

// The configuration in force: the name marker of the active AUTOEXEC.BAT.
std::string CurrentConfiguration() {
  const configurations::AFileNotes active =
      configurations::ReadAFileNotes(WorkingOptions.ATargetPath.str(), true);
  if (!active.markerFound) return {};
  return dosutil::UpperCase(dosutil::TrimBlanks(active.marker, dosutil::TrimEnd::kTrailing));
}

void Activate(const std::string& name, bool withCallLine) {
  const bool kept = WorkingOptions.InsertCallLine;
  WorkingOptions.InsertCallLine = withCallLine;
  activation::ActivateConfiguration(name, activation::FileSelection::kBoth,
                                    activation::StartupPair::kDos,
                                    activation::NameGiven::kTypedName);
  WorkingOptions.InsertCallLine = kept;
}

}  // namespace

NextBoot ReadNextBoot() {
  NextBoot record;
  const std::string path = NextBootPath();
  switch (dosutil::FilePresence(path)) {
    case dosutil::Presence::kAbsent:
      return record;
    case dosutil::Presence::kUnknown:
      dosutil::EndRun(EndCode::kFileError);
    case dosutil::Presence::kFound:
      break;
  }
  dosutil::TextFile f;
  if (!dosutil::OpenTextFileQuietly(f, path)) dosutil::EndRun(EndCode::kFileError);
  f.keepReadErrors = true;
  std::string line;
  while (dosutil::ReadTextLine(f, line)) {
    line = dosutil::TrimBoth(line);
    if (line.starts_with(kNextKey)) record.next = line.substr(std::string(kNextKey).size());
    if (line.starts_with(kReturnKey)) record.returnTo = line.substr(std::string(kReturnKey).size());
  }
  dosutil::CloseTextFile(f);
  if (f.readError != 0) dosutil::EndRun(EndCode::kFileError);
  return record;
}

void WriteNextBoot(const NextBoot& record) {
  const configurations::ChangesLock lock;
  dosutil::ReplacementSet set;
  const std::string path = NextBootPath();
  bool staged = false;
  if (record.next.empty() && record.returnTo.empty()) {
    staged = dosutil::StageRemoval(set, path);
  } else {
    std::string content = "; the configuration for the next quorven --boot only\r\n";
    if (!record.next.empty()) content += kNextKey + record.next + "\r\n";
    if (!record.returnTo.empty()) content += kReturnKey + record.returnTo + "\r\n";
    staged = dosutil::StageContent(set, path, content);
  }
  if (!staged) {
    dosutil::DiscardReplacements(set);
    dosutil::EndRun(EndCode::kFileError);
  }
  if (!dosutil::CommitReplacements(set)) dosutil::EndRun(EndCode::kFileError);
}

void RecordNextBoot(const std::string& typedName) {
  const configurations::ChangesLock lock;
  if (typedName == "-") {
    WriteNextBoot({});
    return;
  }
  const int index = configurations::FindConfiguration(typedName);
  NextBoot record = ReadNextBoot();
  record.next = configurations::ConfigurationName(index, configurations::NameForm::kDisplay);
  WriteNextBoot(record);
}

std::string ReturnConfiguration(const NextBoot& record, const std::string& current) {
  if (!record.returnTo.empty()) return record.returnTo;
  if (record.next.empty()) return {};
  return dosutil::UpperCase(current);
}

bool BootOnceOrReturn(bool withCallLine) {
  if (!dosutil::DirectoryExists(WorkingOptions.ConfigurationDirectory.str())) return false;
  if (dosutil::FilePresence(NextBootPath()) == dosutil::Presence::kAbsent) return false;
  const configurations::ChangesLock lock;
  NextBoot record = ReadNextBoot();
  if (!record.next.empty()) {
    if (StoredIndex(record.next) > 0) {
      // The way back is recorded first: should the activation fail, the
      // next boot activates what is in force now, which changes nothing.
      const std::string next = record.next;
      WriteNextBoot({"", ReturnConfiguration(record, CurrentConfiguration())});
      Activate(next, withCallLine);
      return true;
    }
    platform::console::WriteStandardErrorLine("quorven: " + record.next +
                                              ": no longer stored; booting as usual");
    record.next.clear();
  }
  if (record.returnTo.empty()) {
    WriteNextBoot({});
    return false;
  }
  // Activated again before the record goes: a stop in between activates it
  // once more, which changes nothing.
  if (StoredIndex(record.returnTo) > 0) Activate(record.returnTo, withCallLine);
  WriteNextBoot({});
  return false;
}

}  // namespace frame
