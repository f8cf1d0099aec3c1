// The boot cycle as a user lives it: the first start saves the files it
// finds, configurations are added, one is chosen in the boot menu and the
// machine restarts; the next start (--boot on the host) runs the program with
// the options of the call line that the activation wrote into AUTOEXEC.BAT,
// with the variable of its set line in the environment, and shows the
// chosen configuration as the current one.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/program_run.h"

namespace {

namespace fs = std::filesystem;

const char kRootConfig[] = "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=10\r\n";
const char kRootAutoexec[] = "@ECHO OFF\r\nPROMPT $P$G\r\n";
const std::string kSeparator = "\u25BA";  // code page 437 0x10 on the screen

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The cells of a picture row: one UTF-8 sequence per screen column.
std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  for (std::size_t i = 0; i < row.size();) {
    std::size_t n = 1;
    const unsigned char lead = static_cast<unsigned char>(row[i]);
    if (lead >= 0xF0) {
      n = 4;
    } else if (lead >= 0xE0) {
      n = 3;
    } else if (lead >= 0xC0) {
      n = 2;
    }
    cells.push_back(row.substr(i, n));
    i += n;
  }
  return cells;
}

std::string CellText(const std::vector<std::string>& cells, std::size_t from, std::size_t count) {
  std::string text;
  for (std::size_t i = from; i < from + count && i < cells.size(); ++i) text += cells[i];
  return text;
}

// What a start from AUTOEXEC.BAT takes from the file: the program to run
// and its options (the call line) and the variable of the set line.
struct NextStart {
  std::string programDosPath;
  std::vector<std::string> arguments;
  std::string variable;
  std::string value;
};

class BootCycle : public ::testing::Test {
 protected:
  void Touch(const std::string& relative, int minute) const {
    char time[32];
    std::snprintf(time, sizeof time, "2020-01-01 10:%02d:00", minute);
    const std::string path = box_.DriveC() + "/" + relative;
    ASSERT_EQ(std::system(("touch -d '" + std::string(time) + "' '" + path + "'").c_str()), 0);
  }
  void Stored(const std::string& name, const std::string& c, const std::string& a, int minute) {
    box_.WriteFile("CONFIG/C" + name, c);
    box_.WriteFile("CONFIG/A" + name, a);
    Touch("CONFIG/C" + name, minute);
    Touch("CONFIG/A" + name, minute);
  }
  std::string RestartRecorder() const {
    return "echo \"$1\" >> '" + box_.Directory() + "/restart.txt'";
  }
  std::string Restarts() const {
    const std::string path = box_.Directory() + "/restart.txt";
    return fs::exists(path) ? ReadHostFile(path) : std::string();
  }

  // A DOS path resolved on the host the way the drives map it: Z: is the
  // host root, C: the sandbox drive; names match in any case.
  std::string HostPathOf(const std::string& dosPath) const {
    if (dosPath.size() < 3 || dosPath[1] != ':' || dosPath[2] != '\\') return {};
    const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(dosPath[0])));
    fs::path host = drive == 'Z'   ? fs::path("/")
                    : drive == 'C' ? fs::path(box_.DriveC())
                                   : fs::path();
    if (host.empty()) return {};
    std::size_t start = 3;
    while (start <= dosPath.size()) {
      std::size_t end = dosPath.find('\\', start);
      if (end == std::string::npos) end = dosPath.size();
      const std::string name = dosPath.substr(start, end - start);
      start = end + 1;
      if (name.empty()) continue;
      std::string match;
      std::error_code ignored;
      for (const auto& entry : fs::directory_iterator(host, ignored))
        if (Upper(entry.path().filename().string()) == Upper(name)) match = entry.path().filename();
      if (match.empty()) return {};
      host /= match;
    }
    return host.string();
  }

  // Reads the written AUTOEXEC.BAT as DOS would at the next start.
  NextStart ReadNextStart() const {
    NextStart next;
    const std::vector<std::string> lines = DosLines(box_.ReadFile("AUTOEXEC.BAT"));
    EXPECT_GE(lines.size(), 2u);
    if (lines.size() < 2) return next;
    // A label, so DOS passes over it; "@" as on DOS above 3.20.
    std::string call = lines[0];
    EXPECT_EQ(call.substr(0, 2), ":@") << call;
    if (call.starts_with(":@")) call.erase(0, 2);
    const std::size_t blank = call.find(' ');
    next.programDosPath = call.substr(0, blank);
    if (blank != std::string::npos) {
      std::string rest = call.substr(blank + 1);
      std::size_t at = 0;
      while (at < rest.size()) {
        std::size_t end = rest.find(' ', at);
        if (end == std::string::npos) end = rest.size();
        if (end > at) next.arguments.push_back(rest.substr(at, end - at));
        at = end + 1;
      }
    }
    const std::string& set = lines[1];
    EXPECT_EQ(Upper(set.substr(0, 4)), "SET ") << set;
    const std::size_t eq = set.find('=');
    if (eq != std::string::npos && set.size() > 4) {
      next.variable = set.substr(4, eq - 4);
      next.value = set.substr(eq + 1);
    }
    return next;
  }

  // Runs the next start: the call line's program must be this sandbox's
  // copy; --boot runs it with the call line's options, here with the set
  // line's variable as DOS would have it.
  RunResult Start(const NextStart& next, const std::string& keys) const {
    const std::string host = HostPathOf(next.programDosPath);
    EXPECT_FALSE(host.empty()) << next.programDosPath;
    std::error_code ignored;
    EXPECT_TRUE(fs::equivalent(host, box_.ProgramFile(), ignored))
        << next.programDosPath << " is " << host;
    RunOptions options;
    options.keys = keys;
    options.restart = RestartRecorder();
    options.environment[next.variable] = next.value;
    return box_.Run({"--boot"}, options);
  }

  // The picture shows entry 0 on the first list row as "current **", the
  // separator, the name, the separator and the info text, and the first
  // stored configuration below it.
  static void ExpectCurrent(const ScreenPicture& s, const std::string& name,
                            const std::string& info, const std::string& firstStored) {
    int row = 0;
    for (int r = 1; r <= static_cast<int>(s.rows.size()); ++r)
      if (s.Row(r).find("current **") != std::string::npos) row = r;
    ASSERT_GT(row, 0) << s.Text();
    const std::vector<std::string> cells = Cells(s.Row(row));
    std::size_t left = 0;
    while (left < cells.size() && CellText(cells, left + 1, 10) != "current **") ++left;
    ASSERT_LT(left, cells.size());
    EXPECT_EQ(cells[left], " ");
    EXPECT_EQ(cells[left + 11], " ");
    EXPECT_EQ(cells[left + 12], kSeparator);
    EXPECT_EQ(CellText(cells, left + 13, name.size() + 3), " " + name + " " + kSeparator)
        << s.Row(row);
    EXPECT_EQ(CellText(cells, left + 16 + name.size(), info.size() + 1), " " + info) << s.Row(row);
    // The separator sits in the name column of the stored rows as well.
    const std::vector<std::string> below = Cells(s.Row(row + 1));
    EXPECT_EQ(CellText(below, left, 12),
              " " + firstStored + std::string(11 - firstStored.size(), ' '))
        << s.Row(row + 1);
    EXPECT_EQ(CellText(below, left + 12, 1), kSeparator);
    // The row above is the panel's frame, not another entry.
    EXPECT_EQ(s.Row(row - 1).find(kSeparator), std::string::npos) << s.Row(row - 1);
  }

  ProgramSandbox box_;
};

TEST_F(BootCycle, FirstStartChoiceRestartAndTheNextStartsShowTheChosenConfiguration) {
  box_.WriteFile("CONFIG.SYS", kRootConfig);
  box_.WriteFile("AUTOEXEC.BAT", kRootAutoexec);
  box_.MakeDirectory("CONFIG");

  // First start: the empty directory gets the found files as SAVED-ORIG.
  RunOptions first;
  first.keys = "Esc";
  RunResult r = box_.Run({}, first);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(box_.ReadFile("CONFIG/CSAVED-O.RIG"), kRootConfig);
  EXPECT_EQ(box_.ReadFile("CONFIG/ASAVED-O.RIG"), kRootAutoexec);
  ASSERT_FALSE(r.screens.empty());
  EXPECT_TRUE(r.screens.front().Contains("current ** ► ? ►")) << r.screens.front().Text();
  EXPECT_TRUE(r.screens.front().Contains("SAVED-ORIG ► ?")) << r.screens.front().Text();

  // More configurations: the active files saved from the command line, and
  // two written as files. Newest first: WORK, GAMES, BACKUP, SAVED-ORIG.
  RunOptions lines;
  lines.keys = std::nullopt;
  r = box_.Run({"/B=BACKUP"}, lines);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(box_.ReadFile("CONFIG/ABACKUP"), kRootAutoexec);
  Touch("CONFIG/CSAVED-O.RIG", 0);
  Touch("CONFIG/ASAVED-O.RIG", 0);
  Touch("CONFIG/CBACKUP", 10);
  Touch("CONFIG/ABACKUP", 10);
  Stored("GAMES", "FILES=20\r\n", "@ECHO OFF\r\n:* Sound card\r\nSB16\r\n", 20);
  Stored("WORK", "FILES=30\r\n", ":* Network and mouse\r\nMOUSE\r\n", 30);

  // At the boot menu: Down from WORK to GAMES, then K; the restart
  // countdown runs out and the machine is cold-started.
  RunOptions menu;
  menu.keys = "Down K wait:30";
  menu.restart = RestartRecorder();
  r = box_.Run({}, menu);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(Restarts(), "cold\n");
  EXPECT_EQ(box_.ReadFile("CONFIG.SYS"), "FILES=20\r\n");
  EXPECT_EQ(box_.ReadFile("CONFIG.BAK"), kRootConfig);
  EXPECT_EQ(box_.ReadFile("AUTOEXEC.BAK"), kRootAutoexec);
  std::vector<std::string> written = DosLines(box_.ReadFile("AUTOEXEC.BAT"));
  ASSERT_EQ(written.size(), 6u) << box_.ReadFile("AUTOEXEC.BAT");
  EXPECT_EQ(std::vector<std::string>(written.begin() + 1, written.end()),
            (std::vector<std::string>{"set SYS=GAMES", "@ECHO OFF", ":* Sound card", "SB16",
                                      ":! GAMES"}));

  // The next start, as DOS makes it from the new AUTOEXEC.BAT.
  NextStart next = ReadNextStart();
  EXPECT_EQ(next.variable, "SYS");
  EXPECT_EQ(next.value, "GAMES");
  ASSERT_EQ(next.arguments.size(), 1u);
  EXPECT_EQ(next.arguments[0], "/T=10/R=5/A=C:\\CONFIG");
  // Down from WORK to GAMES: the one just activated; W warm-starts with it
  // again, so the call line is rewritten, not doubled.
  r = Start(next, "wait:2 Down W wait:30");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  ASSERT_FALSE(r.screens.empty());
  {
    SCOPED_TRACE("second start");
    ExpectCurrent(r.screens.front(), "GAMES", "Sound card", "WORK");
  }
  // It started with the boot time-out of the call line.
  EXPECT_NE(r.screens.front().Row(1).find("Still 10 seconds to wait"), std::string::npos)
      << r.screens.front().Row(1);
  EXPECT_EQ(Restarts(), "cold\nwarm\n");
  written = DosLines(box_.ReadFile("AUTOEXEC.BAT"));
  int callLines = 0;
  for (const std::string& line : written)
    callLines += Upper(line).find("QUORVEN") != std::string::npos;
  EXPECT_EQ(callLines, 1) << box_.ReadFile("AUTOEXEC.BAT");

  // The third start goes on with GAMES (Esc keeps it); then the fourth is
  // the same again, since nothing was written.
  const NextStart third = ReadNextStart();
  EXPECT_EQ(third.arguments, next.arguments);
  EXPECT_EQ(third.value, "GAMES");
  const std::string before = box_.ReadFile("AUTOEXEC.BAT");
  r = Start(third, "Esc");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  ASSERT_FALSE(r.screens.empty());
  {
    SCOPED_TRACE("third start");
    ExpectCurrent(r.screens.front(), "GAMES", "Sound card", "WORK");
  }
  EXPECT_EQ(box_.ReadFile("AUTOEXEC.BAT"), before);
  EXPECT_EQ(Restarts(), "cold\nwarm\n");
}

}  // namespace
