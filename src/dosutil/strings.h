// Strings and numbers: every text is at most 255 characters of code page
// 437; operations keep that limit. Upper-casing maps a-z and the umlauts
// ä ö ü (0x84 0x94 0x81) to capitals (0x8E 0x99 0x9A).
#pragma once

#include <cstdint>
#include <string>

namespace dosutil {

constexpr std::size_t kMaxText = 255;

std::string UpperCase(const std::string& text);
void AppendChar(std::string& text, char c);
void AppendText(std::string& text, const std::string& more);
int CountChar(const std::string& text, char c);
inline bool IsEmpty(const std::string& text) {
  return text.empty();
}
std::string DeleteChar(const std::string& text, char c);
std::string DeleteBlanks(const std::string& text);
// Which end TrimBlanks takes the blanks from; the numbers are the modes of
// the stored texts (any other than 255 trims the start).
enum class TrimEnd : uint8_t { kLeading = 0, kTrailing = 255 };
std::string TrimBlanks(const std::string& text, TrimEnd end);
// Leading and trailing.
std::string TrimBoth(const std::string& text);
std::string CollapseDoubled(const std::string& text, char c);
std::string ReplaceChar(const std::string& text, char from, char to);
std::string PadRight(const std::string& text, char c, std::size_t width);
std::string ZeroPad(const std::string& text, std::size_t width);
std::string PrependChars(const std::string& text, char c, std::size_t count);
// Finds the first grave accent and removes it; when another follows, the
// characters between are the quoted text, removed with the second accent;
// the result is the 1-based position of the first accent (0: none, or only
// one accent).
int ExtractQuoted(std::string& text, std::string& quoted);
// One fixed self-inverse byte substitution; the length stays.
std::string ScrambleText(const std::string& text);
// The short string stored at data (length byte + characters); size gets
// length + 1. Null gives "" and 0. `available` bounds the read.
std::string ReadStoredString(const uint8_t* data, std::size_t available, std::size_t& size);

std::string LongToStr(int32_t value);
// Decimal or "$" hexadecimal, optional sign, leading blanks skipped, whole
// text used. Failure: 0 and ErrorFlag set, and, while QuietErrors is off,
// the run-time error exit with 255.
int32_t StrToLong(const std::string& text);
// StrToLong that never takes the failure exit: 0 and ok false for a text
// that is no number (ErrorFlag set as StrToLong sets it).
int32_t QuietStrToLong(const std::string& text, bool& ok);
std::string WordToHex(uint16_t value);
uint16_t HexToWord(const std::string& text);
inline int32_t MinLong(int32_t a, int32_t b) {
  return a < b ? a : b;
}
inline int32_t MaxLong(int32_t a, int32_t b) {
  return a > b ? a : b;
}
inline uint32_t SetBit(uint32_t flags, int bit) {
  return flags | (1u << bit);
}
inline bool TestBit(uint32_t flags, int bit) {
  return (flags >> bit) & 1u;
}

// The command tail as typed, at most 127 characters.
std::string CommandTail();
// Blanks become "/", runs of "/" collapse, a leading "/" goes, one "/" is
// appended; blanks and slashes only give "". Ends the run with the version
// line (exit 255) when the first argument, upper-cased, is ".C.".
std::string BuildParameterString(int& count);
// Parameter n (0 = the program's path).
std::string GetParameter(const std::string& parameters, int n);

// The program's own version.
constexpr const char* kProgramVersion = "B02";
// The toolkit version text shown by the version line.
constexpr const char* kToolkitVersion = "?";
// The version banner: ProgramFileName + "  V. " + toolkit version + the
// author notice.
std::string VersionBanner();
// Writes an empty line and the banner (counting one line for paging).
void WriteVersionLine();

}  // namespace dosutil
