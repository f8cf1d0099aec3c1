/*
 * Exercises how the DOS layer finds, measures and runs host programs, and what it tells a program
 * about its surroundings. Header tests feed synthetic ELF and MZ bytes to ImageEnd; the others put
 * real files on a temporary drive C: and reach them by DOS paths, checking the results on the host
 * side. Drives, environment, arguments and the program's own path are state of the whole process,
 * so the tests that change the environment or that path put it back at the end of a scope.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "support/temp_drive.h"

namespace {

// Sets or clears an environment variable for one scope.
class ScopedEnv {
 public:
  // A null value unsets the variable, while an empty string sets it to empty. The old value is
  // copied before the change, because setenv may invalidate what getenv returned.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_.c_str(), old_->c_str(), 1) : unsetenv(name_.c_str()); }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

void Put16(std::vector<uint8_t>& b, std::size_t at, uint64_t v) {
  for (int i = 0; i < 2; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put(std::vector<uint8_t>& b, std::size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A synthetic ELF header with one program header right behind it and the
// section header table at shoff; sections are (type, offset, size).
std::vector<uint8_t> Elf(bool wide, uint64_t segmentEnd, uint64_t shoff,
                         const std::vector<std::array<uint64_t, 3>>& sections) {
  const int w = wide ? 8 : 4;
  const std::size_t eh = wide ? 64 : 52, ph = wide ? 56 : 32, sh = wide ? 64 : 40;
  // Room is made for the headers only. The segment and section data they describe are not there,
  // so a test can claim large extents with a small buffer.
  std::vector<uint8_t> b(std::max<std::size_t>(shoff + sections.size() * sh, eh + ph), 0);
  b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F', b[4] = wide ? 2 : 1, b[5] = 1;
  Put(b, wide ? 0x20 : 0x1C, eh, w);     // e_phoff
  Put(b, wide ? 0x28 : 0x20, shoff, w);  // e_shoff
  Put16(b, wide ? 0x34 : 0x28, eh);
  Put16(b, wide ? 0x36 : 0x2A, ph);
  Put16(b, wide ? 0x38 : 0x2C, 1);
  Put16(b, wide ? 0x3A : 0x2E, sh);
  Put16(b, wide ? 0x3C : 0x30, sections.size());
  // With p_offset left at 0 the segment's file size is also its end.
  Put(b, eh + (wide ? 32 : 16), segmentEnd, w);  // p_filesz, p_offset 0
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const std::size_t at = shoff + i * sh;
    Put(b, at + 4, sections[i][0], 4);
    Put(b, at + (wide ? 24 : 16), sections[i][1], w);
    Put(b, at + (wide ? 32 : 20), sections[i][2], w);
  }
  return b;
}

TEST(Program, ImageEndOfElfAndMzHeaders) {
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "ELF64" : "ELF32");
    uint32_t end = 0;
    // Section header table last, as a linker writes it.
    auto usual = Elf(wide, 0x300, 0x400, {{1, 0x100, 0x200}, {3, 0x300, 0x80}});
    ASSERT_TRUE(platform::ImageEnd(usual.data(), usual.size(), end));
    // Two section headers of 64 bytes end at 0x480, two of 40 bytes at 0x450. Both lie beyond the
    // section data, which ends at 0x380.
    EXPECT_EQ(end, 0x400u + 2 * (wide ? 64 : 40));
    // Only the first 64 bytes: the table's end still counts.
    ASSERT_TRUE(platform::ImageEnd(usual.data(), 64, end));
    EXPECT_EQ(end, 0x400u + 2 * (wide ? 64 : 40));
    // A segment or section data reaching further wins; NOBITS takes no room.
    auto segment = Elf(wide, 0x5000, 0x400, {{1, 0x100, 0x200}});
    ASSERT_TRUE(platform::ImageEnd(segment.data(), segment.size(), end));
    EXPECT_EQ(end, 0x5000u);
    // The first section ends at 0x200 + 0x900 = 0xB00. Type 8 is NOBITS; if it counted, the end
    // would be 0x100200.
    auto data = Elf(wide, 0x100, 0x100, {{1, 0x200, 0x900}, {8, 0x200, 0x100000}});
    ASSERT_TRUE(platform::ImageEnd(data.data(), data.size(), end));
    EXPECT_EQ(end, 0xB00u);
    usual[5] = 2;  // big-endian
    EXPECT_FALSE(platform::ImageEnd(usual.data(), usual.size(), end));
  }
  std::vector<uint8_t> mz(26, 0);
  mz[0] = 'M', mz[1] = 'Z';
  uint32_t end = 0;
  // The page count includes the last, partly filled page: 171 * 512 + 480 = 88032. A last-page
  // value of 0 means a full page, so 3 pages give 1536, and no pages at all is an error.
  const struct {
    uint16_t lastPage, pages;
    bool ok;
    uint32_t end;
  } cases[] = {{480, 172, true, 88032}, {0, 3, true, 1536}, {1, 1, true, 1}, {100, 0, false, 0}};
  for (const auto& c : cases) {
    Put16(mz, 2, c.lastPage);
    Put16(mz, 4, c.pages);
    EXPECT_EQ(platform::ImageEnd(mz.data(), mz.size(), end), c.ok) << c.pages;
    if (c.ok) {
      EXPECT_EQ(end, c.end) << c.pages;
    }
  }
  // One byte less than the 26 supplied above is already too short for an MZ header.
  EXPECT_FALSE(platform::ImageEnd(mz.data(), 25, end));
  EXPECT_FALSE(platform::ImageEnd(nullptr, 0, end));
}

TEST(Program, ImageEndOfARealProgramIsItsFileSize) {
  // The first 4096 bytes are enough, because the ELF header alone tells where the section header
  // table ends. The equality holds only while that table is the last thing in the binary; data
  // appended behind it would make the file longer.
  std::ifstream in(SELF_REWRITE_BINARY, std::ios::binary);
  std::vector<uint8_t> header(4096);
  in.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()));
  uint32_t end = 0;
  ASSERT_TRUE(platform::ImageEnd(header.data(), static_cast<std::size_t>(in.gcount()), end));
  EXPECT_EQ(end, std::filesystem::file_size(SELF_REWRITE_BINARY));
}

// The program writes to its own running file: the write goes through a
// private copy renamed into place, and the file stays executable.
TEST(Program, RunningProgramRewritesItsOwnFile) {
  TempDrive c;
  // Works on a copy, so that the built binary keeps its size for the other test and for later
  // runs.
  std::filesystem::copy_file(SELF_REWRITE_BINARY, c.HostPathOf("selfrw"));
  ASSERT_EQ(chmod(c.HostPathOf("selfrw").c_str(), 0755), 0);
  const auto before = std::filesystem::file_size(c.HostPathOf("selfrw"));
  int exitCode = -1;
  // No SELFRW.EXE exists: the extension-less host program answers to it.
  ASSERT_EQ(platform::RunProgram("C:\\SELFRW.EXE", "", exitCode), platform::kDosOk);
  // The program returns 2 to 7 for the step that failed, so 0 also says that it read its new tail
  // back.
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(std::filesystem::file_size(c.HostPathOf("selfrw")), before + 8);
  EXPECT_EQ(c.ReadHostFile("selfrw").substr(before), "SELFTAIL");
  struct stat st;
  ASSERT_EQ(stat(c.HostPathOf("selfrw").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions, which have to survive the
  // replacement of the file.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // The second run starts from a file that already carries a tail, and adds another 8 bytes behind
  // it.
  ASSERT_EQ(platform::RunProgram("C:\\SELFRW.EXE", "", exitCode), platform::kDosOk);
  EXPECT_EQ(exitCode, 0) << "a rewritten program still runs";
  EXPECT_EQ(std::filesystem::file_size(c.HostPathOf("selfrw")), before + 16);
}

TEST(Program, RunProgramSplitsArgumentsAndUsesTheCurrentDirectory) {
  TempDrive c;
  // The script writes each argument followed by a bar, which makes the splitting visible, and its
  // relative output name shows the directory it ran in.
  c.WriteHostFile("bin/args", "#!/bin/sh\nprintf '%s|' \"$@\" > args.txt\nexit 4\n");
  ASSERT_EQ(chmod(c.HostPathOf("bin/args").c_str(), 0755), 0);
  c.MakeHostDirectory("WORK");
  ASSERT_EQ(platform::ChangeDirectory("C:\\WORK"), platform::kDosOk);
  int exitCode = -1;
  // Runs of spaces separate arguments and leave no empty ones. No shell sees the text: the
  // semicolon, $HOME and the quotes arrive as they are.
  ASSERT_EQ(platform::RunProgram("C:\\BIN\\ARGS.EXE", "  one  two;rm $HOME 'q' ", exitCode),
            platform::kDosOk);
  EXPECT_EQ(exitCode, 4);
  EXPECT_EQ(c.ReadHostFile("WORK/args.txt"), "one|two;rm|$HOME|'q'|");
  std::vector<platform::FindEntry> found;
  ASSERT_EQ(platform::FindFiles("C:\\BIN\\ARGS.EXE", 0x27, found), platform::kDosOk)
      << "program lookups see NAME.EXE";
  EXPECT_EQ(found[0].name, "ARGS.EXE");
  // The file without an extension stands in for the EXE name only, not for COM.
  EXPECT_EQ(platform::FindFiles("C:\\BIN\\ARGS.COM", 0x27, found), platform::kDosFileNotFound);

  // Two ways to be no program: without execute permission the answer is access denied, with it but
  // without a known format it is invalid format. A directory is denied like the first.
  c.WriteHostFile("bin/plain", "no program");
  ASSERT_EQ(chmod(c.HostPathOf("bin/plain").c_str(), 0644), 0);
  c.WriteHostFile("bin/junk", "no program either");
  ASSERT_EQ(chmod(c.HostPathOf("bin/junk").c_str(), 0755), 0);
  EXPECT_EQ(platform::RunProgram("C:\\BIN\\NONE.EXE", "", exitCode), platform::kDosFileNotFound);
  EXPECT_EQ(platform::RunProgram("C:\\BIN\\PLAIN", "", exitCode), platform::kDosAccessDenied);
  EXPECT_EQ(platform::RunProgram("C:\\BIN\\JUNK.EXE", "", exitCode), platform::kDosInvalidFormat);
  EXPECT_EQ(platform::RunProgram("C:\\BIN", "", exitCode), platform::kDosAccessDenied);
}

// A path naming the program reaches the program's own file, also when the
// alias of a directory on the way has moved to another entry since.
TEST(Program, ProgramPathStaysWithTheProgramFileWhenAnAliasMoves) {
  TempDrive c;
  c.WriteHostFile("long directory/PROG", "mine");
  // Resets the process-wide program path even when an ASSERT leaves the test early. Declared after
  // the drive, it runs before the drive is destroyed.
  struct Restore {
    ~Restore() { platform::SetProgramHostPath(""); }
  } restore;
  platform::SetProgramHostPath(c.HostPathOf("long directory/PROG"));
  const std::string program = platform::ProgramPath();
  ASSERT_EQ(program, "C:\\LONGDI~1\\PROG");
  // A real directory of the alias's name takes the name from the alias.
  c.WriteHostFile("LONGDI~1/PROG", "other");
  c.WriteHostFile("LONGDI~1/NOTE", "note");
  std::vector<platform::FindEntry> found;
  ASSERT_EQ(platform::FindFiles("C:\\*.*", platform::kAttrDirectory, found), platform::kDosOk);
  // The real LONGDI~1 keeps its name, and the long directory is now listed as LONGDI~2. The
  // program's path still uses the old alias.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[1].name, "LONGDI~2");
  EXPECT_EQ(platform::ProgramPath(), program);

  int handle = -1;
  ASSERT_EQ(platform::OpenFile(program, platform::OpenMode::kReadWrite, handle), platform::kDosOk);
  std::size_t done = 0;
  ASSERT_EQ(platform::WriteFile(handle, "MINE", 4, done), platform::kDosOk);
  ASSERT_EQ(platform::CloseFile(handle), platform::kDosOk);
  EXPECT_EQ(c.ReadHostFile("long directory/PROG"), "MINE");
  EXPECT_EQ(c.ReadHostFile("LONGDI~1/PROG"), "other");
  uint8_t attributes = 0;
  EXPECT_EQ(platform::GetAttributes("c:\\longdi~1\\.\\prog", attributes), platform::kDosOk);
  ASSERT_EQ(platform::FindFiles(program, 0, found), platform::kDosOk);
  // The program file has 4 bytes and the one in the real LONGDI~1 has 5, so the size tells which
  // was found.
  EXPECT_EQ(found[0].size, 4u);
  // Any other path through the alias reaches the entry that has it now.
  EXPECT_EQ(platform::GetAttributes("C:\\LONGDI~1\\NOTE", attributes), platform::kDosOk);
}

TEST(Program, CommandInterpreterRunsOnlyABatchFile) {
  TempDrive c;
  const std::string comspec = platform::GetEnvironment("COMSPEC");
  ASSERT_FALSE(comspec.empty());
  std::string host;
  ASSERT_EQ(platform::HostPath(comspec, host), platform::kDosOk);
  // Both sides are made canonical because /bin/sh is a symbolic link on many systems.
  EXPECT_EQ(std::filesystem::canonical(host), std::filesystem::canonical("/bin/sh"));

  // There is no #! line, since the interpreter is what runs the file. The words after its name
  // become $1 and $2.
  c.WriteHostFile("HALT.BAT", "echo \"$1 $2\" > halted.txt\nexit 3\n");
  int exitCode = -1;
  ASSERT_EQ(platform::RunProgram(comspec, "/c C:\\halt.bat /F x", exitCode), platform::kDosOk);
  EXPECT_EQ(exitCode, 3);
  EXPECT_EQ(c.ReadHostFile("halted.txt"), "/F x\n");
  // None of these names an existing batch file after /C. The second would make a file if its text
  // reached the shell, which the check for x below rules out.
  for (const char* text : {"", "-c touch\\ C:\\x", "/C", "/K C:\\HALT.BAT", "/C C:\\MISSING.BAT"}) {
    EXPECT_NE(platform::RunProgram(comspec, text, exitCode), platform::kDosOk) << text;
  }
  EXPECT_FALSE(c.HostExists("x"));
}

TEST(Program, EnvironmentGivesDosPaths) {
  TempDrive c;
  c.MakeHostDirectory("bin");
  c.MakeHostDirectory("Long Tools");
  {
    // Without drive Z: only directories below the temporary root have a DOS path. The missing
    // directory, the empty entry and /usr/bin therefore drop out of PATH, and the others keep
    // their order.
    ScopedEnv noZ("DOS_DRIVE_Z", "");
    ScopedEnv path("PATH", (c.HostPathOf("bin") + ":/nonexistent/dir::/usr/bin:" +
                            c.HostPathOf("Long Tools") + ":" + c.Root())
                               .c_str());
    platform::InitDrives();
    EXPECT_EQ(platform::GetEnvironment("PATH"), "C:\\BIN;C:\\LONGTO~1;C:\\");
    EXPECT_EQ(platform::GetEnvironment("COMSPEC"), "") << "no drive holds /bin/sh";
  }
  // Has to follow the inner scope, so that the drives are set up again from the restored
  // environment.
  platform::InitDrives();
  ScopedEnv other("QUORVEN_TEST_VALUE", "As Is");
  EXPECT_EQ(platform::GetEnvironment("QUORVEN_TEST_VALUE"), "As Is");
  EXPECT_EQ(platform::GetEnvironment("QUORVEN_TEST_UNSET"), "");
}

TEST(Program, DosVersionFromTheEnvironment) {
  // A single minor digit counts tens, so 3.3 means 3.30, and a missing minor is 0. Text that is no
  // number, a major of 0, a sign or three minor digits give the default 5.0.
  const struct {
    const char* value;
    int major, minor;
  } cases[] = {{nullptr, 5, 0}, {"6.22", 6, 22}, {"3.3", 3, 30},  {"7", 7, 0},   {"3.30", 3, 30},
               {"x", 5, 0},     {"", 5, 0},      {"6.222", 5, 0}, {"0.5", 5, 0}, {"-3.0", 5, 0}};
  for (const auto& t : cases) {
    ScopedEnv version("DOS_VERSION", t.value);
    int major = 0, minor = 0;
    platform::DosVersion(major, minor);
    // A null pointer must not be streamed as text, hence the word for the unset case.
    EXPECT_EQ(major, t.major) << (t.value ? t.value : "unset");
    EXPECT_EQ(minor, t.minor) << (t.value ? t.value : "unset");
  }
}

TEST(Program, CommandTailJoinsArgumentsUpTo127Characters) {
  std::string longArgument(200, 'x');
  char* argv[] = {const_cast<char*>("prog"), const_cast<char*>("/N=STD"), const_cast<char*>("T=10"),
                  longArgument.data()};
  platform::SetArguments(3, argv);
  EXPECT_EQ(platform::CommandTail(), "/N=STD T=10");
  EXPECT_EQ(platform::Arguments(), (std::vector<std::string>{"/N=STD", "T=10"}));
  // The two short arguments and their spaces take 12 characters, and the 200 that follow are cut
  // to make 127 in all.
  platform::SetArguments(4, argv);
  EXPECT_EQ(platform::CommandTail().size(), 127u);
  platform::SetArguments(0, argv);
  EXPECT_EQ(platform::CommandTail(), "");
}

}  // namespace
