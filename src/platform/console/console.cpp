// The console semantics over the video buffer and the line output to the
// host; the back end that shows them is chosen in start.cpp.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "platform/console/backend.h"
#include "platform/console/cp437.h"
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

// The program ends its lines with CR LF, as DOS does; on the host they end
// with LF alone. A lone CR (the page prompt going back to the start of its
// row) stays. A CR at the end of one write waits for the next to tell.
struct HostOutput {
  bool pendingCr = false;
  // Something stands on the host's last row that no line end has closed.
  bool rowOpen = false;
  // The first failed write to the standard output, as a DOS error code.
  int error = 0;
};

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
    std::fputs(("quorven: " + reason + "\n").c_str(), stderr);
    EndProcess(kExitNoTerminal);
  }
  std::string reason = "no terminal available";
  void Beep() override {}

  int64_t NowSeconds() override { return static_cast<int64_t>(::time(nullptr)); }
  void Delay(int milliseconds) override { SleepMs(milliseconds); }
};

// Everything the console keeps between calls: the video buffer with its
// window and cursor, the host output, and the back end that shows them
// (the buffer alone until Init chooses).
struct ConsoleState {
  Screen screen;
  HostOutput output;
  BufferBackend bufferAlone;
  Backend* backend = &bufferAlone;
};

ConsoleState g_console;

bool NoColorSet() {
  const char* value = std::getenv("NO_COLOR");
  return value && *value;
}

Cell& At(int column, int row) {  // absolute, 1-based
  return g_console.screen
      .cells[static_cast<std::size_t>(row - 1) * g_console.screen.columns + (column - 1)];
}

int WindowWidth() {
  return g_console.screen.right - g_console.screen.left + 1;
}
int WindowHeight() {
  return g_console.screen.bottom - g_console.screen.top + 1;
}

void BlankRow(int row) {
  for (int c = g_console.screen.left; c <= g_console.screen.right; ++c)
    At(c, row) = Cell{' ', g_console.screen.attribute};
}

void CopyRow(int from, int to) {
  for (int c = g_console.screen.left; c <= g_console.screen.right; ++c) At(c, to) = At(c, from);
}

// Rows `first`..bottom of the window (absolute) move up one; bottom blank.
void ScrollUpFrom(int first) {
  for (int r = first; r < g_console.screen.bottom; ++r) CopyRow(r + 1, r);
  BlankRow(g_console.screen.bottom);
}

void LineFeed() {
  if (g_console.screen.row < WindowHeight())
    ++g_console.screen.row;
  else
    ScrollUpFrom(g_console.screen.top);
}

void PutText(const std::string& text) {
  for (char c : text) {
    uint8_t ch = static_cast<uint8_t>(c);
    switch (ch) {
      case 7:
        Beep();
        break;
      case 8:
        if (g_console.screen.column > 1) --g_console.screen.column;
        break;
      case 10:
        LineFeed();
        break;
      case 13:
        g_console.screen.column = 1;
        break;
      default:
        At(g_console.screen.left + g_console.screen.column - 1,
           g_console.screen.top + g_console.screen.row - 1) = Cell{ch, g_console.screen.attribute};
        if (++g_console.screen.column > WindowWidth()) {
          g_console.screen.column = 1;
          LineFeed();
        }
    }
  }
}

// The standard output flushed after a write; the first failure is kept.
void Flushed(bool written = true) {
  if ((std::fflush(stdout) != 0 || !written) && g_console.output.error == 0)
    g_console.output.error = detail::DosErrorOf(errno);
}

void HostWrite(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size() + 1);
  for (char c : utf8) {
    if (g_console.output.pendingCr && c != '\n') out += '\r';
    g_console.output.pendingCr = c == '\r';
    if (!g_console.output.pendingCr) out += c;
  }
  if (!out.empty()) g_console.output.rowOpen = out.back() != '\n';
  if (g_console.output.pendingCr) g_console.output.rowOpen = true;
  const bool written = std::fwrite(out.data(), 1, out.size(), stdout) == out.size();
  Flushed(written);
}

}  // namespace

// A held CR is a lone one once the program waits or ends: the page prompt
// must put the cursor back, and what the shell writes next must start at
// the beginning of the row.
void EmitHeldCarriageReturn() {
  if (!g_console.output.pendingCr) return;
  g_console.output.pendingCr = false;
  Flushed(std::fputc('\r', stdout) != EOF);
}

// At the end, a terminal row left open (a page prompt that Ctrl-C ended) is
// closed, so that the shell's prompt does not overwrite it.
void EndHostOutput() {
  EmitHeldCarriageReturn();
  bool written = true;
  if (g_console.output.rowOpen && ::isatty(STDOUT_FILENO))
    written = std::fputc('\n', stdout) != EOF;
  g_console.output.rowOpen = false;
  Flushed(written);
}

void ResetHostOutput() {
  g_console.output = HostOutput{};
}

void ResetScreen() {
  g_console.screen = Screen{};
  g_console.screen.colour = !NoColorSet();
}

void SetColourDisplay(bool colour) {
  g_console.screen.colour = colour;
}

Backend& CurrentBackend() {
  return *g_console.backend;
}

Backend& BufferAlone() {
  return g_console.bufferAlone;
}

void SetNoTerminalReason(const std::string& reason) {
  g_console.bufferAlone.reason = reason;
}

void UseBackend(Backend& backend) {
  g_console.backend = &backend;
}

bool Headless() {
  return g_console.backend->Headless();
}
bool ScreenAvailable() {
  return g_console.backend->ShowsScreen();
}

int Rows() {
  return g_console.screen.rows;
}
int Columns() {
  return g_console.screen.columns;
}
bool ColourDisplay() {
  return g_console.screen.colour;
}
Cell* VideoMemory() {
  return g_console.screen.cells.data();
}
Cell& CellAt(int column, int row) {
  return At(column, row);
}

void SetWindow(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > g_console.screen.columns || bottom > g_console.screen.rows ||
      left > right || top > bottom)
    return;
  g_console.screen.left = left;
  g_console.screen.top = top;
  g_console.screen.right = right;
  g_console.screen.bottom = bottom;
  g_console.screen.column = 1;
  g_console.screen.row = 1;
}

void GetWindow(int& left, int& top, int& right, int& bottom) {
  left = g_console.screen.left;
  top = g_console.screen.top;
  right = g_console.screen.right;
  bottom = g_console.screen.bottom;
}

void MoveCursor(int column, int row) {
  if (column < 1 || row < 1 || column > WindowWidth() || row > WindowHeight()) return;
  g_console.screen.column = column;
  g_console.screen.row = row;
}

int CursorColumn() {
  return g_console.screen.column;
}
int CursorRow() {
  return g_console.screen.row;
}
uint8_t TextAttribute() {
  return g_console.screen.attribute;
}
void SetTextAttribute(uint8_t attribute) {
  g_console.screen.attribute = attribute;
}
void ResetAttribute() {
  g_console.screen.attribute = kStartAttribute;
}

void ClearWindow() {
  for (int r = g_console.screen.top; r <= g_console.screen.bottom; ++r) BlankRow(r);
  g_console.screen.column = 1;
  g_console.screen.row = 1;
}

void ClearToLineEnd() {
  int row = g_console.screen.top + g_console.screen.row - 1;
  for (int c = g_console.screen.left + g_console.screen.column - 1; c <= g_console.screen.right;
       ++c)
    At(c, row) = Cell{' ', g_console.screen.attribute};
}

void Write(const std::string& text) {
  PutText(text);
}

void InsertLine() {
  int row = g_console.screen.top + g_console.screen.row - 1;
  for (int r = g_console.screen.bottom; r > row; --r) CopyRow(r - 1, r);
  BlankRow(row);
}

void DeleteLine() {
  ScrollUpFrom(g_console.screen.top + g_console.screen.row - 1);
}

void PutCharAttr(uint8_t ch, uint8_t attribute) {
  At(g_console.screen.left + g_console.screen.column - 1,
     g_console.screen.top + g_console.screen.row - 1) = Cell{ch, attribute};
}

uint16_t CursorShape() {
  return g_console.screen.cursorShape;
}
void SetCursorShape(uint16_t shape) {
  g_console.screen.cursorShape = shape;
}
void SetBlinkMode(bool blink) {
  g_console.screen.blink = blink;
}
bool BlinkMode() {
  return g_console.screen.blink;
}

int CursorVisibility() {
  int start = g_console.screen.cursorShape >> 8;
  int end = g_console.screen.cursorShape & 0xFF;
  if ((start & 0x20) || start > end) return 0;  // the BIOS hides it so
  return end - start >= 3 ? 2 : 1;
}

int CursorCellColumn() {
  return g_console.screen.left + g_console.screen.column - 2;
}
int CursorCellRow() {
  return g_console.screen.top + g_console.screen.row - 2;
}

bool OutputRedirected() {
  return g_console.backend->OutputRedirected();
}

void WriteOutput(const std::string& text) {
  PutText(text);
  if (!g_console.backend->LineOutputToHost()) return;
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
  return g_console.output.error;
}

int EndCodeAfterOutput(int code) {
  const int error = g_console.output.error;
  if (code != 0 || error == 0) return code;
  std::fprintf(stderr, "quorven: standard output: cannot be written (error %d)\n", error);
  return error;
}

void WriteStandardErrorLine(const std::string& text) {
  std::fflush(stdout);
  std::fputs((Cp437ToUtf8(text, true) + "\n").c_str(), stderr);
  std::fflush(stderr);
}

void BeginScreenMode() {
  g_console.backend->BeginScreen();
}

void EndScreenMode() {
  g_console.backend->EndScreen();
}

void SuspendForChild() {
  std::fflush(stdout);
  g_console.backend->SuspendForChild();
}

void ResumeAfterChild() {
  g_console.backend->ResumeAfterChild();
}

void Present() {
  std::fflush(stdout);
  g_console.backend->Present();
}

}  // namespace platform::console
