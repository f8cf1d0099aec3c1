/*
 * Checks the command panel from its marked-up texts to the cells on the screen. CommandLines
 * builds the lines with their markers, CommandText appends them to the shared text lines and
 * returns a width, and the drawing turns the markers into colours and records where each value
 * stands. DrawValues then rewrites just those spots from the working options. Tests that append
 * lines take the line count first and cut the text back afterwards, because the line numbers are
 * shared state.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "screens/list_fixture.h"
#include "screens/state.h"
#include "support/process_end.h"
#include "text/state.h"
#include "toolkit/state.h"

namespace {

using namespace screens;
using screens_test::ListScreen;
using screens_test::ScreenText;

class Panel : public ListScreen {};

// Drops the three marker bytes, which leaves what the drawn panel shows. '^' goes too, although
// MaxLineWidth counts it, so this length can be smaller than the measured width.
std::string Visible(const std::string& line) {
  std::string out;
  for (char c : line)
    if (c != '\xF8' && c != '~' && c != '^') out.push_back(c);
  return out;
}

TEST_F(Panel, MaxLineWidthSkipsHotKeyAndTextMarkersButCountsValueMarkers) {
  const uint32_t first = text::State.TextLineCount + 1;
  text::AppendLine("\xF8W~/\xF8K = Warm/Cold start with selected file/s");
  // The two 0xF8 bytes and the '~' are left out, which leaves 42 characters. The next line shows
  // 39 characters and measures 40, because its '^' counts. A range whose end lies before its start
  // gives 0.
  EXPECT_EQ(MaxLineWidth(first, first), 42);
  text::AppendLine("\xF8V = Set variable for system name :  ^Yes");
  EXPECT_EQ(MaxLineWidth(first + 1, first + 1), 40);
  EXPECT_EQ(MaxLineWidth(first, first + 1), 42);
  EXPECT_EQ(MaxLineWidth(first + 1, first), 0);
  text::TruncateLines(first);
}

TEST_F(Panel, CommandTextsCarryTheirMarkers) {
  const auto dos = CommandLines(CommandTextKind::kDosEditor);
  ASSERT_EQ(dos.size(), 18u);
  // The literal is split after \xF8 because a hex escape takes in every hex digit that follows,
  // and the B would become part of it. The same holds before A, E and F further down.
  EXPECT_EQ(dos[4],
            "\xF8"
            "B = Save configuration file/s of ^C:~\\");
  EXPECT_EQ(dos[9],
            "\xF8"
            "P = Write protect conf. files ^C:~\\*.* :  ^No");
  EXPECT_EQ(dos[11],
            "\xF8"
            "S = Program setup  / \xF8X = Seperate Text Editor");
  EXPECT_EQ(dos[13],
            "\xF8"
            "ALT-I = Type information for selected A-file");
  EXPECT_EQ(dos[17],
            "Navigation keys: \xF8\x19 \xF8\x18 \xF8\x1B \xF8\x1A \xF8PgDn \xF8PgUp "
            "\xF8Home \xF8"
            "End \xF8Ret");
  EXPECT_EQ(std::count_if(dos.begin(), dos.end(),
                          [](const std::string& l) { return l.find('^') != std::string::npos; }),
            5);  // lines 5, 6, 8, 9 and 10 (line 10 has two spots)
  const auto help = CommandLines(CommandTextKind::kBootKeyHelp);
  ASSERT_EQ(help.size(), 3u);
  EXPECT_EQ(help[1],
            "Press \xF8U for Configuration Editor       Press \xF8"
            "F1 for Help");

  const uint32_t before = text::State.TextLineCount;
  // CommandText does two things at once: it appends the 18 lines and returns the widest width plus
  // 3. The navigation line has 47 characters without its markers.
  EXPECT_EQ(CommandText(CommandTextKind::kDosEditor), 47 + 3);  // the navigation line is the widest
  EXPECT_EQ(text::State.TextLineCount, before + 18);
  text::TruncateLines(before + 1);
}

TEST_F(Panel, IniTextCutsALongWindowsDirectory) {
  dosutil::WorkingOptions.WindowsDirectory = "C:\\APPS\\WINDOWS\\SYSTEM31A";  // 25 characters
  const auto ini = CommandLines(CommandTextKind::kIniEditor);
  ASSERT_EQ(ini.size(), 17u);
  EXPECT_EQ(ini[0], "");
  // The 25-character directory is cut to its first 17 characters plus "...", 20 in all. The
  // 10-character C:\WINDOWS below is shown whole.
  EXPECT_EQ(ini[7],
            "\xF8"
            "B = Save INI-File/s of ^C:\\APPS\\WINDOWS\\S...");
  EXPECT_EQ(ini[9], "\xF8N = Copy sel. file/s to ^C:\\APPS\\WINDOWS\\S...");
  dosutil::WorkingOptions.WindowsDirectory = "C:\\WINDOWS";
  EXPECT_EQ(CommandLines(CommandTextKind::kIniEditor)[7],
            "\xF8"
            "B = Save INI-File/s of ^C:\\WINDOWS");
}

TEST_F(Panel, DrawnPanelHidesMarkersAndColoursHotKeysAndValues) {
  MakeNumbered(1);
  Open();
  const int width = screens::State.CommandPanelWidth;
  const int left = 80 - width - 1;
  // Heading, then line k of the text on screen row 4 + 2 + k.
  EXPECT_EQ(ScreenText(4, left + 2, 10), "Commands  ");
  const auto lines = CommandLines(CommandTextKind::kDosEditor);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string shown = Visible(lines[k]);
    EXPECT_EQ(ScreenText(static_cast<int>(6 + k), left + 2, static_cast<int>(shown.size())), shown)
        << "line " << k + 1;
  }
  // "W" of line 1 in the hot-key colour, "/" after '~' in the text colour.
  EXPECT_EQ(screens_test::AttrAt(left + 2, 6), settings::Colour(settings::kColourHotKeys));
  EXPECT_EQ(screens_test::AttrAt(left + 3, 6), settings::Colour(settings::kColourCommandWindow));
  // Spot 3, the value of V, in the value colour.
  ASSERT_NE(screens::State.ValueSpot[3].absColumn, 0);
  EXPECT_EQ(
      ScreenText(screens::State.ValueSpot[3].absRow, screens::State.ValueSpot[3].absColumn, 3),
      "Yes");
  EXPECT_EQ(screens_test::AttrAt(screens::State.ValueSpot[3].absColumn,
                                 screens::State.ValueSpot[3].absRow),
            settings::Colour(settings::kColourVariables));
  // Title panel over the command panel, with the shadow beside it.
  EXPECT_EQ(ScreenText(2, left, width), [&] {
    // The title is centred in the panel width. With a width of 50, for example, start is (50 - 31
    // + 2) / 2 = 10, which gives 9 blanks, 31 characters and 10 blanks.
    std::string t = "Configuration Editor for MS-DOS";
    int start = (width - static_cast<int>(t.size()) + 2) / 2;
    return std::string(start - 1, ' ') + t + std::string(width - start + 1 - t.size(), ' ');
  }());
  // Column 79 is left + width, the first one beside the panel. The cast is needed because a signed
  // char would compare as a negative number.
  EXPECT_EQ(static_cast<uint8_t>(ScreenText(2, 80 - 1, 1)[0]), 0xDC);
  EXPECT_EQ(static_cast<uint8_t>(ScreenText(3, 80 - 1, 1)[0]), 0xDF);
}

TEST_F(Panel, SwitchesAndTargetDriveAreRedrawnAtTheirSpots) {
  MakeNumbered(1);
  Open();
  auto at = [](int spot, int n) {
    return ScreenText(screens::State.ValueSpot[spot].absRow,
                      screens::State.ValueSpot[spot].absColumn, n);
  };
  dosutil::WorkingOptions.SetVariableOn = false;
  DrawValues();
  EXPECT_EQ(at(3, 3), "No ") << "no stray 's' after a shorter value";
  dosutil::WorkingOptions.SetVariableOn = true;
  DrawValues();
  EXPECT_EQ(at(3, 3), "Yes");
  dosutil::WorkingOptions.PreliminaryOn = true;
  dosutil::WorkingOptions.WriteProtectOn = true;
  dosutil::WorkingOptions.TargetDrive = 'D';
  DrawValues();
  EXPECT_EQ(at(4, 3), "Yes");
  EXPECT_EQ(at(6, 3), "Yes");
  // The drive spots are 1, 2 and 5. Spots 5 and 6 share the write-protect line, the drive first
  // and the switch after it.
  for (int spot : {1, 2, 5}) EXPECT_EQ(at(spot, 3), "D:\\") << spot;
}

}  // namespace
