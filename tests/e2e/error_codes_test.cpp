// Every error the program reports, reached from the outside as a user
// would: the exact message line and the exit code, one case per code.
// Error 9 (an impossible file selection or topic number) has no way in
// from outside; the units' own tests cover it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "settings/stored_record.h"
#include "support/program_run.h"

namespace {

// Marks field n of the program file absent, as a damaged record would.
void DropField(const ProgramSandbox& box, int n) {
  StoredRecord record(ReadHostFile(box.ProgramFile()));
  ASSERT_TRUE(record.Present(n));
  std::string bytes = record.bytes;
  std::memset(&bytes[record.imageEnd + 2 + 8 * n], 0, 8);
  WriteHostFile(box.ProgramFile(), bytes);
}

// Cuts the program file back to its image: no settings record at all.
void StripRecord(const ProgramSandbox& box) {
  StoredRecord record(ReadHostFile(box.ProgramFile()));
  WriteHostFile(box.ProgramFile(), record.bytes.substr(0, record.imageEnd));
}

struct ErrorCase {
  const char* name;
  std::function<void(const ProgramSandbox&)> prepare;
  std::vector<std::string> arguments;
  int code;
  std::string line;
};

const std::string kPrefix = QUORVEN_SETUP_PREFIX;

TEST(ErrorCodes, EachIsReachedWithItsExactLineAndExitCode) {
  const std::vector<ErrorCase> cases = {
      {"wrong letter",
       nullptr,
       {"/X"},
       1,
       "Error 1 : Wrong parameter or wrong sequence. Help with: QUORVEN /?"},
      {"unknown setup command",
       nullptr,
       {"*99"},
       2,
       "Error 2 : Wrong SETUP-Input. Help with: QUORVEN /?S"},
      {"missing description source",
       nullptr,
       {"*11", kPrefix, "C:\\NOSUCH.TXT"},
       3,
       "Error 3 : File error with read or write"},
      {"description text missing from the record",
       [](const ProgramSandbox& box) { DropField(box, 2); },
       {"/?"},
       4,
       "Error 4 : Not enough memory available"},
      {"configuration directory below a file",
       [](const ProgramSandbox& box) { box.WriteFile("PLAIN", "x\r\n"); },
       {"/A=C:\\PLAIN\\SUB"},
       5,
       "Error 5 : Wrong disk or directory"},
      {"empty placeholder in the description",
       [](const ProgramSandbox& box) { box.WriteFile("BAD.TXT", "text `` here\r\n"); },
       {"*11", kPrefix, "C:\\BAD.TXT"},
       6,
       "Error 6 : Variable marked in string not correct"},
      {"a screen with redirected output",
       nullptr,
       {},
       7,
       "Error 7 : Output redirection not possible here"},
      {"configuration not stored",
       nullptr,
       {"/N=NOSUCH"},
       8,
       "Error 8 : No or wrong configuration name"},
      {"program file never set up", StripRecord, {}, 10, "Error 10 : Program-Setup not complete"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramSandbox box;
    box.WriteFile("CONFIG/CWORK", "FILES=30\r\n");
    box.WriteFile("CONFIG/AWORK", "PATH C:\\DOS\r\n");
    if (c.prepare) c.prepare(box);
    RunOptions options;
    options.keys.reset();  // standard output is a file: redirected, unpaged
    const RunResult r = box.Run(c.arguments, options);
    EXPECT_EQ(r.exitCode, c.code) << r.out << r.err;
    const std::vector<std::string> lines = r.OutLines();
    ASSERT_FALSE(lines.empty()) << r.err;
    EXPECT_EQ(lines.back(), c.line) << r.out;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), c.line), 1) << "one message line";
  }
}

}  // namespace
