// The configuration directory, the configuration list and the three forms
// of a configuration's name.
//
// A configuration is a pair of files in ConfigurationDirectory whose names
// differ only in the first letter: CLetter for the copy of CONFIG.SYS (or
// SYSTEM.INI), ALetter for the copy of AUTOEXEC.BAT (or WIN.INI). The rest
// of the file name, dot included, is the configuration's name part.
#pragma once

#include <cstdint>
#include <string>

namespace configurations {

// Stored files taken into the list at most (a pair counts twice).
constexpr int kMaxStoredFiles = 1024;
constexpr int kListEntries = 1026;

// The name part of a stored file named only by its letter.
constexpr const char* kEmptyNamePart = ".? ? ? ? ?";

// AMark + CMark is the text-memory line holding the entry's name part.
// Both files: AMark = line, CMark = 0. Only the A-kind file: AMark =
// line + 1, CMark = -1. Only the C-kind file: AMark = -1, CMark = line + 1.
// AMark 0: empty entry.
struct ConfigurationEntry {
  uint32_t Stamp = 0;  // DOS packed time of the newer file, compared signed
  int16_t AMark = 0;
  int16_t CMark = 0;
  int16_t MenuLine = 0;  // text-memory line of the entry's menu line
};

// Entry 0 stands for the active start-up files; entries 1 to Count are the
// stored configurations in display order.
struct ConfigurationListRecord {
  ConfigurationEntry Entries[kListEntries];
  uint16_t Count = 0;
};

extern ConfigurationListRecord ConfigurationList;

// The entry has its A-kind / C-kind file.
inline bool HasAFile(const ConfigurationEntry& e) {
  return e.AMark > 0;
}
inline bool HasCFile(const ConfigurationEntry& e) {
  return e.AMark != 0 && e.CMark >= 0;
}

// Changes into a DOS directory as DOS programs expect: a path naming a drive
// makes that drive current too, a bare "X:" only does that. False when the
// change failed (the directory is then not the current one).
bool ChangeIntoDirectory(const std::string& path);
// The name of a stored file: kind letter + name part; the empty name's
// part "." gives the bare letter, as DOS reads it.
std::string StoredFileName(char letter, const std::string& namePart);

// Changes back into ReturnDirectory, notes the current directory of the
// configuration directory's drive as ReturnDirectory, and changes into
// ConfigurationDirectory. False when a change failed: the configuration
// directory is then not the current one, and whatever works on the stored
// files by their bare names must not go on.
bool EnterConfigurationDirectory();
// Creates the missing directories of ConfigurationDirectory (falling back to
// StartDirectory when that fails, with result false) and normalises the
// path (doubled backslashes collapsed, no trailing backslash).
bool EnsureConfigurationDirectory();
// EnsureConfigurationDirectory (error 5 when false), then ScanConfigurations.
void PrepareConfigurations();
// Rebuilds the text memory (the name parts, nothing else) and
// ConfigurationList from the directory, sorted by SortCriterion (0 none,
// 1 newest first, 2 by name part). Leaves the configuration directory as the
// current directory. When the directory could not be entered or listed
// whole, the list is empty and ScanComplete false, with the DOS code in
// ScanError: such a list is not an empty directory.
void ScanConfigurations();
// ScanConfigurations for an editor command: an incomplete scan ends the run
// with error 3 (the quiet error boxes of a run would show nothing, and an
// empty or short list would look like configurations gone). True when
// complete.
bool RescanOrReport();

// Serialises the runs that change start-up files and stored
// configurations: the drive locks of CTargetPath, ATargetPath and
// ConfigurationDirectory, held from the first read of the stored files to
// the last rename. A run that does not get them within LockWaitMilliseconds
// writes a line saying why and ends with error 3. Nested locks count; reading
// takes none.
void LockChanges();
void UnlockChanges();
// LockChanges for the life of a scope (also when an end of the run unwinds
// it in a test).
struct ChangesLock {
  ChangesLock() { LockChanges(); }
  ~ChangesLock() { UnlockChanges(); }
  ChangesLock(const ChangesLock&) = delete;
  ChangesLock& operator=(const ChangesLock&) = delete;
};

enum class NameForm { kDisplay, kFile };
// Display form: the name part without dots. File form: the name part
// without question marks and blanks, ready to follow a kind letter. Empty
// for entry 0 and for an empty entry.
std::string ConfigurationName(int index, NameForm form);
// The name part a typed name is stored under: cut to 10, a dot after the
// seventh character when longer than 7.
std::string FileNamePart(const std::string& typedName);
// Whether a typed name can be part of a DOS file name: no wildcard,
// separator or reserved character (* ? < > | + = ; , [ ] " / \ :), no
// blank, no control character, no byte above 127 (the drives hold ASCII
// names only). The dot is checked by the callers.
bool StorableName(const std::string& typedName);
// The display name a typed name is saved under: what FileNamePart keeps,
// without its dot. The lookup uses it, so a name that saving shortens
// reaches the configuration saved under it.
std::string StoredDisplayName(const std::string& typedName);
// The first entry whose display name equals the typed name (upper-cased,
// cut to 12 as saving cuts it, then looked up as StoredDisplayName); rescans first. Error 8
// for an empty name, one holding a dot or a character that cannot be
// stored, or no such entry.
int FindConfiguration(const std::string& typedName);

}  // namespace configurations
