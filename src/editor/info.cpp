#include "editor/info.h"

#include <string>

#include "configurations/list.h"
#include "configurations/menu_lines.h"
#include "configurations/state.h"
#include "dosutil/errors.h"
#include "dosutil/files.h"
#include "dosutil/options.h"
#include "dosutil/strings.h"
#include "platform/dos.h"
#include "screens/list_screen.h"
#include "screens/panel.h"
#include "screens/state.h"
#include "settings/colours.h"
#include "text/state.h"
#include "text/textmem.h"
#include "toolkit/boxes.h"
#include "toolkit/dialog.h"
#include "toolkit/input.h"
#include "toolkit/screen.h"
#include "toolkit/state.h"

namespace editor {

using screens::ConfigCount;
using screens::DrawListRow;
using screens::DrawListScreen;
using screens::ItemColour;
using screens::ListScreen;
using screens::TextWindow;
using toolkit::OpenDialog;
using toolkit::RestoreScreen;

namespace {

using configurations::NameForm;
using dosutil::EndCode;
using dosutil::WorkingOptions;

const toolkit::CharSet& InfoCharacters() {
  static const toolkit::CharSet set = toolkit::CharRange(32, 126) | toolkit::CharRange(128, 254);
  return set;
}

// The bytes of a file from `offset` to its end; error 3 when they cannot
// be read.
std::string BytesFrom(const std::string& file, uint64_t offset) {
  dosutil::DosFile f;
  if (!dosutil::OpenForRead(f, file, 1)) dosutil::EndRun(EndCode::kFileError);
  const uint64_t size = dosutil::FileSizeOf(f);
  std::string bytes(size > offset ? static_cast<std::size_t>(size - offset) : 0, '\0');
  dosutil::SeekTo(f, offset);
  bytes.resize(dosutil::ReadBlock(f, bytes.data(), bytes.size()));
  dosutil::CloseFile(f);
  return bytes;
}

// An A-kind file as read for its rewrite: its lines other than the info
// lines (text memory lines first to last), the text of its first info line,
// the bytes from a Ctrl-Z on, its date and whether it is read-only.
struct ReadInfoFile {
  uint32_t first = 0;
  uint32_t last = 0;
  std::string info;
  std::string tail;
  uint32_t time = 0;
  bool readOnly = false;
};

// Reads `file` into the text memory behind its last line; false (nothing
// read) when there is no file of that name. A file that cannot be read, or
// whose lines cannot be written back as they were, ends the run with
// error 3.
bool ReadForInfo(const std::string& file, ReadInfoFile& read) {
  if (!dosutil::FindExistingOrEnd(file)) return false;
  read.time = dosutil::FoundEntry.packedTime;
  // As for E: the file whose info text is read lends its date to the
  // start-up files written later in the run.
  WorkingOptions.RememberedFileDate = read.time;
  // A read-only file cannot be opened for writing under DOS; the rename into
  // place must not get round that.
  read.readOnly = (dosutil::FoundEntry.attributes & platform::kAttrReadOnly) != 0;

  dosutil::TextFile in;
  if (!dosutil::OpenTextFile(in, file, dosutil::TextFileMode::kRead))
    dosutil::EndRun(EndCode::kFileError);
  read.info.clear();
  bool infoSeen = false;
  read.first = text::State.TextLineCount + 1;
  std::string line;
  while (dosutil::ReadTextLine(in, line)) {
    if (line.starts_with(":*")) {
      if (!infoSeen) read.info = line.substr(2);
      infoSeen = true;
    } else {
      text::AppendLine(line);
    }
  }
  dosutil::CloseTextFile(in);
  read.last = text::State.TextLineCount;
  // Writing back a line that lost its tail would damage the file.
  if (in.lineCut) {
    text::TruncateLines(read.first);
    dosutil::EndRun(EndCode::kFileError);
  }
  // The text ends at a Ctrl-Z; what follows it is no line of the text but
  // is kept byte for byte.
  read.tail = in.ctrlZAt >= 0 ? BytesFrom(file, static_cast<uint64_t>(in.ctrlZAt)) : std::string();
  return true;
}

// Rewrites `file` with `info` as its only info line, the second one, from
// the file as it is under the drive lock: another run may have replaced it
// while the text was typed, and its new lines are the ones kept. The lines
// read before go from the text memory first. The new file is written beside
// the file with its date (when file dates are kept) and renamed into place,
// so a failure leaves the old file whole; error 3 when that cannot be done.
// A file gone in the meantime stays gone.
void RewriteWithInfo(const std::string& file, const ReadInfoFile& before, const std::string& info) {
  const configurations::ChangesLock lock;
  text::TruncateLines(before.first);
  ReadInfoFile read;
  if (!ReadForInfo(file, read)) return;
  if (read.readOnly) {
    text::TruncateLines(read.first);
    dosutil::EndRun(EndCode::kFileError);
  }
  std::string content;
  for (uint32_t n = read.first; n <= read.last; ++n) {
    content += text::GetLine(n);
    content += "\r\n";
    if (n == read.first) content += ":*" + info + "\r\n";
  }
  content += read.tail;
  text::TruncateLines(read.first);
  dosutil::ReplacementSet set;
  if (!dosutil::StageContent(set, file, content,
                             WorkingOptions.ChangeFileDate == 0 ? read.time : 0) ||
      !dosutil::CommitReplacements(set))
    dosutil::EndRun(EndCode::kFileError);
}

}  // namespace

void TypeInfo() {
  const std::string file =
      std::string(1, WorkingOptions.ALetter) +
      configurations::ConfigurationName(screens::State.List.Index(), NameForm::kFile);
  // The file is named by its bare name: only the configuration directory's.
  if (!configurations::EnterConfigurationDirectory()) dosutil::EndRun(EndCode::kFileError);
  if (!dosutil::FindExistingOrEnd(file)) return;

  if (configurations::State.MenuLinesBuilt) {
    text::TruncateLines(configurations::State.MenuLinesStart);
    configurations::State.MenuLinesBuilt = false;
  }

  ReadInfoFile read;
  if (!ReadForInfo(file, read)) return;

  const int columns = toolkit::ScreenInfo.columns;
  std::string info = dosutil::TrimBlanks(read.info, dosutil::TrimEnd::kLeading)
                         .substr(0, static_cast<std::size_t>(std::max(0, columns - 4)));

  OpenDialog(columns, 5, ItemColour(settings::kColourDialogWindows));
  const std::string prompt =
      "Type in your info to the configuration " +
      configurations::ConfigurationName(screens::State.List.Index(), NameForm::kDisplay) + " !";
  toolkit::WriteCentred(1, prompt);
  toolkit::MoveCursor(1, 3);
  info = dosutil::TrimBlanks(
      toolkit::InputLine(info, InfoCharacters(), toolkit::MayBeEmpty(columns - 2), false),
      dosutil::TrimEnd::kTrailing);
  if (info.empty()) info = "?";

  if (!toolkit::State.EscPressed) {
    toolkit::ShowBusyNotice(true);
    RewriteWithInfo(file, read, info);
  }
  text::TruncateLines(read.first);
  RestoreScreen();
  DrawListScreen(ListScreen::kStatusRow);
}

void ShowInfo() {
  toolkit::ShowBusyNotice(true);
  configurations::BuildMenuLines();
  const uint32_t first = text::State.TextLineCount + 1;
  for (int i = 0; i <= ConfigCount(); ++i) {
    text::AppendLine(text::GetLine(configurations::ConfigurationList.Entries[i].MenuLine));
  }
  screens::State.TextWindowSectionDigits = 0;
  screens::State.TextWindowRangeIndicator = 0;
  const int width = std::max(0, toolkit::ScreenInfo.columns - 2);
  TextWindow(first, text::State.TextLineCount, true,
             dosutil::PadRight("CONF.-NAME \x10 Infos of the AUTOEXEC Files", ' ',
                               static_cast<std::size_t>(width)));
  DrawListRow(screens::State.List.Row(), true);
}

}  // namespace editor
