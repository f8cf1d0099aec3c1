// The headless back end: keys from a script, a virtual clock that moves
// only while the program waits, and pictures of the screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/backend.h"

namespace platform::console::headless {

struct ScriptKey {
  Key key;
  int64_t holdMs = 0;  // the wait:N tokens before it, summed
};
struct KeyScript {
  std::vector<ScriptKey> keys;
  int64_t trailingHoldMs = 0;  // waits after the last key hold the end back
};

// Parses the key script grammar; false with a message naming the token.
bool ParseKeyScript(std::string_view text, KeyScript& script, std::string& error);

// The largest key script file taken (1 MiB).
constexpr std::size_t kMaxKeyScriptBytes = std::size_t{1} << 20;

// Starts with a script (DOS_KEYS; "@FILE" reads a host file, which must be a
// regular file of at most kMaxKeyScriptBytes). A script that cannot be read
// or parsed ends the run with code 125.
void Start(const std::string& keys);

// The console's back end while a script runs: script keys move into the
// type-ahead queue when due; a wait with no key writes a picture if the
// screen changed, then moves the clock (a poll: 50 ms; a read: up to the
// next key's time), and with the script used up a read ends the run with
// code 124. Pictures are DIR/NNNN.txt and .attr when DOS_SCREEN is set and
// the screen changed since the last one (the first is always written).
Backend& TheBackend();

// The virtual clock (the host's while no script has started).
int64_t NowMs();

// One picture's content: UTF-8 rows and hex attribute rows.
std::string PictureText(const Cell* cells, int rows, int columns);
std::string PictureAttributes(const Cell* cells, int rows, int columns);

}  // namespace platform::console::headless
