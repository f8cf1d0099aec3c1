#include "frame/host_options.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "activation/activate.h"
#include "configurations/list.h"
#include "configurations/menu_lines.h"
#include "configurations/state.h"
#include "dosutil/errors.h"
#include "dosutil/files.h"
#include "dosutil/options.h"
#include "dosutil/strings.h"
#include "frame/next_boot.h"
#include "frame/state.h"
#include "platform/console/console.h"
#include "platform/console/cp437.h"
#include "platform/dos.h"
#include "settings/fields.h"
#include "text/description.h"

namespace frame {

using dosutil::EndCode;
using dosutil::WorkingOptions;

namespace {

// Read without regard to case, as the other host options are.
constexpr const char* kBootOption = "--BOOT";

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

constexpr int kHelpTopic = 2;

// What --help writes after the command-line topic.
constexpr const char* kHostOptionsHelp[] = {
    "Host options (for scripts and start-up on the host):",
    "  --boot        the boot menu with the options of the call line in AUTOEXEC.BAT",
    "  --next NAME   activate NAME at the next --boot only, then go back (- clears)",
    "  --list        the stored configurations, the current one marked *",
    "  --status      the current configuration, start-up files and directory",
    "  --json        --list and --status as one JSON document",
    "  --version     program, program version and build version",
    "  --help        this text",
};

struct HostRequest {
  bool help = false;
  bool version = false;
  bool list = false;
  bool status = false;
  bool json = false;
  bool directoryGiven = false;
  bool next = false;
  std::string nextName;  // "-": clear the record
};

bool IsHostOption(const std::string& parameter) {
  return parameter.starts_with("--");
}

// The pieces of the host's arguments as the parameter string has them
// (split at blanks and "/"), as typed.
std::vector<std::string> ArgumentPieces() {
  std::vector<std::string> pieces;
  for (const std::string& argument : platform::Arguments()) {
    std::size_t at = 0;
    while ((at = argument.find_first_not_of(" /", at)) != std::string::npos) {
      std::size_t end = argument.find_first_of(" /", at);
      if (end == std::string::npos) end = argument.size();
      pieces.push_back(argument.substr(at, end - at));
      at = end;
    }
  }
  return pieces;
}

// A parameter as the user typed it (the line holds it upper-cased).
std::string AsTyped(const std::string& parameter) {
  for (const std::string& piece : ArgumentPieces())
    if (dosutil::UpperCase(piece) == parameter) return piece;
  return parameter;
}

// The reason in the program's error message "Error N : text", without the
// help line of errors 1 and 2.
std::string MessageReason(const std::string& message) {
  std::string reason = message.substr(message.find(" : ") + 3);
  const std::size_t help = reason.find(" Help with:");
  if (help != std::string::npos) reason.erase(help);
  return reason;
}

// "quorven: OBJECT: REASON (error N); NEXT STEP", one line.
std::string ReportErrorLine(dosutil::LastWords kind, int code, const std::string& text) {
  using dosutil::LastWords;
  std::string line = "quorven: ";
  std::string reason = State.Failure.reason;
  std::string next = State.Failure.next;
  if (reason.empty()) {
    switch (kind) {
      case LastWords::kEndMessage:
        reason = MessageReason(text);
        break;
      case LastWords::kRunTimeError:
        reason = "DOS refused the file operation";
        break;
      case LastWords::kBox:
      case LastWords::kOwnLine:
        reason = text;
        break;
    }
  }
  // The box and the lines of their own name what they are about.
  const bool named = kind == LastWords::kBox || kind == LastWords::kOwnLine;
  if (!State.Failure.object.empty() && !(named && State.Failure.reason.empty()))
    line += State.Failure.object + ": ";
  line += reason;
  if (kind == LastWords::kRunTimeError || (code >= 1 && code <= 10))
    line += " (error " + std::to_string(code) + ")";
  // A damaged settings record is mended only by a fresh copy of the program.
  if (next.empty() && kind == LastWords::kBox &&
      text.find("Einstellungssatz defekt") != std::string::npos)
    next = "install the program again";
  // A disk image refused during the run (a write that left a broken
  // cluster chain) says why, as its line on standard error would have.
  const std::string& object = State.Failure.object;
  if (next.empty() && object.size() >= 2 && object[1] == ':') {
    const std::string why = platform::DriveComplaint(object[0]);
    if (line.find(why) == std::string::npos) next = why;
  }
  if (!next.empty()) line += "; " + next;
  return line;
}

// Ends the report with its one error line.
[[noreturn]] void Fail(EndCode code, const std::string& object, const std::string& reason,
                       const std::string& next = "") {
  State.Failure = {object, reason, next};
  dosutil::EndRun(code);
}

// The parameters beside the host options: A= takes effect (the directory
// must exist, nothing is made), comments and F are ignored, anything else
// is error 1. Host options are read into the request.
HostRequest ReadHostRequest(const CommandLine& line) {
  HostRequest request;
  for (int i = 1; i <= line.count; ++i) {
    const std::string p = dosutil::GetParameter(line.parameters, i);
    if (p.empty() || p[0] == ';' || p[0] == 'F') continue;
    if (IsHostOption(p)) {
      const std::string name = p.substr(2);  // upper-cased with the line
      if (name == "HELP") {
        request.help = true;
      } else if (name == "VERSION") {
        request.version = true;
      } else if (name == "LIST") {
        request.list = true;
      } else if (name == "STATUS") {
        request.status = true;
      } else if (name == "JSON") {
        request.json = true;
      } else if (name == "NEXT") {
        if (i == line.count)
          Fail(EndCode::kWrongParameter, AsTyped(p), "a configuration name (or -) must follow");
        request.next = true;
        request.nextName = dosutil::GetParameter(line.parameters, ++i);
      } else {
        Fail(EndCode::kWrongParameter, AsTyped(p), "no such option",
             "quorven --help lists the options");
      }
      continue;
    }
    if (p[0] != 'A' || (p.size() > 1 && p[1] != '='))
      Fail(EndCode::kWrongParameter, AsTyped(p),
           "only A=path, F and a ; comment may stand beside a host option");
    WorkingOptions.ConfigurationDirectory = DirectoryParameter(p.size() > 2 ? p.substr(2) : "");
    request.directoryGiven = true;
  }
  return request;
}

struct Configuration {
  std::string name;
  bool infoFound = false;
  std::string info;
  bool configSys = false;
  bool autoexecBat = false;
  bool current = false;
};

struct HostState {
  bool currentFound = false;
  std::string current;
  NextBoot nextBoot;
  std::string returnTo;
  std::vector<Configuration> configurations;
};

HostState ReadState() {
  HostState state;
  const configurations::AFileNotes active =
      configurations::ReadAFileNotes(WorkingOptions.ATargetPath.str(), true);
  state.currentFound = active.markerFound;
  // A marker typed by hand may carry blanks behind the name.
  state.current = dosutil::TrimBlanks(active.marker, dosutil::TrimEnd::kTrailing);
  state.nextBoot = ReadNextBoot();
  state.returnTo =
      ReturnConfiguration(state.nextBoot, state.currentFound ? state.current : std::string());
  configurations::ScanConfigurations();
  if (!configurations::State.ScanComplete)
    Fail(EndCode::kFileError, WorkingOptions.ConfigurationDirectory.str(),
         "the configuration directory cannot be read whole");
  for (int i = 1; i <= configurations::ConfigurationList.Count; ++i) {
    const configurations::ConfigurationEntry& e = configurations::ConfigurationList.Entries[i];
    Configuration c;
    c.name = configurations::ConfigurationName(i, configurations::NameForm::kDisplay);
    c.configSys = configurations::HasCFile(e);
    c.autoexecBat = configurations::HasAFile(e);
    if (c.autoexecBat) {
      const configurations::AFileNotes notes = configurations::ReadAFileNotes(
          configurations::StoredFileName(
              WorkingOptions.ALetter,
              configurations::ConfigurationName(i, configurations::NameForm::kFile)),
          false);
      c.infoFound = notes.infoFound;
      c.info = notes.info;
    }
    c.current = state.currentFound && c.name == dosutil::UpperCase(state.current);
    state.configurations.push_back(c);
  }
  return state;
}

void WriteStatus(const HostState& state) {
  dosutil::WriteLine("Current configuration:   " + (state.currentFound ? state.current : "?"));
  dosutil::WriteLine("CONFIG.SYS:              " + WorkingOptions.CTargetPath.str());
  dosutil::WriteLine("AUTOEXEC.BAT:            " + WorkingOptions.ATargetPath.str());
  dosutil::WriteLine("Configuration directory: " + WorkingOptions.ConfigurationDirectory.str());
  if (!state.nextBoot.next.empty()) {
    dosutil::WriteLine("Next boot, once:         " + state.nextBoot.next);
    if (!state.returnTo.empty()) dosutil::WriteLine("Then back to:            " + state.returnTo);
  } else if (!state.returnTo.empty()) {
    dosutil::WriteLine("Next boot, back to:      " + state.returnTo);
  }
}

// One line a configuration: the current one marked "*", its name, C and A
// for the files it has ("-" for a missing one), its info text.
void WriteList(const HostState& state) {
  for (const Configuration& c : state.configurations) {
    std::string line = std::string(c.current ? "* " : "  ") + dosutil::PadRight(c.name, ' ', 12) +
                       " " + (c.configSys ? "C" : "-") + (c.autoexecBat ? "A" : "-");
    if (c.infoFound && !c.info.empty()) line += "  " + c.info;
    dosutil::WriteLine(line);
  }
}

// The program's texts are code page 437; JSON wants UTF-8, and the document
// is written as ASCII (escapes for the rest) so that the output layer's
// own code-page conversion leaves it as it is.
std::string Utf8(const std::string& text) {
  return platform::Cp437ToUtf8(text, false);
}

void WriteJson(const HostState& state) {
  nlohmann::json document;
  document["current"] = state.currentFound ? nlohmann::json(Utf8(state.current)) : nullptr;
  document["configuration_directory"] = Utf8(WorkingOptions.ConfigurationDirectory.str());
  document["startup_files"] = {{"config_sys", Utf8(WorkingOptions.CTargetPath.str())},
                               {"autoexec_bat", Utf8(WorkingOptions.ATargetPath.str())}};
  nlohmann::json list = nlohmann::json::array();
  for (const Configuration& c : state.configurations) {
    list.push_back({{"name", Utf8(c.name)},
                    {"info", c.infoFound ? nlohmann::json(Utf8(c.info)) : nullptr},
                    {"config_sys", c.configSys},
                    {"autoexec_bat", c.autoexecBat},
                    {"current", c.current}});
  }
  const auto nameOrNull = [](const std::string& name) {
    return name.empty() ? nlohmann::json(nullptr) : nlohmann::json(Utf8(name));
  };
  document["next"] = nameOrNull(state.nextBoot.next);
  document["return_to"] = nameOrNull(state.returnTo);
  document["configurations"] = list;
  dosutil::WriteLine(document.dump(2, ' ', true));
}

}  // namespace

void PrepareReport() {
  State.AnsweringScript = false;
  State.Failure = {};
  for (const std::string& piece : ArgumentPieces()) {
    if (IsHostOption(piece) && dosutil::UpperCase(piece) != kBootOption)
      State.AnsweringScript = true;
  }
  if (!State.AnsweringScript) return;
  platform::HoldDriveComplaints(true);
  dosutil::SetErrorLineMaker(ReportErrorLine);
}

bool AnsweringScript() {
  return State.AnsweringScript;
}

bool BootRunGiven(bool& fromCallLine) {
  fromCallLine = State.Boot.fromCallLine;
  return State.Boot.given;
}

bool ReportOptionsGiven(const CommandLine& line) {
  for (int i = 1; i <= line.count; ++i) {
    if (IsHostOption(dosutil::GetParameter(line.parameters, i))) return true;
  }
  return false;
}

std::string HostVersionLine() {
  return WorkingOptions.ProgramBaseName.str() + " Version " + dosutil::kProgramVersion +
         " (build " + QUORVEN_BUILD_VERSION + ")";
}

namespace {

// The configuration directory must be there (a report makes nothing): a
// missing one is named, with the way to make it; a drive that is not there
// says why.
void RequireConfigurationDirectory(bool given) {
  const std::string directory = WorkingOptions.ConfigurationDirectory.str();
  const bool exists = dosutil::DirectoryExists(directory);
  const char drive = dosutil::DriveOfPath(directory);
  // A disk image refused once its directory was looked into (a file there
  // with a broken cluster chain) says why, as one refused at the start.
  const std::string why = platform::DriveComplaint(drive);
  if (exists && why.empty()) return;
  if (!platform::DriveExists(drive) || !why.empty())
    Fail(EndCode::kWrongDirectory, directory,
         why.empty() ? "there is no drive " + std::string(1, drive) + ":" : why);
  Fail(EndCode::kWrongDirectory, directory, "no such configuration directory",
       std::string("run quorven ") + (given ? "A=" + directory + " " : "") +
           "once to save the start-up files as SAVED-ORIG");
}

// The end of a report: output that did not reach its file is a failure of
// its own, ended as any other file write the run-time checks catch.
[[noreturn]] void EndReport() {
  if (const int error = platform::console::StandardOutputError()) {
    State.Failure = {"standard output", "cannot be written", ""};
    dosutil::RunTimeError(error);
  }
  dosutil::EndRun(EndCode::kQuietEnd);
}

}  // namespace

void RunReportOptions(const CommandLine& line) {
  // Straight to the standard output: no screen, no paging, no key read,
  // and an error line only once.
  dosutil::RedirectOutput("");
  dosutil::InstalledEndRunSteps().outputRedirectedAtStart = false;
  // Read only: a program file without stored settings stays without them.
  settings::ReadStoredSettings(false);
  const HostRequest request = ReadHostRequest(line);
  if (request.version) {
    dosutil::WriteLine(HostVersionLine());
    EndReport();
  }
  if (request.help) {
    text::WriteTopic(kHelpTopic, true);
    for (const char* line : kHostOptionsHelp) dosutil::WriteLine(line);
    EndReport();
  }
  if (!settings::SetupComplete())
    Fail(EndCode::kSetupIncomplete, platform::ProgramHostPath(), "the program is not set up",
         "quorven ?S lists the setup commands");
  RequireConfigurationDirectory(request.directoryGiven);
  if (request.next) {
    if (request.nextName != "-") {
      State.Failure = {AsTyped(request.nextName), "",
                       "quorven --list shows the configurations of " +
                           WorkingOptions.ConfigurationDirectory.str()};
      configurations::FindConfiguration(request.nextName);
    }
    State.Failure = {NextBootPath(), "", ""};
    RecordNextBoot(request.nextName);
    if (!request.list && !request.status && !request.json) EndReport();
  }
  State.Failure = {WorkingOptions.ConfigurationDirectory.str(), "", ""};
  const HostState state = ReadState();
  if (request.json) {
    WriteJson(state);
  } else {
    if (request.status) WriteStatus(state);
    if (request.list) WriteList(state);
  }
  EndReport();
}

// Longer than any call line the program writes (a path of 255 characters
// and every option with its longest value).
constexpr std::size_t kLongestCallLine = 1024;

// Older versions cut the call line (after the label's colon) to this many
// characters.
constexpr std::size_t kOldCallLineMax = 127;

// Whether a call line (as read, with its options) is one the program wrote
// whole: every one names the configuration directory (A= with a value), and
// the options pass whole through the command line that carries them to this
// run. A line of exactly the old length may have been cut there: its end is
// lost when it ends in a bare "/", or when its A= value ends the line and
// names no directory below a drive's root that the drive has. The cut
// leaves "C", "C:", "C:\" or "C:\CON" of "C:\CONFIG"; a line written whole
// has no trailing backslash, and a root holds the start-up files, not
// configurations.
bool WrittenWhole(const std::string& line, const std::string& options) {
  if (options.size() > platform::kCommandTailMax) return false;
  std::size_t at = 0;
  std::string directory;
  bool directoryLast = false;
  while ((at = options.find_first_not_of(" /", at)) != std::string::npos) {
    std::size_t end = options.find_first_of(" /", at);
    if (end == std::string::npos) end = options.size();
    const std::string piece = options.substr(at, end - at);
    directoryLast = piece.size() > 2 && dosutil::UpperCase(piece).starts_with("A=");
    if (directoryLast) directory = piece.substr(2);
    at = end;
  }
  if (directory.empty()) return false;
  const std::size_t length = line.size() - (line.starts_with(":") ? 1 : 0);
  if (length != kOldCallLineMax) return true;
  if (options.ends_with("/")) return false;
  if (!directoryLast) return true;
  const std::string path = DirectoryParameter(directory);
  const bool root = path.empty() || (path.size() == 2 && path[1] == ':');
  return !root && !directory.ends_with("\\") && dosutil::DirectoryExists(path);
}

std::optional<std::vector<std::string>> BootOptions() {
  WorkingOptions.ProgramPath = platform::ProgramPath();
  const std::string autoexec = std::string(1, WorkingOptions.TargetDrive) + ":\\AUTOEXEC.BAT";
  dosutil::TextFile f;
  if (!dosutil::OpenTextFile(f, autoexec, dosutil::TextFileMode::kRead)) return std::nullopt;
  f.lineLimit = kLongestCallLine;
  std::string line;
  std::string options;
  bool found = false;
  while (!found && dosutil::ReadTextLine(f, line))
    found = activation::CallLineOptions(line, options);
  const bool cut = f.lineCut;
  dosutil::CloseTextFile(f);
  if (!found) return std::nullopt;
  // A call line cut short (as older versions cut it to 127 characters)
  // may have lost the directory it names: the boot menu would then list
  // another directory's files as configurations.
  if (cut || !WrittenWhole(line, options)) {
    // One line on the standard error, as a start script reads it.
    dosutil::SetErrorLineMaker(ReportErrorLine);
    Fail(EndCode::kWrongParameter, autoexec,
         "its call line is not whole, so the boot menu's options are unknown",
         "start quorven without --boot and activate a configuration with K");
  }
  return SplitAtBlanks(options);
}

void RunHostOptions() {
  State.Boot = {};
  const std::vector<std::string> given = platform::Arguments();
  bool boot = false;
  std::vector<std::string> rest;
  for (const std::string& argument : given) {
    if (dosutil::UpperCase(argument) == kBootOption) {
      boot = true;
    } else {
      rest.push_back(argument);
    }
  }
  if (!boot) return;
  // The call line's options first, then what else the host line gave.
  // Without a call line the boot menu counts down all the same (T, with
  // the stored default time-out): a start script must never hang on a key.
  if (AnsweringScript())
    Fail(EndCode::kWrongParameter, "--boot", "cannot stand beside another host option");
  const std::optional<std::vector<std::string>> callLine = BootOptions();
  State.Boot = {true, callLine.has_value()};
  std::vector<std::string> arguments = callLine.value_or(std::vector<std::string>{"T"});
  arguments.insert(arguments.end(), rest.begin(), rest.end());
  std::string programName = "quorven";
  std::vector<char*> argv{programName.data()};
  for (std::string& argument : arguments) argv.push_back(argument.data());
  platform::SetArguments(static_cast<int>(argv.size()), argv.data());
}

}  // namespace frame
