#include "editor/file_commands.h"

#include <string>
#include <vector>

#include "activation/programs.h"
#include "configurations/list.h"
#include "configurations/menu_lines.h"
#include "configurations/state.h"
#include "dosutil/errors.h"
#include "dosutil/files.h"
#include "dosutil/options.h"
#include "dosutil/shorttext.h"
#include "dosutil/state.h"
#include "dosutil/strings.h"
#include "platform/dos.h"
#include "screens/list_screen.h"
#include "screens/panel.h"
#include "screens/state.h"
#include "settings/colours.h"
#include "settings/fields.h"
#include "settings/record.h"
#include "text/state.h"
#include "text/textmem.h"
#include "toolkit/boxes.h"
#include "toolkit/dialog.h"
#include "toolkit/input.h"
#include "toolkit/keyboard.h"
#include "toolkit/screen.h"
#include "toolkit/state.h"

namespace editor {

using screens::BothFilesSelected;
using screens::ConfigCount;
using screens::DrawValues;
using screens::FallbackIndex;
using screens::ItemColour;
using screens::kCellA;
using screens::kCellBothFiles;
using screens::kCellC;
using screens::kCellName;
using screens::kCellNone;
using screens::kCellWhole;
using screens::kListRows;
using screens::kNoFallback;
using screens::kTopRow;
using screens::MaxLineWidth;
using screens::OnRow;
using screens::Rescan;
using screens::SelectionKind;
using screens::SetItemColour;
using screens::SetSelection;
using screens::ShowInRow;
using screens::ShowList;
using screens::TextWindow;
using toolkit::OpenDialog;
using toolkit::RestoreScreen;
using toolkit::SaveScreen;

namespace {

using configurations::ConfigurationList;
using configurations::NameForm;
using dosutil::EndCode;
using dosutil::WorkingOptions;

// The characters of a typed configuration name: DOS file-name characters
// without the dot.
const toolkit::CharSet& ConfigNameCharacters() {
  static const toolkit::CharSet set = toolkit::CharsOf("!#$%&'()-^_{}~\x40\x60") |
                                      toolkit::CharRange('0', '9') | toolkit::CharRange('A', 'Z') |
                                      toolkit::CharRange('a', 'z');
  return set;
}

const toolkit::CharSet& DriveCharacters() {
  static const toolkit::CharSet set = toolkit::CharRange('A', 'Z') | toolkit::CharRange('a', 'z') |
                                      toolkit::CharsOf("\x81\x84\x8E\x94\x99\x9A\xE1");
  return set;
}

std::string WithDrive(const std::string& path, char drive) {
  std::string result = path;
  if (!result.empty()) result[0] = drive;
  return result;
}

}  // namespace

std::string SelectedFileName(int index) {
  const std::string part = configurations::ConfigurationName(index, NameForm::kFile);
  if (part.empty()) return "";
  char letter = 0;
  switch (screens::State.CellSelection) {
    case kCellC:
    case kCellC | kCellName:
      letter = WorkingOptions.CLetter;
      break;
    case kCellA:
    case kCellA | kCellName:
      letter = WorkingOptions.ALetter;
      break;
    case kCellNone:
    case kCellBothFiles:
    case kCellWhole:
      return "";
    default:
      dosutil::EndRun(EndCode::kWrongIndex);
  }
  return dosutil::FileNameText(std::string(1, letter) + part);
}

void DisplayContents(const std::string& kind) {
  if (BothFilesSelected()) return;
  toolkit::ShowBusyNotice(true);
  const std::string name = SelectedFileName(screens::State.List.Index());
  const uint32_t first = text::LoadTextFile(name);
  screens::State.TextWindowRangeIndicator = 3 * 256 + 2;
  TextWindow(first, text::State.TextLineCount, true,
             "Contents of the " + dosutil::ShortText<15>(kind).str() + "-File  " + name);
  screens::State.TextWindowRangeIndicator = 0;
}

void EditSelected() {
  if (BothFilesSelected()) return;
  const std::string name = SelectedFileName(screens::State.List.Index());
  const std::string setting = WorkingOptions.EditorName;
  const std::string program = activation::FindEditor(setting);
  if (program.empty()) {
    // Nothing to run: say so over the list and leave the file alone.
    SaveScreen();
    toolkit::ShowError(setting.empty() ? "No text editor found (EDIT, EDITOR, EDLIN)"
                                       : "Editor program not found: " + setting,
                       false);
    RestoreScreen();
    return;
  }
  toolkit::RestoreStartupScreen();
  const uint32_t kept = dosutil::FileTime(name);
  // A stored file loaded for editing lends its date to the start-up files
  // written later in the run (when file dates are not to change).
  if (kept != 0) WorkingOptions.RememberedFileDate = kept;
  const int started = activation::RunProgram(program, name);
  if (started != 0) {
    // Said over the list, as any file error: the file stays as it was.
    ShowList(configurations::ConfigurationName(screens::State.List.Index(), NameForm::kDisplay),
             FallbackIndex{screens::State.List.Index()}, OnRow{screens::State.List.Row()},
             SelectionKind::kKeep, Rescan::kYes);
    SaveScreen();
    dosutil::ReportIoError(started);
    RestoreScreen();
    return;
  }
  if (WorkingOptions.ChangeFileDate == 0 && kept != 0) {
    const configurations::ChangesLock lock;
    dosutil::SetFileTime(name, kept);
  }
  ShowList(configurations::ConfigurationName(screens::State.List.Index(), NameForm::kDisplay),
           FallbackIndex{screens::State.List.Index()}, OnRow{screens::State.List.Row()},
           SelectionKind::kKeep, Rescan::kYes);
}

void CopySelected() {
  const uint8_t kept = screens::State.CellSelection;
  screens::State.CellSelection = kept & kCellC;
  const std::string cSource = SelectedFileName(screens::State.List.Index());
  screens::State.CellSelection = kept & kCellA;
  const std::string aSource = SelectedFileName(screens::State.List.Index());
  screens::State.CellSelection = kept;
  CopyDialog(cSource, aSource);
}

void SaveStartupFiles() {
  const std::string cTarget = WorkingOptions.CTargetPath;
  const std::string aTarget = WorkingOptions.ATargetPath;
  const std::string cSource = dosutil::FindExistingOrEnd(cTarget) ? cTarget : "";
  const std::string aSource = dosutil::FindExistingOrEnd(aTarget) ? aTarget : "";
  CopyDialog(cSource, aSource);
}

void CopyDialog(const std::string& cSource, const std::string& aSource) {
  if (cSource.empty() && aSource.empty()) return;

  std::vector<std::string> lines = {"", "Copy the file/s:", ""};
  if (!cSource.empty()) lines.push_back(cSource);
  if (!aSource.empty()) lines.push_back(aSource);
  lines.insert(lines.end(), {"", "Type in the new configuration name !", "", "",
                             "Overwrite the existing file/s ?  "});
  const uint32_t first = text::State.TextLineCount + 1;
  for (const auto& line : lines) text::AppendLine(line);
  const uint32_t last = text::State.TextLineCount;
  OpenDialog(MaxLineWidth(first, last) + 2, static_cast<int>(lines.size()) + 3,
             ItemColour(settings::kColourDialogWindows));
  const int inputRow = static_cast<int>(lines.size()) - 1;
  for (int row = 1; row <= inputRow; ++row) {
    const std::string& line = lines[row - 1];
    toolkit::WriteCentred(row, line);
  }
  const std::string question = lines.back();
  text::TruncateLines(first);

  const int column = toolkit::CentreColumn("") - 5;
  toolkit::MoveCursor(column, inputRow);
  const std::string name =
      dosutil::UpperCase(toolkit::InputLine("", ConfigNameCharacters(), 10, false));
  if (toolkit::State.EscPressed) {
    RestoreScreen();
    return;
  }
  toolkit::MoveCursor(column, inputRow);
  toolkit::SetColour(toolkit::State.InputColour);
  toolkit::Write(" " + name + " ");
  SetItemColour(settings::kColourDialogWindows);
  toolkit::Write(std::string(10, ' '));

  const std::string stem = configurations::FileNamePart(name);
  const std::string cTarget = std::string(1, WorkingOptions.CLetter) + stem;
  const std::string aTarget = std::string(1, WorkingOptions.ALetter) + stem;
  const auto overwrites = [&] {
    return (!cSource.empty() && dosutil::FindExistingOrEnd(cTarget)) ||
           (!aSource.empty() && dosutil::FindExistingOrEnd(aTarget));
  };
  // Both files of the configuration are stored, or neither is, and only in
  // the configuration directory (the targets are bare names). Stored files
  // are only overwritten once the user said so: another run may store some
  // under that name while the question is not yet asked, so the targets are
  // looked at again under the drive lock, and found there, the question
  // comes then.
  const toolkit::WindowRecord dialog = toolkit::GetWindowRecord();
  bool agreed = false;
  for (bool again = false;; again = true) {
    if (!agreed && overwrites()) {
      if (again) {
        // Back from the busy notice to the dialog.
        toolkit::ShowBusyNotice(false);
        toolkit::SetWindowRecord(dialog);
        SetItemColour(settings::kColourDialogWindows);
      }
      toolkit::Beep();
      const std::string ask = question + "\b";
      toolkit::WriteCentred(inputRow + 2, ask);
      if (!toolkit::AskYesNo()) {
        RestoreScreen();
        return;
      }
      agreed = true;
    }
    toolkit::ShowBusyNotice(true);
    dosutil::State.KeepTimeOnCopy = false;
    const configurations::ChangesLock lock;
    if (!configurations::EnterConfigurationDirectory()) dosutil::EndRun(EndCode::kFileError);
    if (!agreed && overwrites()) continue;
    std::vector<dosutil::FileCopy> copies;
    if (!cSource.empty()) copies.push_back({cSource, cTarget});
    if (!aSource.empty()) copies.push_back({aSource, aTarget});
    dosutil::CopyFilesOrDie(copies);
    break;
  }
  if (stem.empty()) {
    RestoreScreen();
  } else {
    ShowList(stem, kNoFallback, kTopRow, SelectionKind::kKeep, Rescan::kYes);
  }
}

void DeleteSelected() {
  toolkit::ShowBusyNotice(true);
  const int index = screens::State.ListSlots[screens::State.HighlightedRow].index;
  if (index < 1 || index > ConfigCount()) {  // no row drawn with the selection
    toolkit::ShowBusyNotice(false);
    return;
  }
  const std::string name = configurations::ConfigurationName(index, NameForm::kFile);
  // The selected files go together or not at all, and only from the
  // configuration directory; a deletion that fails is a file error.
  {
    const configurations::ChangesLock lock;
    if (!configurations::EnterConfigurationDirectory()) dosutil::EndRun(EndCode::kFileError);
    dosutil::ReplacementSet removals;
    bool staged = true;
    if (screens::State.CellSelection & kCellC)
      staged = dosutil::StageRemoval(removals, std::string(1, WorkingOptions.CLetter) + name);
    if (staged && (screens::State.CellSelection & kCellA))
      staged = dosutil::StageRemoval(removals, std::string(1, WorkingOptions.ALetter) + name);
    if (!staged || !dosutil::CommitReplacements(removals)) dosutil::EndRun(EndCode::kFileError);
  }
  auto& entry = ConfigurationList.Entries[index];
  // Both files: AMark = line, CMark = 0; only A: line + 1, -1; only C: -1,
  // line + 1. Dropping one file keeps AMark + CMark on the name line.
  bool lastFileGone = false;  // the configuration leaves the list
  if (screens::State.CellSelection & kCellC) {
    if (!configurations::HasAFile(entry)) {
      lastFileGone = true;
    } else {
      entry.AMark = static_cast<int16_t>(entry.AMark + 1);
      entry.CMark = -1;
    }
  }
  if (screens::State.CellSelection & kCellA) {
    if (!configurations::HasCFile(entry)) {
      lastFileGone = true;
    } else {
      const int line = entry.AMark + entry.CMark;
      entry.AMark = -1;
      entry.CMark = static_cast<int16_t>(line + 1);
    }
  }
  if (lastFileGone) {
    entry.AMark = 0;
    entry.CMark = 0;
  }
  // Compact: the entries still in use move down in their order.
  int count = 0;
  const int oldCount = ConfigurationList.Count;
  for (int i = 1; i <= oldCount; ++i) {
    if (ConfigurationList.Entries[i].AMark == 0) continue;
    ++count;
    if (count != i) ConfigurationList.Entries[count] = ConfigurationList.Entries[i];
  }
  for (int i = count + 1; i <= oldCount && i < configurations::kListEntries; ++i) {
    ConfigurationList.Entries[i] = configurations::ConfigurationEntry{};
  }
  ConfigurationList.Count = static_cast<uint16_t>(count);

  // The selection was beyond the shortened list: the new last entry, one
  // row up, or with the window refilled when that was the top row.
  screens::ListView& list = screens::State.List;
  if (list.Index() > count) {
    list.Select(count, list.Row() - 1);
    if (list.Row() == 0) {
      list.ShowOnRow(std::max(1, std::min(kListRows, count)));
      for (int r = 1; r <= kListRows; ++r) ShowInRow(r, list.EntryOnRow(r));
    }
  }
  for (int r = list.Row(); r <= kListRows; ++r) ShowInRow(r, list.EntryOnRow(r));
  SetSelection(SelectionKind::kKeep, list.Row());
  if (!configurations::State.MenuLinesBuilt) toolkit::ShowBusyNotice(false);
}

void ChooseTargetDrive() {
  const std::string prompt = "Type in target/source drive!";
  OpenDialog(static_cast<int>(prompt.size()) + 2, 5, ItemColour(settings::kColourDialogWindows));
  toolkit::WriteAt(2, 1, prompt);
  toolkit::MoveCursor(toolkit::CentreColumn("x"), 3);
  const std::string answer = dosutil::UpperCase(toolkit::InputLine(
      std::string(1, WorkingOptions.TargetDrive) + ":", DriveCharacters(), 1, false));
  RestoreScreen();
  if (toolkit::State.EscPressed) return;
  // The field keeps the ":" behind the letter; an answer without a letter in
  // front (the letter deleted) names no drive.
  if (answer.empty() || !DriveCharacters().test(static_cast<unsigned char>(answer[0]))) return;
  WorkingOptions.TargetDrive = answer[0];
  WorkingOptions.CTargetPath = WithDrive(WorkingOptions.CTargetPath, answer[0]);
  WorkingOptions.ATargetPath = WithDrive(WorkingOptions.ATargetPath, answer[0]);
  DrawValues();
}

void InstallEditor() {
  if (!settings::FieldPresent(settings::kFieldEditorFile1)) {
    SaveScreen();
    toolkit::ShowError("Editor program is not integrated", false);
    RestoreScreen();
    return;
  }
  toolkit::ShowBusyNotice(true);
  {
    // The files may replace files of the configuration directory: under the
    // drive lock, and only there.
    const configurations::ChangesLock lock;
    if (!configurations::EnterConfigurationDirectory()) dosutil::EndRun(EndCode::kFileError);
    for (uint8_t k = settings::kFieldEditorFile1; k <= settings::kFieldEditorFile3; ++k) {
      if (!settings::FieldPresent(k)) continue;
      // Only the name counts: the files go into the configuration directory,
      // whatever path the stored name might carry.
      const std::string name = dosutil::FileNameOf(
          settings::ReadStringField(settings::EditorFileNameField(k), dosutil::FileNameText::kMax));
      if (name.empty()) continue;
      if (k == settings::kFieldEditorFile1) WorkingOptions.EditorName = name;
      settings::ExtractFieldToFile(k, name);
    }
  }
  settings::WriteSettingsField(settings::kFieldEditorName, WorkingOptions.EditorName);
  toolkit::ShowBusyNotice(false);
}

}  // namespace editor
