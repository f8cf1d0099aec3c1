// The one screen save buffer that every dialog shares, and the dialog box.
#pragma once

#include <cstdint>

namespace toolkit {

// One level: a second save overwrites the first.
void SaveScreen();
void RestoreScreen();

// Saves the screen and draws a framed box centred on the screen with
// "ESC = Exit" on its last row; the inside, one column wider, becomes the
// window. The caller ends with RestoreScreen.
void OpenDialog(int width, int height, uint8_t colour);

}  // namespace toolkit
