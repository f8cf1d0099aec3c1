// The text viewer: shows text-memory lines in the current window and pages
// through them until Esc. The caller draws frame and title, makes the text
// area the current window and sets the text colour; then
// ViewerStatusLine, ResetViewer, RunViewer.
#pragma once

#include <cstdint>
#include <string>

namespace text {

// Where the typed section number is echoed (whole-screen coordinates).
struct ScreenPosition {
  uint8_t column = 0;
  uint8_t row = 0;
};

// The key line of the viewer on a screen row; an empty text gives the
// standard navigation line. Remembers the colour for the section entry.
void ViewerStatusLine(const std::string& text, int row, uint8_t colour);
// Takes the current window as the viewer window.
void ResetViewer();
// Shows lines first to last until Esc; with release set, truncates the text
// memory at first afterwards. Shows nothing while output is redirected. A
// last line beyond TextLineCount is the fatal error 6.
void RunViewer(uint32_t first, uint32_t last, bool release);

}  // namespace text
