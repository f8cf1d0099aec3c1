// Turning a stored configuration into the active start-up files, saving the
// active files as a configuration, and the first-run save SAVED-ORIG.
#pragma once

#include <cstdint>
#include <string>

namespace activation {

// Which files of a configuration an activation takes. The values are those of
// the list's cell selection, which the editor passes as it stands.
enum class FileSelection : std::uint8_t {
  kCFile = 1,
  kAFile = 2,
  kCFileOfWhole = 5,  // the whole configuration, which has only its C-kind file
  kAFileOfWhole = 6,  // the whole configuration, which has only its A-kind file
  kBoth = 7,
};
// The files a cell selection of the list stands for.
inline FileSelection SelectedFiles(std::uint8_t cellSelection) {
  return static_cast<FileSelection>(cellSelection);
}

// Which pair of start-up files an activation writes.
enum class StartupPair {
  kDos,  // CONFIG.SYS and AUTOEXEC.BAT, with the call line, set line and name marker
  kIni,  // the Windows SYSTEM.INI and WIN.INI, written as stored
};

// How the name given to ActivateConfiguration is meant.
enum class NameGiven {
  kNamePart,   // the name part of a listed configuration
  kTypedName,  // a typed name, looked up first (error 8 when unknown)
};

// Writes the selected files of the named configuration into the active
// start-up files. A selection that is none of FileSelection's values: error
// 9. A target that cannot be written ends the run with error 3, leaving
// either the old or the new start-up file in place.
void ActivateConfiguration(const std::string& name, FileSelection selection, StartupPair pair,
                           NameGiven given = NameGiven::kNamePart);
// Copies CTargetPath and ATargetPath (those that exist) into the
// configuration directory under the typed name and gives the display name
// they are stored under (a long name is shortened). Error 8 for an empty
// name, one holding a dot or a character that a file name cannot hold, before
// anything is written; error 5 when the directory cannot be made.
std::string SaveAsConfiguration(const std::string& typedName);
// Creates a start-up file holding the single line "REM" (error 3 when it
// cannot be created).
void CreateRemFile(const std::string& path);
// When ChangeFileDate is 0: the file gets RememberedFileDate, or the present
// time when that is 0.
void ApplyFileDate(const std::string& path);
// First run: creates missing start-up files with "REM", saves them as
// SAVED-ORIG and rescans. The files created and the stored copies are one
// set: a save that fails creates none of them.
void SaveFoundFiles();

// The program's call line with the options of the run.
std::string CallLine();
// The first line of a file built for the boot menu: the call line as a
// batch label, so DOS skips it without a message; the host reads it back
// with CallLineOptions to start the boot menu with the same options.
std::string CallLineLabel();
// Whether a line is a call line of this program (ProgramPath), as a label
// or as a command, with or without "@"; gives the options after the path.
bool CallLineOptions(const std::string& line, std::string& options);
// Whether a batch line sets the variable: "set", blanks, the name and "=",
// in any case (after leading blanks or "@").
bool SetsVariable(const std::string& line, const std::string& variable);

}  // namespace activation
