// Finding and running external programs: the cache command and the editor.
#pragma once

#include <string>

namespace activation {

// Notes State.ProgramDirectory (state.h) and WorkingOptions.StartDirectory; called once at
// start, before the settings are read.
void InitProgramRunner();
// Runs a command (its own arguments after the first blank go in front of
// `arguments`); batch files run through COMSPEC /C. A command that is not a
// valid path, or that cannot be started, runs nothing and is not reported.
// 0, or the DOS error of a program that could not be started (the child's
// own exit code is not looked at).
int RunProgram(const std::string& command, const std::string& arguments);
// The full name of a program as the DOS prompt finds it: a name with a path
// only there; otherwise the current directory, StartDirectory, every PATH
// directory, the program directory; .COM before .EXE before .BAT. Empty
// when nothing is found or the extension is not runnable.
std::string FindProgram(const std::string& name);
// FindProgram of the setting; with no setting, the host's VISUAL, then
// EDITOR, when it names a program found so (its first word; a host path as
// the DOS path of its drive; further words follow the result as arguments)
// or, failing that, as the host finds it (FindHostProgram); else
// FindProgram of EDIT, EDITOR, EDLIN.
std::string FindEditor(const std::string& setting);
// A valid path with the extension .COM, .EXE or .BAT.
bool IsRunnable(const std::string& name);

}  // namespace activation
