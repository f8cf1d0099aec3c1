// The setup command line of the built program, checked in the bytes of its
// own program file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "settings/stored_record.h"
#include "support/program_run.h"

namespace {

// The access prefix, fixed when the tests are built, that commands 10, 11 and 18 take ahead of
// their value.
const std::string kPrefix = QUORVEN_SETUP_PREFIX;

// Each test gets a sandbox of its own, so what it stores in the program file cannot reach another
// test. Within a test the runs build on each other.
class SetupCommands : public ::testing::Test {
 protected:
  // Line output goes to a pipe: redirected, so no page prompts.
  RunResult Run(const std::vector<std::string>& arguments) const {
    RunOptions options;
    options.keys = std::nullopt;
    return box_.Run(arguments, options);
  }
  // Reads the program file again at each call. A record taken earlier is a snapshot and does not
  // show what later commands store.
  StoredRecord Stored() const { return StoredRecord(ReadHostFile(box_.ProgramFile())); }
  // Blank lines at the end are dropped first, so that they cannot hide the message; output without
  // text gives an empty string.
  std::string LastLine(const RunResult& r) const {
    std::vector<std::string> lines = r.OutLines();
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines.empty() ? std::string() : lines.back();
  }

  ProgramSandbox box_;
};

TEST_F(SetupCommands, EachCommandStoresItsField) {
  box_.WriteFile("TOOLS/VIEW.EXE", "viewer bytes");
  box_.WriteFile("P.TXT", "  ne w \r\n");
  struct Case {
    std::vector<std::string> arguments;
    std::string echo;
  };
  // The echo sets the first character of the value apart: edit.com shows as "e dit.com", and for
  // *10 it is the prefix that is split. *0102 shows its path uncut after two blanks.
  const Case cases[] = {
      {{"*02", "edit.com", ";", "my", "editor"}, "Programm-Setup 02 e dit.com"},
      {{"*03", "C:\\CONFIG\\"}, "Programm-Setup 03 C :\\CONFIG\\"},
      {{"*04", "ncache", "-stop"}, "Programm-Setup 04 n cache -stop"},
      {{"*05", "d:\\win"}, "Programm-Setup 05 d :\\win"},
      {{"*0102", "C:\\TOOLS\\VIEW.EXE"}, "Programm-Setup 0102  C:\\TOOLS\\VIEW.EXE"},
      {{"*10", kPrefix, "C:\\CFG\\"},
       "Programm-Setup 10 " + kPrefix.substr(0, 1) + " " + kPrefix.substr(1) + " C:\\CFG\\"},
  };
  for (const Case& c : cases) {
    RunResult r = Run(c.arguments);
    // A setup command that worked ends with 255, but so does an altered image, so the echo and the
    // stored fields carry the proof.
    EXPECT_EQ(r.exitCode, 255) << c.echo << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.echo), std::string::npos) << r.out;
  }
  StoredRecord s = Stored();
  EXPECT_EQ(s.Text(6), "EDIT.COM");
  EXPECT_EQ(s.Text(7), "C:\\CONFIG");
  EXPECT_EQ(s.Text(11), "NCACHE -STOP");
  EXPECT_EQ(s.Text(19), "D:\\WIN");
  // *0102 stores the bytes of the file here and its bare name in field 22. *0100 below removes the
  // bytes but leaves the name.
  EXPECT_EQ(s.Field(4), "viewer bytes");
  EXPECT_EQ(s.Text(22), "VIEW.EXE");
  EXPECT_EQ(s.Text(8), "C:\\CFG");

  EXPECT_EQ(Run({"*10", "C:\\CFG"}).exitCode, 255);  // no prefix: an empty field 8
  EXPECT_EQ(Stored().Field(8), std::string(1, '\0'));

  EXPECT_EQ(Run({"*0100"}).exitCode, 255);
  EXPECT_FALSE(Stored().Present(4));
  EXPECT_EQ(Stored().Text(22), "VIEW.EXE");

  // A new access prefix: the first line without its blanks.
  EXPECT_EQ(Run({"*18", kPrefix, "C:\\P.TXT"}).exitCode, 255);
  // Storing under "new" proves the change: "  ne w " lost its inner blank as well as the outer
  // ones.
  EXPECT_EQ(Run({"*10", "new", "C:\\NEWCFG"}).exitCode, 255);
  EXPECT_EQ(Stored().Text(8), "C:\\NEWCFG");

  // The program still starts: the record and the image are intact.
  EXPECT_EQ(Run({"?"}).exitCode, 255);
}

// Code 2 keeps a malformed line apart from a wrong prefix, which ends with 3, and from an
// incomplete setup, which ends with 10.
TEST_F(SetupCommands, BadLinesEndWithError2AndTheSetupHelpLine) {
  for (std::vector<std::string> arguments :
       {std::vector<std::string>{"*7"}, {"*99"}, {"*"}, {"*0104", "X"}}) {
    RunResult r = Run(arguments);
    EXPECT_EQ(r.exitCode, 2) << arguments[0];
    EXPECT_EQ(LastLine(r), "Error 2 : Wrong SETUP-Input. Help with: QUORVEN /?S") << arguments[0];
  }
}

TEST_F(SetupCommands, HelpTopicsOfTheBuiltProgram) {
  RunResult help = Run({"?"});
  EXPECT_EQ(help.exitCode, 255);
  EXPECT_NE(help.out.find("COMMAND LINE"), std::string::npos);
  EXPECT_EQ(help.out.find("PROGRAM SETUP"), std::string::npos);

  RunResult setup = Run({"?S"});
  EXPECT_EQ(setup.exitCode, 255);
  EXPECT_NE(setup.out.find("PROGRAM SETUP"), std::string::npos);

  RunResult all = Run({"H"});
  EXPECT_EQ(all.exitCode, 255);
  std::size_t what = all.out.find("WHAT QUORVEN DOES");
  // If this heading were missing, npos, the largest value, would fail the comparison with the
  // platform topic.
  std::size_t line = all.out.find("COMMAND LINE");
  std::size_t platform = all.out.find("DOS_DRIVE_<L>");
  EXPECT_NE(what, std::string::npos);
  EXPECT_LT(what, line);
  EXPECT_LT(line, platform);
  EXPECT_EQ(all.out.find('`'), std::string::npos);  // every placeholder filled
}

TEST_F(SetupCommands, AFreshProgramFileIsSetUpByCommands03And11) {
  StoredRecord built = Stored();
  // Cutting at the end of the image leaves a program file without its stored record.
  WriteHostFile(box_.ProgramFile(), built.bytes.substr(0, built.imageEnd));
  RunResult incomplete = Run({});
  EXPECT_EQ(incomplete.exitCode, 10);
  EXPECT_EQ(LastLine(incomplete), "Error 10 : Program-Setup not complete");

  std::ifstream in(std::string(QUORVEN_SOURCE_DIR) + "/docs/description.txt", std::ios::binary);
  box_.WriteFile("DESC.TXT", std::string((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>()));
  EXPECT_EQ(Run({"*03", "C:\\CONFIG"}).exitCode, 255);
  // The record was cut off, yet the prefix is still checked: this one is refused and kPrefix is
  // taken.
  EXPECT_EQ(Run({"*11", "wrong", "C:\\DESC.TXT"}).exitCode, 3);
  EXPECT_EQ(Run({"*11", kPrefix, "C:\\DESC.TXT"}).exitCode, 255);
  StoredRecord s = Stored();
  EXPECT_EQ(s.Length(1), 72u);
  EXPECT_TRUE(s.Present(2));
  EXPECT_EQ(s.Length(0), 4u);
  EXPECT_EQ(Run({"?S"}).exitCode, 255);
}

// A stored value holding grave accents shows as typed in the description
// that command 11 builds; the configuration directory still fills SETDIR.
TEST_F(SetupCommands, ADescriptionValueWithAccentsShowsAsTyped) {
  // The literal is split after \xF8 because a hex escape takes every hex digit that follows, so
  // the 2 would become part of it.
  box_.WriteFile("DESC.TXT",
                 "\xF8"
                 "2\r\nwin `WDIR` in `SETDIR`\r\n");
  EXPECT_EQ(Run({"*05", "C:\\W`SETDIR`"}).exitCode, 255);
  EXPECT_EQ(Run({"*11", kPrefix, "C:\\DESC.TXT"}).exitCode, 255);
  RunResult help = Run({"?"});
  EXPECT_EQ(help.exitCode, 255);
  const std::vector<std::string> lines = help.OutLines();
  // Filled-in text is not searched again; otherwise the line would read "win C:\WC:\CONFIG in
  // C:\CONFIG".
  EXPECT_NE(std::find(lines.begin(), lines.end(), "win C:\\W`SETDIR` in C:\\CONFIG"), lines.end())
      << help.out;
}

TEST_F(SetupCommands, AnAlteredImageEndsEveryRunWith255) {
  std::string bytes = ReadHostFile(box_.ProgramFile());
  // XOR with a mask other than zero changes the byte whatever it held, and the file keeps its
  // length.
  bytes[1000] ^= 0x55;
  WriteHostFile(box_.ProgramFile(), bytes);
  RunResult r = Run({"?"});
  EXPECT_EQ(r.exitCode, 255);
  // A good help run ends with 255 too, so only the missing text shows that the program stopped.
  EXPECT_EQ(r.out.find("COMMAND LINE"), std::string::npos);
}

}  // namespace
