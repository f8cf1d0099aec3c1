/*
 * Checks how the info line, the one starting with ":*", is typed into the A file of the selected
 * configuration and how the infos of all configurations are listed. A test stores files, starts
 * the list with scripted keys, runs the command and compares the file byte for byte. Text lines
 * live in a global store that also holds the names of the list, so its count is taken after Start
 * and compared at the end to show that the working lines were released. Fault injectors make
 * writes fail or change the file halfway through.
 */
#include "editor/info.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <string>

#include "commands_fixture.h"
#include "configurations/menu_lines.h"
#include "configurations/state.h"
#include "text/state.h"

namespace editor_test {
namespace {

using dosutil::WorkingOptions;

// One rewrite: the file before, the keys typed and the exact bytes expected after; the label
// appears when a case fails.
struct InfoCase {
  const char* what;
  std::string before;
  std::string keys;
  std::string after;
};

TEST_F(CommandsTest, TypeInfoRewritesTheInfoLineAsTheSecondLine) {
  std::string manyLines;  // 5,000 bytes and more: the text is read in several pieces
  // Each line has 30 bytes, as 1000 + i keeps four digits, so 200 lines make 6,000 bytes.
  for (int i = 0; i < 200; ++i)
    manyLines += "REM line " + std::to_string(1000 + i) + " of a long file\r\n";
  // Enter alone accepts the offered text, while typing replaces it. The kept part starts with the
  // Ctrl-Z itself: in "SET A=1\x1A\r\nMORE" the text ends after the 1, so that line gets a line
  // end of its own and "\x1A\r\nMORE" follows unchanged. A file that starts with a Ctrl-Z has no
  // text and is treated like an empty one.
  const InfoCase cases[] = {
      {"replaced in place", "ECHO OFF\r\n:*old text\r\nPATH C:\\DOS\r\n", "'new text' Enter",
       "ECHO OFF\r\n:*new text\r\nPATH C:\\DOS\r\n"},
      {"the first of two offered, the second dropped", "ECHO OFF\r\n:*first\r\nREM\r\n:*second\r\n",
       "Enter", "ECHO OFF\r\n:*first\r\nREM\r\n"},
      {"an emptied field stores ?", "ECHO OFF\r\n:*x\r\n", "Del Enter", "ECHO OFF\r\n:*?\r\n"},
      {"an empty file stays empty", "", "'abc' Enter", ""},
      {"blanks after :* are not offered", "REM\r\n:*   spaced\r\n", "Enter", "REM\r\n:*spaced\r\n"},
      {"a first-line info moves to the second", ":*info\r\nECHO\r\n", "Enter",
       "ECHO\r\n:*info\r\n"},
      {"a new info line", "ECHO OFF\r\nPATH C:\\DOS\r\n", "'net' Enter",
       "ECHO OFF\r\n:*net\r\nPATH C:\\DOS\r\n"},
      {"Esc leaves the bytes as they were", "ECHO OFF\n:*old\n", "'zzz' Esc", "ECHO OFF\n:*old\n"},
      // The text ends at a Ctrl-Z; every byte from it on is kept.
      {"the bytes from a Ctrl-Z on are kept",
       "ECHO OFF\r\n:*old\r\nPATH C:\\DOS\r\n\x1AREM after\r\n\x1A:*x\n", "'new' Enter",
       "ECHO OFF\r\n:*new\r\nPATH C:\\DOS\r\n\x1AREM after\r\n\x1A:*x\n"},
      {"a Ctrl-Z ending the last line", "REM\r\nSET A=1\x1A\r\nMORE", "'i' Enter",
       "REM\r\n:*i\r\nSET A=1\r\n\x1A\r\nMORE"},
      {"a Ctrl-Z past the first read", "REM\r\n" + manyLines + "\x1Atail", "'i' Enter",
       "REM\r\n:*i\r\n" + manyLines + "\x1Atail"},
      {"only a Ctrl-Z and bytes behind it", "\x1A:*tail\r\n", "'i' Enter", "\x1A:*tail\r\n"},
  };
  for (const InfoCase& c : cases) {
    Stored("CWORK", "FILES=30\r\n");
    Stored("AWORK", c.before);
    Start(c.keys);
    // Taken after Start, which has stored the name lines by then.
    const uint32_t names = text::State.TextLineCount;
    editor::TypeInfo();
    EXPECT_EQ(StoredText("AWORK"), c.after) << c.what;
    EXPECT_EQ(text::State.TextLineCount, names) << c.what << ": only the name lines are left";
  }
}

TEST_F(CommandsTest, TypeInfoWithoutAnAKindFileDoesNothing) {
  Stored("CWORK", "FILES=30\r\n");
  Start("");  // an input would run out of keys
  editor::TypeInfo();
  EXPECT_FALSE(IsStored("AWORK"));
}

TEST_F(CommandsTest, TypeInfoKeepsTheDateOnlyWhenAsked) {
  for (int changeDate : {0, 1}) {
    Stored("AWORK", "ECHO OFF\r\n");
    const std::string host = drive_.HostPathOf("CONFIGS/AWORK");
    const struct utimbuf old = {946684800, 946684800};  // 2000-01-01
    ASSERT_EQ(::utime(host.c_str(), &old), 0);
    const uint32_t before = dosutil::FileTime("C:\\CONFIGS\\AWORK");
    // With 0 the rewritten file must carry its old date again; with 1 it gets a new one.
    WorkingOptions.ChangeFileDate = static_cast<uint8_t>(changeDate);
    Start("'x' Enter");
    editor::TypeInfo();
    // Checked first, because an unchanged date says something only if the file was really
    // rewritten.
    ASSERT_EQ(StoredText("AWORK"), "ECHO OFF\r\n:*x\r\n");
    if (changeDate == 0) {
      EXPECT_EQ(dosutil::FileTime("AWORK"), before);
    } else {
      EXPECT_NE(dosutil::FileTime("AWORK"), before);
    }
  }
}

TEST_F(CommandsTest, TypeInfoThatCannotBeWrittenLosesNothing) {
  Stored("AWORK", "ECHO OFF\r\n:*old\r\n");
  Start("'new' Enter");
  // Writing and committing fail for every file as if the disk were full; all other operations go
  // through.
  platform::SetFaultInjector([](platform::FileOp op, const std::string&) {
    return op == platform::FileOp::kWrite || op == platform::FileOp::kCommit
               ? platform::kDosDiskFull
               : 0;
  });
  EXPECT_EQ(EndCodeOf([] { editor::TypeInfo(); }), 3);
  platform::SetFaultInjector(nullptr);
  // The old content survives a failed write, so the new text cannot have gone straight over it.
  EXPECT_EQ(StoredText("AWORK"), "ECHO OFF\r\n:*old\r\n");
  std::vector<platform::FindEntry> found;
  // An empty listing is "no more files"; the names found are what counts.
  platform::IgnoreResult(platform::FindFiles("C:\\CONFIGS\\*.*", 0x27, found));
  // Only AWORK itself may be there; a file begun for the new text would be a second entry.
  ASSERT_EQ(found.size(), 1u) << "no file left beside it";
}

// Another run changes the file while the text is typed (here: once the
// first read has closed it). The rewrite starts from the file as it is
// then, read under the drive lock: the other run's lines stay.
TEST_F(CommandsTest, TypeInfoRewritesTheFileAsItIsWhenWritten) {
  struct Change {
    const char* what;
    bool remove;
    std::string after;  // empty with remove: no file
  };
  const Change changes[] = {
      {"replaced", false, "REM replaced\r\n:*new\r\nPATH C:\\NEW\r\n"},
      {"removed: it stays removed", true, ""},
  };
  for (const Change& c : changes) {
    Stored("CWORK", "FILES=30\r\n");
    Stored("AWORK", "REM work\r\n:*old\r\nPATH C:\\DOS\r\n");
    Start("'new' Enter");
    bool changed = false;
    bool readOutsideTheLock = false;
    platform::SetFaultInjector([&](platform::FileOp op, const std::string& path) {
      if (path != "C:\\CONFIGS\\AWORK") return 0;
      // The first close marks the end of the read that offers the old text. The flag limits the
      // change to that moment, so a later close cannot undo the rewrite.
      if (op == platform::FileOp::kClose && !changed) {
        changed = true;
        if (c.remove) {
          std::remove(drive_.HostPathOf("CONFIGS/AWORK").c_str());
        } else {
          Stored("AWORK", "REM replaced\r\n:*other\r\nPATH C:\\NEW\r\n");
        }
      } else if (op == platform::FileOp::kOpen && changed &&
                 configurations::State.Locks.depth == 0) {
        readOutsideTheLock = true;
      }
      return 0;
    });
    const uint32_t names = text::State.TextLineCount;
    editor::TypeInfo();
    platform::SetFaultInjector(nullptr);
    ASSERT_TRUE(changed) << c.what;
    EXPECT_FALSE(readOutsideTheLock) << c.what;
    EXPECT_EQ(IsStored("AWORK"), !c.remove) << c.what;
    if (!c.remove) {
      // "REM replaced" and C:\NEW come from the other run, and only its info line gives way to the
      // typed text. A rewrite from the first read would bring back "REM work" and C:\DOS.
      EXPECT_EQ(StoredText("AWORK"), c.after) << c.what;
    }
    EXPECT_EQ(StoredText("CWORK"), "FILES=30\r\n") << c.what;
    EXPECT_EQ(text::State.TextLineCount, names) << c.what << ": only the name lines are left";
  }
}

TEST_F(CommandsTest, TypeInfoOnALineTooLongForATextLosesNothing) {
  // The long line has 9 + 300 = 309 characters and is not the info line, but a rewrite has to
  // carry it over whole, so the command ends instead of cutting it.
  const std::string before = "ECHO OFF\r\nSET LONG=" + std::string(300, 'Y') + "\r\n:*old\r\n";
  Stored("AWORK", before);
  Start("'new' Enter");
  EXPECT_EQ(EndCodeOf([] { editor::TypeInfo(); }), 3);
  EXPECT_EQ(StoredText("AWORK"), before);
}

TEST_F(CommandsTest, TypeInfoDropsTheMenuLines) {
  Stored("AWORK", "ECHO OFF\r\n:*old\r\n");
  Start("'new' Enter");
  // Counted before the menu lines are built, so the same count at the end shows that those lines
  // are gone too.
  const uint32_t names = text::State.TextLineCount;
  configurations::BuildMenuLines();
  ASSERT_TRUE(configurations::State.MenuLinesBuilt);
  editor::TypeInfo();
  EXPECT_FALSE(configurations::State.MenuLinesBuilt);
  EXPECT_EQ(text::State.TextLineCount, names);
}

TEST_F(CommandsTest, ShowInfoListsEveryConfigurationAfterTheCurrentOne) {
  Stored("AONE", "REM\r\n:*first info\r\n");
  Stored("ATWO", "REM\r\n");
  Stored("CTHREE", "FILES=30\r\n");
  Start("Esc", true);
  const uint32_t lines = text::State.TextLineCount;
  editor::ShowInfo();
  EXPECT_TRUE(PicturesShow("CONF.-NAME \u25BA Infos of the AUTOEXEC Files"));
  EXPECT_TRUE(PicturesShow("current **"));
  // The name column is ten characters wide, the longest name, and a blank follows: ONE is padded
  // with eight blanks, THREE with six.
  EXPECT_TRUE(PicturesShow("ONE        \u25BA first info"));
  EXPECT_TRUE(PicturesShow("TWO        \u25BA ?"));
  // THREE has no A file at all and shows the same ? as TWO, whose A file has no info line.
  EXPECT_TRUE(PicturesShow("THREE      \u25BA ?"));
  // The four lines are the one for the current files and one each for ONE, TWO and THREE.
  EXPECT_EQ(text::State.TextLineCount, lines + 4) << "the copies are gone, the menu lines stay";
}

}  // namespace
}  // namespace editor_test
