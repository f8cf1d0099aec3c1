// The editor key loop: keys become list movements or command letters, and
// one EditorStep carries out one command of the MS-DOS editor.
#pragma once

#include <cstdint>

namespace editor {

constexpr uint8_t kCommandQuit = 27;
constexpr uint8_t kCommandIniMode = 0x60;

// The editor that reads the command: the INI mode takes no Alt-I.
enum class CommandSet { kDos, kIni };
// Repeats until a key gives a command letter: an upper-case letter, 27
// (Esc), 0x60 (F2). Navigation keys act on the list.
uint8_t ReadCommand(CommandSet set);
// One command of the MS-DOS editor; returns its letter (27 quit, 'U' back
// to the boot menu, 0x60 the INI mode, other letters: call again).
uint8_t EditorStep();
// H / F1: the version banner and the program description in the text
// window.
void ShowProgramDescription();

}  // namespace editor
