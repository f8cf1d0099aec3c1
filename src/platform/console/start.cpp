// The choice of back end: the headless one under DOS_KEYS, the terminal one
// when standard input and output are terminals, else the buffer alone.
#include <unistd.h>

#include <cstdlib>

#include "platform/console/backend.h"
#include "platform/console/headless.h"
#include "platform/console/terminal.h"
#include "platform/dos.h"

namespace platform::console {

namespace {

// What the choice keeps for the whole process: the terminal is set up only
// once, and the end action that closes the host output is added once.
struct Choice {
  bool terminalStarted = false;
  bool endActionAdded = false;
};

Choice g_choice;

// A terminal that cannot place the cursor shows no screen: it counts as
// none, and the key wait says which TERM it was.
bool Addressable() {
  const std::string why = terminal::WhyNotAddressable();
  SetNoTerminalReason(why.empty() ? "no terminal available" : why);
  return why.empty();
}

}  // namespace

void Init() {
  ResetScreen();
  FlushKeys();
  // Registered before the terminal's own restore, so that it runs after it.
  if (!g_choice.endActionAdded) AddEndAction(EndHostOutput);
  g_choice.endActionAdded = true;
  const char* keys = std::getenv("DOS_KEYS");
  if (keys) {
    UseBackend(headless::TheBackend());
    headless::Start(keys);
  } else if (g_choice.terminalStarted ||
             (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO) && Addressable())) {
    UseBackend(terminal::TheBackend());
    if (!g_choice.terminalStarted) terminal::Start();
    g_choice.terminalStarted = true;
    SetColourDisplay(ColourDisplay() && terminal::ColoursAvailable());
  } else {
    UseBackend(BufferAlone());
  }
}

void UseKeyScript(const std::string& script) {
  ResetScreen();
  TypeAhead().clear();
  HeadGone();
  UseBackend(headless::TheBackend());
  headless::Start(script);
}

}  // namespace platform::console
