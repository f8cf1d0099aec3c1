// A small configuration directory on a temporary drive C: with the editor
// list drawn on the headless screen, for the tests of the editor commands.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "configurations/list.h"
#include "configurations/state.h"
#include "dosutil/errors.h"
#include "dosutil/files.h"
#include "dosutil/options.h"
#include "dosutil/state.h"
#include "platform/console/console.h"
#include "platform/dos.h"
#include "screens/list_screen.h"
#include "screens/state.h"
#include "settings/colours.h"
#include "settings/state.h"
#include "support/process_end.h"
#include "support/screen_cells.h"
#include "support/temp_drive.h"
#include "text/state.h"
#include "text/textmem.h"
#include "toolkit/keyboard.h"
#include "toolkit/screen.h"
#include "toolkit/state.h"

namespace editor_test {

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dosutil::Reset();
    text::Reset();
    configurations::Reset();
    settings::Reset();
    screens::Reset();
    dosutil::WorkingOptions.ConfigurationDirectory = "C:\\CONFIGS";
    dosutil::WorkingOptions.StartDirectory = "C:\\";
    dosutil::WorkingOptions.SortCriterion =
        dosutil::SortBy::kName;  // alphabetical: a stable order for the tests
    drive_.MakeHostDirectory("CONFIGS");
    // Every test starts from the built-in colours, whatever ran before it.
    settings::LoadBuiltInColours();
    settings::ApplyColours();
  }
  void TearDown() override {
    platform::SetFaultInjector(nullptr);
    toolkit::Reset();
    dosutil::Reset();
  }

  // Host file in the configuration directory.
  void Stored(const std::string& name, const std::string& content) const {
    drive_.WriteHostFile("CONFIGS/" + name, content);
  }
  std::string StoredText(const std::string& name) const {
    return drive_.ReadHostFile("CONFIGS/" + name);
  }
  bool IsStored(const std::string& name) const { return drive_.HostExists("CONFIGS/" + name); }

  // The screen and keys of a run, and the editor list drawn with the first
  // configuration selected as a whole.
  void Start(const std::string& keys, bool pictures = false) {
    if (pictures) {
      drive_.MakeHostDirectory("SCREENS");
      ::setenv("DOS_SCREEN", drive_.HostPathOf("SCREENS").c_str(), 1);
    }
    platform::console::UseKeyScript(keys);
    ::unsetenv("DOS_SCREEN");
    toolkit::InitToolkit();
    toolkit::State.ExtraEndKey = toolkit::kKeyEsc;
    settings::LoadBuiltInColours();
    settings::ApplyColours();
    screens::Reset();
    screens::ShowList("", screens::kNoFallback, screens::kTopRow, screens::SelectionKind::kWhole,
                      screens::Rescan::kYes);
  }

  // Selects the configuration called name as a whole (kind 3) or one cell.
  void Select(const std::string& name,
              screens::SelectionKind kind = screens::SelectionKind::kWhole) {
    screens::ShowList(name, screens::kNoFallback, screens::kTopRow, kind, screens::Rescan::kNo);
  }

  std::string SelectedName() const {
    return configurations::ConfigurationName(screens::State.List.Index(),
                                             configurations::NameForm::kDisplay);
  }

  // The characters of an absolute screen row.
  static std::string ScreenRow(int row) { return screen_cells::RowText(row); }
  static std::string ScreenText() {
    std::string text;
    for (int r = 1; r <= platform::console::Rows(); ++r) text += ScreenRow(r) + "\n";
    return text;
  }

  // Whether any screen picture taken so far (Start with pictures) shows text.
  bool PicturesShow(const std::string& text) const {
    for (int n = 1; n < 10000; ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "SCREENS/%04d.txt", n);
      if (!drive_.HostExists(name)) return false;
      if (drive_.ReadHostFile(name).find(text) != std::string::npos) return true;
    }
    return false;
  }

  TempDrive drive_{'C'};
  ThrowOnProcessEnd endThrows_;
};

}  // namespace editor_test
