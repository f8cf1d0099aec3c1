#include "platform/console/terminal.h"

#include <curses.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "platform/console/cp437.h"
#include "platform/dos.h"
#include "platform/host_files.h"

namespace platform::console::terminal {

namespace {

// How long the rest of an escape sequence may take before a lone Esc is
// taken as the Esc key.
constexpr int kEscapeWaitMs = 50;

// What a signal handler may use to put the terminal back: prepared at
// start, since nothing but write() and tcsetattr() is safe there.
struct SignalView {
  char leaveScreen[256];
  std::size_t leaveScreenLength = 0;
  volatile sig_atomic_t inScreen = 0;
  volatile sig_atomic_t resized = 0;
  termios original{};  // the terminal as it was found
};

SignalView g_signal;

void AppendCapability(const char* name) {
  char* value = tigetstr(const_cast<char*>(name));
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return;
  std::size_t length = std::strlen(value);
  if (g_signal.leaveScreenLength + length >= sizeof g_signal.leaveScreen) return;
  std::memcpy(g_signal.leaveScreen + g_signal.leaveScreenLength, value, length);
  g_signal.leaveScreenLength += length;
}

void OnEndSignal(int signal) {
  if (g_signal.inScreen && g_signal.leaveScreenLength > 0) {
    ssize_t ignored = ::write(STDOUT_FILENO, g_signal.leaveScreen, g_signal.leaveScreenLength);
    (void)ignored;
  }
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_signal.original);
  // Nothing is committed on this end: the files being written beside
  // their targets go, and the targets keep their old content.
  detail::RemoveUncommittedFiles();
  ::_exit(128 + signal);
}

// A crash still gives the terminal back before the default action.
void OnCrashSignal(int signal) {
  if (g_signal.inScreen && g_signal.leaveScreenLength > 0) {
    ssize_t ignored = ::write(STDOUT_FILENO, g_signal.leaveScreen, g_signal.leaveScreenLength);
    (void)ignored;
  }
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_signal.original);
  ::raise(signal);
}

void OnResize(int) {
  g_signal.resized = 1;
}

void InstallHandler(int signal, void (*handler)(int), int flags = 0) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

// ncursesw writes wide characters only under a UTF-8 character type.
void UseUtf8Characters() {
  ::setlocale(LC_CTYPE, "");
  if (std::strcmp(::nl_langinfo(CODESET), "UTF-8") != 0) ::setlocale(LC_CTYPE, "C.UTF-8");
}

short ColourOf(int dos, bool& bold) {
  static const short kAnsi[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                 COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
  short colour = kAnsi[dos & 7];
  if (dos & 8) {
    if (COLORS >= 16)
      colour = static_cast<short>(colour + 8);
    else
      bold = true;
  }
  return colour;
}

// ------------------------------------------------------------ decoding

enum class Parsed { kKey, kNothing, kIncomplete };

Key Scan(uint8_t scan) {
  return Key{KeyStroke{0, scan}, false};
}

// A key from the final byte and first parameter of an escape sequence.
bool SequenceKey(char final, int number, bool alt, Key& key) {
  switch (final) {
    case 'A':
      key = Scan(0x48);
      return true;
    case 'B':
      key = Scan(0x50);
      return true;
    case 'C':
      key = Scan(0x4D);
      return true;
    case 'D':
      key = Scan(0x4B);
      return true;
    case 'H':
      key = Scan(0x47);
      return true;
    case 'F':
      key = Scan(0x4F);
      return true;
    case 'Z':
      key = Scan(0x0F);
      return true;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      key = FunctionKey(final - 'P' + 1, alt);
      return true;
    case '~':
      break;
    default:
      return false;
  }
  switch (number) {
    case 1:
    case 7:
      key = Scan(0x47);
      return true;
    case 2:
      key = Scan(0x52);
      return true;
    case 3:
      key = Scan(0x53);
      return true;
    case 4:
    case 8:
      key = Scan(0x4F);
      return true;
    case 5:
      key = Scan(0x49);
      return true;
    case 6:
      key = Scan(0x51);
      return true;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      key = FunctionKey(number - 10, alt);
      return true;
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      key = FunctionKey(number - 11, alt);
      return true;
    default:
      return false;
  }
}

// An escape sequence starting at `at` (the byte after its Esc).
Parsed ParseSequence(const std::string& bytes, std::size_t at, bool alt, Key& key,
                     std::size_t& end) {
  if (at >= bytes.size()) return Parsed::kIncomplete;
  char kind = bytes[at];
  if (kind == 'O') {  // SS3: application cursor keys and F1-F4
    if (at + 1 >= bytes.size()) return Parsed::kIncomplete;
    end = at + 2;
    return SequenceKey(bytes[at + 1], 0, alt, key) ? Parsed::kKey : Parsed::kNothing;
  }
  // CSI; the Linux console sends F1-F5 as Esc [ [ A-E.
  std::size_t i = at + 1;
  if (i < bytes.size() && bytes[i] == '[') {
    if (i + 1 >= bytes.size()) return Parsed::kIncomplete;
    end = i + 2;
    char letter = bytes[i + 1];
    if (letter < 'A' || letter > 'E') return Parsed::kNothing;
    key = FunctionKey(letter - 'A' + 1, alt);
    return Parsed::kKey;
  }
  std::vector<int> numbers{0};
  for (; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= '0' && c <= '9') {
      numbers.back() = std::min(numbers.back() * 10 + (c - '0'), 10000);
    } else if (c == ';') {
      numbers.push_back(0);
    } else if (c >= 0x20 && c <= 0x3F) {
      // other parameter and intermediate bytes carry nothing we use
    } else if (c >= 0x40 && c <= 0x7E) {
      end = i + 1;
      int modifier = numbers.size() > 1 ? numbers[1] : 0;
      bool withAlt = alt || (modifier > 1 && ((modifier - 1) & 2));
      return SequenceKey(static_cast<char>(c), numbers[0], withAlt, key) ? Parsed::kKey
                                                                         : Parsed::kNothing;
    } else {
      end = i;  // broken off: drop what came so far
      return Parsed::kNothing;
    }
  }
  return Parsed::kIncomplete;
}

bool IsLetter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

void DecodeKeys(std::string& pending, bool final, std::deque<Key>& out) {
  std::size_t at = 0;
  while (at < pending.size()) {
    unsigned char b = static_cast<unsigned char>(pending[at]);
    if (b == 0x1B) {
      if (at + 1 >= pending.size()) {
        if (!final) break;
        out.push_back(CharKey(27));
        at += 1;
        continue;
      }
      unsigned char next = static_cast<unsigned char>(pending[at + 1]);
      std::size_t sequenceAt = 0;
      bool alt = false;
      if (next == '[' || next == 'O') {
        sequenceAt = at + 1;
      } else if (next == 0x1B && at + 2 < pending.size() &&
                 (pending[at + 2] == '[' || pending[at + 2] == 'O')) {
        sequenceAt = at + 2;  // Esc before a sequence: the key with Alt
        alt = true;
      }
      if (sequenceAt != 0) {
        Key key;
        std::size_t end = 0;
        Parsed parsed = ParseSequence(pending, sequenceAt, alt, key, end);
        if (parsed == Parsed::kIncomplete) {
          if (!final) break;
          if (next == 'O' && sequenceAt + 1 == pending.size()) {
            out.push_back(AltLetterKey('o'));  // Alt+O sends Esc O
            at = pending.size();
          } else {
            out.push_back(CharKey(27));
            at += 1;
          }
          continue;
        }
        if (parsed == Parsed::kKey) out.push_back(key);
        at = end;
        continue;
      }
      if (IsLetter(next)) {
        out.push_back(AltLetterKey(static_cast<char>(next)));
        at += 2;
      } else if (next == ' ') {
        out.push_back(Key{KeyStroke{' ', 0x39}, true});
        at += 2;
      } else {
        out.push_back(CharKey(27));
        at += 1;
      }
      continue;
    }
    if (b == 0x7F || b == 0x08) {
      out.push_back(CharKey(8));
      at += 1;
    } else if (b == 0) {
      at += 1;  // Ctrl+Space gives nothing a DOS program reads
    } else if (b < 0x80) {
      out.push_back(CharKey(b));
      at += 1;
    } else {
      std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
      bool valid = length > 0 && b < 0xF8;
      std::size_t have = 1;
      while (valid && have < length && at + have < pending.size()) {
        if ((static_cast<unsigned char>(pending[at + have]) & 0xC0) != 0x80) valid = false;
        ++have;
      }
      if (valid && have < length && !final) break;  // the rest may follow
      if (valid && have == length) {
        char32_t c = b & (0x3F >> (length - 1));
        for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (pending[at + k] & 0x3F);
        int ch = UnicodeToCp437(c);
        if (ch >= 0) out.push_back(CharKey(static_cast<uint8_t>(ch)));
        at += length;
      } else {
        // Not UTF-8: a meta byte, Alt with the key of the low seven bits.
        unsigned char low = b & 0x7F;
        if (IsLetter(low))
          out.push_back(AltLetterKey(static_cast<char>(low)));
        else if (low == ' ')
          out.push_back(Key{KeyStroke{' ', 0x39}, true});
        at += 1;
      }
    }
  }
  pending.erase(0, at);
}

namespace {

void RestoreAtExit();

// The terminal back end owns the state of the terminal it drives; only the
// part a signal handler needs stands apart, in g_signal.
class TerminalBackend final : public Backend {
 public:
  bool Headless() const override { return false; }
  bool ShowsScreen() const override { return true; }
  bool LineOutputToHost() const override { return !InScreen(); }
  bool OutputRedirected() const override { return !::isatty(STDOUT_FILENO); }

  void Present() override { Render(); }

  void FillKeys(std::deque<Key>& typeAhead) override { Fill(typeAhead, 0); }
  void TakeTyped(std::deque<Key>& typeAhead) override { Fill(typeAhead, 0); }
  bool KeysReadable() const override { return !TooSmall(); }
  void BeforeKeyWait() override {}
  void WaitForKeys(std::deque<Key>& typeAhead, bool poll) override {
    Render();
    Fill(typeAhead, poll ? 20 : 250);
  }

  int64_t NowSeconds() override { return static_cast<int64_t>(::time(nullptr)); }
  void Delay(int milliseconds) override {
    Render();  // show what waits
    SleepMs(milliseconds);
  }

  void Start() {
    if (state_.started) return;
    UseUtf8Characters();
    ::tcgetattr(STDIN_FILENO, &g_signal.original);
    // Raw keys (Ctrl-C and Ctrl-S arrive as characters) but output
    // processing kept, so ordinary lines still end properly.
    state_.keyMode = g_signal.original;
    state_.keyMode.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    state_.keyMode.c_iflag &= ~(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    state_.keyMode.c_cc[VMIN] = 1;
    state_.keyMode.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &state_.keyMode);
    state_.started = true;

    int error = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &error) == OK) {
      state_.colours = tigetnum(const_cast<char*>("colors")) >= 8;
      AppendCapability("sgr0");
      AppendCapability("cnorm");
      AppendCapability("rmcup");
    }
    // Our own handlers first: curses then leaves these signals alone.
    for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) InstallHandler(signal, OnEndSignal);
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGABRT}) {
      struct sigaction current {};
      ::sigaction(signal, nullptr, &current);
      if (current.sa_handler == SIG_DFL)  // a sanitizer's own report comes first
        InstallHandler(signal, OnCrashSignal, SA_RESETHAND | SA_NODEFER);
    }
    InstallHandler(SIGWINCH, OnResize);
    AddEndAction([this] { Restore(); });
    std::atexit(RestoreAtExit);
  }

  bool ColoursAvailable() const { return state_.colours; }

  // Enters the alternate screen with curses.
  void BeginScreen() override {
    if (!state_.started || state_.screenMode) return;
    std::fflush(stdout);
    if (state_.screen == nullptr) {
      state_.screen = newterm(nullptr, stdout, stdin);
      if (state_.screen == nullptr) return;
      raw();
      noecho();
      nonl();
      intrflush(stdscr, FALSE);
      keypad(stdscr, FALSE);  // keys are decoded here, from the raw bytes
      typeahead(-1);          // never cut a redraw short for waiting keys
      scrollok(stdscr, FALSE);
      if (state_.colours && has_colors()) {
        start_color();
        // Pair 0 is then the terminal's own default, so light grey and black
        // are always sent as colours, even on a terminal with a light theme.
        use_default_colors();
      } else {
        state_.colours = false;
      }
    } else {
      reset_prog_mode();
    }
    state_.screenMode = true;
    g_signal.inScreen = 1;
    g_signal.resized = 1;  // the size may have changed while we were away
    clearok(curscr, TRUE);
    state_.forceRedraw = true;
    Render();
  }

  // Leaves the alternate screen: the shell's screen comes back.
  void EndScreen() override {
    if (!state_.screenMode) return;
    Render();
    endwin();
    state_.screenMode = false;
    g_signal.inScreen = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &state_.keyMode);
  }

  bool InScreen() const { return state_.screenMode; }

  // Shows the buffer (only in screen mode).
  void Render() {
    if (!state_.screenMode) return;
    CheckSize();
    if (state_.tooSmall) {
      if (state_.forceRedraw) ShowNotice();
      state_.forceRedraw = false;
      return;
    }
    const Cell* cells = VideoMemory();
    std::size_t count = static_cast<std::size_t>(Rows()) * Columns();
    int visibility = CursorVisibility();
    bool same = !state_.forceRedraw && state_.shown.size() == count &&
                state_.shownBlink == BlinkMode() &&
                state_.shownCursorColumn == CursorCellColumn() &&
                state_.shownCursorRow == CursorCellRow() && state_.shownVisibility == visibility &&
                std::memcmp(state_.shown.data(), cells, count * sizeof(Cell)) == 0;
    if (same) return;
    if (state_.forceRedraw) clearok(curscr, TRUE);
    for (int r = 0; r < Rows(); ++r) {
      for (int c = 0; c < Columns(); ++c) {
        const Cell& cell = cells[r * Columns() + c];
        attr_t attrs;
        short pair;
        Style(cell.attr, attrs, pair);
        wchar_t glyph[2] = {static_cast<wchar_t>(Cp437Glyph(cell.ch)), 0};
        cchar_t wide;
        setcchar(&wide, glyph, attrs, pair, nullptr);
        mvadd_wch(r, c, &wide);  // the last cell gives ERR but is written
      }
    }
    move(CursorCellRow(), CursorCellColumn());
    curs_set(visibility);
    refresh();
    state_.shown.assign(cells, cells + count);
    state_.shownBlink = BlinkMode();
    state_.shownCursorColumn = CursorCellColumn();
    state_.shownCursorRow = CursorCellRow();
    state_.shownVisibility = visibility;
    state_.forceRedraw = false;
  }

  // Reads waiting bytes (waiting up to timeoutMs for the first) and decodes
  // them into the queue.
  void Fill(std::deque<Key>& typeAhead, int timeoutMs) {
    ReadAvailable(timeoutMs);
    DecodeKeys(state_.pending, false, typeAhead);
    while (!state_.pending.empty()) {  // the rest of an escape sequence, or a lone Esc
      std::size_t before = state_.pending.size();
      ReadAvailable(kEscapeWaitMs);
      DecodeKeys(state_.pending, state_.pending.size() == before, typeAhead);
    }
  }

  bool TooSmall() const { return state_.screenMode && state_.tooSmall; }

  void Beep() override {
    Render();
    if (state_.screenMode) {
      beep();
    } else {
      std::fputs("\a", stdout);
      std::fflush(stdout);
    }
  }

  void SuspendForChild() override {
    if (!state_.started) return;
    if (state_.screenMode) {
      Render();
      def_prog_mode();
      endwin();
      state_.suspended = true;
      g_signal.inScreen = 0;
    }
    std::fflush(stdout);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_signal.original);
  }

  void ResumeAfterChild() override {
    if (!state_.started) return;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &state_.keyMode);
    if (state_.suspended) {
      state_.suspended = false;
      reset_prog_mode();
      g_signal.inScreen = 1;
      g_signal.resized = 1;
      state_.forceRedraw = true;
      refresh();
      Render();
    }
  }

  // Restores the terminal as it was found (idempotent).
  void Restore() {
    if (!state_.started || state_.restored) return;
    state_.restored = true;
    if (state_.screenMode) {
      endwin();
      state_.screenMode = false;
      g_signal.inScreen = 0;
    }
    std::fflush(stdout);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_signal.original);
  }

 private:
  struct State {
    bool started = false;
    bool restored = false;
    termios keyMode{};
    bool colours = false;
    SCREEN* screen = nullptr;
    bool screenMode = false;
    bool suspended = false;
    bool tooSmall = false;
    bool forceRedraw = true;
    std::vector<Cell> shown;
    int shownCursorColumn = -1, shownCursorRow = -1, shownVisibility = -1;
    bool shownBlink = true;
    std::map<int, short> pairs;
    short nextPair = 1;
    std::string pending;
  };

  short PairOf(short foreground, short background) {
    int key = foreground * 256 + background;
    auto found = state_.pairs.find(key);
    if (found != state_.pairs.end()) return found->second;
    if (state_.nextPair >= COLOR_PAIRS) return 0;
    short pair = state_.nextPair++;
    init_pair(pair, foreground, background);
    state_.pairs[key] = pair;
    return pair;
  }

  void Style(uint8_t attribute, attr_t& attrs, short& pair) {
    attrs = A_NORMAL;
    pair = 0;
    int foreground = attribute & 15;
    int background = (attribute >> 4) & 7;
    bool high = attribute & 0x80;
    if (high && BlinkMode()) attrs |= A_BLINK;
    if (ColourDisplay() && state_.colours) {
      bool bold = false;
      short fg = ColourOf(foreground, bold);
      bool ignored = false;
      short bg = ColourOf(background | (high && !BlinkMode() ? 8 : 0), ignored);
      if (bold) attrs |= A_BOLD;
      pair = PairOf(fg, bg);
    } else {
      if (background != 0) attrs |= A_REVERSE;
      if (foreground & 8) attrs |= A_BOLD;
    }
  }

  void CheckSize() {
    if (g_signal.resized) {
      g_signal.resized = 0;
      winsize size{};
      if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        resizeterm(size.ws_row, size.ws_col);
      state_.forceRedraw = true;
    }
    bool small = LINES < Rows() || COLS < Columns();
    if (small != state_.tooSmall) state_.forceRedraw = true;
    state_.tooSmall = small;
  }

  void ShowNotice() {
    attrset(A_NORMAL);
    erase();
    char notice[80];
    std::snprintf(notice, sizeof notice, "Terminal too small: QUORVEN needs %d x %d", Columns(),
                  Rows());
    // Wrapped at blanks: a cut notice would name a wrong size.
    std::string text = notice;
    for (int row = 0; !text.empty() && row < LINES; ++row) {
      std::size_t take = text.size();
      if (static_cast<int>(take) > COLS) {
        std::size_t blank = text.rfind(' ', static_cast<std::size_t>(COLS));
        take = blank == std::string::npos || blank == 0 ? static_cast<std::size_t>(COLS) : blank;
      }
      mvaddnstr(row, 0, text.c_str(), static_cast<int>(take));
      text.erase(0, take);
      if (!text.empty() && text.front() == ' ') text.erase(0, 1);
    }
    curs_set(0);
    refresh();
  }

  void ReadAvailable(int timeoutMs) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (::poll(&input, 1, timeoutMs) <= 0) return;
    char bytes[256];
    ssize_t count = ::read(STDIN_FILENO, bytes, sizeof bytes);
    if (count > 0) {
      state_.pending.append(bytes, static_cast<std::size_t>(count));
    } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
      // The terminal has gone away (hang-up): nobody can answer any more.
      EndProcess(kExitHangUp);
    }
  }

  State state_;
};

TerminalBackend g_backend;

void RestoreAtExit() {
  g_backend.Restore();
}

}  // namespace

std::string WhyNotAddressable() {
  const char* term = std::getenv("TERM");
  const std::string named = term && *term ? std::string("TERM=") + term : "TERM unset";
  int error = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &error) != OK)
    return "the terminal (" + named + ") is not known to this host";
  const char* cup = tigetstr(const_cast<char*>("cup"));
  const bool addressable = cup != nullptr && cup != reinterpret_cast<const char*>(-1);
  del_curterm(cur_term);
  return addressable ? "" : "the terminal (" + named + ") cannot place the cursor";
}

void Start() {
  g_backend.Start();
}

bool ColoursAvailable() {
  return g_backend.ColoursAvailable();
}

Backend& TheBackend() {
  return g_backend;
}

}  // namespace platform::console::terminal
