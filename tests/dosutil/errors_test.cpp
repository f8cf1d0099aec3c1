/*
 * Checks how a run ends: the message and exit code for each kind of end, the order of the clean-up
 * steps, and the reporting of I/O errors. The fixture replaces steps and output with hooks that
 * append a tag to one event list, so comparing that list proves order and omission together.
 * EndRun goes through the installed steps, while RunTimeError passes them by. EndCodeOf turns an
 * end into a value, so the test can go on after it.
 */
#include "dosutil/errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dosutil/files.h"
#include "dosutil/state.h"
#include "dosutil/strings.h"
#include "platform/dos.h"
#include "support/process_end.h"

using dosutil::EndCode;

namespace dosutil {
namespace {

// Catches the boxes and lines the toolkit would show, and the steps of the
// end, in their order.
class EndOfRun : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::vector<std::string> storage;
    static std::vector<char*> argv;
    // The argument array holds pointers into these strings, so both are static and outlive SetUp.
    // The strings are assigned first, since a later assignment could leave the pointers dangling.
    storage = {"/bin/QUORVEN"};
    argv = {storage[0].data(), nullptr};
    platform::SetArguments(1, argv.data());
    SetLineWriter([this](const std::string& text) { events.push_back("line:" + text); });
    SetErrorBoxHandler([this](const std::string& text, bool fatal) {
      events.push_back(std::string(fatal ? "fatal:" : "box:") + text);
    });
    // Starting from an empty set of steps drops hooks and flags of an earlier test, such as
    // outputRedirectedAtStart.
    EndRunSteps& steps = InstalledEndRunSteps();
    steps = EndRunSteps{};
    steps.closeProgramFile = [this] { events.push_back("close"); };
    steps.flushKeyboard = [this] { events.push_back("flush"); };
    steps.restoreScreen = [this] { events.push_back("screen"); };
    steps.restoreDirectories = [this] { events.push_back("directories"); };
    steps.beep = [this] { events.push_back("beep"); };
    steps.restoreConsoleOutput = [this] { events.push_back("console"); };
    State.QuietErrors = false;
  }
  void TearDown() override { Reset(); }
  std::vector<std::string> events;
};

TEST_F(EndOfRun, MessagesOfEveryCode) {
  // The base name is that of the running program file.
  const std::string help = " Help with: " + ProgramBaseName() + " /?";
  const std::vector<std::string> want = {
      "",
      "Error 1 : Wrong parameter or wrong sequence." + help,
      "Error 2 : Wrong SETUP-Input." + help + "S",
      "Error 3 : File error with read or write",
      "Error 4 : Not enough memory available",
      "Error 5 : Wrong disk or directory",
      "Error 6 : Variable marked in string not correct",
      "Error 7 : Output redirection not possible here",
      "Error 8 : No or wrong configuration name",
      "Error 9 : In program wrong index",
      "Error 10 : Program-Setup not complete",
  };
  for (int code = 0; code <= 10; ++code)
    EXPECT_EQ(EndRunMessage(static_cast<EndCode>(code)), want[code]);
  // A code without a text of its own still gets the numbered prefix, but 254 and 255 stand for
  // ends with nothing to report and give an empty message.
  EXPECT_EQ(EndRunMessage(static_cast<EndCode>(11)), "Error 11 : ");
  EXPECT_EQ(EndRunMessage(static_cast<EndCode>(254)), "");
  EXPECT_EQ(EndRunMessage(static_cast<EndCode>(255)), "");
}

TEST_F(EndOfRun, ErrorCodeRestoresEverythingThenBeepsAndWritesOneLine) {
  EXPECT_EQ(EndCodeOf([] { EndRun(EndCode::kWrongParameter); }), 1);
  EXPECT_EQ(events, (std::vector<std::string>{
                        "close", "flush", "screen", "directories", "beep",
                        "line:Error 1 : Wrong parameter or wrong sequence. Help with: " +
                            ProgramBaseName() + " /?"}));
}

TEST_F(EndOfRun, QuietEndAfterCommandLineActionsLeavesTheScreenAndExitsZero) {
  // A quiet end differs from a normal one only in leaving out the screen step; both exit with 0
  // and neither beeps nor writes a line.
  EXPECT_EQ(EndCodeOf([] { EndRun(EndCode::kQuietEnd); }), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"close", "flush", "directories"}));
}

TEST_F(EndOfRun, NormalEndRestoresTheScreenHelpEndLeavesTheTextOnIt) {
  EXPECT_EQ(EndCodeOf([] { EndRun(EndCode::kNormal); }), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"close", "flush", "screen", "directories"}));
  events.clear();
  EXPECT_EQ(EndCodeOf([] { EndRun(EndCode::kOutputDone); }), 255);
  EXPECT_EQ(events, (std::vector<std::string>{"close", "flush", "directories"}));
}

TEST_F(EndOfRun, RedirectedAtStartWritesTheLineAgainOnTheConsole) {
  // The first line goes to wherever output was redirected; only after the console step can the
  // same line reach the screen.
  InstalledEndRunSteps().outputRedirectedAtStart = true;
  EXPECT_EQ(EndCodeOf([] { EndRun(EndCode::kWrongConfigurationName); }), 8);
  const std::string line = "line:Error 8 : No or wrong configuration name";
  EXPECT_EQ(events, (std::vector<std::string>{"close", "flush", "screen", "directories", "beep",
                                              line, "console", line}));
}

TEST_F(EndOfRun, AnEndDuringARestorationStepDoesNotStartTheStepsAgain) {
  // The inner EndRun finds the steps already under way, so it skips them and the beep, writes its
  // own line and decides the exit code: 3 instead of 0. Without that guard the two would call each
  // other endlessly.
  InstalledEndRunSteps().restoreDirectories = [this] {
    events.push_back("directories");
    EndRun(EndCode::kFileError);
  };
  EXPECT_EQ(EndCodeOf([] { EndRun(EndCode::kNormal); }), 3);
  EXPECT_EQ(events, (std::vector<std::string>{"close", "flush", "screen", "directories",
                                              "line:Error 3 : File error with read or write"}));
  events.clear();
  InstalledEndRunSteps().restoreDirectories = [this] { events.push_back("directories"); };
  EXPECT_EQ(EndCodeOf([] { EndRun(EndCode::kNormal); }),
            0);  // the next run of the end is whole again
  EXPECT_EQ(events.size(), 4u);
}

TEST_F(EndOfRun, RunTimeErrorExitsWithTheNumberAndRestoresNothing) {
  EXPECT_EQ(EndCodeOf([] { RunTimeError(5); }), 5);
  // Exit code 0 would look like success, so a run-time error numbered 0 leaves with 255.
  EXPECT_EQ(EndCodeOf([] { RunTimeError(0); }), 255);
  EXPECT_TRUE(events.empty());
}

TEST_F(EndOfRun, ReportIoError) {
  // The flag starts out true to show that a result of 0 clears it. With QuietErrors set, an error
  // only raises the flag; otherwise 5 and 150 show a box and return, while 31 is fatal.
  State.ErrorFlag = true;
  ReportIoError(0);
  EXPECT_FALSE(State.ErrorFlag);
  EXPECT_TRUE(events.empty());

  State.QuietErrors = true;
  ReportIoError(5);
  EXPECT_TRUE(State.ErrorFlag);
  EXPECT_TRUE(events.empty());

  State.QuietErrors = false;
  ReportIoError(5);
  ReportIoError(150);
  EXPECT_EQ(events, (std::vector<std::string>{"box:File is write protected",
                                              "box:Diskette is write protected"}));
  events.clear();
  EXPECT_EQ(EndCodeOf([] { ReportIoError(31); }), 255);
  EXPECT_EQ(events, (std::vector<std::string>{"fatal:I/O-Error: 31"}));
}

TEST_F(EndOfRun, FatalBoxesEndWith255EvenWhenTheHandlerReturns) {
  // The hook only records the box and returns, so the 255 has to come from the code that called
  // it.
  EXPECT_EQ(EndCodeOf([] { FatalFileError("A oder B"); }), 255);
  EXPECT_EQ(
      events,
      (std::vector<std::string>{"fatal:Fehler beim Schreiben oder Lesen von Datei: A oder B"}));
}

TEST_F(EndOfRun, WithoutAHandlerTheErrorIsOneLineAndFatalEndsWith255) {
  SetErrorBoxHandler({});
  State.ErrorFlag = false;
  ShowError("not fatal", false);
  EXPECT_TRUE(State.ErrorFlag);
  EXPECT_EQ(EndCodeOf([] { ShowError("fatal", true); }), 255);
}

}  // namespace
}  // namespace dosutil
