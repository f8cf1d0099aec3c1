// The settings record reader on any program file: the input is the whole
// file. Its layout is read from the bytes in memory: every field it gives
// lies in the file behind the directory, apart from every other one. The
// program file with those bytes must open exactly when that layout is
// whole, and every field read from it whole must be the bytes in memory.
// Opening, the self-check, every field read in pieces and as a stream, the
// start-up reads and the description topics must end cleanly or through the
// run's own end, never outside the file's bytes. Then the setup commands
// run on the same file: each must leave a program file that starts as it
// did before, and one whose record was refused untouched.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dosutil/errors.h"
#include "dosutil/options.h"
#include "platform/dos.h"
#include "sandbox.h"
#include "settings/fields.h"
#include "settings/record.h"
#include "settings/record_format.h"
#include "settings/setup.h"
#include "text/description.h"
#include "text/textmem.h"

namespace {

constexpr uint32_t kReadLimit = 1 << 20;  // bytes read per field and way

void CheckLayout(const settings::RecordLayout& layout, std::size_t size) {
  if (layout.damage != settings::RecordDamage::kNone) return;
  const uint64_t dataStart = uint64_t{layout.imageEnd} + settings::kRecordHeaderSize;
  for (uint32_t k = 0; k < settings::kFieldCount; ++k) {
    const settings::FieldEntry& e = layout.directory[k];
    if (e.length == 0) continue;
    if (e.offset < dataStart || uint64_t{e.offset} + e.length > size) std::abort();
    for (uint32_t j = 0; j < k; ++j) {
      const settings::FieldEntry& o = layout.directory[j];
      if (o.length != 0 && e.offset < uint64_t{o.offset} + o.length &&
          o.offset < e.offset + uint64_t{e.length})
        std::abort();
    }
  }
}

// layout is that of the input; null when the input had no record and
// opening appended one.
void ReadEveryField(const settings::RecordLayout* layout, const uint8_t* data) {
  std::vector<uint8_t> piece(4093);
  for (uint8_t n = 0; n <= settings::kHighestField; ++n) {
    if (layout && settings::FieldPresent(n) != (layout->directory[n].length != 0)) std::abort();
    if (!settings::FieldPresent(n)) continue;
    const std::vector<uint8_t> whole = settings::ReadWholeField(n, kReadLimit);
    if (layout) {
      const settings::FieldEntry& e = layout->directory[n];
      const uint8_t* first = data + e.offset;
      if (!std::equal(whole.begin(), whole.end(), first, first + std::min(e.length, kReadLimit)))
        std::abort();
    }
    if (settings::OpenFieldRead(n) != 0) {
      // Odd-sized pieces, so that a read across the field's end is tried.
      for (uint32_t done = 0; done < kReadLimit;) {
        const uint16_t got =
            settings::ReadFieldBytes(piece.data(), static_cast<uint16_t>(piece.size()));
        if (got == 0) break;
        done += got;
      }
    }
    settings::BeginFieldStream(n);
    for (uint32_t done = 0; done < kReadLimit && !settings::FieldStreamAtEnd(n);) {
      const uint32_t got = settings::ReadFieldStream(n, piece.data(), 1000);
      if (got == 0) break;
      done += got;
    }
    settings::ReadStringField(n);
  }
}

// A fresh run on the program file.
void FreshRun() {
  fuzz::ResetUnits();
  platform::SetProgramHostPath(fuzz::HostPathOf("QUORVEN.EXE"));
  dosutil::WorkingOptions.ProgramBaseName = "QUORVEN";
  dosutil::WorkingOptions.ConfigurationDirectory = "C:\\CONFIG";
  settings::SetProgramFile("C:\\QUORVEN.EXE");
}

// What a start makes of the program file: whether its record opens, and if
// so whether the self-check holds.
struct StartOutcome {
  bool opens = false;
  bool intact = false;
};
StartOutcome Start() {
  FreshRun();
  StartOutcome outcome;
  fuzz::RunUntilEnd([&] {
    settings::CheckDosVersion();
    settings::OpenSettingsRecord();
    outcome.opens = true;
    outcome.intact = settings::IntegrityIntact();
    settings::CloseProgramFile();
  });
  return outcome;
}

// Every command that writes a field of its own, and the removal of the
// editor files (which moves the fields behind them).
const char* const kSetupLines[] = {
    "*02 edit.com ; the editor",
    "*03 C:\\CFG\\",
    "*04 ncache -stop",
    "*05 C:\\WIN",
    "*0101 C:\\TOOL.EXE",
    "*0102 C:\\TOOL.EXE",
    "*0100",
};

void RunSetupCommands() {
  fuzz::WriteHostFile("TOOL.EXE", std::string("a tool of some bytes"));
  const StartOutcome before = Start();
  std::string bytes = fuzz::ReadHostFile("QUORVEN.EXE");
  for (const char* line : kSetupLines) {
    FreshRun();
    // As the program's own end does: the setup command's writes are
    // committed when the run ends.
    dosutil::InstalledEndRunSteps().closeProgramFile = [] { settings::CloseProgramFile(); };
    fuzz::RunUntilEnd([line] {
      settings::CheckDosVersion();
      settings::OpenSettingsRecord();
      settings::ProgramSetup(line);
    });
    fuzz::RunUntilEnd([] { settings::CloseProgramFile(); });
    const std::string after = fuzz::ReadHostFile("QUORVEN.EXE");
    // A refused record is not written at all.
    if (!before.opens && after != bytes) std::abort();
    const StartOutcome now = Start();
    if (before.opens && (!now.opens || now.intact != before.intact)) std::abort();
    bytes = after;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::EnterSandbox();
  fuzz::ClearDrive();
  fuzz::WriteHostFile("QUORVEN.EXE", data, size);
  const settings::RecordLayout layout = settings::ReadRecordLayout(data, size);
  CheckLayout(layout, size);
  FreshRun();

  const bool hadRecord = size > layout.imageEnd;
  bool opened = false;
  fuzz::RunUntilEnd([&] {
    settings::CheckDosVersion();
    settings::OpenSettingsRecord();
    opened = true;
    settings::IntegrityIntact();
    ReadEveryField(hadRecord ? &layout : nullptr, data);
  });
  if (opened != (layout.damage == settings::RecordDamage::kNone)) std::abort();
  fuzz::RunUntilEnd([] {
    settings::ReadStoredSettings();
    for (int topic = 1; topic <= text::kTopicCount; ++topic) {
      const uint32_t first = text::AppendTopic(topic);
      text::TruncateLines(first);
    }
  });
  // A write moves the fields behind it: on a damaged directory it must
  // still end cleanly.
  fuzz::RunUntilEnd([] { settings::WriteSettingsField(settings::kFieldVariableName, "SYS"); });
  fuzz::RunUntilEnd([] { settings::CloseProgramFile(); });

  fuzz::WriteHostFile("QUORVEN.EXE", data, size);
  RunSetupCommands();
  return 0;
}
