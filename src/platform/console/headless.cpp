#include "platform/console/headless.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/console/cp437.h"
#include "platform/dos.h"

namespace platform::console::headless {

namespace {

struct State {
  bool active = false;
  KeyScript script;
  std::size_t next = 0;  // index of the next script key
  bool reached = false;  // the program has started waiting for it
  int64_t reachedAtMs = 0;
  int64_t nowMs = 0;
  std::string screenDir;
  int pictures = 0;
  std::vector<Cell> lastPicture;
};

int64_t RealNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Appends the characters of UTF-8 text as code page 437 keys.
bool AppendTyped(std::string_view text, std::vector<ScriptKey>& keys, int64_t& hold) {
  for (std::size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    char32_t c = lead;
    std::size_t length = 1;
    if (lead >= 0x80) {
      length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
      if (length == 0 || i + length > text.size()) return false;
      c = lead & (0x3F >> (length - 1));
      for (std::size_t k = 1; k < length; ++k) {
        unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return false;
        c = (c << 6) | (next & 0x3F);
      }
    }
    int ch = UnicodeToCp437(c);
    if (ch < 0) return false;
    keys.push_back(ScriptKey{CharKey(static_cast<uint8_t>(ch)), hold});
    hold = 0;
    i += length;
  }
  return true;
}

bool ParseSeconds(std::string_view text, int64_t& ms) {
  if (text.empty()) return false;
  int64_t whole = 0, fraction = 0, scale = 1000;
  bool dot = false;
  for (char c : text) {
    if (c == '.' && !dot) {
      dot = true;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      if (!dot) {
        whole = whole * 10 + (c - '0');
        if (whole > 100000000) return false;
      } else if (scale > 1) {
        scale /= 10;
        fraction += (c - '0') * scale;
      }
    } else {
      return false;
    }
  }
  ms = whole * 1000 + fraction;
  return true;
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) std::fprintf(stderr, "quorven: cannot write screen picture %s\n", path.c_str());
}

// A key script file is read whole, so it must end: only a regular file of
// at most kMaxKeyScriptBytes is taken (a device or a pipe may never end, a
// directory has no text). Opened without blocking, so a FIFO is refused at
// once instead of waiting for a writer.
bool ReadKeyScriptFile(const std::string& path, std::string& text, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot read key script " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) error = "key script " + path + " is not a regular file";
  if (ok && static_cast<uint64_t>(st.st_size) > kMaxKeyScriptBytes) {
    ok = false;
    error = "key script " + path + " is larger than 1 MiB";
  }
  text.clear();
  // One byte more than the limit tells a file that grew meanwhile.
  char buffer[65536];
  while (ok && text.size() <= kMaxKeyScriptBytes) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      error = "cannot read key script " + path + ": " + std::strerror(errno);
    }
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (ok && text.size() > kMaxKeyScriptBytes) {
    ok = false;
    error = "key script " + path + " is larger than 1 MiB";
  }
  ::close(fd);
  return ok;
}

class HeadlessBackend final : public Backend {
 public:
  bool Headless() const override { return true; }
  bool ShowsScreen() const override { return true; }
  bool LineOutputToHost() const override { return true; }
  bool OutputRedirected() const override { return false; }

  void BeginScreen() override {}
  void EndScreen() override {}
  void SuspendForChild() override { Picture(); }
  void ResumeAfterChild() override {}
  void Present() override { Picture(); }

  void FillKeys(std::deque<Key>& typeAhead) override { Fill(typeAhead); }
  // The script's keys are not typed before they are due.
  void TakeTyped(std::deque<Key>&) override {}
  bool KeysReadable() const override { return true; }
  void BeforeKeyWait() override { Picture(); }
  void WaitForKeys(std::deque<Key>&, bool poll) override { Wait(poll); }
  void Beep() override { AdvanceMs(200); }

  int64_t NowSeconds() override {
    int64_t ms = NowMs();
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  }
  void Delay(int milliseconds) override { AdvanceMs(milliseconds); }

  // Runs the script from now on: the clock starts at the host's time, the
  // first picture is the next one the screen shows.
  void Run(KeyScript script) {
    state_.active = true;
    state_.script = std::move(script);
    state_.next = 0;
    state_.reached = false;
    state_.nowMs = RealNowMs();
    const char* dir = std::getenv("DOS_SCREEN");
    state_.screenDir = dir ? dir : "";
    if (!state_.screenDir.empty()) ::mkdir(state_.screenDir.c_str(), 0777);
    state_.pictures = 0;
    state_.lastPicture.clear();
    // Ending runs (and drops) the end actions, so each start adds its own;
    // a second one finds the screen unchanged and writes nothing.
    AddEndAction([this] {
      if (state_.active) Picture();
    });
  }

  int64_t NowMs() const { return state_.active ? state_.nowMs : RealNowMs(); }

 private:
  // When the next script key (or the end) becomes due.
  int64_t DueMs() {
    if (!state_.reached) {
      state_.reached = true;
      state_.reachedAtMs = state_.nowMs;
    }
    int64_t hold = state_.next < state_.script.keys.size() ? state_.script.keys[state_.next].holdMs
                                                           : state_.script.trailingHoldMs;
    return state_.reachedAtMs + hold;
  }

  // Moves the next script key into the type-ahead queue when it is due.
  void Fill(std::deque<Key>& typeAhead) {
    if (!typeAhead.empty() || state_.next >= state_.script.keys.size()) return;
    if (state_.nowMs < DueMs()) return;
    typeAhead.push_back(state_.script.keys[state_.next].key);
    ++state_.next;
    state_.reached = false;
  }

  void Wait(bool poll) {
    Picture();
    int64_t due = DueMs();
    // A poll that finds nothing only lets time pass, so a countdown without a
    // key due runs out; only a read that must wait ends a used-up script.
    if (!poll && state_.next >= state_.script.keys.size() && state_.nowMs >= due) {
      std::fflush(stdout);
      std::fputs("quorven: key script used up\n", stderr);
      EndProcess(kExitKeyScriptUsedUp);
    }
    if (poll)
      state_.nowMs += 50;
    else
      state_.nowMs = std::max(state_.nowMs, due);
  }

  void Picture() {
    if (!state_.active || state_.screenDir.empty()) return;
    const Cell* cells = VideoMemory();
    std::size_t count = static_cast<std::size_t>(Rows()) * Columns();
    if (state_.pictures > 0 && state_.lastPicture.size() == count) {
      bool same = true;
      for (std::size_t i = 0; i < count && same; ++i)
        same =
            cells[i].ch == state_.lastPicture[i].ch && cells[i].attr == state_.lastPicture[i].attr;
      if (same) return;
    }
    state_.lastPicture.assign(cells, cells + count);
    ++state_.pictures;
    char name[16];
    std::snprintf(name, sizeof name, "/%04d", state_.pictures);
    std::string base = state_.screenDir + name;
    WriteFile(base + ".txt", PictureText(cells, Rows(), Columns()));
    WriteFile(base + ".attr", PictureAttributes(cells, Rows(), Columns()));
  }

  void AdvanceMs(int64_t milliseconds) {
    if (milliseconds > 0) state_.nowMs += milliseconds;
  }

  State state_;
};

HeadlessBackend g_backend;

}  // namespace

bool ParseKeyScript(std::string_view text, KeyScript& script, std::string& error) {
  script = KeyScript{};
  int64_t hold = 0;
  std::size_t i = 0;
  while (true) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i >= text.size()) break;
    std::size_t start = i;
    // 'text' may hold blanks, first and last included: it runs to the
    // closing quote. A quote followed by a blank with no closing quote
    // after it is the quote key itself.
    std::size_t close = text[i] == '\'' ? text.find('\'', i + 1) : std::string_view::npos;
    if (text[i] == '\'' && i + 1 < text.size() &&
        (!IsBlank(text[i + 1]) || close != std::string_view::npos)) {
      if (close == std::string_view::npos) {
        error = "unterminated text in key script: " + std::string(text.substr(start));
        return false;
      }
      if (!AppendTyped(text.substr(i + 1, close - i - 1), script.keys, hold)) {
        error = "text in key script has a character outside code page 437: " +
                std::string(text.substr(start, close + 1 - start));
        return false;
      }
      i = close + 1;
      if (i < text.size() && !IsBlank(text[i])) {
        error = "blank expected after text in key script: " +
                std::string(text.substr(start, i + 1 - start));
        return false;
      }
      continue;
    }
    while (i < text.size() && !IsBlank(text[i])) ++i;
    std::string_view token = text.substr(start, i - start);
    std::string lower(token);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Key key;
    int64_t ms = 0;
    if (lower.starts_with("wait:")) {
      if (!ParseSeconds(token.substr(5), ms)) {
        error = "bad wait in key script: " + std::string(token);
        return false;
      }
      hold += ms;
    } else if (KeyByName(token, key)) {
      script.keys.push_back(ScriptKey{key, hold});
      hold = 0;
    } else {
      // Only a single character (one UTF-8 sequence) stands for itself.
      std::vector<ScriptKey> typed;
      int64_t typedHold = hold;
      if (!AppendTyped(token, typed, typedHold) || typed.size() != 1) {
        error = "unknown key in key script: " + std::string(token);
        return false;
      }
      script.keys.push_back(typed[0]);
      hold = 0;
    }
  }
  script.trailingHoldMs = hold;
  return true;
}

void Start(const std::string& keys) {
  std::string text = keys;
  std::string error;
  if (!keys.empty() && keys[0] == '@' && !ReadKeyScriptFile(keys.substr(1), text, error)) {
    std::fprintf(stderr, "quorven: %s\n", error.c_str());
    EndProcess(kExitBadKeyScript);
  }
  KeyScript script;
  if (!ParseKeyScript(text, script, error)) {
    std::fprintf(stderr, "quorven: %s\n", error.c_str());
    EndProcess(kExitBadKeyScript);
  }
  g_backend.Run(std::move(script));
}

std::string PictureText(const Cell* cells, int rows, int columns) {
  std::string out;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) AppendUtf8(out, Cp437Glyph(cells[r * columns + c].ch));
    out += '\n';
  }
  return out;
}

std::string PictureAttributes(const Cell* cells, int rows, int columns) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      uint8_t attr = cells[r * columns + c].attr;
      out += kHex[attr >> 4];
      out += kHex[attr & 15];
    }
    out += '\n';
  }
  return out;
}

int64_t NowMs() {
  return g_backend.NowMs();
}

Backend& TheBackend() {
  return g_backend;
}

}  // namespace platform::console::headless
