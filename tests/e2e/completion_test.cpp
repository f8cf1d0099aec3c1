// The bash completion, run in bash on a drive holding WORK and GAMES (and
// DIAG in another directory): what it offers for a line typed so far.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_run.h"

namespace {

class Completion : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"WORK", "GAMES"}) {
      box.WriteFile(std::string("CONFIG/C") + name, "REM\r\n");
      box.WriteFile(std::string("CONFIG/A") + name, "REM\r\n");
    }
    box.WriteFile("OTHER/CDIAG", "REM\r\n");
  }

  // The words the completion offers for the line (the program typed as
  // its host path), sorted, as bash would insert them.
  std::vector<std::string> Offered(const std::string& typed) const {
    const std::string line = box.ProgramFile() + " " + typed;
    const std::string script = box.Directory() + "/complete.sh";
    WriteHostFile(script, "source '" QUORVEN_SOURCE_DIR
                          "/docs/quorven.bash-completion'\n"
                          "COMP_LINE=$1; COMP_POINT=${#1}; read -ra COMP_WORDS <<<\"$1\"\n"
                          "_quorven; printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort\n");
    std::string quoted;
    for (char c : line) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    const std::string command = "env -u DOS_KEYS DOS_DRIVE_C='" + box.DriveC() + "' HOME='" +
                                box.Directory() + "' XDG_DATA_HOME='" + box.Directory() +
                                "' ASAN_OPTIONS=detect_leaks=0 bash '" + script + "' '" + quoted +
                                "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
      ADD_FAILURE() << "cannot run bash";
      return {};
    }
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    EXPECT_EQ(WEXITSTATUS(::pclose(pipe)), 0) << command;
    std::vector<std::string> words;
    std::istringstream lines(out);
    for (std::string word; std::getline(lines, word);)
      if (!word.empty()) words.push_back(word);
    return words;
  }

  ProgramSandbox box;
};

TEST_F(Completion, OffersOptionsParametersAndTheStoredNames) {
  using Words = std::vector<std::string>;
  struct Case {
    std::string typed;
    Words offered;
  };
  const std::vector<Case> cases = {
      // bash splits words at "=": only what follows it is inserted.
      {"N=", {"GAMES", "WORK"}},
      {"/k=g", {"GAMES"}},
      {"W=WO", {"WORK"}},
      {"--next ", {"-", "GAMES", "WORK"}},
      {"--NEXT w", {"WORK"}},
      {"A=C:\\OTHER B=", {"DIAG"}},
      {"--s", {"--status"}},
      {"--", {"--boot", "--help", "--json", "--list", "--next", "--status", "--version"}},
      {"R", {"R="}},
      {"?", {"?", "?S"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Offered(c.typed), c.offered) << c.typed;
}

}  // namespace
