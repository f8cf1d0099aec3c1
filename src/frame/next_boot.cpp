#include "frame/next_boot.h"

#include <string>

#include "activation/activate.h"
#include "activation/state.h"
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
constexpr const char* kBegunKey = "BOOTING=";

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

namespace {

// The lines of the record file; false when it cannot be opened or read.
bool ReadRecordFile(const std::string& path, NextBoot& record) {
  dosutil::TextFile f;
  if (!dosutil::OpenTextFileQuietly(f, path)) return false;
  f.keepReadErrors = true;
  std::string line;
  while (dosutil::ReadTextLine(f, line)) {
    line = dosutil::TrimBoth(line);
    if (line.starts_with(kNextKey)) record.next = line.substr(std::string(kNextKey).size());
    if (line.starts_with(kBegunKey)) {
      record.next = line.substr(std::string(kBegunKey).size());
      record.begun = true;
    }
    if (line.starts_with(kReturnKey)) record.returnTo = line.substr(std::string(kReturnKey).size());
  }
  dosutil::CloseTextFile(f);
  return f.readError == 0;
}

// For --boot, which has no report line of its own: the failure is said on
// standard error, and the run ends with error 3.
[[noreturn]] void EndBootRun(const std::string& reason) {
  platform::console::WriteStandardErrorLine("quorven: " + NextBootPath() + ": " + reason +
                                            " (error 3)");
  dosutil::EndRun(EndCode::kFileError);
}

// Whether --boot has a record to act on; a lookup that failed says nothing
// about it, and this boot cannot know whether it is the one-shot one.
bool RecordThereForBoot() {
  switch (dosutil::FilePresence(NextBootPath())) {
    case dosutil::Presence::kAbsent:
      return false;
    case dosutil::Presence::kUnknown:
      EndBootRun("cannot be looked up");
    case dosutil::Presence::kFound:
      break;
  }
  return true;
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
  if (!ReadRecordFile(path, record)) dosutil::EndRun(EndCode::kFileError);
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
    if (!record.next.empty())
      content += (record.begun ? kBegunKey : kNextKey) + record.next + "\r\n";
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
  record.begun = false;
  WriteNextBoot(record);
}

std::string ReturnConfiguration(const NextBoot& record, const std::string& current) {
  if (!record.returnTo.empty()) return record.returnTo;
  if (record.next.empty()) return {};
  return dosutil::UpperCase(current);
}

bool BootOnceOrReturn(bool withCallLine) {
  if (!RecordThereForBoot()) return false;
  const configurations::ChangesLock lock;
  // Looked up again under the lock: another run may have removed it.
  if (!RecordThereForBoot()) return false;
  NextBoot record;
  if (!ReadRecordFile(NextBootPath(), record)) EndBootRun("cannot be read");
  if (!record.next.empty()) {
    if (StoredIndex(record.next) > 0) {
      // The way back is recorded beside the name first, the name marked as
      // begun: a stop before the activation is in place leaves the record
      // naming it, and the next boot activates it then. Only once it is in
      // place does the name go. A stop between the two leaves its files in
      // force (AUTOEXEC.BAT, the last one put in place, names it): the next
      // boot only ends the record then, and says so. Activating it again
      // would make its own files the backups, and the pair from before the
      // boot would be gone from them.
      const std::string next = record.next;
      const std::string current = CurrentConfiguration();
      if (!record.begun) {
        record.returnTo = ReturnConfiguration(record, current);
        record.begun = true;
        WriteNextBoot(record);
        Activate(next, withCallLine);
      } else if (current == dosutil::UpperCase(next)) {
        platform::console::WriteStandardErrorLine(
            "quorven: " + next +
            ": the boot before was stopped after activating it; its files are in place");
      } else {
        // Stopped in the activation: a CONFIG.SYS already put in place keeps
        // the backup of the one before it.
        activation::State.CompletingActivation = true;
        Activate(next, withCallLine);
        activation::State.CompletingActivation = false;
      }
      WriteNextBoot({"", record.returnTo});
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
