/*
 * Checks how a configuration directory is read into the list, how names are found in it, and how
 * the directory is created and entered, all on a temporary drive C. Scan tests write small files
 * whose first letter gives their kind, then compare the entries and names that result. The
 * options, the list and the text memory are global, so the fixture resets them first. Calls that
 * end the run go through EndCodeOf, which hands back the end code.
 */
#include "configurations/list.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <string>
#include <vector>

#include "configurations/menu_lines.h"
#include "configurations/state.h"
#include "dosutil/options.h"
#include "dosutil/state.h"
#include "platform/dos.h"
#include "support/process_end.h"
#include "support/temp_drive.h"
#include "text/state.h"
#include "text/textmem.h"

namespace configurations {
namespace {

using dosutil::WorkingOptions;

class ScanTest : public ::testing::Test {
 protected:
  // The drive is a member, so it exists before SetUp runs and the directory can be made here. With
  // no sort criterion, entries keep the scan's own order unless a test chooses another.
  void SetUp() override {
    dosutil::Reset();
    text::Reset();
    configurations::Reset();
    WorkingOptions.ConfigurationDirectory = "C:\\CONFIG";
    WorkingOptions.StartDirectory = "C:\\";
    WorkingOptions.SortCriterion = dosutil::SortBy::kNone;
    drive_.MakeHostDirectory("CONFIG");
  }

  void Stored(const std::string& name, const std::string& content = "REM\r\n",
              long mtime = 0) const {
    // An mtime of 0 leaves the time given by the host; another value sets access and modification
    // time alike.
    drive_.WriteHostFile("CONFIG/" + name, content);
    if (mtime != 0) {
      utimbuf times{mtime, mtime};
      utime(drive_.HostPathOf("CONFIG/" + name).c_str(), &times);
    }
  }

  // Display names of entries 1 to Count in list order.
  static std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int i = 1; i <= ConfigurationList.Count; ++i)
      names.push_back(ConfigurationName(i, NameForm::kDisplay));
    return names;
  }

  TempDrive drive_{'C'};
};

TEST_F(ScanTest, PairsFilesOfBothKindsAndIgnoresOthers) {
  // README.TXT starts with neither letter and CDIR is a directory, so both stay out. Four files
  // remain but make three entries, since CWORK and AWORK share a name part.
  for (const char* name : {"CWORK", "AWORK", "ANET.1", "CTEST.X", "README.TXT"}) Stored(name);
  drive_.MakeHostDirectory("CONFIG/CDIR");
  ScanConfigurations();

  // Directory order: ANET.1, AWORK (paired with CWORK), CTEST.X.
  ASSERT_EQ(Names(), (std::vector<std::string>{"NET1", "WORK", "TESTX"}));
  const ConfigurationEntry* e = ConfigurationList.Entries;
  EXPECT_TRUE(HasAFile(e[1]));
  EXPECT_FALSE(HasCFile(e[1]));
  EXPECT_TRUE(HasAFile(e[2]));
  EXPECT_TRUE(HasCFile(e[2]));
  EXPECT_FALSE(HasAFile(e[3]));
  EXPECT_TRUE(HasCFile(e[3]));
  EXPECT_EQ(e[4].AMark, 0);
  EXPECT_EQ(e[0].AMark, 0);
  EXPECT_EQ(ConfigurationName(1, NameForm::kFile), "NET.1");
  EXPECT_EQ(ConfigurationName(0, NameForm::kDisplay), "");
  // After a scan the text memory holds the name parts and nothing else.
  EXPECT_EQ(text::State.TextLineCount, 4u);
  EXPECT_FALSE(State.MenuLinesBuilt);
}

TEST_F(ScanTest, EmptyNameIsShownAsQuestionMarksAndOpensTheBareLetter) {
  Stored("C");
  Stored("A");
  ScanConfigurations();
  // Both bare letters have an empty name part and so form one pair. Its file form is a lone dot,
  // which StoredFileName drops again: C and . give C.
  ASSERT_EQ(Names(), (std::vector<std::string>{"? ? ? ? ?"}));
  EXPECT_TRUE(HasCFile(ConfigurationList.Entries[1]));
  EXPECT_EQ(ConfigurationName(1, NameForm::kFile), ".");
  EXPECT_EQ(StoredFileName('C', ConfigurationName(1, NameForm::kFile)), "C");
}

TEST_F(ScanTest, TimeDateSortTakesTheNewerFileOfAPair) {
  WorkingOptions.SortCriterion = dosutil::SortBy::kNewestFirst;
  // The pair counts as 1,600,000,000 and comes before MIDDLE at 1,300,000,000; by its A file
  // alone, at 1,000,000,000, it would come last.
  Stored("AOLDPAIR", "", 1'000'000'000);
  Stored("COLDPAIR", "", 1'600'000'000);  // the newer file makes the pair new
  Stored("AMIDDLE", "", 1'300'000'000);
  Stored("CSAME1", "", 1'200'000'000);
  Stored("CSAME2", "", 1'200'000'000);  // equal stamps keep directory order
  ScanConfigurations();
  EXPECT_EQ(Names(), (std::vector<std::string>{"OLDPAIR", "MIDDLE", "SAME1", "SAME2"}));
}

TEST_F(ScanTest, AlphabeticalSortComparesNamePartsWithTheirDots) {
  WorkingOptions.SortCriterion = dosutil::SortBy::kName;
  for (const char* name : {"CABA", "CB", "AAB.C", "CAB", "CA"}) Stored(name);
  ScanConfigurations();
  // Name parts A, AB, AB.C, ABA, B: the dot sorts before letters.
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "AB", "ABC", "ABA", "B"}));
}

TEST_F(ScanTest, TakesAtMost1024StoredFiles) {
  char name[16];
  // Names run from C0000 to C1029, six more than the list takes. Counting starts at 0, so the last
  // one kept, entry 1024, is C1023.
  for (int i = 0; i < 1030; ++i) {
    snprintf(name, sizeof name, "C%04d", i);
    Stored(name, "");
  }
  Stored("ZZZ.TXT", "");
  ScanConfigurations();
  EXPECT_EQ(ConfigurationList.Count, 1024);
  EXPECT_EQ(ConfigurationName(1024, NameForm::kDisplay), "1023");
  EXPECT_EQ(ConfigurationList.Entries[1025].AMark, 0);
}

TEST_F(ScanTest, IniModeReadsOnlyItsOwnLetters) {
  for (const char* name : {"CWORK", "AWORK", "SWIN31", "WWIN31", "WONLY"}) Stored(name);
  // S now takes the part of C, and W that of A, so CWORK and AWORK are passed over like any other
  // file.
  WorkingOptions.CLetter = 'S';
  WorkingOptions.ALetter = 'W';
  ScanConfigurations();
  EXPECT_EQ(Names(), (std::vector<std::string>{"ONLY", "WIN31"}));
}

TEST_F(ScanTest, FindConfigurationMatchesDisplayNamesOnly) {
  Stored("CSAVED-O.RIG");
  Stored("ASAVED-O.RIG");
  Stored("CWORK");
  // No scan precedes this call, so FindConfiguration has to read the directory itself. The case of
  // the typed name does not matter.
  EXPECT_EQ(FindConfiguration("saved-orig"), 1);
  EXPECT_EQ(FindConfiguration("WORK"), 2);
  for (const char* bad : {"SAVED-O.RIG", "", "NOPE"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(EndCodeOf([&] { FindConfiguration(bad); }), 8);
  }
}

// The kind letter goes in front of this part, so seven characters fill the eight of a DOS name. Up
// to three more follow the dot and the rest is cut: LONGNAME1234 becomes LONGNAM.E12.
TEST(FileNamePartTest, PutsADotAfterTheSeventhCharacter) {
  const std::pair<const char*, const char*> cases[] = {
      {"NORMAL", "NORMAL"},          {"SEVENCH", "SEVENCH"},          {"SAVED-ORIG", "SAVED-O.RIG"},
      {"LONGNAME12", "LONGNAM.E12"}, {"LONGNAME1234", "LONGNAM.E12"}, {"", ""},
  };
  for (const auto& [typed, part] : cases) EXPECT_EQ(FileNamePart(typed), part) << typed;
}

TEST_F(ScanTest, EnsureCreatesThePathAndNormalisesIt) {
  WorkingOptions.ConfigurationDirectory = "C:\\SETS\\\\DOS\\";
  EXPECT_TRUE(EnsureConfigurationDirectory());
  EXPECT_EQ(WorkingOptions.ConfigurationDirectory.str(), "C:\\SETS\\DOS");
  EXPECT_TRUE(drive_.HostExists("SETS/DOS"));

  WorkingOptions.ConfigurationDirectory = "C:\\";
  EXPECT_TRUE(EnsureConfigurationDirectory());
  EXPECT_EQ(WorkingOptions.ConfigurationDirectory.str(), "C:");
}

TEST_F(ScanTest, EnsureFallsBackToTheStartDirectory) {
  drive_.WriteHostFile("BLOCKED", "a file in the way");
  WorkingOptions.ConfigurationDirectory = "C:\\BLOCKED\\SUB";
  EXPECT_FALSE(EnsureConfigurationDirectory());
  EXPECT_EQ(WorkingOptions.ConfigurationDirectory.str(), "C:");

  // The fallback above has overwritten the option, so the bad path must be set again.
  // PrepareConfigurations does not carry on after the same failure but ends the run with 5.
  WorkingOptions.ConfigurationDirectory = "C:\\BLOCKED\\SUB";
  EXPECT_EQ(EndCodeOf([] { PrepareConfigurations(); }), 5);
}

TEST_F(ScanTest, EnterKeepsTheDirectoryFoundFirst) {
  drive_.MakeHostDirectory("HOME");
  EXPECT_EQ(platform::ChangeDirectory("C:\\HOME"), platform::kDosOk);
  EnterConfigurationDirectory();
  std::string current;
  EXPECT_EQ(platform::CurrentDirectory('C', current), platform::kDosOk);
  EXPECT_EQ(current, "\\CONFIG");
  EXPECT_EQ(WorkingOptions.ReturnDirectory.str(), "C:\\HOME");
  // By now the current directory is CONFIG; recording it here would lose C:\HOME, the place to
  // return to.
  EnterConfigurationDirectory();
  EXPECT_EQ(WorkingOptions.ReturnDirectory.str(), "C:\\HOME");
}

// A directory that cannot be entered or listed is no empty directory: the
// root's own files never show up as configurations, the scan says it is
// incomplete (so no first-run save follows), and a name looked up in it is a
// file error, not an unknown name; an editor's rescan ends the run with it.
TEST_F(ScanTest, AFailedChangeOfDirectoryOrListingIsAnIncompleteScanNotAnEmptyOne) {
  // Both names begin with a kind letter, so a scan that listed the root by mistake would take them
  // for configurations.
  drive_.WriteHostFile("CONFIG.SYS", "FILES=1\r\n");
  drive_.WriteHostFile("AUTOEXEC.BAT", "REM\r\n");
  Stored("CWORK");
  Stored("AWORK");
  for (const platform::FileOp failing :
       {platform::FileOp::kChangeDirectory, platform::FileOp::kFind}) {
    for (const int error : {platform::kDosAccessDenied, platform::kDosGeneralFailure}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(failing)) + " " + std::to_string(error));
      platform::SetFaultInjector([&](platform::FileOp op, const std::string& path) {
        return op == failing && (failing != platform::FileOp::kFind || path == "*.*") ? error : 0;
      });
      ScanConfigurations();
      EXPECT_FALSE(State.ScanComplete);
      EXPECT_EQ(State.ScanError, error);
      EXPECT_EQ(ConfigurationList.Count, 0);
      EXPECT_EQ(EndCodeOf([] { FindConfiguration("WORK"); }), 3);
      EXPECT_EQ(EndCodeOf([] { RescanOrReport(); }), 3);
      platform::SetFaultInjector(nullptr);
    }
  }
  // With the fault gone the same directory scans whole, so nothing of the failed rounds may stay
  // behind in the state.
  EXPECT_TRUE(RescanOrReport());
  EXPECT_EQ(Names(), (std::vector<std::string>{"WORK"}));
  drive_.MakeHostDirectory("EMPTY");
  WorkingOptions.ConfigurationDirectory = "C:\\EMPTY";
  ScanConfigurations();
  EXPECT_TRUE(State.ScanComplete) << "an empty directory is read whole";
  EXPECT_EQ(ConfigurationList.Count, 0);
}

}  // namespace
}  // namespace configurations
