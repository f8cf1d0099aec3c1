/*
 * Draws a framed dialog over a saved screen: OpenDialog fills the one save buffer, so dialogs
 * cannot nest, and RestoreScreen puts the screen back.
 */
#include "toolkit/dialog.h"

#include <algorithm>
#include <string>

#include "platform/console/console.h"
#include "toolkit/screen.h"
#include "toolkit/state.h"

namespace toolkit {

void SaveScreen() {
  FullScreenWindow();
  SaveWindowArea(&State.screenSaveBuffer);
}

void RestoreScreen() {
  if (State.screenSaveBuffer.empty()) {
    FullScreenWindow();
    return;
  }
  RestoreArea(&State.screenSaveBuffer);
}

void OpenDialog(int width, int height, uint8_t colour) {
  SaveScreen();
  SetColour(colour);
  const int rows = ScreenInfo.rows;
  const int columns = ScreenInfo.columns;
  const int w = std::min(width, columns - 2);
  const int h = std::min(height, rows - 2);
  const int left = std::max((columns - w) / 2, 1);
  // The odd row goes above: 25 rows and height 10 leave 15, so the frame runs from row 8 to 19.
  const int top = std::max((rows - h) % 2 + (rows - h) / 2, 1);
  DrawFrame(left, top, left + w + 1, top + h + 1, FrameStyle::kSingle);
  State.DialogHeight = h;
  const std::string exitText = "ESC = Exit";
  // Written before the window is widened, so it is centred on the true inside.
  WriteCentred(h, exitText);
  int l = 0, t = 0, r = 0, b = 0;
  platform::console::GetWindow(l, t, r, b);
  platform::console::SetWindow(l, t, r + 1, b);
}

}  // namespace toolkit
