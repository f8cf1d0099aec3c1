/*
 * Turns the DOS parameters into settings in WorkingOptions and into calls that save, activate or
 * restart. ReadCommandLine builds the string that HasRedirectCheckOff and CommandLinePass walk, so
 * the passes must run on the same line, kOptions before kActions. Options are stored in both
 * passes, which lets an A= standing behind N= already count when N acts. Errors and help leave
 * through EndRun, which does not return.
 */
#include "frame/command_line.h"

#include "activation/activate.h"
#include "activation/restart.h"
#include "configurations/list.h"
#include "dosutil/errors.h"
#include "dosutil/options.h"
#include "dosutil/shorttext.h"
#include "dosutil/strings.h"
#include "settings/colours.h"
#include "settings/setup.h"
#include "text/description.h"

namespace frame {

using dosutil::EndCode;
using dosutil::WorkingOptions;

namespace {

constexpr int kHelpTopic = 2;
constexpr int kSetupHelpTopic = 3;
constexpr int kWholeDescription = 255;

// Options N=, K= and W=: both files of the configuration the user named.
void ActivateByTypedName(const std::string& name) {
  activation::ActivateConfiguration(name, activation::FileSelection::kBoth,
                                    activation::StartupPair::kDos,
                                    activation::NameGiven::kTypedName);
}

void SetConfigurationDirectory(const std::string& value) {
  const std::string path = DirectoryParameter(value);
  WorkingOptions.ConfigurationDirectory = path;
  // Without a value the run goes on in the current directory of the
  // current drive; there is nothing to create.
  if (path.empty()) return;
  // The check takes no path, so the option has to be stored before it.
  if (!configurations::EnsureConfigurationDirectory()) dosutil::EndRun(EndCode::kWrongDirectory);
}

// A name longer than a stored name can be is saved shortened; the user is
// told the name that reaches it.
void SaveFromCommandLine(const std::string& typedName) {
  const std::string stored = activation::SaveAsConfiguration(typedName);
  if (stored != dosutil::FileNameText(typedName))
    dosutil::WriteLine("Configuration stored as " + stored);
}

}  // namespace

std::string DirectoryParameter(const std::string& value) {
  std::string path = dosutil::CollapseDoubled(value, '\\');
  // "C:\" becomes "C:", and a lone "\" becomes empty, which SetConfigurationDirectory treats as no
  // value.
  if (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

CommandLine ReadCommandLine() {
  CommandLine line;
  // BuildParameterString also fills in the count. Upper-casing here is why the later comparisons
  // need capital letters only.
  line.parameters = dosutil::UpperCase(dosutil::BuildParameterString(line.count));
  return line;
}

bool HasRedirectCheckOff(const CommandLine& line) {
  for (int i = 1; i <= line.count; ++i) {
    std::string p = dosutil::GetParameter(line.parameters, i);
    if (!p.empty() && p[0] == 'F') return true;
  }
  return false;
}

uint8_t ParameterByte(const std::string& value) {
  // Larger numbers wrap instead of stopping at 255: 300 gives 44 and 256 gives 0.
  return static_cast<uint8_t>(dosutil::StrToLong(value) & 0xFF);
}

void CommandLinePass(const CommandLine& line, Pass pass) {
  for (int i = 1; i <= line.count; ++i) {
    std::string t = dosutil::GetParameter(line.parameters, i);
    if (t.empty()) continue;
    char letter = t[0];
    // What is left decides the form: "?S" leaves "S", "N=WORK" leaves "=WORK".
    t.erase(0, 1);
    switch (letter) {
      case ';':
      case 'F':
        continue;
      case '?':
        text::ShowTopics(t == "S" ? kSetupHelpTopic : kHelpTopic, true);
        dosutil::EndRun(EndCode::kOutputDone);
      case 'H':
        text::ShowTopics(kWholeDescription, true);
        dosutil::EndRun(EndCode::kOutputDone);
      case 'D':
        WorkingOptions.EditorMode = true;
        continue;
      case 'P':
        WorkingOptions.WriteProtectOn = true;
        continue;
      case 'V':
        WorkingOptions.SetVariableOn = false;
        continue;
      case 'M':
        WorkingOptions.MonochromeOn = true;
        settings::ApplyColours();
        continue;
      case 'S':
        WorkingOptions.BeepOn = false;
        continue;
      case '*':
        // Parameters behind * are not looked at in the first pass, so the checks there cover only
        // what stands before it.
        if (pass == Pass::kOptions) return;
        settings::ProgramSetup(dosutil::CommandTail());
      default:
        break;
    }
    // The value kind: nothing, or "=" and the value.
    if (!t.empty() && t[0] != '=') dosutil::EndRun(EndCode::kWrongParameter);
    // "N" and "N=" both arrive below as an empty value.
    if (!t.empty()) t.erase(0, 1);
    switch (letter) {
      case 'O':
        WorkingOptions.PreliminaryOn = true;
        // Without a value the file name already in WorkingOptions stays; T keeps its seconds in
        // the same way.
        if (!t.empty()) WorkingOptions.PreliminaryFileName = t;
        break;
      case 'A':
        SetConfigurationDirectory(t);
        break;
      case 'T':
        WorkingOptions.BootTimeoutOn = true;
        if (!t.empty()) WorkingOptions.BootTimeoutSeconds = ParameterByte(t);
        break;
      case 'R':
        if (t.empty()) dosutil::EndRun(EndCode::kWrongParameter);
        WorkingOptions.RestartSeconds = ParameterByte(t);
        break;
      case 'B':
        // The first pass gets this far only to have the form of the value checked.
        if (pass != Pass::kActions) break;
        WorkingOptions.ExitAfterParameters = true;
        SaveFromCommandLine(t);
        break;
      case 'N':
        if (pass != Pass::kActions) break;
        WorkingOptions.ExitAfterParameters = true;
        ActivateByTypedName(t);
        break;
      case 'K':
      case 'W':
        if (pass != Pass::kActions) break;
        // Without a name the machine restarts with nothing activated first.
        if (!t.empty()) ActivateByTypedName(t);
        activation::Restart(letter, false);
      default:
        // Unknown letters end here in the first pass already, before an action has run.
        dosutil::EndRun(EndCode::kWrongParameter);
    }
  }
}

}  // namespace frame
