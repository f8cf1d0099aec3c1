/*
 * Works on byte strings, mostly by copying the input through Cut so that results stay within 255
 * characters, and converts between text and numbers. StrToLong reports its outcome in
 * State.ErrorFlag, which QuietStrToLong hands on as a result. The command line takes two steps:
 * BuildParameterString turns the tail into pieces that each end in a slash, and GetParameter picks
 * one of them by number.
 */
#include "dosutil/strings.h"

#include <cstdint>
#include <string>

#include "dosutil/errors.h"
#include "dosutil/files.h"
#include "dosutil/heap.h"
#include "dosutil/state.h"
#include "platform/dos.h"

namespace dosutil {

namespace {

std::string Cut(std::string text) {
  if (text.size() > kMaxText) text.resize(kMaxText);
  return text;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string UpperCase(const std::string& text) {
  std::string out = Cut(text);
  for (char& c : out) {
    // The umlaut codes lie above 0x7F, where a signed char is negative and would never equal 0x84,
    // 0x94 or 0x81.
    auto u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z') {
      c = static_cast<char>(u - 'a' + 'A');
    } else if (u == 0x84) {
      c = static_cast<char>(0x8E);
    } else if (u == 0x94) {
      c = static_cast<char>(0x99);
    } else if (u == 0x81) {
      c = static_cast<char>(0x9A);
    }
  }
  return out;
}

void AppendChar(std::string& text, char c) {
  // A full text silently drops the character; the caller gets no sign of it.
  if (text.size() < kMaxText) text.push_back(c);
}

void AppendText(std::string& text, const std::string& more) {
  if (text.size() >= kMaxText) return;
  text.append(more, 0, kMaxText - text.size());
}

int CountChar(const std::string& text, char c) {
  int n = 0;
  for (char x : text) n += (x == c);
  return n;
}

std::string DeleteChar(const std::string& text, char c) {
  std::string out;
  for (char x : text) {
    if (x != c) out.push_back(x);
  }
  // The cut comes after the deletion, so characters beyond position 255 of a long input can still
  // move up into the result.
  return Cut(out);
}

std::string DeleteBlanks(const std::string& text) {
  return DeleteChar(text, ' ');
}

std::string TrimBlanks(const std::string& text, TrimEnd end) {
  std::string out = Cut(text);
  if (end == TrimEnd::kTrailing) {
    std::size_t end = out.find_last_not_of(' ');
    // A text of blanks only has no last non-blank, so erasing from 0 empties it.
    out.erase(end == std::string::npos ? 0 : end + 1);
  } else {
    std::size_t start = out.find_first_not_of(' ');
    out.erase(0, start == std::string::npos ? out.size() : start);
  }
  return out;
}

std::string TrimBoth(const std::string& text) {
  return TrimBlanks(TrimBlanks(text, TrimEnd::kLeading), TrimEnd::kTrailing);
}

std::string CollapseDoubled(const std::string& text, char c) {
  std::string out;
  for (char x : text) {
    // Compares with the last character kept, not the last one read, so a run of any length shrinks
    // to one.
    if (x == c && !out.empty() && out.back() == c) continue;
    out.push_back(x);
  }
  return Cut(out);
}

std::string ReplaceChar(const std::string& text, char from, char to) {
  std::string out = Cut(text);
  for (char& x : out) {
    if (x == from) x = to;
  }
  return out;
}

std::string PadRight(const std::string& text, char c, std::size_t width) {
  std::string out = Cut(text);
  while (out.size() < width && out.size() < kMaxText) out.push_back(c);
  return out;
}

std::string ZeroPad(const std::string& text, std::size_t width) {
  std::string out = Cut(text);
  if (out.size() < width) out.insert(0, width - out.size(), '0');
  return Cut(out);
}

std::string PrependChars(const std::string& text, char c, std::size_t count) {
  // The cut takes the end of the text: 3 characters put before a 255-character text push out its
  // last 3.
  return Cut(std::string(count, c) + text);
}

int ExtractQuoted(std::string& text, std::string& quoted) {
  quoted.clear();
  std::size_t first = text.find('`');
  if (first == std::string::npos) return 0;
  text.erase(first, 1);
  // With the first accent gone, the search starts at its old place. For "ab`cd`e" the text is now
  // "abcd`e", first is 2 and second is 4, which gives quoted "cd", text "abe" and result 3.
  std::size_t second = text.find('`', first);
  if (second == std::string::npos) return 0;
  quoted = text.substr(first, second - first);
  text.erase(first, second - first + 1);
  return static_cast<int>(first) + 1;
}

// The one substitution for every scrambled field and the description text:
// flipping a fixed bit pattern is its own inverse.
std::string ScrambleText(const std::string& text) {
  constexpr unsigned char kScramblePattern = 0xB5;
  std::string out = Cut(text);
  for (char& c : out) c = static_cast<char>(static_cast<unsigned char>(c) ^ kScramblePattern);
  return out;
}

std::string ReadStoredString(const uint8_t* data, std::size_t available, std::size_t& size) {
  size = 0;
  if (data == nullptr || available == 0) return {};
  std::size_t length = data[0];
  // A length byte larger than the data is reduced: 10 with 4 bytes available reads 3 characters
  // and sets size to 4.
  if (length > available - 1) length = available - 1;
  size = length + 1;
  return std::string(reinterpret_cast<const char*>(data + 1), length);
}

std::string LongToStr(int32_t value) {
  return std::to_string(value);
}

int32_t StrToLong(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  }
  int64_t value = 0;
  // Blanks, a sign or "$" with nothing behind them fail here instead of counting as 0.
  bool ok = i < text.size();
  // The negative range reaches one further, so "-2147483648" is accepted and "2147483648" is not.
  // The test after each digit also stops long texts before the 64-bit value could overflow.
  const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
  for (; ok && i < text.size(); ++i) {
    int digit =
        hex ? HexDigitValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) {
      ok = false;
      break;
    }
    value = value * (hex ? 16 : 10) + digit;
    // Hexadecimal texts may spell the whole 32-bit pattern ($FFFFFFFF is -1).
    if (value > (hex ? int64_t{0xFFFFFFFF} : limit)) ok = false;
  }
  if (!ok) {
    State.ErrorFlag = true;
    if (!State.QuietErrors) RunTimeError(255);
    return 0;
  }
  State.ErrorFlag = false;
  if (hex) {
    auto bits = static_cast<uint32_t>(value);
    int32_t v = static_cast<int32_t>(bits);
    // Negating as unsigned wraps instead of overflowing: "-$1" becomes 0xFFFFFFFF, which is -1.
    return negative ? static_cast<int32_t>(0u - bits) : v;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

int32_t QuietStrToLong(const std::string& text, bool& ok) {
  // The caller's setting is put back after the call, so a quiet caller stays quiet.
  const bool quiet = State.QuietErrors;
  State.QuietErrors = true;
  const int32_t n = StrToLong(text);
  State.QuietErrors = quiet;
  ok = !State.ErrorFlag;
  return ok ? n : 0;
}

std::string WordToHex(uint16_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out(4, '0');
  // Fills from the right, lowest four bits first, so leading zeros stay: 0x2F gives "002F".
  for (int i = 3; i >= 0; --i) {
    out[i] = kDigits[value & 0xF];
    value >>= 4;
  }
  return out;
}

uint16_t HexToWord(const std::string& text) {
  std::string s = UpperCase(text);
  if (!s.empty() && s[0] == '$') s.erase(0, 1);
  while (s.size() < 4) s.insert(0, 1, '0');
  uint16_t value = 0;
  // Reads four digits and ignores what follows them; "$1f" has become "001F" by now and gives 31.
  for (std::size_t i = 0; i < 4; ++i) {
    int digit = HexDigitValue(s[i]);
    if (digit < 0) RunTimeError(255);
    value = static_cast<uint16_t>(value * 16 + digit);
  }
  return value;
}

std::string CommandTail() {
  std::string tail = platform::CommandTail();
  if (tail.size() > 127) tail.resize(127);
  return tail;
}

std::string BuildParameterString(int& count) {
  // A tail of " a  b" goes from "/a//b" to "/a/b", then "a/b" and "a/b/". Each parameter ends in
  // one slash, so counting slashes counts parameters, here 2.
  std::string s = ReplaceChar(CommandTail(), ' ', '/');
  s = CollapseDoubled(s, '/');
  if (!s.empty() && s[0] == '/') s.erase(0, 1);
  AppendChar(s, '/');
  if (s == "/") s.clear();
  count = CountChar(s, '/');
  // The first blank-separated argument of the tail, however the host split
  // the arguments.
  const std::string tail = CommandTail();
  const std::size_t first = tail.find_first_not_of(' ');
  // When no blank follows, find gives npos and the resulting huge length makes substr run to the
  // end of the tail.
  const std::string firstArgument = first == std::string::npos
                                        ? std::string()
                                        : tail.substr(first, tail.find(' ', first) - first);
  if (UpperCase(firstArgument) == ".C.") {
    WriteVersionLine();
    Terminate();
  }
  return s;
}

std::string GetParameter(const std::string& parameters, int n) {
  if (n > 0 && parameters.empty()) return {};
  // Putting the program's path in front makes it piece 0, so the typed parameters count from 1.
  std::string s = platform::ProgramPath() + "/" + parameters;
  if (s.back() != '/') s.push_back('/');
  std::size_t start = 0;
  for (int piece = 0;; ++piece) {
    std::size_t slash = s.find('/', start);
    // An n past the last piece, or a negative one, runs out of slashes and gives an empty text.
    if (slash == std::string::npos) return {};
    if (piece == n) return Cut(s.substr(start, slash - start));
    start = slash + 1;
  }
}

std::string VersionBanner() {
  return ProgramFileName() + "  V. " + kToolkitVersion +
         "  - start-up configuration manager, by the QUORVEN developers";
}

void WriteVersionLine() {
  CountOutputLine();
  WriteConsoleOutput("\r\n" + VersionBanner() + "\r\n");
}

}  // namespace dosutil
