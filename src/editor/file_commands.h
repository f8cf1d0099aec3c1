// The editor's file commands on the configuration directory: show (D),
// edit (E), copy (C), save the start-up files in force (B), delete (Alt+K),
// choose the target drive (L) and install the integrated text editor (X).
// The INI mode uses the same commands with its own letters and paths.
#pragma once

#include <string>

namespace editor {

// Kind letter + name part of configuration `index` for the cell selection:
// 1/5 the C-kind file, 2/6 the A-kind file, 0/3/7 empty; any other value
// ends the run with error 9. Empty for a configuration without a name.
std::string SelectedFileName(int index);

// D: the selected file in the text window; kind is "CONFIG"/"AUTOEXEC"
// ("SYSTEM.INI"/"WIN.INI" in the INI mode). Nothing for a whole
// configuration with both files.
void DisplayContents(const std::string& kind);
// E: runs the text editor on the selected file, keeps its date when
// ChangeFileDate is 0 and rescans the list.
void EditSelected();
// C: copies the selected file or files to a new configuration.
void CopySelected();
// B: stores the start-up files in force as a new configuration.
void SaveStartupFiles();
// Asks the new name (and once whether to overwrite) and copies the sources
// (an empty source: no such file) to CLetter/ALetter + name part.
void CopyDialog(const std::string& cSource, const std::string& aSource);
// Alt+K: deletes the selected file or files without asking.
void DeleteSelected();
// L: asks the drive that receives the activated files.
void ChooseTargetDrive();
// X: writes the integrated text editor's files into the configuration
// directory and stores its name.
void InstallEditor();

}  // namespace editor
