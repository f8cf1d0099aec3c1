// The settings record reader on any program file: the input is the whole
// file. Opening, the self-check, every field read whole, in pieces and as a
// stream, the start-up reads and the description topics must end cleanly
// or through the run's own end, never outside the file's bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dosutil/options.h"
#include "platform/dos.h"
#include "sandbox.h"
#include "settings/fields.h"
#include "settings/record.h"
#include "text/description.h"
#include "text/textmem.h"

namespace {

constexpr uint32_t kReadLimit = 1 << 20;  // bytes read per field and way

void ReadEveryField() {
  std::vector<uint8_t> piece(4093);
  for (uint8_t n = 0; n <= settings::kHighestField; ++n) {
    if (!settings::FieldPresent(n)) continue;
    settings::ReadWholeField(n, kReadLimit);
    if (settings::OpenFieldRead(n) != 0) {
      // Odd-sized pieces, so that a read across the field's end is tried.
      for (uint32_t done = 0; done < kReadLimit;) {
        const uint16_t got = settings::ReadFieldBytes(piece.data(), static_cast<uint16_t>(piece.size()));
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::EnterSandbox();
  fuzz::ClearDrive();
  fuzz::ResetUnits();
  fuzz::WriteHostFile("QUORVEN.EXE", data, size);
  platform::SetProgramHostPath(fuzz::HostPathOf("QUORVEN.EXE"));
  dosutil::WorkingOptions.ProgramBaseName = "QUORVEN";
  dosutil::WorkingOptions.ConfigurationDirectory = "C:\\CONFIG";
  settings::SetProgramFile("C:\\QUORVEN.EXE");

  fuzz::RunUntilEnd([] {
    settings::CheckDosVersion();
    settings::OpenSettingsRecord();
    settings::IntegrityIntact();
    ReadEveryField();
  });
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
  return 0;
}
