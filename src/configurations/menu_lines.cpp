#include "configurations/menu_lines.h"

#include <algorithm>
#include <string>

#include "configurations/list.h"
#include "configurations/state.h"
#include "dosutil/errors.h"
#include "dosutil/files.h"
#include "dosutil/options.h"
#include "dosutil/state.h"
#include "dosutil/strings.h"
#include "platform/dos.h"
#include "text/state.h"
#include "text/textmem.h"

using dosutil::EndCode;

namespace configurations {

namespace {

// The menu line of one entry; entry 0 reads the active A-kind file by its
// full path, the others their stored A-kind file by its bare name.
std::string MenuLineOf(int i) {
  using dosutil::WorkingOptions;
  std::string line;
  std::string path;
  if (i == 0) {
    line = "current **";
    path = WorkingOptions.ATargetPath.str();
  } else {
    line = ConfigurationName(i, NameForm::kDisplay);
    path = StoredFileName(WorkingOptions.ALetter, ConfigurationName(i, NameForm::kFile));
  }
  line = dosutil::PadRight(line, ' ', 11) + kMenuSeparator + " ";

  const AFileNotes notes = ReadAFileNotes(path, i == 0);
  if (!notes.exists) return line + "?";
  dosutil::AppendText(line, notes.info);
  if (i == 0) {
    const std::string currentPart = notes.markerFound ? " " + notes.marker + " " + kMenuSeparator
                                                      : std::string(" ? ") + kMenuSeparator;
    line.insert(12, currentPart);
  } else if (!notes.infoFound) {
    line += "?";
  }
  return line.substr(0, dosutil::kMaxText);
}

}  // namespace

AFileNotes ReadAFileNotes(const std::string& path, bool wholeFile) {
  AFileNotes notes;
  // Opening for reading tests the existence first (a missing file is no
  // failure), so the file is looked up once here and not twice.
  dosutil::TextFile f;
  dosutil::State.LastIoResult = 0;
  const bool opened = dosutil::OpenTextFileQuietly(f, path);
  if (!opened) {
    if (dosutil::State.LastIoResult != 0) dosutil::EndRun(EndCode::kFileError);
    return notes;
  }
  notes.exists = true;
  std::string s;
  while (dosutil::ReadTextLine(f, s)) {
    if (s.starts_with(":*")) {
      dosutil::AppendText(notes.info, dosutil::TrimBlanks(s.substr(2), dosutil::TrimEnd::kLeading));
      notes.infoFound = true;
      if (!wholeFile) break;
    }
    if (wholeFile && !notes.markerFound && s.starts_with(":! ")) {
      notes.marker = s.substr(3);
      notes.markerFound = true;
    }
  }
  dosutil::CloseTextFile(f);
  return notes;
}

void BuildMenuLines() {
  if (State.MenuLinesBuilt) return;
  State.WidestMenuLine = 0;
  State.MenuLinesStart = text::State.TextLineCount + 1;
  // Every stored A-kind file is read from the one directory.
  struct Hold {
    Hold() { platform::HoldListings(); }
    ~Hold() { platform::ReleaseListings(); }
  } hold;
  for (int i = 0; i <= ConfigurationList.Count; ++i) {
    std::string line = MenuLineOf(i);
    text::AppendLine(line);
    ConfigurationList.Entries[i].MenuLine = static_cast<int16_t>(text::State.TextLineCount);
    State.WidestMenuLine =
        static_cast<uint8_t>(std::max<std::size_t>(State.WidestMenuLine, line.size()));
  }
  State.MenuLinesBuilt = true;
}

}  // namespace configurations
