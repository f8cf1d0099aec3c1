/*
 * Reports failures and carries a run to its exit code. Boxes and lines go through callbacks kept
 * in the shared State record, falling back to plain console output while none is installed. With
 * an error line maker set, ToScript diverts these last texts to standard error instead.
 * EndRunSaying leads into EndRun, which runs the installed restoration steps, whereas RunTimeError
 * leaves the process without them.
 */
#include "dosutil/errors.h"

#include <string>
#include <utility>

#include "dosutil/files.h"
#include "dosutil/heap.h"
#include "dosutil/state.h"
#include "dosutil/strings.h"
#include "platform/console/console.h"
#include "platform/dos.h"

namespace dosutil {

namespace {

ErrorBoxHandler& BoxHandler() {
  return State.errorBoxHandler;
}

LineWriter& Writer() {
  return State.lineWriter;
}

std::function<void()>& LineCountHook() {
  return State.lineCountHook;
}

// Only the outermost EndRun runs the restoration steps (State.endRunActive):
// a step that fails and ends the run again must not start them over.

struct EndRunGuard {
  bool outer;
  // The initializer reads the flag before the body sets it, so a nested guard gets outer == false
  // and leaves the clearing to the outermost one.
  EndRunGuard() : outer(!State.endRunActive) { State.endRunActive = true; }
  ~EndRunGuard() {
    if (outer) State.endRunActive = false;
  }
};

// Calling an empty std::function throws, so a step nobody installed is skipped.
void RunStep(const std::function<void()>& step) {
  if (step) step();
}

// With a maker installed: its line on standard error in place of the
// text, and true.
bool ToScript(LastWords kind, int code, const std::string& text) {
  // False tells the caller to show the text itself. An empty line from the maker writes nothing
  // yet still counts as handled.
  if (!State.errorLineMaker) return false;
  const std::string line = State.errorLineMaker(kind, code, text);
  if (!line.empty()) platform::console::WriteStandardErrorLine(line);
  return true;
}

}  // namespace

void SetErrorBoxHandler(ErrorBoxHandler handler) {
  BoxHandler() = std::move(handler);
}

void ShowError(const std::string& text, bool fatal) {
  State.ErrorFlag = true;
  if (ToScript(LastWords::kBox, static_cast<int>(EndCode::kFatal), text)) {
    if (fatal) Terminate();
    return;
  }
  if (BoxHandler()) {
    BoxHandler()(text, fatal);
  } else {
    // Redirection ends first, and stays ended, so the text does not land in the redirect file.
    RestoreConsoleOutput();
    WriteConsoleOutput(text + "\r\n");
  }
  if (fatal) Terminate();
}

void ReportIoError(int result) {
  // Set before the quiet test, so quiet callers still see the failure; a result of 0 clears an
  // earlier error.
  State.ErrorFlag = result != 0;
  if (State.QuietErrors || result == 0) return;
  if (result == 5) {
    ShowError("File is write protected", false);
  } else if (result == 150) {
    ShowError("Diskette is write protected", false);
  } else {
    ShowError("I/O-Error: " + LongToStr(result), true);
  }
}

void FatalFileError(const std::string& fileText) {
  ShowError("Fehler beim Schreiben oder Lesen von Datei: " + fileText, true);
  Terminate();
}

void SetLineWriter(LineWriter writer) {
  Writer() = std::move(writer);
}

void WriteLine(const std::string& text) {
  if (Writer()) {
    Writer()(text);
  } else {
    WriteConsoleOutput(text + "\r\n");
  }
}

void SetLineCountHook(std::function<void()> hook) {
  LineCountHook() = std::move(hook);
}

void CountOutputLine() {
  if (LineCountHook()) LineCountHook()();
}

EndRunSteps& InstalledEndRunSteps() {
  return State.endRunSteps;
}

std::string EndRunMessage(EndCode endCode) {
  const int code = static_cast<int>(endCode);
  // An empty message makes EndRun print nothing, as for 0, 254 and 255.
  if (code <= 0 || code >= 254) return {};
  static const char* const kTexts[] = {
      "Wrong parameter or wrong sequence.",
      "Wrong SETUP-Input.",
      "File error with read or write",
      "Not enough memory available",
      "Wrong disk or directory",
      "Variable marked in string not correct",
      "Output redirection not possible here",
      "No or wrong configuration name",
      "In program wrong index",
      "Program-Setup not complete",
  };
  std::string message = "Error " + LongToStr(code) + " : ";
  // Codes 11 to 253 have no text: 11 gives just "Error 11 : ".
  if (code <= 10) message += kTexts[code - 1];
  if (code == 1 || code == 2) {
    message += " Help with: " + ProgramBaseName() + " /?";
    if (code == 2) message += "S";
  }
  return message;
}

void EndRun(EndCode endCode) {
  int code = static_cast<int>(endCode);
  EndRunGuard guard;
  const EndRunSteps& steps = InstalledEndRunSteps();
  if (guard.outer) {
    RunStep(steps.closeProgramFile);
    ReleaseHeapMark();
    RunStep(steps.flushKeyboard);
    if (code < static_cast<int>(EndCode::kQuietEnd)) RunStep(steps.restoreScreen);
    RunStep(steps.restoreDirectories);
  }
  // Mapped to 0 only after the screen test above, which needs the original 254.
  if (endCode == EndCode::kQuietEnd) code = static_cast<int>(EndCode::kNormal);
  std::string message = EndRunMessage(endCode);
  if (!message.empty() && State.errorLineMaker) {
    // EndRunSaying has already reported the reason, so a second line is suppressed.
    if (!State.ownLineGiven) ToScript(LastWords::kEndMessage, code, message);
  } else if (!message.empty()) {
    if (guard.outer) RunStep(steps.beep);
    WriteLine(message);
    // The first copy went to the redirected output; the message is repeated once the console is
    // back.
    if (steps.outputRedirectedAtStart) {
      if (steps.restoreConsoleOutput) {
        steps.restoreConsoleOutput();
      } else {
        RestoreConsoleOutput();
      }
      WriteLine(message);
    }
  }
  platform::console::Present();
  platform::EndProcess(code);
}

void RunTimeError(int code) {
  // The shell screen comes back first, so the line stays readable after the
  // end; nothing else is put back on this path.
  platform::console::EndScreenMode();
  std::string line = "Runtime error " + LongToStr(code) + "\r\n";
  if (ToScript(LastWords::kRunTimeError, code, "Runtime error " + LongToStr(code))) {
  } else if (State.OutputRedirected) {
    platform::console::WriteStandardOutput(line);
  } else {
    platform::console::WriteOutput(line);
  }
  // An exit code of 0 would pass a failure off as success.
  int exitCode = code & 0xFF;
  // Just the low byte counts: 258 exits with 2, while 256 masks to 0 and exits with 255.
  platform::EndProcess(exitCode == 0 ? static_cast<int>(EndCode::kFatal) : exitCode);
}

void EndRunSaying(EndCode endCode, const std::string& line) {
  if (ToScript(LastWords::kOwnLine, static_cast<int>(endCode), line)) {
    // Must be set before EndRun, which reads it to drop its own message.
    State.ownLineGiven = true;
  } else {
    WriteLine(line);
  }
  EndRun(endCode);
}

void SetErrorLineMaker(ErrorLineMaker maker) {
  State.errorLineMaker = std::move(maker);
}

}  // namespace dosutil
