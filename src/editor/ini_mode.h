// The Windows INI mode: sets of SYSTEM.INI (S files) and WIN.INI (W files)
// with the editor's list and file commands.
#pragma once

namespace editor {

// Runs the mode from F2 in the MS-DOS editor. Returns kCommandQuit (27; Q or
// Esc: end the program) or 'U' (F2: back in the MS-DOS editor, letters and
// paths restored).
char IniModeRun();

}  // namespace editor
