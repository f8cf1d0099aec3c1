// DOS 8.3 names, short aliases for host names and wildcard matching.
#include <array>
#include <cstring>
#include <string>

#include "platform/host_files.h"

namespace platform::detail {

// Changes a to z only, whatever the locale, so bytes of UTF-8 characters pass through as they are.
char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string UpperAscii(const std::string& text) {
  std::string upper = text;
  for (char& c : upper) c = UpperAscii(c);
  return upper;
}

bool IsDosNameChar(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating zero of its string, so without the first test a zero byte
  // would pass as a valid character.
  return c != 0 && std::strchr("!#$%&'()-^_{}~@`", c) != nullptr;
}

bool IsValidDosName(const std::string& name, bool allowWildcards) {
  // Splits at the first dot. A second one ends up in the extension and is refused there as a
  // character, as in "A.B.C".
  const std::size_t dot = name.find('.');
  const std::string stem = name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (stem.empty() || stem.size() > 8 || extension.size() > 3) return false;
  // "NAME." is refused here; ParseDos drops such a dot before it asks.
  if (dot != std::string::npos && extension.empty()) return false;
  for (const std::string* part : {&stem, &extension}) {
    for (char c : *part) {
      const bool wildcard = c == '*' || c == '?';
      if (!(IsDosNameChar(static_cast<unsigned char>(c)) || (allowWildcards && wildcard)))
        return false;
    }
  }
  return true;
}

namespace {

// Upper case, blanks and dots dropped, anything DOS forbids becomes "_".
std::string CleanForAlias(const std::string& text, std::size_t limit) {
  // The limit counts characters kept, not read: "my long name" with a limit of 6 gives "MYLONG".
  std::string clean;
  for (char c : text) {
    if (clean.size() >= limit) break;
    if (c == ' ' || c == '.') continue;
    clean += IsDosNameChar(static_cast<unsigned char>(c)) ? UpperAscii(c) : '_';
  }
  return clean;
}

// The 11-character directory-entry form: name padded to 8, extension to 3;
// a '*' fills the rest of its field with '?'.
std::array<char, 11> EntryForm(const std::string& name) {
  std::array<char, 11> form;
  form.fill(' ');
  const std::size_t dot = name.find('.');
  const std::size_t ends[2] = {dot == std::string::npos ? name.size() : dot, name.size()};
  const std::size_t starts[2] = {0, dot == std::string::npos ? name.size() : dot + 1};
  const std::size_t fields[2] = {0, 8};
  const std::size_t widths[2] = {8, 3};
  for (int i = 0; i < 2; ++i) {
    std::size_t used = 0;
    for (std::size_t at = starts[i]; at < ends[i] && used < widths[i]; ++at) {
      const char c = name[at];
      if (c == '*') {
        for (; used < widths[i]; ++used) form[fields[i] + used] = '?';
        break;
      }
      form[fields[i] + used++] = UpperAscii(c);
    }
  }
  return form;
}

}  // namespace

void AliasParts(const std::string& hostName, std::string& stem, std::string& extension) {
  // Leading dots are skipped, so ".bashrc" gives the stem "BASHRC" and no extension.
  std::size_t start = hostName.find_first_not_of('.');
  const std::string body = start == std::string::npos ? "" : hostName.substr(start);
  // The last dot separates the extension: "archive.tar.gz" gives "ARCHIV" and "GZ".
  const std::size_t dot = body.rfind('.');
  stem = CleanForAlias(body.substr(0, dot), 6);
  extension = dot == std::string::npos ? "" : CleanForAlias(body.substr(dot + 1), 3);
  if (stem.empty()) stem = "_";
}

std::string AliasName(const std::string& stem, const std::string& extension, int number) {
  const std::string tail = "~" + std::to_string(number);
  // The stem gives way to the number so that both fit in 8 characters: "ARCHIV" with 12 becomes
  // "ARCHI~12".
  std::string name = stem.substr(0, tail.size() < 8 ? 8 - tail.size() : 0) + tail;
  if (!extension.empty()) name += "." + extension;
  return name;
}

bool MatchDosPattern(const std::string& pattern, const std::string& name) {
  const std::array<char, 11> want = EntryForm(pattern);
  const std::array<char, 11> have = EntryForm(name);
  for (std::size_t i = 0; i < want.size(); ++i) {
    // A "?" also matches the blank padding, so "A?.TXT" matches "A.TXT".
    if (want[i] != '?' && want[i] != have[i]) return false;
  }
  return true;
}

}  // namespace platform::detail
