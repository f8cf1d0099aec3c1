// The program description source (setup command 11) on any bytes: loading
// it, filling its placeholders, and showing every topic from the stored
// lines, with the store kept in memory instead of the settings record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dosutil/files.h"
#include "dosutil/options.h"
#include "dosutil/strings.h"
#include "sandbox.h"
#include "text/description.h"
#include "text/textmem.h"

namespace {

// Field 2 as the settings record keeps it: each line of the .BAK file as a
// length byte and its scrambled characters.
std::vector<uint8_t> storedLines;

void InstallMemoryStore() {
  text::DescriptionStore store;
  store.readText = [](std::vector<uint8_t>& bytes, std::size_t maxBytes) {
    if (storedLines.empty()) return false;
    bytes.assign(storedLines.begin(), storedLines.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                maxBytes, storedLines.size())));
    return true;
  };
  store.storeDescription = [](const std::string& bakName) {
    storedLines.clear();
    dosutil::TextFile bak;
    if (!dosutil::OpenTextFile(bak, bakName, dosutil::TextFileMode::kRead)) return;
    std::string line;
    while (dosutil::ReadTextLine(bak, line)) {
      line = dosutil::ScrambleText(line.substr(0, dosutil::kMaxText));
      storedLines.push_back(static_cast<uint8_t>(line.size()));
      storedLines.insert(storedLines.end(), line.begin(), line.end());
    }
    dosutil::CloseTextFile(bak);
  };
  text::SetDescriptionStore(std::move(store));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::EnterSandbox();
  fuzz::ClearDrive();
  fuzz::ResetUnits();
  InstallMemoryStore();
  storedLines.clear();
  fuzz::WriteHostFile("DESC.TXT", data, size);
  dosutil::WorkingOptions.ProgramBaseName = "QUORVEN";
  dosutil::WorkingOptions.ConfigurationDirectory = "C:\\CONFIG";

  fuzz::RunUntilEnd([] { text::LoadDescription("C:\\DESC.TXT"); });
  for (int topic = 1; topic <= text::kTopicCount; ++topic) {
    fuzz::RunUntilEnd([topic] {
      const uint32_t first = text::AppendTopic(topic);
      text::TruncateLines(first);
    });
  }
  fuzz::RunUntilEnd([] { text::ShowTopics(255, false); });
  // Every line of the input on its own through the placeholders.
  const std::string whole(reinterpret_cast<const char*>(data), size);
  for (std::size_t from = 0; from < whole.size();) {
    std::size_t to = whole.find('\n', from);
    if (to == std::string::npos) to = whole.size();
    const std::string line =
        whole.substr(from, std::min<std::size_t>(to - from, dosutil::kMaxText));
    fuzz::RunUntilEnd([&line] { text::FillPlaceholders(line); });
    from = to + 1;
  }
  return 0;
}
