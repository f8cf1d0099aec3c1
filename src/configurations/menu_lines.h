// The menu lines of the boot menu and the editor: one text-memory line per
// entry of the configuration list, entry 0 naming the configuration in
// force as found in the name marker of the active A-kind file.
#pragma once

#include <cstdint>
#include <string>

namespace configurations {

// 0x10, the right-pointing triangle of code page 437.
constexpr char kMenuSeparator = '\x10';

// What an A-kind file tells about its configuration: the text of its first
// info line (":*", leading blanks removed) or, for the whole file, the texts
// of all of them joined, and the name in its first name marker (":! ").
struct AFileNotes {
  bool exists = false;
  bool infoFound = false;
  std::string info;
  bool markerFound = false;  // only read for the whole file
  std::string marker;
};
// Reads the file at path (a missing file has no notes); error 3 when it
// exists but cannot be opened.
AFileNotes ReadAFileNotes(const std::string& path, bool wholeFile);

// Builds the menu lines unless MenuLinesBuilt; error 3 when an existing
// A-kind file cannot be opened.
void BuildMenuLines();

}  // namespace configurations
