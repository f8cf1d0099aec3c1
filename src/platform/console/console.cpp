// The console semantics over the video buffer, and the choice of back end.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "platform/console/backend.h"
#include "platform/console/cp437.h"
#include "platform/console/headless.h"
#include "platform/console/terminal.h"
#include "platform/dos.h"
#include "platform/host_files.h"

namespace platform::console {

namespace {

constexpr uint8_t kStartAttribute = 0x07;
constexpr uint16_t kStartCursorShape = 0x0607;

struct Screen {
  int rows = 25;
  int columns = 80;
  std::vector<Cell> cells = std::vector<Cell>(25 * 80, Cell{' ', kStartAttribute});
  int left = 1, top = 1, right = 80, bottom = 25;  // window, absolute
  int column = 1, row = 1;                         // cursor, in the window
  uint8_t attribute = kStartAttribute;
  uint16_t cursorShape = kStartCursorShape;
  bool blink = true;
  bool colour = true;
};

Screen g_screen;
bool g_terminalStarted = false;

bool NoColorSet() {
  const char* value = std::getenv("NO_COLOR");
  return value && *value;
}

void ResetScreen() {
  g_screen = Screen{};
  g_screen.colour = !NoColorSet();
}

Cell& At(int column, int row) {  // absolute, 1-based
  return g_screen.cells[static_cast<std::size_t>(row - 1) * g_screen.columns + (column - 1)];
}

int WindowWidth() {
  return g_screen.right - g_screen.left + 1;
}
int WindowHeight() {
  return g_screen.bottom - g_screen.top + 1;
}

void BlankRow(int row) {
  for (int c = g_screen.left; c <= g_screen.right; ++c) At(c, row) = Cell{' ', g_screen.attribute};
}

void CopyRow(int from, int to) {
  for (int c = g_screen.left; c <= g_screen.right; ++c) At(c, to) = At(c, from);
}

// Rows `first`..bottom of the window (absolute) move up one; bottom blank.
void ScrollUpFrom(int first) {
  for (int r = first; r < g_screen.bottom; ++r) CopyRow(r + 1, r);
  BlankRow(g_screen.bottom);
}

void LineFeed() {
  if (g_screen.row < WindowHeight())
    ++g_screen.row;
  else
    ScrollUpFrom(g_screen.top);
}

void PutText(const std::string& text) {
  for (char c : text) {
    uint8_t ch = static_cast<uint8_t>(c);
    switch (ch) {
      case 7:
        Beep();
        break;
      case 8:
        if (g_screen.column > 1) --g_screen.column;
        break;
      case 10:
        LineFeed();
        break;
      case 13:
        g_screen.column = 1;
        break;
      default:
        At(g_screen.left + g_screen.column - 1, g_screen.top + g_screen.row - 1) =
            Cell{ch, g_screen.attribute};
        if (++g_screen.column > WindowWidth()) {
          g_screen.column = 1;
          LineFeed();
        }
    }
  }
}

// The program ends its lines with CR LF, as DOS does; on the host they end
// with LF alone. A lone CR (the page prompt going back to the start of its
// row) stays. A CR at the end of one write waits for the next to tell.
bool g_pendingCr = false;
// Something stands on the host's last row that no line end has closed.
bool g_hostRowOpen = false;
// The first failed write to the standard output, as a DOS error code.
int g_outputError = 0;

void HostWrite(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size() + 1);
  for (char c : utf8) {
    if (g_pendingCr && c != '\n') out += '\r';
    g_pendingCr = c == '\r';
    if (!g_pendingCr) out += c;
  }
  if (!out.empty()) g_hostRowOpen = out.back() != '\n';
  if (g_pendingCr) g_hostRowOpen = true;
  const bool written = std::fwrite(out.data(), 1, out.size(), stdout) == out.size();
  if ((std::fflush(stdout) != 0 || !written) && g_outputError == 0)
    g_outputError = detail::DosErrorOf(errno);
}

}  // namespace

// A held CR is a lone one once the program waits or ends: the page prompt
// must put the cursor back, and what the shell writes next must start at
// the beginning of the row.
void EmitHeldCarriageReturn() {
  if (!g_pendingCr) return;
  g_pendingCr = false;
  std::fputc('\r', stdout);
  std::fflush(stdout);
}

namespace {

// At the end, a terminal row left open (a page prompt that Ctrl-C ended) is
// closed, so that the shell's prompt does not overwrite it.
void EndHostOutput() {
  EmitHeldCarriageReturn();
  if (g_hostRowOpen && ::isatty(STDOUT_FILENO)) std::fputc('\n', stdout);
  g_hostRowOpen = false;
  std::fflush(stdout);
}

// Neither keys nor a terminal: the buffer alone, its line output going to
// the host (a pipe, a file). A wait for a key ends the run.
class BufferBackend final : public Backend {
 public:
  bool Headless() const override { return false; }
  bool ShowsScreen() const override { return false; }
  bool LineOutputToHost() const override { return true; }
  bool OutputRedirected() const override { return !::isatty(STDOUT_FILENO); }

  void BeginScreen() override {}
  void EndScreen() override {}
  void SuspendForChild() override {}
  void ResumeAfterChild() override {}
  void Present() override {}

  void FillKeys(std::deque<Key>&) override {}
  void TakeTyped(std::deque<Key>&) override {}
  bool KeysReadable() const override { return true; }
  void BeforeKeyWait() override {}
  [[noreturn]] void WaitForKeys(std::deque<Key>&, bool) override {
    std::fputs("quorven: no terminal available\n", stderr);
    EndProcess(kExitNoTerminal);
  }
  void Beep() override {}

  int64_t NowSeconds() override { return static_cast<int64_t>(::time(nullptr)); }
  void Delay(int milliseconds) override { SleepMs(milliseconds); }
};

BufferBackend g_bufferBackend;
Backend* g_backend = &g_bufferBackend;

}  // namespace

Backend& CurrentBackend() {
  return *g_backend;
}

void Init() {
  ResetScreen();
  FlushKeys();
  // Registered before the terminal's own restore, so that it runs after it.
  static bool endActionAdded = false;
  if (!endActionAdded) AddEndAction(EndHostOutput);
  endActionAdded = true;
  const char* keys = std::getenv("DOS_KEYS");
  if (keys) {
    g_backend = &headless::TheBackend();
    headless::Start(keys);
  } else if (g_terminalStarted || (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO))) {
    g_backend = &terminal::TheBackend();
    if (!g_terminalStarted) terminal::Start();
    g_terminalStarted = true;
    g_screen.colour = !NoColorSet() && terminal::ColoursAvailable();
  } else {
    g_backend = &g_bufferBackend;
  }
}

void UseKeyScript(const std::string& script) {
  ResetScreen();
  TypeAhead().clear();
  HeadGone();
  g_backend = &headless::TheBackend();
  headless::Start(script);
}

bool Headless() {
  return g_backend->Headless();
}
bool ScreenAvailable() {
  return g_backend->ShowsScreen();
}

int Rows() {
  return g_screen.rows;
}
int Columns() {
  return g_screen.columns;
}
bool ColourDisplay() {
  return g_screen.colour;
}
Cell* VideoMemory() {
  return g_screen.cells.data();
}
Cell& CellAt(int column, int row) {
  return At(column, row);
}

void SetWindow(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > g_screen.columns || bottom > g_screen.rows || left > right ||
      top > bottom)
    return;
  g_screen.left = left;
  g_screen.top = top;
  g_screen.right = right;
  g_screen.bottom = bottom;
  g_screen.column = 1;
  g_screen.row = 1;
}

void GetWindow(int& left, int& top, int& right, int& bottom) {
  left = g_screen.left;
  top = g_screen.top;
  right = g_screen.right;
  bottom = g_screen.bottom;
}

void MoveCursor(int column, int row) {
  if (column < 1 || row < 1 || column > WindowWidth() || row > WindowHeight()) return;
  g_screen.column = column;
  g_screen.row = row;
}

int CursorColumn() {
  return g_screen.column;
}
int CursorRow() {
  return g_screen.row;
}
uint8_t TextAttribute() {
  return g_screen.attribute;
}
void SetTextAttribute(uint8_t attribute) {
  g_screen.attribute = attribute;
}
void ResetAttribute() {
  g_screen.attribute = kStartAttribute;
}

void ClearWindow() {
  for (int r = g_screen.top; r <= g_screen.bottom; ++r) BlankRow(r);
  g_screen.column = 1;
  g_screen.row = 1;
}

void ClearToLineEnd() {
  int row = g_screen.top + g_screen.row - 1;
  for (int c = g_screen.left + g_screen.column - 1; c <= g_screen.right; ++c)
    At(c, row) = Cell{' ', g_screen.attribute};
}

void Write(const std::string& text) {
  PutText(text);
}

void InsertLine() {
  int row = g_screen.top + g_screen.row - 1;
  for (int r = g_screen.bottom; r > row; --r) CopyRow(r - 1, r);
  BlankRow(row);
}

void DeleteLine() {
  ScrollUpFrom(g_screen.top + g_screen.row - 1);
}

void PutCharAttr(uint8_t ch, uint8_t attribute) {
  At(g_screen.left + g_screen.column - 1, g_screen.top + g_screen.row - 1) = Cell{ch, attribute};
}

uint16_t CursorShape() {
  return g_screen.cursorShape;
}
void SetCursorShape(uint16_t shape) {
  g_screen.cursorShape = shape;
}
void SetBlinkMode(bool blink) {
  g_screen.blink = blink;
}
bool BlinkMode() {
  return g_screen.blink;
}

int CursorVisibility() {
  int start = g_screen.cursorShape >> 8;
  int end = g_screen.cursorShape & 0xFF;
  if ((start & 0x20) || start > end) return 0;  // the BIOS hides it so
  return end - start >= 3 ? 2 : 1;
}

int CursorCellColumn() {
  return g_screen.left + g_screen.column - 2;
}
int CursorCellRow() {
  return g_screen.top + g_screen.row - 2;
}

bool OutputRedirected() {
  return g_backend->OutputRedirected();
}

void WriteOutput(const std::string& text) {
  PutText(text);
  if (!g_backend->LineOutputToHost()) return;
  std::string copy;
  copy.reserve(text.size());
  for (char c : text)
    if (c != 7) copy += c;  // the bell has rung through Beep
  HostWrite(Cp437ToUtf8(copy, true));
}

void WriteStandardOutput(const std::string& text) {
  HostWrite(Cp437ToUtf8(text, true));
}

int StandardOutputError() {
  return g_outputError;
}

void WriteStandardErrorLine(const std::string& text) {
  std::fflush(stdout);
  std::fputs((Cp437ToUtf8(text, true) + "\n").c_str(), stderr);
  std::fflush(stderr);
}

void BeginScreenMode() {
  g_backend->BeginScreen();
}

void EndScreenMode() {
  g_backend->EndScreen();
}

void SuspendForChild() {
  std::fflush(stdout);
  g_backend->SuspendForChild();
}

void ResumeAfterChild() {
  g_backend->ResumeAfterChild();
}

void Present() {
  std::fflush(stdout);
  g_backend->Present();
}

}  // namespace platform::console
