#include "activation/programs.h"

#include <string>

#include "activation/state.h"
#include "dosutil/files.h"
#include "dosutil/options.h"
#include "dosutil/shorttext.h"
#include "dosutil/strings.h"
#include "platform/console/console.h"
#include "platform/dos.h"

namespace activation {

namespace {

using dosutil::WorkingOptions;

constexpr std::size_t kArgumentsMax = 79;

// Unlike dosutil::CollapseDoubled this keeps the whole text: the search
// list with the host's PATH may be longer than 255 characters.
std::string CollapseDoubled(const std::string& s, char c) {
  std::string out;
  for (char ch : s)
    if (!(ch == c && !out.empty() && out.back() == c)) out += ch;
  return out;
}

std::string TryCandidates(const std::string& dir, const std::string& base, std::string extension) {
  const std::string path = CollapseDoubled(dir, '\\') + base;
  if (extension.empty()) {
    if (dosutil::FileExists(path + ".COM"))
      extension = ".COM";
    else if (dosutil::FileExists(path + ".EXE"))
      extension = ".EXE";
    else
      extension = ".BAT";
  }
  return dosutil::FileExists(path + extension) ? path + extension : std::string();
}

bool RunnableExtension(const std::string& extension) {
  return extension == ".COM" || extension == ".EXE" || extension == ".BAT";
}

}  // namespace

void InitProgramRunner() {
  const std::string program = platform::ProgramPath();
  const auto slash = program.rfind('\\');
  State.ProgramDirectory =
      dosutil::PathText(slash == std::string::npos ? std::string() : program.substr(0, slash + 1));
  const char drive = platform::CurrentDrive();
  std::string current;
  // The current drive always has a current directory.
  platform::IgnoreResult(platform::CurrentDirectory(drive, current));
  WorkingOptions.StartDirectory = std::string(1, drive) + ":" + current;
}

int RunProgram(const std::string& command, const std::string& arguments) {
  std::string cmd = dosutil::Text255(dosutil::TrimBlanks(command, dosutil::TrimEnd::kLeading));
  std::string args = arguments.substr(0, kArgumentsMax);
  const auto blank = cmd.find(' ');
  if (blank != std::string::npos) {
    args = (cmd.substr(blank + 1) + " " + args).substr(0, kArgumentsMax);
    cmd = cmd.substr(0, blank);
  }
  const dosutil::SplitResult split = dosutil::SplitPath(cmd);
  if (split.error) return platform::kDosFileNotFound;
  if (split.extension == ".BAT") {
    args = ("/C " + cmd + " " + args).substr(0, kArgumentsMax);
    cmd = platform::GetEnvironment("COMSPEC");
  }
  platform::console::Present();
  int exitCode = 0;
  // The child's exit code is its own affair; a start that failed is the
  // caller's to report.
  return platform::RunProgram(cmd, args, exitCode);
}

std::string FindProgram(const std::string& name) {
  const dosutil::SplitResult split = dosutil::SplitPath(name);
  if (split.name.empty()) return "";
  if (!split.extension.empty() && !RunnableExtension(split.extension)) return "";
  const std::string dir = (split.hasDrive ? split.drive : std::string()) + split.directory;
  std::string result = TryCandidates(dir, split.name, split.extension);
  if (!dir.empty() || !result.empty()) return result;

  const std::string list = CollapseDoubled(
      WorkingOptions.StartDirectory.str() + ";" + platform::GetEnvironment("PATH") + ";", ';');
  std::size_t from = 0;
  while (from < list.size()) {
    std::size_t to = list.find(';', from);
    if (to == std::string::npos) to = list.size();
    std::string entry = list.substr(from, to - from);
    from = to + 1;
    if (entry.empty()) continue;
    entry += "\\";
    // A bare drive means that drive's current directory.
    if (entry.size() == 3 && entry[1] == ':') entry.pop_back();
    result = TryCandidates(entry, split.name, split.extension);
    if (!result.empty()) return result;
  }
  return TryCandidates(State.ProgramDirectory + "\\", split.name, split.extension);
}

namespace {

// The editor a host variable (VISUAL, EDITOR) names, found as FindProgram
// finds it: its first word, a host path taken as the DOS path of the drive
// that holds it; the words after it stay behind the found program as its
// first arguments. Empty when the variable is unset or names nothing
// runnable.
std::string HostEditor(const char* variable) {
  const std::string value =
      dosutil::TrimBlanks(platform::GetEnvironment(variable), dosutil::TrimEnd::kLeading);
  if (value.empty()) return "";
  const std::size_t blank = value.find(' ');
  std::string program = value.substr(0, blank);
  const std::string rest =
      blank == std::string::npos
          ? ""
          : dosutil::TrimBlanks(value.substr(blank), dosutil::TrimEnd::kLeading);
  if (program.find('/') != std::string::npos) {
    program = platform::DosPathOfHost(program);
    if (program.empty()) return "";
  }
  std::string found = FindProgram(program);
  // A host editor whose name no DOS program name can hold (emacsclient,
  // vim.basic) is still the user's editor: found as the host finds it.
  if (found.empty()) found = platform::FindHostProgram(value.substr(0, blank));
  if (found.empty() || rest.empty()) return found;
  return found + " " + rest;
}

}  // namespace

std::string FindEditor(const std::string& setting) {
  std::string found = FindProgram(setting);
  // No editor set: the host user's own editor first.
  for (const char* variable : {"VISUAL", "EDITOR"}) {
    if (!setting.empty() || !found.empty()) break;
    found = HostEditor(variable);
  }
  for (const char* name : {"EDIT", "EDITOR", "EDLIN"}) {
    if (!found.empty()) break;
    found = FindProgram(name);
  }
  return found;
}

bool IsRunnable(const std::string& name) {
  const dosutil::SplitResult split = dosutil::SplitPath(name);
  return !split.error && RunnableExtension(split.extension);
}

}  // namespace activation
