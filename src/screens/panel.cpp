/*
 * Builds the command panel texts and draws them through the text memory. CommandText appends a
 * text's lines, notes the first one in State.CommandFirstLine and works out the panel width;
 * DrawCommandLines or DrawKeyHelpLines then writes those lines into the current window, turning
 * markers into colours, and truncates them. While drawing, DrawCommandLines records where each
 * value stands, so that DrawValues can later rewrite drives and switches in place. TextWindow is
 * separate: it frames the whole screen, runs the viewer on a range of lines and puts the screen
 * back.
 */
#include "screens/panel.h"

#include <algorithm>

#include "dosutil/options.h"
#include "dosutil/strings.h"
#include "platform/console/console.h"
#include "screens/state.h"
#include "settings/colours.h"
#include "text/state.h"
#include "text/textmem.h"
#include "text/viewer.h"
#include "toolkit/boxes.h"
#include "toolkit/dialog.h"
#include "toolkit/screen.h"
#include "toolkit/state.h"

namespace screens {

using dosutil::WorkingOptions;

// Hot-key marker as a literal of its own, so that a following hex digit
// (B, C, D, E, F) is not taken into the escape.
#define HK "\xF8"

namespace {

const char kNavigationLine[] = "Navigation keys: " HK "\x19 " HK "\x18 " HK "\x1B " HK "\x1A " HK
                               "PgDn " HK "PgUp " HK "Home " HK "End " HK "Ret";

// Hot-key and text markers take no column on the screen and are removed before counting. A '^' is
// still counted: "N = ^C:~\" gives 8, not 7.
int LineWidth(const std::string& line) {
  return static_cast<int>(
      dosutil::DeleteChar(dosutil::DeleteChar(line, kHotKeyMarker), kTextMarker).size());
}

// A name of up to 20 characters is kept whole; a longer one becomes 17 characters and three dots,
// so the result never exceeds 20.
std::string ShortWindowsDirectory() {
  const std::string& directory = WorkingOptions.WindowsDirectory;
  if (directory.size() > 20) return directory.substr(0, 17) + "...";
  return directory;
}

}  // namespace

// Looked up at each call, so a changed colour set takes effect with the next thing drawn.
uint8_t ItemColour(settings::ColourItem item) {
  return settings::Colour(item);
}
void SetItemColour(settings::ColourItem item) {
  toolkit::SetColour(ItemColour(item));
}

// The order of the '^' markers is a contract with DrawValues, which addresses values by number. In
// the MS-DOS text the drives on the B and N lines are spots 1 and 2, the V and O switches 3 and 4,
// and the P line holds the drive as 5 and its switch as 6. A new '^' before one of these shifts
// all later numbers. The letters and Yes/No written here are placeholders that DrawValues
// overwrites.
std::vector<std::string> CommandLines(CommandTextKind textKind) {
  const std::string a(1, WorkingOptions.ALetter);
  switch (textKind) {
    case CommandTextKind::kDosEditor:
      return {
          HK "W~/" HK "K = Warm/Cold start with selected file/s",
          HK "D = Display contents of selected file",
          HK "E = Load selected file to Text Editor",
          HK "C = Copy selected file/s",
          HK "B = Save configuration file/s of ^C:~\\",
          HK "N = Copy selected file/s to ^C:~\\",
          HK "I = Display information on " + a + "-files",
          HK "V = Set variable for system name :  ^Yes",
          HK "O = Preliminary for AUTOEXEC.BAT :  ^No",
          HK "P = Write protect conf. files ^C:~\\*.* :  ^No",
          HK "U = Switch to BOOT menu",
          HK "S = Program setup  / " HK "X = Seperate Text Editor",
          HK "L = Choose diff. target/source drive for conf.",
          HK "ALT-I = Type information for selected " + a + "-file",
          HK "ALT-K = Delete selected file/s",
          HK "H~/" HK "F1 = Program description / " HK "A = About QUORVEN",
          HK "Q~/" HK "ESC = Quit program  /  " HK "F2 = WINDOWS-INI",
          kNavigationLine,
      };
    case CommandTextKind::kBootKeyHelp:
      return {
          "Activate selected configuration by pressing " HK "W or " HK "K",
          "Press " HK "U for Configuration Editor       Press " HK "F1 for Help",
          "Navigation keys:  " HK "\x19  " HK "\x18  " HK "PgDn  " HK "PgUp  " HK "Home  " HK
          "End     " HK "ESC = Exit",
      };
    case CommandTextKind::kIniEditor: {
      const std::string p = ShortWindowsDirectory();
      const std::string lines[] = {
          HK "D = Display contents of selected file",
          HK "E = Load selected file to Text Editor",
          HK "C = Copy selected file/s",
          HK "B = Save INI-File/s of ^" + p,
          HK "N = Copy sel. file/s to ^" + p,
          HK "ALT-K = Delete selected file/s",
          HK "Q~/" HK "ESC = Quit program  /  " HK "F2 = DOS-INI",
      };
      std::vector<std::string> result;
      // An empty line goes before each command, so the seven commands take 14 lines and the whole
      // text 17.
      for (const std::string& line : lines) {
        result.emplace_back();
        result.push_back(line);
      }
      result.emplace_back();
      result.emplace_back();
      result.emplace_back(kNavigationLine);
      return result;
    }
    default:
      return {};
  }
}

void ClearValueSpots() {
  for (toolkit::CursorRecord& spot : State.ValueSpot) spot = toolkit::CursorRecord{};
}

int CommandText(CommandTextKind textKind) {
  // Spots left from the MS-DOS text would make DrawValues write Yes or No across the INI text. The
  // key help has no values and its drawing records no spots, so it leaves the spots and
  // DrawnTextKind as they are.
  if (textKind != CommandTextKind::kBootKeyHelp) ClearValueSpots();
  // Line numbers start at 1, so this is the line the first AppendLine below fills. The drawing
  // functions read from here to the end of the text memory: nothing else may be appended before
  // they have run.
  State.CommandFirstLine = text::State.TextLineCount + 1;
  int widest = 0;
  for (const std::string& line : CommandLines(textKind)) {
    text::AppendLine(line);
    widest = std::max(widest, LineWidth(line));
  }
  // The text starts in column 3, so a panel of this width has two columns before the widest line
  // and one after it.
  State.CommandPanelWidth = widest + 3;
  if (textKind != CommandTextKind::kBootKeyHelp) State.DrawnTextKind = textKind;
  return State.CommandPanelWidth;
}

// Expects CommandText to have been called just before and the panel to be the current window.
// DrawValues at the end switches to the full-screen window, so the panel is no longer current on
// return.
void DrawCommandLines() {
  SetItemColour(settings::kColourHotKeys);
  toolkit::WriteAt(3, 1, "Commands  ");
  toolkit::WriteAt(3, 2, std::string(9, '\xC4'));
  SetItemColour(settings::kColourCommandWindow);
  // Counts values in the order they are met, across all lines; this gives the spot numbers
  // DrawValues relies on.
  int spot = 1;
  for (uint32_t n = State.CommandFirstLine; n <= text::State.TextLineCount; ++n) {
    const std::string line = text::GetLine(n);
    // The heading and its rule take rows 1 and 2, so the first text line lands on row 3.
    toolkit::MoveCursor(3, static_cast<int>(3 + n - State.CommandFirstLine));
    for (char c : line) {
      // A blank ends a hot key or value by itself. The '~' is needed where no blank follows, as in
      // "W~/", where the slash is to have the text colour again.
      if (c == ' ' || c == kTextMarker) SetItemColour(settings::kColourCommandWindow);
      if (c == kHotKeyMarker) SetItemColour(settings::kColourHotKeys);
      if (c == kValueMarker) {
        SetItemColour(settings::kColourVariables);
        // Recorded before the value's first character is written, so the record points at that
        // character. Values beyond the last spot are drawn but cannot be redrawn later.
        if (spot <= kValueSpots) State.ValueSpot[spot++] = toolkit::GetCursorRecord();
      }
      if (c != kHotKeyMarker && c != kValueMarker && c != kTextMarker) {
        toolkit::Write(std::string(1, c));
      }
    }
  }
  text::TruncateLines(State.CommandFirstLine);
  DrawValues();
}

void DrawKeyHelpLines() {
  // Only a blank or a hot key changes the colour, so a line that ends on a
  // hot key hands its colour on to the start of the next line.
  SetItemColour(settings::kColourCommandWindow);
  int row = 1;
  for (uint32_t n = State.CommandFirstLine; n <= text::State.TextLineCount; ++n, ++row) {
    const std::string line = text::GetLine(n);
    // Centred by the visible text: with the hot-key markers counted, the line would start too far
    // left. Only that marker is handled here; a '~' or '^' would be displayed.
    toolkit::MoveCursor(toolkit::CentreColumn(dosutil::DeleteChar(line, kHotKeyMarker)), row);
    for (char c : line) {
      if (c == ' ') SetItemColour(settings::kColourCommandWindow);
      if (c == kHotKeyMarker) {
        SetItemColour(settings::kColourHotKeys);
        continue;
      }
      toolkit::Write(std::string(1, c));
    }
  }
  text::TruncateLines(State.CommandFirstLine);
}

void DrawValues() {
  // The recorded spots are absolute screen cells, so they need the whole screen as the window.
  toolkit::FullScreenWindow();
  const struct {
    int spot;
    bool on;
  } switches[] = {{3, WorkingOptions.SetVariableOn},
                  {4, WorkingOptions.PreliminaryOn},
                  {6, WorkingOptions.WriteProtectOn}};
  for (const auto& s : switches) {
    const toolkit::CursorRecord& record = State.ValueSpot[s.spot];
    // Column 0 marks a spot that was not drawn. With the INI text, spots 3, 4 and 6 are empty, so
    // this loop writes nothing.
    if (record.absColumn == 0) continue;
    toolkit::MoveCursor(record.absColumn, record.absRow);
    SetItemColour(settings::kColourVariables);
    toolkit::Write(s.on ? "Yes" : "No");
    SetItemColour(settings::kColourCommandWindow);
    // Going from Yes to No, the blanks wipe out the left-over "s".
    toolkit::Write("  ");
  }
  // The INI text shows the WINDOWS directory at spots 1 and 2 unchanged.
  if (State.DrawnTextKind == CommandTextKind::kIniEditor) return;
  // One letter replaces the drive letter only; the colon and path after it stay as drawn.
  for (int spot : {1, 2, 5}) {
    const toolkit::CursorRecord& record = State.ValueSpot[spot];
    if (record.absColumn == 0) continue;
    toolkit::MoveCursor(record.absColumn, record.absRow);
    SetItemColour(settings::kColourVariables);
    toolkit::Write(std::string(1, WorkingOptions.TargetDrive));
    SetItemColour(settings::kColourCommandWindow);
  }
}

// Three frames share their border rows. On 80 x 25 the title box takes rows 1 to 3, the text box 3
// to 23 and the status box 23 to 25, leaving columns 2 to 79 and rows 4 to 22, that is 19 lines,
// for the text. The screen is saved first and restored after the viewer returns.
void TextWindow(uint32_t first, uint32_t last, bool release, const std::string& title) {
  const int rows = toolkit::ScreenInfo.rows;
  const int columns = toolkit::ScreenInfo.columns;
  toolkit::SaveScreen();
  SetItemColour(settings::kColourInfoWindows);
  toolkit::DrawFrame(1, 1, columns, 3, toolkit::FrameStyle::kSingle);
  toolkit::FullScreenWindow();
  toolkit::WriteCentred(2, title);
  toolkit::DrawFrame(1, rows - 2, columns, rows, toolkit::FrameStyle::kSingle);
  const uint8_t side = toolkit::State.FrameChars[7];
  const uint8_t leftTee = toolkit::State.FrameChars[9];
  const uint8_t rightTee = toolkit::State.FrameChars[8];
  std::string status;
  // The viewer's options are copied from the screens state on each call, so a caller sets them
  // there beforehand.
  text::State.SectionDigits = State.TextWindowSectionDigits;
  text::State.RangeIndicatorPosition = State.TextWindowRangeIndicator;
  if (State.TextWindowSectionDigits != 0) {
    // One dot for each section digit reserves the field after the colon.
    status = "Navigation keys:  \x19 \x18  PgDn  PgUp  End  Home   ESC = Exit   Section No:" +
             std::string(State.TextWindowSectionDigits, '.');
    text::State.SectionFieldPosition = text::ScreenPosition{
        static_cast<uint8_t>(static_cast<int>(status.size()) - 5), static_cast<uint8_t>(rows - 1)};
  }
  text::ViewerStatusLine(status, rows - 1, ItemColour(settings::kColourInfoWindows));
  toolkit::FullScreenWindow();
  if (State.TextWindowSectionDigits != 0) {
    toolkit::BlinkOn();
    toolkit::WriteAt(text::State.SectionFieldPosition.column - 1, rows - 1, ":");
    toolkit::BlinkOff();
  }
  toolkit::WriteAt(1, rows - 1, std::string(1, static_cast<char>(side)));
  toolkit::WriteAt(columns, -(rows - 1), std::string(1, static_cast<char>(side)));
  toolkit::DrawFrame(1, 3, columns, rows - 2, toolkit::FrameStyle::kSingle);
  toolkit::FullScreenWindow();
  // The text frame has put corners on the shared rows 3 and rows - 2; tees replace them so that
  // the boxes join.
  toolkit::WriteAt(1, 3, std::string(1, static_cast<char>(leftTee)));
  toolkit::WriteAt(1, rows - 2, std::string(1, static_cast<char>(leftTee)));
  toolkit::WriteAt(columns, 3, std::string(1, static_cast<char>(rightTee)));
  toolkit::WriteAt(columns, rows - 2, std::string(1, static_cast<char>(rightTee)));
  platform::console::SetWindow(2, 4, columns - 1, rows - 3);
  // Bit 3 of the attribute is the foreground intensity: 0x17 becomes 0x1F, so the text is brighter
  // than the frames.
  toolkit::SetColour(static_cast<uint8_t>(ItemColour(settings::kColourInfoWindows) | 8));
  text::ResetViewer();
  text::RunViewer(first, last, release);
  toolkit::RestoreScreen();
  toolkit::ShowBusyNotice(false);
}

int MaxLineWidth(uint32_t first, uint32_t last) {
  int widest = 0;
  for (uint32_t n = first; n <= last && first <= last; ++n) {
    widest = std::max(widest, LineWidth(text::GetLine(n)));
  }
  return widest;
}

}  // namespace screens
