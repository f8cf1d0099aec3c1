// The program settings dialog (S) and the about box (A).
#pragma once

#include <string>

#include "toolkit/input.h"

namespace editor {

// Character sets of the settings inputs.
const toolkit::CharSet& PathCharacters();
const toolkit::CharSet& NameCharacters();
const toolkit::CharSet& CommandCharacters();
const toolkit::CharSet& DigitCharacters();

// Doubled backslashes collapsed, cut to 79: no wildcard, not empty, and a
// path that splits without error.
bool IsValidFileSpec(const std::string& spec);
// A valid file specification with the extension .COM, .EXE or .BAT.
bool IsValidProgramName(const std::string& spec);

// S: one item changed, the defaults put back (0) or everything stored (S).
void SettingsDialog();
// One item's input in the open settings dialog; Esc, or an empty entry where
// the field may not be empty, gives `current` back. A changed
// value loses its trailing backslash. Upper case.
std::string SettingsPrompt(char key, const std::string& prompt, const std::string& current,
                           toolkit::FieldLength field, const toolkit::CharSet& characters);
// A: the about box; any key closes it.
void AboutBox();

}  // namespace editor
