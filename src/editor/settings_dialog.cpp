/*
 * Shows the settings menu, asks for one new value and puts it into WorkingOptions. SettingsDialog
 * maps a key to an item and CarryOutItem runs it, mostly through SettingsPrompt, which returns the
 * old value on Esc. Each item checks what was entered and leaves the option alone when it is
 * refused. Items that change the list redraw it and save the screen again before the dialog
 * closes. Changes hold for the running program; the S item is the one that calls
 * StoreCurrentSettings.
 */
#include "editor/settings_dialog.h"

#include <string>
#include <vector>

#include "configurations/list.h"
#include "dosutil/files.h"
#include "dosutil/options.h"
#include "dosutil/shorttext.h"
#include "dosutil/strings.h"
#include "screens/list_screen.h"
#include "screens/panel.h"
#include "screens/state.h"
#include "settings/colour_dialog.h"
#include "settings/colours.h"
#include "settings/fields.h"
#include "text/state.h"
#include "text/textmem.h"
#include "toolkit/boxes.h"
#include "toolkit/dialog.h"
#include "toolkit/keyboard.h"
#include "toolkit/screen.h"
#include "toolkit/state.h"

namespace editor {

using screens::DrawListScreen;
using screens::EditorScreen;
using screens::FallbackIndex;
using screens::ItemColour;
using screens::kNoFallback;
using screens::kTopRow;
using screens::ListScreen;
using screens::MaxLineWidth;
using screens::OnRow;
using screens::Rescan;
using screens::SelectionKind;
using screens::ShowList;
using toolkit::OpenDialog;
using toolkit::RestoreScreen;
using toolkit::SaveScreen;

namespace {

using dosutil::WorkingOptions;

// The sign in brackets is the key that CarryOutItem tests, so both must be changed together. The
// 15 lines fill rows 1 to 15 of the dialog, and the rows below stay free for the prompt.
const std::vector<std::string>& DialogLines() {
  static const std::vector<std::string> lines = {
      "Modify program settings:",
      "",
      "(1)  Screen Colours",
      "(2)  Subdirectory for the configuration files",
      "(3)  Name of the text editor",
      "(4)  Default name of the preliminary file",
      "(5)  Name of variable for configuration name",
      "(6)  Sort criterion for displaying configurations",
      "(7)  Date of files after modification",
      "(8)  Time-out up to REBOOT",
      "(9)  Stop for hard disk cache",
      "(A)  WINDOWS directory",
      "",
      "(0)  Use original settings",
      "(S)  Store current settings",
  };
  return lines;
}

// The inputs only take digits; an empty text (which cannot be entered) is 0.
int DigitsValue(const std::string& digits) {
  // Builds the number from the left, so "12" gives 1 and then 1 * 10 + 2 = 12. Reading stops at
  // the first character that is no digit.
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  return value;
}

// A plain file name is appended so that the directory can be tested as part of a file
// specification: C:\CONF is checked as C:\CONF\x.x.
bool IsDirectorySpec(const std::string& directory) {
  return IsValidFileSpec(directory + "\\x.x");
}

void ChangeConfigurationDirectory(int width) {
  const std::string current = WorkingOptions.ConfigurationDirectory;
  std::string entered =
      SettingsPrompt('2', "Type in configuration directory !", current, width, PathCharacters());
  // A refused directory is replaced by the current one, so the next test treats it like an
  // unchanged entry and the list is not read again.
  if (!IsDirectorySpec(entered)) entered = current;
  if (entered == current) return;
  // Must be set before the configurations are prepared and rescanned, as both steps are meant for
  // the new directory.
  WorkingOptions.ConfigurationDirectory = entered;
  DrawListScreen(ListScreen::kDosEditor);
  configurations::PrepareConfigurations();
  DrawListScreen(ListScreen::kStatusRow);
  ShowList("", kNoFallback, kTopRow, SelectionKind::kWhole, Rescan::kYes);
  // The picture saved earlier still shows the old list. Saving again makes the RestoreScreen at
  // the end of SettingsDialog bring back the new one.
  SaveScreen();
}

void ChangeSortCriterion() {
  const std::string current =
      dosutil::LongToStr(static_cast<uint8_t>(WorkingOptions.SortCriterion));
  // One character out of 0, 1 and 2 is accepted, which keeps the cast below within the three
  // choices. Esc gives the current number and ends in the early return.
  const int n = DigitsValue(SettingsPrompt('6', " 0=none / 1=Time-date / 2=alphabetically", current,
                                           1, toolkit::CharsOf("012")));
  const auto sortBy = static_cast<dosutil::SortBy>(n);
  if (sortBy == WorkingOptions.SortCriterion) return;
  WorkingOptions.SortCriterion = sortBy;
  DrawListScreen(ListScreen::kDosEditor);
  // The name is fetched before ShowList rescans, while the index still belongs to the old order.
  // It lets the same configuration be found at its new place.
  ShowList(configurations::ConfigurationName(screens::State.List.Index(),
                                             configurations::NameForm::kDisplay),
           kNoFallback, OnRow{screens::State.List.Row()}, SelectionKind::kKeep, Rescan::kYes);
  SaveScreen();
}

void ChangeCacheCommand(int width) {
  const std::string entered =
      SettingsPrompt('9', "Type in cache command !", WorkingOptions.CacheCommand,
                     toolkit::MayBeEmpty(width), CommandCharacters());
  // An empty entry is allowed here and switches the command off, unlike a refused one, which keeps
  // the old command.
  if (entered.empty()) {
    WorkingOptions.CacheCommand = "";
    return;
  }
  // Only the part before the first blank is checked as a program. The parameters keep their
  // leading blank, so "FLUSH.COM /F" splits into "FLUSH.COM" and " /F" and is joined again
  // unchanged. An entry that starts with a blank has an empty program name and is refused.
  const std::size_t blank = entered.find(' ');
  const std::string program = entered.substr(0, blank);
  const std::string parameters = blank == std::string::npos ? "" : entered.substr(blank);
  if (IsValidProgramName(program)) WorkingOptions.CacheCommand = program + parameters;
}

void UseOriginalSettings() {
  // The defaults and their colours must be in force before anything is drawn. The list is then
  // shown without a name to look for, with the old index as the fallback.
  settings::ApplyDefaultSettings();
  settings::ApplyColours();
  configurations::PrepareConfigurations();
  DrawListScreen(ListScreen::kDosEditor);
  ShowList("", FallbackIndex{screens::State.List.Index()}, OnRow{screens::State.List.Row()},
           SelectionKind::kKeep, Rescan::kNo);
  SaveScreen();
}

// The editor in the new colours behind the colour dialog.
void RedrawEditorList() {
  // Called back by the colour dialog, so it must leave the user's place alone: name, index, row
  // and selected cells are handed over as they are, and no rescan is made.
  DrawListScreen(EditorScreen());
  ShowList(configurations::ConfigurationName(screens::State.List.Index(),
                                             configurations::NameForm::kDisplay),
           FallbackIndex{screens::State.List.Index()}, OnRow{screens::State.List.Row()},
           SelectionKind::kKeep, Rescan::kNo);
}

// Carries out the item named by c; false when c names none.
bool CarryOutItem(char c, int width) {
  // True means that the item was recognised, not that a value changed. The dialog therefore closes
  // after Esc or a refused entry as well.
  switch (c) {
    case '1':
      settings::ColourDialog(RedrawEditorList);
      return true;
    case '2':
      ChangeConfigurationDirectory(width);
      return true;
    case '3':
    case '4': {
      // Items 3 and 4 differ just in their text and in the option they set. Both may be emptied;
      // any other entry must be a valid file specification.
      const bool editor = c == '3';
      const std::string entered = SettingsPrompt(
          c, editor ? "Type in name of editor program !" : "Type in name of preliminary file !",
          editor ? WorkingOptions.EditorName : WorkingOptions.PreliminaryFileName,
          toolkit::MayBeEmpty(width), PathCharacters());
      if (entered.empty() || IsValidFileSpec(entered)) {
        if (editor) {
          WorkingOptions.EditorName = entered;
        } else {
          WorkingOptions.PreliminaryFileName = entered;
        }
      }
      return true;
    }
    case '5':
      // The field may not be empty, so deleting the whole name and pressing Enter keeps the old
      // one.
      WorkingOptions.VariableName =
          SettingsPrompt('5', "Type in name for system variable !", WorkingOptions.VariableName,
                         width, NameCharacters());
      return true;
    case '6':
      ChangeSortCriterion();
      return true;
    case '7':
      WorkingOptions.ChangeFileDate = static_cast<uint8_t>(DigitsValue(SettingsPrompt(
          '7', "Change date of file: 0=No / 1=Yes",
          dosutil::LongToStr(WorkingOptions.ChangeFileDate), 1, toolkit::CharsOf("01"))));
      return true;
    case '8':
      // Two digits limit the value to 99, which fits the eight-bit option; a third digit could
      // overflow it.
      WorkingOptions.RestartSeconds = static_cast<uint8_t>(DigitsValue(
          SettingsPrompt('8', "Time-out up to REBOOT in seconds",
                         dosutil::LongToStr(WorkingOptions.RestartSeconds), 2, DigitCharacters())));
      return true;
    case '9':
      ChangeCacheCommand(width);
      return true;
    case 'A': {
      const std::string entered =
          SettingsPrompt('A', "Type in WINDOWS directory !", WorkingOptions.WindowsDirectory, width,
                         PathCharacters());
      // A refused directory is ignored. An accepted one reaches the INI target paths the next time
      // the INI mode is entered.
      if (IsDirectorySpec(entered)) WorkingOptions.WindowsDirectory = entered;
      return true;
    }
    case '0':
      UseOriginalSettings();
      return true;
    case 'S':
      toolkit::ShowBusyNotice(true);
      settings::StoreCurrentSettings();
      return true;
    default:
      return false;
  }
}

}  // namespace

// Blank, slash and the wildcards are left out, so they cannot be typed into a path. A hexadecimal
// escape runs on through following hexadecimal digits, so take care when adding characters behind
// one.
const toolkit::CharSet& PathCharacters() {
  static const toolkit::CharSet set = toolkit::CharsOf("!#$%&'()-.:\x40\\^_\x60{}~") |
                                      toolkit::CharRange('0', '9') | toolkit::CharRange('A', 'Z') |
                                      toolkit::CharRange('a', 'z');
  return set;
}

// The equals sign is missing because it would end the variable name in a SET command.
const toolkit::CharSet& NameCharacters() {
  static const toolkit::CharSet set = toolkit::CharRange('A', 'Z') | toolkit::CharRange('a', 'z') |
                                      toolkit::CharsOf("\x81\x84\x8E\x94\x99\x9A\xE1") |
                                      toolkit::CharRange('0', '9');
  return set;
}

const toolkit::CharSet& CommandCharacters() {
  // Blank and slash are added for the parameters behind the program name. The set is built on the
  // first call, so it does not depend on the order in which static objects are set up.
  static const toolkit::CharSet set = PathCharacters() | toolkit::CharsOf(" /");
  return set;
}

const toolkit::CharSet& DigitCharacters() {
  static const toolkit::CharSet set = toolkit::CharRange('0', '9');
  return set;
}

bool IsValidFileSpec(const std::string& spec) {
  // Doubled backslashes are collapsed first, so a directory ending in a backslash still passes
  // when a name with its own backslash is appended.
  const dosutil::PathText text = dosutil::CollapseDoubled(spec, '\\');
  if (text.empty() || text.str().find_first_of("*?") != std::string::npos) return false;
  return !dosutil::SplitPath(text).error;
}

// The extension must be written out, as a name without one is refused. Case does not matter:
// "cache.exe" is compared as ".EXE".
bool IsValidProgramName(const std::string& spec) {
  if (!IsValidFileSpec(spec)) return false;
  const std::string extension = dosutil::UpperCase(
      dosutil::SplitPath(dosutil::PathText(dosutil::CollapseDoubled(spec, '\\'))).extension);
  return extension == ".COM" || extension == ".EXE" || extension == ".BAT";
}

// Writes the prompt and the item's key on the second last row of the open dialog and reads the
// text on the row below, so a dialog must be open. The result is in capitals, or the current value
// when the input is cancelled or is empty where that is not allowed.
std::string SettingsPrompt(char key, const std::string& prompt, const std::string& current,
                           toolkit::FieldLength field, const toolkit::CharSet& characters) {
  const dosutil::PathText shown = prompt;
  const int promptRow = toolkit::State.DialogHeight - 2;
  toolkit::WriteAt(toolkit::CentreColumn(shown.str() + " "), promptRow, shown);
  toolkit::WriteAt(2, promptRow, std::string("(") + key + ")");

  toolkit::MoveCursor(
      toolkit::CentreColumn(std::string(static_cast<std::size_t>(field.width), ' ')),
      toolkit::State.DialogHeight - 1);
  const dosutil::PathText initial = current;
  std::string entered = dosutil::UpperCase(toolkit::InputLine(initial, characters, field, false));
  // Tested before the text is used, so whatever was typed before Esc is dropped.
  if (toolkit::State.EscPressed) entered = current;
  if (entered.empty() && !field.emptyAllowed) entered = current;
  if (entered != current) {
    entered = dosutil::CollapseDoubled(entered + "\\", '\\');
    entered.pop_back();
  }
  return dosutil::PathText(entered);
}

void SettingsDialog() {
  const auto& lines = DialogLines();
  const uint32_t first = text::State.TextLineCount + 1;
  // The lines enter the text memory just so that MaxLineWidth can measure them; they are taken out
  // again once the dialog is drawn.
  for (const auto& line : lines) text::AppendLine(line);
  const int width = MaxLineWidth(first, text::State.TextLineCount) + 2;
  // Of the 19 rows, 15 hold the menu, and SettingsPrompt uses the two rows counted back from the
  // dialog height.
  OpenDialog(width, 19, ItemColour(settings::kColourDialogWindows));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    toolkit::WriteAt(2, static_cast<int>(i) + 1, lines[i]);
  }
  text::TruncateLines(first);

  for (;;) {
    const uint16_t key = toolkit::ReadKeyCode();
    if (key == toolkit::kKeyEsc) break;
    // Keys without a character become 0, which names no item, so the dialog stays open and waits
    // for the next key. Small letters work like capitals.
    const char c = key < 256 ? dosutil::UpperCase(std::string(1, static_cast<char>(key)))[0] : 0;
    if (CarryOutItem(c, width)) break;
  }
  RestoreScreen();
}

void AboutBox() {
  const std::vector<std::string> lines = {
      "", "QUORVEN Version B02", "2.2.1993", "", "by the QUORVEN developers", std::string(15, ' '),
  };
  // Measured through the text memory as in SettingsDialog. The height follows the number of lines,
  // so a line can be added without other changes.
  const uint32_t first = text::State.TextLineCount + 1;
  for (const auto& line : lines) text::AppendLine(line);
  OpenDialog(MaxLineWidth(first, text::State.TextLineCount) + 2, static_cast<int>(lines.size()),
             ItemColour(settings::kColourDialogWindows));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    toolkit::WriteCentred(static_cast<int>(i) + 1, lines[i]);
  }
  text::TruncateLines(first);
  toolkit::ReadKeyCode();
  RestoreScreen();
}

}  // namespace editor
