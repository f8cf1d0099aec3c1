// Running the built program as a child in a private sandbox.
//
// Each sandbox is a fresh temporary directory holding a private copy of the
// built program (named QUORVEN by default, so messages name it so), the host
// directory of drive C:, a screen picture directory and a home directory, so
// that nothing outside it is touched and tests may run in parallel: the
// program writes its own file, so the build's binary is never run itself.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// One DOS_SCREEN picture read back: rows of text (UTF-8) and the attribute
// byte of every cell.
struct ScreenPicture {
  std::vector<std::string> rows;
  std::vector<std::vector<uint8_t>> attributes;
  // Row 1-based; empty when out of range.
  std::string Row(int row) const;
  // Whole picture as one text, rows joined by "\n".
  std::string Text() const;
  bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }
};

struct RunOptions {
  // DOS_KEYS (the headless console); nullopt runs without it.
  std::optional<std::string> keys = std::string();
  std::string restart;                             // DOS_RESTART, when not empty
  std::string dosVersion;                          // DOS_VERSION, when not empty
  std::map<std::string, std::string> environment;  // further variables
  std::string input;                               // standard input (a file, never a terminal)
  int timeoutSeconds = 20;
  // Run in the child just before the program is started (after fork: only
  // system calls); a child that cannot go on ends itself with _exit.
  std::function<void()> beforeExec;
};

struct RunResult {
  int exitCode = -1;  // -1 when killed by a signal or after the timeout
  bool timedOut = false;
  int signal = 0;
  std::string out;
  std::string err;
  std::vector<ScreenPicture> screens;  // in picture order
  // Standard output split at line ends (CR LF or LF), a last empty piece dropped.
  std::vector<std::string> OutLines() const;
  // Whether one of those lines is exactly `line`.
  bool HasOutLine(const std::string& line) const;
  const ScreenPicture* LastScreen() const { return screens.empty() ? nullptr : &screens.back(); }
};

class ProgramSandbox {
 public:
  // programName may name directories below the sandbox's bin directory.
  explicit ProgramSandbox(const std::string& programName = "QUORVEN");
  ~ProgramSandbox();
  ProgramSandbox(const ProgramSandbox&) = delete;
  ProgramSandbox& operator=(const ProgramSandbox&) = delete;

  const std::string& Directory() const { return dir_; }
  // Host directory of drive C: and the program copy's host path.
  const std::string& DriveC() const { return driveC_; }
  const std::string& ProgramFile() const { return program_; }

  // Files on drive C: (relative paths with "/"); parents are made.
  void WriteFile(const std::string& relative, const std::string& content) const;
  std::string ReadFile(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  void MakeDirectory(const std::string& relative) const;

  // Runs the program copy with these arguments (argv[1..]).
  RunResult Run(const std::vector<std::string>& arguments, const RunOptions& options = {}) const;

 private:
  std::string dir_;
  std::string driveC_;
  std::string program_;
};

// Whole host files, for tests that inspect or change the program file.
// The lines of a DOS text file: split at CR LF only (a lone LF stays in its
// line), nothing after the last CR LF but what is there.
std::vector<std::string> DosLines(const std::string& text);
std::string ReadHostFile(const std::string& path);
void WriteHostFile(const std::string& path, const std::string& content);
