// The command line on any text: the input is split into arguments at
// blanks, tabs, line ends and NUL, and the program runs in-process as it
// would from C:\QUORVEN.EXE with a set-up settings record and a drive in
// use: unit start, the host options, start-up with both command-line passes, then the main
// loop, which the empty key script ends at the first key it waits for.
// Setup commands write the sandbox's program file; K and W end in the
// restart, which runs nothing here (no host program has a DOS path).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/host_options.h"
#include "frame/startup.h"
#include "platform/dos.h"
#include "sandbox.h"
#include "settings/record.h"

namespace {

constexpr std::size_t kMaxArguments = 64;

std::vector<std::string> Arguments(const uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments{"QUORVEN.EXE"};
  std::string word;
  for (std::size_t i = 0; i < size && arguments.size() <= kMaxArguments; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0') {
      if (!word.empty()) arguments.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty() && arguments.size() <= kMaxArguments) arguments.push_back(word);
  return arguments;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::EnterSandbox();
  const std::string& program = fuzz::SetUpProgramFile();
  fuzz::ClearDrive();
  fuzz::ResetUnits();
  fuzz::WriteStartupDrive();
  fuzz::WriteHostFile("QUORVEN.EXE", program);
  platform::SetProgramHostPath(fuzz::HostPathOf("QUORVEN.EXE"));
  settings::SetProgramFile("C:\\QUORVEN.EXE");

  std::vector<std::string> arguments = Arguments(data, size);
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  platform::SetArguments(static_cast<int>(arguments.size()), argv.data());

  fuzz::RunUntilEnd([] {
    frame::InitUnits();
    frame::RunHostOptions();
    frame::StartUp();
    frame::MainLoop();
  });
  platform::SetArguments(0, nullptr);
  return 0;
}
