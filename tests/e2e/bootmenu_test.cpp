// The boot menu through the built program: its screens cell by cell, the
// time-out, activation with the restart, the help box and the editor.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/program_run.h"

namespace {

const char kRootConfig[] = "DEVICE=C:\\DOS\\HIMEM.SYS\r\n";
const char kRootAutoexec[] = "@ECHO OFF\r\n:! GAMES\r\n";

// Default colour items: (4) list rows, (7) info of the selection, (8) its name.
constexpr uint8_t kRowColour = 0x5F;
constexpr uint8_t kInfoColour = 0x1E;
constexpr uint8_t kSelectedColour = 0x8F;
// (3) command panel text and (6) hot keys.
constexpr uint8_t kCommandColour = 0x1B;
constexpr uint8_t kHotKeyColour = 0x1E;

class BootMenuRun : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.WriteFile("CONFIG.SYS", kRootConfig);
    box_.WriteFile("AUTOEXEC.BAT", kRootAutoexec);
  }
  // Three configurations, newest first in the list: WORK, GAMES, TEST.
  void ThreeConfigurations() {
    Stored("TEST", "FILES=10\r\n", "PROMPT $P$G\r\n");
    Stored("GAMES", "FILES=20\r\n", ":* Sound card\r\nSB16\r\n");
    Stored("WORK", "FILES=30\r\n", ":* Network and mouse\r\nMOUSE\r\n");
  }
  void Stored(const std::string& name, const std::string& c, const std::string& a) {
    box_.WriteFile("CONFIG/C" + name, c);
    box_.WriteFile("CONFIG/A" + name, a);
    // Distinct stamps a minute apart, the later written the newer.
    Touch("CONFIG/C" + name, ++stamp_);
    Touch("CONFIG/A" + name, stamp_);
  }
  void Touch(const std::string& relative, int minute) const {
    const std::string time = "2020-01-01 10:" + std::to_string(10 + minute) + ":00";
    const std::string path = box_.DriveC() + "/" + relative;
    ASSERT_EQ(std::system(("touch -d '" + time + "' '" + path + "'").c_str()), 0);
  }
  RunResult Run(const std::vector<std::string>& arguments, const std::string& keys,
                const std::string& restart = {}) const {
    RunOptions options;
    options.keys = keys;
    options.restart = restart;
    return box_.Run(arguments, options);
  }
  void ExpectRootFilesUntouched() const {
    EXPECT_EQ(box_.ReadFile("CONFIG.SYS"), kRootConfig);
    EXPECT_EQ(box_.ReadFile("AUTOEXEC.BAT"), kRootAutoexec);
    EXPECT_FALSE(box_.Exists("CONFIG.BAK"));
    EXPECT_FALSE(box_.Exists("AUTOEXEC.BAK"));
  }
  // The restart command records its kind in a host file.
  std::string RestartRecorder() const {
    return "echo \"$1\" > '" + box_.Directory() + "/restart.txt'";
  }
  std::string RestartKind() const {
    const std::string path = box_.Directory() + "/restart.txt";
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return "none";
    char buffer[16] = {};
    std::fgets(buffer, sizeof buffer, f);
    std::fclose(f);
    std::string kind = buffer;
    while (!kind.empty() && (kind.back() == '\n' || kind.back() == '\r')) kind.pop_back();
    return kind;
  }

  ProgramSandbox box_;
  int stamp_ = 0;
};

// The text stands at the 1-based column of the row (the row holds only
// ASCII before it, so bytes and cells agree there).
bool At(const ScreenPicture& s, int row, int column, const std::string& text) {
  const std::string line = s.Row(row);
  return line.size() >= column - 1 + text.size() &&
         line.compare(column - 1, text.size(), text) == 0;
}

// The screen row of list entry row r for three configurations: the panel
// holds four rows, centred at rows 11 to 14, columns 25 to 56.
constexpr int kFirstListRow = 11;
constexpr int kListLeft = 25;

// Index of the row (0 to 3) whose name cells carry the selection colour.
int HighlightedRow(const ScreenPicture& s) {
  int found = -1;
  for (int r = 0; r < 4; ++r) {
    if (s.attributes[kFirstListRow - 1 + r][kListLeft] == kSelectedColour) {
      EXPECT_EQ(found, -1) << "two rows highlighted";
      found = r;
    }
  }
  return found;
}

TEST_F(BootMenuRun, ScreenShowsTitleRowsSeparatorAndKeyHelp) {
  ThreeConfigurations();
  const RunResult r = Run({}, "Esc");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_GE(r.screens.size(), 1u);
  const ScreenPicture& s = r.screens.front();
  EXPECT_NE(s.Row(2).find("BOOT Menu: Configuration List for MS-DOS"), std::string::npos);
  // Entry 0 names the configuration in the marker of the active file.
  EXPECT_TRUE(At(s, 11, kListLeft, " current ** ► GAMES ►          ▄ ")) << s.Row(11);
  EXPECT_TRUE(At(s, 12, 1, std::string(kListLeft - 1, ' ') + " WORK       ► Network and mouse█"))
      << s.Row(12);
  EXPECT_TRUE(At(s, 13, kListLeft, " GAMES      ► Sound card       █")) << s.Row(13);
  EXPECT_TRUE(At(s, 14, kListLeft, " TEST       ► ?                █")) << s.Row(14);
  EXPECT_TRUE(At(s, 15, kListLeft + 1, "▀▀▀")) << s.Row(15);
  EXPECT_NE(s.Row(22).find("Activate selected configuration by pressing W or K"),
            std::string::npos);
  EXPECT_NE(s.Row(24).find("Navigation keys:  ↓  ↑  PgDn  PgUp  Home  End     ESC = Exit"),
            std::string::npos);
  // Key help: hot keys in (6), the rest in (3); only a blank or a hot key
  // changes the colour, so line 2 starts in the colour of line 1's last K.
  // The lines stand centred in the panel of columns 8 to 71.
  auto help = [&](int row, int column) { return s.attributes[row - 1][column - 1]; };
  EXPECT_TRUE(At(s, 22, 15, "Activate selected configuration by pressing W or K")) << s.Row(22);
  EXPECT_EQ(help(22, 15), kCommandColour);
  EXPECT_EQ(help(22, 59), kHotKeyColour) << "W";
  EXPECT_EQ(help(22, 60), kCommandColour);
  EXPECT_EQ(help(22, 64), kHotKeyColour) << "K";
  EXPECT_TRUE(At(s, 23, 12, "Press U for Configuration Editor")) << s.Row(23);
  EXPECT_EQ(help(23, 12), kHotKeyColour) << "Press, after the K";
  EXPECT_EQ(help(23, 17), kCommandColour);
  EXPECT_EQ(help(23, 18), kHotKeyColour) << "U";
  EXPECT_EQ(help(24, 10), kCommandColour) << "Navigation, after Help";
  // The first stored configuration is selected: name in (8), the separator
  // in the row colour, the info in (7).
  EXPECT_EQ(HighlightedRow(s), 1);
  const auto& row = s.attributes[11];
  EXPECT_EQ(row[kListLeft - 1], kSelectedColour);
  EXPECT_EQ(row[kListLeft - 1 + 11], kSelectedColour);
  EXPECT_EQ(row[kListLeft - 1 + 12], kRowColour);
  EXPECT_EQ(row[kListLeft - 1 + 14], kInfoColour);
  EXPECT_EQ(s.attributes[10][kListLeft], kRowColour);
  ExpectRootFilesUntouched();
}

TEST_F(BootMenuRun, UpHomeAndEndMoveTheSelection) {
  ThreeConfigurations();
  const RunResult r = Run({}, "Up Down Home End Esc");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_GE(r.screens.size(), 5u);
  EXPECT_EQ(HighlightedRow(r.screens[0]), 1);
  EXPECT_EQ(HighlightedRow(r.screens[1]), 0) << "Up: current **";
  EXPECT_EQ(HighlightedRow(r.screens[2]), 1);
  EXPECT_EQ(HighlightedRow(r.screens[3]), 0) << "Home: current **";
  EXPECT_EQ(HighlightedRow(r.screens[4]), 3) << "End: the last";
  ExpectRootFilesUntouched();
}

TEST_F(BootMenuRun, TimeOutWithoutKeyEndsWithZeroAndPutsTheScreenBack) {
  ThreeConfigurations();
  // An empty key script: the countdown only polls, so it runs out.
  const RunResult r = Run({"/T=5"}, "");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string countdown;
  for (const ScreenPicture& s : r.screens) {
    const std::size_t at = s.Row(1).find(" Still ");
    if (at != std::string::npos) countdown += s.Row(1).substr(at + 7, 2) + " ";
  }
  EXPECT_EQ(countdown, "05 04 03 02 01 00 ");
  ASSERT_NE(r.LastScreen(), nullptr);
  EXPECT_FALSE(r.LastScreen()->Contains("BOOT Menu")) << "the start-up screen is back";
  ExpectRootFilesUntouched();
}

TEST_F(BootMenuRun, AKeyStopsTheCountdownForGoodAndActs) {
  ThreeConfigurations();
  const RunResult r = Run({"/T=5"}, "wait:2 Down wait:20 Esc");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The picture taken when the menu waits after Down: no countdown any more.
  const ScreenPicture* after = nullptr;
  for (const ScreenPicture& s : r.screens)
    if (s.Contains("BOOT Menu") && HighlightedRow(s) == 2) after = &s;
  ASSERT_NE(after, nullptr) << "Down moved the selection";
  EXPECT_EQ(after->Row(1).find("Still"), std::string::npos);
  EXPECT_EQ(after->Row(1), std::string(80, ' '));
  int countdownPictures = 0;
  for (const ScreenPicture& s : r.screens)
    countdownPictures += s.Row(1).find("Still") != std::string::npos;
  EXPECT_LE(countdownPictures, 3);
  ExpectRootFilesUntouched();
}

TEST_F(BootMenuRun, ColdStartOnAStoredConfigurationActivatesAndRestarts) {
  ThreeConfigurations();
  const RunResult r = Run({"/T=5"}, "Down Down K wait:30", RestartRecorder());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(RestartKind(), "cold");
  EXPECT_EQ(box_.ReadFile("CONFIG.SYS"), "FILES=10\r\n");
  const std::string autoexec = box_.ReadFile("AUTOEXEC.BAT");
  // The call line first, then the set line, the stored lines and the marker.
  const std::size_t firstEnd = autoexec.find("\r\n");
  ASSERT_NE(firstEnd, std::string::npos);
  EXPECT_NE(autoexec.substr(0, firstEnd).find("QUORVEN"), std::string::npos) << autoexec;
  EXPECT_EQ(autoexec.substr(firstEnd + 2), "set SYS=TEST\r\nPROMPT $P$G\r\n:! TEST\r\n");
  EXPECT_EQ(box_.ReadFile("CONFIG.BAK"), kRootConfig);
  EXPECT_EQ(box_.ReadFile("AUTOEXEC.BAK"), kRootAutoexec);
  // The restart countdown was shown.
  bool restartShown = false;
  for (const ScreenPicture& s : r.screens) restartShown |= s.Contains("ESC = Cancel");
  EXPECT_TRUE(restartShown);
}

TEST_F(BootMenuRun, WarmStartOnCurrentRestartsWithoutActivation) {
  ThreeConfigurations();
  const RunResult r = Run({}, "Home w wait:30", RestartRecorder());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(RestartKind(), "warm");
  ExpectRootFilesUntouched();
}

TEST_F(BootMenuRun, EscInTheRestartCountdownEndsWithoutRestart) {
  ThreeConfigurations();
  const RunResult r = Run({}, "Home W Esc", RestartRecorder());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(RestartKind(), "none");
  ExpectRootFilesUntouched();
}

TEST_F(BootMenuRun, HelpBoxShowsTopicOneAndAKeyClosesIt) {
  ThreeConfigurations();
  const RunResult r = Run({}, "F1 x h Esc Esc");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_GE(r.screens.size(), 4u);
  const ScreenPicture& help = r.screens[1];
  EXPECT_TRUE(help.Contains("ESC = Exit")) << help.Text();
  EXPECT_TRUE(help.Contains("select a configuration")) << help.Text();
  EXPECT_TRUE(help.Contains("┌")) << "a framed box";
  // Closed by any key: the menu is back exactly as before.
  EXPECT_EQ(r.screens[2].Text(), r.screens[0].Text());
  EXPECT_EQ(r.screens[2].attributes, r.screens[0].attributes);
  EXPECT_TRUE(r.screens[3].Contains("select a configuration")) << "h opens it as well";
}

TEST_F(BootMenuRun, UShowsTheEditorAndUThereBringsTheMenuBackWithoutCountdown) {
  ThreeConfigurations();
  const RunResult r = Run({"/T=5"}, "u u Esc");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_GE(r.screens.size(), 3u);
  const ScreenPicture* editor = nullptr;
  const ScreenPicture* menuAgain = nullptr;
  for (const ScreenPicture& s : r.screens) {
    if (s.Contains("Configuration Editor for MS-DOS")) editor = &s;
    if (editor != nullptr && &s != editor && s.Contains("BOOT Menu")) menuAgain = &s;
  }
  ASSERT_NE(editor, nullptr);
  ASSERT_NE(menuAgain, nullptr);
  EXPECT_EQ(menuAgain->Row(1), std::string(80, ' ')) << "no second countdown";
  ExpectRootFilesUntouched();
}

TEST_F(BootMenuRun, RedirectedOutputRefusesTheScreenWithError7) {
  ThreeConfigurations();
  RunOptions options;
  options.keys = std::nullopt;  // no headless console: standard output is a file
  const RunResult r = box_.Run({}, options);
  EXPECT_EQ(r.exitCode, 7) << r.err;
  EXPECT_NE(r.out.find("Error 7 : Output redirection not possible here"), std::string::npos)
      << r.out;
  ExpectRootFilesUntouched();
}

class ManyConfigurations : public BootMenuRun {
 protected:
  void SetUp() override {
    BootMenuRun::SetUp();
    for (int i = 1; i <= 30; ++i) {
      char name[8];
      std::snprintf(name, sizeof name, "K%02d", i);
      box_.WriteFile(std::string("CONFIG/C") + name, "FILES=30\r\n");
      Touch(std::string("CONFIG/C") + name, 0);
    }
  }
  // Names on the 17 list rows (screen rows 4 to 20), as "current" or "Knn".
  static std::string Names(const ScreenPicture& s, int left) {
    std::string names;
    for (int row = 4; row <= 20; ++row) {
      std::string cell = s.Row(row).substr(left + 1, 3);
      names += (cell == "cur" ? std::string("--") : cell.substr(1, 2)) + " ";
    }
    return names;
  }
};

TEST_F(ManyConfigurations, DownOnTheLastRowScrollsAndPagesShowWholeWindows) {
  // Sorted newest first; equal stamps keep the directory order.
  const RunResult r = Run({"/T=5"}, "PgDn Down PgDn PgUp PgUp Esc");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_GE(r.screens.size(), 6u);
  int left = static_cast<int>(r.screens[0].Row(4).find(" current"));
  ASSERT_GE(left, 0);
  auto names = [&](int k) { return Names(r.screens[k], left); };
  EXPECT_EQ(names(0), "-- 01 02 03 04 05 06 07 08 09 10 11 12 13 14 15 16 ");
  EXPECT_EQ(names(1), names(0)) << "PgDn: the bottom row of the same window";
  EXPECT_EQ(names(2), "01 02 03 04 05 06 07 08 09 10 11 12 13 14 15 16 17 ") << "Down scrolls";
  EXPECT_EQ(names(3), "14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 ")
      << "PgDn on the last row: the last window";
  EXPECT_EQ(names(4), names(3)) << "PgUp: to the top row first";
  EXPECT_EQ(names(5), "-- 01 02 03 04 05 06 07 08 09 10 11 12 13 14 15 16 ")
      << "PgUp on row 1: the previous window";
}

}  // namespace
