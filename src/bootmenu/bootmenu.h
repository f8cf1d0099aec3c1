// The boot menu: the start-time list of the current and the stored
// configurations with their info texts and an optional time-out.
#pragma once

#include "toolkit/screen.h"

namespace bootmenu {

// The list panel's window, visible rows and width are in State (state.h).

// The panels the boot menu draws on the boot-menu frame of the list screen
// (the editor's are screens::DrawPanel, kinds 1 to 3).
enum class BootPanel { kTitle = 4, kKeyHelp = 5, kList = 6 };
void DrawPanel(BootPanel kind);
// The boot-menu frame with its title and key help panels.
void DrawBootScreen();

// Returns only when the user chose the Configuration Editor (U), or at once
// when EditorMode is set; every other way out ends the run or restarts the
// machine.
void BootMenu();

// The list movements of the menu, on the window of the boot-menu list panel.
void DrawMenuRow(int row, int entry);
void HighlightMenuRow(int row);
void MenuHome();
void MenuEnd();
void MenuPageDown();
void MenuPageUp();
// H / F1: topic 1 of the program description in a dialog box.
void HelpBox();

}  // namespace bootmenu
