// The process-wide error state, the decision to report, and the one end of
// every run.
//
// Lower units set ErrorFlag and decide whether a failure is reported; the
// toolkit installs the boxes that show it, and the frame installs the
// restoration steps of EndRun, so no unit links upwards.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace dosutil {

// ErrorFlag and QuietErrors are in the unit's state record (state.h).

// ------------------------------------------------------------ boxes

// Installed by the toolkit: an error box (fatal ones end the run with 255).
using ErrorBoxHandler = std::function<void(const std::string& text, bool fatal)>;
void SetErrorBoxHandler(ErrorBoxHandler handler);
// Shows an error box through the installed handler (before the toolkit is up:
// the text as one line on standard output; fatal ones end with 255).
void ShowError(const std::string& text, bool fatal);
// ErrorFlag := result != 0; unless QuietErrors: 5 "File is write protected",
// 150 "Diskette is write protected" (acknowledged boxes), anything else the
// fatal "I/O-Error: " + result.
void ReportIoError(int result);
// Fatal box "Fehler beim Schreiben oder Lesen von Datei: " + file text.
[[noreturn]] void FatalFileError(const std::string& fileText);

// ------------------------------------------------------------ line output

// Installed by the toolkit (PagedWriteLn); before that, the line goes to the
// console output as it is.
using LineWriter = std::function<void(const std::string& text)>;
void SetLineWriter(LineWriter writer);
void WriteLine(const std::string& text);
// Lines written past the paging (the version line) still count towards the
// next page prompt: the toolkit's line counter is reached through this hook.
void SetLineCountHook(std::function<void()> hook);
void CountOutputLine();

// ------------------------------------------------------------ the end

// The restoration steps of EndRun, installed by the units that own them.
struct EndRunSteps {
  std::function<void()> closeProgramFile;      // settings record, time stamp
  std::function<void()> flushKeyboard;         // toolkit
  std::function<void()> restoreScreen;         // RestoreStartupScreen + saved screen + empty line
  std::function<void()> restoreDirectories;    // configuration and start directories
  std::function<void()> beep;                  // toolkit
  std::function<void()> restoreConsoleOutput;  // when output was redirected at start
  bool outputRedirectedAtStart = false;
};
EndRunSteps& InstalledEndRunSteps();

// The codes a run ends with; the number is the exit code (kQuietEnd ends
// with 0) and, for 1 to 10, the number in the message.
enum class EndCode : std::uint8_t {
  kNormal = 0,
  kWrongParameter = 1,
  kWrongSetupInput = 2,
  kFileError = 3,
  kNotEnoughMemory = 4,
  kWrongDirectory = 5,
  kWrongVariableMark = 6,
  kRedirectionNotPossible = 7,
  kWrongConfigurationName = 8,
  kWrongIndex = 9,
  kSetupIncomplete = 10,
  // Command-line actions carried out: no screen restored, exit code 0.
  kQuietEnd = 254,
  // Help texts or the setup script's output written.
  kOutputDone = 255,
  // A failure already reported by its own line or box (DOS version, altered
  // program file, the lower layers' fatal errors).
  kFatal = 255,
};

// "Error " + code + " : " + text for 1 to 10, with the help line for 1 and 2.
std::string EndRunMessage(EndCode endCode);
// The one end of every run that the program decides: closes the program
// file, releases the heap mark, empties the keyboard buffer, puts the screen
// back (codes below 254), goes back to the directories it found, writes at
// most one message line, ends with the code (254 becomes 0).
[[noreturn]] void EndRun(EndCode endCode);

// The run-time error exit: one line naming the error, exit with that number,
// nothing restored.
[[noreturn]] void RunTimeError(int code);

// Ends the run with a line of its own that says why (written as WriteLine
// writes), then EndRun's message.
[[noreturn]] void EndRunSaying(EndCode endCode, const std::string& line);

// ------------------------------------------------------------ a script's report

// A run that answers a script keeps standard output for its result. With a
// maker installed, every last word of the run (EndRun's error message, an
// error box, the run-time error line, EndRunSaying's line) is instead the
// one line that the maker makes of it on standard error; EndRun's message
// after EndRunSaying's line is left out.
enum class LastWords { kEndMessage, kBox, kRunTimeError, kOwnLine };
using ErrorLineMaker =
    std::function<std::string(LastWords kind, int code, const std::string& text)>;
void SetErrorLineMaker(ErrorLineMaker maker);

}  // namespace dosutil
