// The command panel texts with their markers, the value spots, the item
// colours, the full-screen text window and the width of text lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "settings/colours.h"
#include "toolkit/screen.h"

namespace screens {

// Colour item (1) Background to (B) Variables / Flags of the working
// colour set, and SetColour with it.
uint8_t ItemColour(settings::ColourItem item);
void SetItemColour(settings::ColourItem item);

// Markers in command texts, never displayed: a hot key follows (colour 6),
// back to the text colour (colour 3), a value follows (colour B, its
// position becomes the next value spot).
constexpr char kHotKeyMarker = '\xF8';
constexpr char kTextMarker = '~';
constexpr char kValueMarker = '^';

enum class CommandTextKind { kDosEditor = 1, kBootKeyHelp = 2, kIniEditor = 3 };
// The lines of a command text.
std::vector<std::string> CommandLines(CommandTextKind textKind);
// Puts the lines of the text into the text memory and returns the widest
// line + 3 (the panel width W).
int CommandText(CommandTextKind textKind);
// CommandText leaves the panel width W in State.CommandPanelWidth (state.h).

// Value spots 1 to 10 (State.ValueSpot, entry 0 unused).
constexpr int kValueSpots = 10;
void ClearValueSpots();

// Draws the lines CommandText put into the text memory into the current
// window (the open command panel), releases them and draws the values.
void DrawCommandLines();
// The centred key help of the boot menu into the current window, from the
// lines CommandText(kBootKeyHelp) put into the text memory; releases them.
void DrawKeyHelpLines();
// Redraws V, O, P and TargetDrive at their spots.
void DrawValues();

// The text window's options read by the viewer are in State (state.h).
// Shows text-memory lines first to last in the full-screen text window;
// `release` truncates them afterwards.
void TextWindow(uint32_t first, uint32_t last, bool release, const std::string& title);
// The widest of these text-memory lines without 0xF8 and '~' (0 when
// first > last).
int MaxLineWidth(uint32_t first, uint32_t last);

}  // namespace screens
