// A text of at most N characters (code page 437 bytes). Assigning a longer
// text cuts it, so a field's limit holds without a call at every site.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dosutil {

template <std::size_t N>
class ShortText {
 public:
  static constexpr std::size_t kMax = N;
  ShortText() = default;
  ShortText(std::string_view s) : s_(s.substr(0, N)) {}  // NOLINT: implicit by design
  ShortText(const char* s) : ShortText(std::string_view(s)) {}
  ShortText(const std::string& s) : ShortText(std::string_view(s)) {}
  ShortText& operator=(std::string_view s) {
    s_.assign(s.substr(0, N));
    return *this;
  }
  ShortText& operator=(const std::string& s) { return *this = std::string_view(s); }
  ShortText& operator=(const char* s) { return *this = std::string_view(s); }
  operator const std::string&() const { return s_; }  // NOLINT
  const std::string& str() const { return s_; }
  const char* c_str() const { return s_.c_str(); }
  std::size_t size() const { return s_.size(); }
  bool empty() const { return s_.empty(); }
  char operator[](std::size_t i) const { return s_[i]; }
  friend bool operator==(const ShortText& a, const ShortText& b) { return a.s_ == b.s_; }
  friend bool operator==(const ShortText& a, std::string_view b) { return a.s_ == b; }
  friend bool operator==(const ShortText& a, const char* b) { return a.s_ == b; }

 private:
  std::string s_;
};

using Text255 = ShortText<255>;
using PathText = ShortText<79>;
using FileNameText = ShortText<12>;
using BaseNameText = ShortText<8>;
using NamePartText = ShortText<11>;
using DirectoryText = ShortText<67>;
// A configuration name as the user types it to save or activate it.
using TypedNameText = ShortText<10>;
// A configuration's name in lists, the set line and the name marker: its
// name part without the dot.
using DisplayNameText = ShortText<12>;
// A text that fills at most one screen row (the list title, the status line).
using ScreenLineText = ShortText<80>;

}  // namespace dosutil
