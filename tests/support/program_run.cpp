/*
 * Builds a temporary tree around a copy of the program and runs that copy as a forked child with
 * its own environment, files as standard streams and a deadline. Run prepares the input file and
 * an empty picture directory, starts the child, polls until it ends or is killed, and then reads
 * its output and pictures into a RunResult. Drive C: lives as long as the sandbox, so a later run
 * sees the files of an earlier one, while the output files and the pictures are replaced by each
 * run. Two runs in one sandbox must therefore not overlap.
 */
#include "support/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

// The sandbox gets a plain 8.3 name (QV + six digits): a name that needs a
// short alias would take its number from the sorted names beside it, and
// those change while other sandboxes come and go, so the program's own DOS
// path could point elsewhere in the middle of a run.
std::string MakeTempDirectory() {
  // Seeded once per process; the process id is mixed in so that test processes running side by
  // side draw different names even if random_device repeats itself.
  static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(getpid()));
  std::uniform_int_distribution<int> digits(0, 999999);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char name[16];
    std::snprintf(name, sizeof name, "QV%06d", digits(random));
    std::string path = (fs::temp_directory_path() / name).string();
    // mkdir both tests and creates in one step, so two processes cannot get the same directory. A
    // name already taken leads to another draw, up to 1000 times; any other error would hit the
    // next name as well and ends the loop.
    if (mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) break;
  }
  throw std::runtime_error("cannot make a sandbox directory");
}

// The value of a hexadecimal digit, or -1, by which ReadPicture knows a character to skip.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Blank lines inside the text are kept, but a line end at the very end adds none: "a\r\n\nb\n"
// gives "a", "" and "b". A CR is removed only in front of an LF.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

ScreenPicture ReadPicture(const fs::path& text, const fs::path& attr) {
  ScreenPicture picture;
  picture.rows = SplitLines(ReadHostFile(text.string()));
  if (fs::exists(attr)) {
    for (const std::string& line : SplitLines(ReadHostFile(attr.string()))) {
      std::vector<uint8_t> row;
      // Holds the first digit of a pair until the second comes, -1 when none is waiting. For "1F
      // 07" the digits 1 and F give 1 * 16 + 15 = 31, the space is skipped, and 0 and 7 give 7. A
      // single digit left at the end of a line is dropped.
      int high = -1;
      for (char c : line) {
        int v = HexValue(c);
        if (v < 0) continue;
        if (high < 0) {
          high = v;
        } else {
          row.push_back(static_cast<uint8_t>(high * 16 + v));
          high = -1;
        }
      }
      picture.attributes.push_back(row);
    }
  }
  return picture;
}

// Variables passed on from the test's own environment; everything else is
// set by the sandbox, so the host's drives and home are never touched.
bool Inherited(const std::string& name) {
  // rfind from position 0 can match only at the start, so this is a prefix test. The sanitizer
  // settings have to reach the child, which may be built with them.
  return name == "PATH" || name == "LANG" || name == "LC_ALL" || name == "TZ" ||
         name.rfind("ASAN_", 0) == 0 || name.rfind("UBSAN_", 0) == 0 || name.rfind("LSAN_", 0) == 0;
}

}  // namespace

std::string ScreenPicture::Row(int row) const {
  if (row < 1 || row > static_cast<int>(rows.size())) return {};
  return rows[row - 1];
}

std::string ScreenPicture::Text() const {
  std::string all;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) all += "\n";
    all += rows[i];
  }
  return all;
}

std::vector<std::string> RunResult::OutLines() const {
  return SplitLines(out);
}

bool RunResult::HasOutLine(const std::string& line) const {
  const std::vector<std::string> lines = OutLines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::vector<std::string> DosLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    // The rest of the text is the last line when no CR LF follows; start then lands beyond the end
    // and the loop stops.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteHostFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << content;
}

ProgramSandbox::ProgramSandbox(const std::string& programName) {
  dir_ = MakeTempDirectory();
  driveC_ = dir_ + "/c";
  fs::create_directories(driveC_);
  fs::create_directories(dir_ + "/bin");
  fs::create_directories(dir_ + "/home");
  program_ = dir_ + "/bin/" + programName;
  // A name such as "TOOLS/QV" needs bin/TOOLS before the copy can be made.
  fs::create_directories(fs::path(program_).parent_path());
  fs::copy_file(QUORVEN_BINARY, program_, fs::copy_options::overwrite_existing);
  // execve refuses a file without execute permission, so the copy takes the modes of the build's
  // binary.
  fs::permissions(program_, fs::status(QUORVEN_BINARY).permissions());
}

ProgramSandbox::~ProgramSandbox() {
  std::error_code ignored;
  // Read-only files and directories left by a run must not keep the tree.
  for (auto it = fs::recursive_directory_iterator(dir_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(dir_, ignored);
}

void ProgramSandbox::WriteFile(const std::string& relative, const std::string& content) const {
  WriteHostFile(driveC_ + "/" + relative, content);
}

std::string ProgramSandbox::ReadFile(const std::string& relative) const {
  return ReadHostFile(driveC_ + "/" + relative);
}

bool ProgramSandbox::Exists(const std::string& relative) const {
  return fs::exists(driveC_ + "/" + relative);
}

void ProgramSandbox::MakeDirectory(const std::string& relative) const {
  fs::create_directories(driveC_ + "/" + relative);
}

RunResult ProgramSandbox::Run(const std::vector<std::string>& arguments,
                              const RunOptions& options) const {
  const std::string screens = dir_ + "/screen";
  std::error_code ignored;
  // Pictures of an earlier run would otherwise be read back as this run's.
  fs::remove_all(screens, ignored);
  fs::create_directories(screens);
  const std::string outPath = dir_ + "/stdout.txt";
  const std::string errPath = dir_ + "/stderr.txt";
  const std::string inPath = dir_ + "/stdin.txt";
  WriteHostFile(inPath, options.input);

  // Filled in layers, a later value replacing an earlier one: inherited variables, the sandbox's
  // own, those from the options, and last options.environment, with which a test can override even
  // HOME or DOS_DRIVE_C.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::size_t eq = entry.find('=');
    if (eq != std::string::npos && Inherited(entry.substr(0, eq))) {
      env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  env["HOME"] = dir_ + "/home";
  env["XDG_DATA_HOME"] = dir_ + "/home/.local/share";
  env["DOS_DRIVE_C"] = driveC_;
  env["CI"] = "true";
  // An empty string still counts as set and gives DOS_KEYS an empty value; only nullopt leaves
  // this block out, and then no picture directory is named either.
  if (options.keys) {
    env["DOS_KEYS"] = *options.keys;
    env["DOS_SCREEN"] = screens;
  }
  if (!options.restart.empty()) env["DOS_RESTART"] = options.restart;
  if (!options.dosVersion.empty()) env["DOS_VERSION"] = options.dosVersion;
  for (const auto& [name, value] : options.environment) env[name] = value;

  std::vector<std::string> envStrings;
  for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
  // envp and argv point into the strings of envStrings and argStrings, so those vectors must stay
  // unchanged until execve. Everything is built before fork, which spares the child memory
  // allocation.
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings{program_};
  argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  RunResult result;
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Its own process group, so a timeout also stops what it started.
    setpgid(0, 0);
    int in = open(inPath.c_str(), O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child leaves with _exit so that buffers and exit handlers copied from the test process
    // do not run twice. A test sees 126 when the setup failed and 127 when execve did.
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (chdir(driveC_.c_str()) != 0) _exit(126);
    if (options.beforeExec) options.beforeExec();
    execve(program_.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // Set on both sides because either process may run first after fork; the group must exist before
  // kill(-pid) can reach it. An error from the later call does not matter.
  setpgid(pid, pid);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      // The negative number addresses the whole group. The waitpid after it blocks until the child
      // is collected, so no zombie is left and status is set.
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      result.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // After a timeout exitCode stays -1, even if the child ended by itself just before the kill.
  if (!result.timedOut && WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  result.out = ReadHostFile(outPath);
  result.err = ReadHostFile(errPath);

  std::vector<fs::path> pictures;
  for (const auto& entry : fs::directory_iterator(screens)) {
    if (entry.path().extension() == ".txt") pictures.push_back(entry.path());
  }
  // A directory is listed in no fixed order, and LastScreen depends on the last picture by name
  // being last here.
  std::sort(pictures.begin(), pictures.end());
  for (const fs::path& text : pictures) {
    fs::path attr = text;
    attr.replace_extension(".attr");
    result.screens.push_back(ReadPicture(text, attr));
  }
  return result;
}
