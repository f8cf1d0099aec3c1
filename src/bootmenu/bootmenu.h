// The boot menu: the start-time list of the current and the stored
// configurations with their info texts and an optional time-out.
#pragma once

namespace bootmenu {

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
