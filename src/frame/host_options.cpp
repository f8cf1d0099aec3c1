#include "frame/host_options.h"

#include "activation/activate.h"
#include "dosutil/files.h"
#include "dosutil/options.h"
#include "platform/dos.h"

namespace frame {

using dosutil::WorkingOptions;

namespace {

constexpr const char* kBootOption = "--boot";

std::vector<std::string> SplitAtBlanks(const std::string& text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

}  // namespace

std::vector<std::string> BootOptions() {
  WorkingOptions.ProgramPath = platform::ProgramPath();
  const std::string autoexec = std::string(1, WorkingOptions.TargetDrive) + ":\\AUTOEXEC.BAT";
  dosutil::TextFile f;
  if (!dosutil::OpenTextFile(f, autoexec, 1)) return {};
  std::string line;
  std::string options;
  bool found = false;
  while (!found && dosutil::ReadTextLine(f, line))
    found = activation::CallLineOptions(line, options);
  dosutil::CloseTextFile(f);
  return found ? SplitAtBlanks(options) : std::vector<std::string>{};
}

void RunHostOptions() {
  const std::vector<std::string> given = platform::Arguments();
  bool boot = false;
  std::vector<std::string> rest;
  for (const std::string& argument : given) {
    if (argument == kBootOption) {
      boot = true;
    } else {
      rest.push_back(argument);
    }
  }
  if (!boot) return;
  // The call line's options first, then what else the host line gave.
  std::vector<std::string> arguments = BootOptions();
  arguments.insert(arguments.end(), rest.begin(), rest.end());
  std::string programName = "quorven";
  std::vector<char*> argv{programName.data()};
  for (std::string& argument : arguments) argv.push_back(argument.data());
  platform::SetArguments(static_cast<int>(argv.size()), argv.data());
}

}  // namespace frame
