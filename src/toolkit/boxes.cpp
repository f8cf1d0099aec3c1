// Error boxes, the busy notice and paged line output.
#include "toolkit/boxes.h"

#include "dosutil/errors.h"
#include "dosutil/files.h"
#include "dosutil/heap.h"
#include "dosutil/state.h"
#include "platform/console/console.h"
#include "toolkit/keyboard.h"
#include "toolkit/screen.h"
#include "toolkit/state.h"

namespace toolkit {

namespace console = platform::console;

namespace {

const std::string kBusyNotice = "waite a moment";
const std::string kPagePrompt = "********** Strike a key to continue / Cancel with ESC **********";

bool LineOutputRedirected() {
  return dosutil::State.OutputRedirected || console::OutputRedirected();
}

}  // namespace

void ShowError(const std::string& text, bool fatal) {
  dosutil::State.ErrorFlag = true;
  if (dosutil::State.OutputRedirected) dosutil::RestoreConsoleOutput();
  // Without a screen (no terminal, no key script) nobody could read the box
  // or answer it: its text goes to standard error as one line, and the run
  // ends as the box's key wait would end it there.
  if (!console::ScreenAvailable()) {
    console::WriteStandardErrorLine(text);
    RestoreStartupScreen();
    dosutil::Terminate();
  }
  console::BeginScreenMode();
  if (!fatal) {
    const uint8_t keptBoxColour = State.MessageBoxColour;
    State.MessageBoxColour = State.ErrorBoxColour;
    OpenBox(1, 10, 80, 15);
    WriteCentred(3, text);
    Beep();
    FlushAndWaitKey();
    CloseBox(true);
    State.MessageBoxColour = keptBoxColour;
    return;
  }
  console::SetWindow(1, 10, console::Columns(), 15);
  SetColour(State.ErrorBoxColour);
  console::ClearWindow();
  console::SetWindow(1, 12, console::Columns(), console::Rows());
  WriteCentred(1, text);
  Beep();
  FlushAndWaitKey();
  RestoreStartupScreen();
  dosutil::Terminate();
}

void ShowBusyNotice(bool on) {
  if (State.SuppressWaitBox) return;
  if (on) {
    if (State.busyShown) return;  // the row saved first is the one to put back
    const int rows = console::Rows();
    console::SetWindow(1, rows, console::Columns(), rows);
    SaveWindowArea(&State.busyRow);
    State.busyShown = true;
    SetColour(State.BusyNoticeColour);
    console::ClearWindow();
    WriteCentred(1, kBusyNotice);
    FullScreenWindow();
  } else {
    if (State.busyShown) RestoreArea(&State.busyRow);
    State.busyShown = false;
    FullScreenWindow();
  }
}

void PagedWriteLn(const std::string& text) {
  dosutil::WriteConsoleOutput(text + "\r\n");
  ++State.LineCount;
  // At or past the page: a line counted elsewhere (the version line) must
  // not let the count step over the prompt for the rest of the run.
  if (State.LineCount < static_cast<uint32_t>(ScreenInfo.linesPerPage) || LineOutputRedirected())
    return;
  State.LineCount = 0;
  const std::string prompt =
      std::string(static_cast<std::size_t>(CentreColumn(kPagePrompt) - 1), ' ') + kPagePrompt;
  dosutil::WriteConsoleOutput(prompt + "\r");
  FlushAndWaitKey();
  // Blank the prompt row so that the next line takes its place (on the
  // screen and in a terminal that shows the lines as they come).
  dosutil::WriteConsoleOutput(std::string(prompt.size(), ' ') + "\r");
  console::ClearToLineEnd();
  if (State.LastKey == kKeyEsc) dosutil::Terminate();
}

}  // namespace toolkit
