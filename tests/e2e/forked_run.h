// The program's entry run in a forked child of the test process, in a
// sandbox, with a fault injector or settings of the test's own: the child's
// file services can fail or end it at chosen calls, and its units can be
// given values that a run of the built binary cannot be given.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "frame/main.h"
#include "platform/dos.h"
#include "support/program_run.h"

namespace forked_run {

// Exit status of a child whose entry returned; the program never does.
constexpr int kReturned = 202;

inline int StatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -WTERMSIG(status);
}

// A clean environment for the program in the sandbox: its drive C:, its
// home, the headless console when keys are given, and the variables given.
inline void EnterSandboxEnvironment(const ProgramSandbox& box, const std::string* keys,
                                    const std::map<std::string, std::string>& variables = {}) {
  const char* path = std::getenv("PATH");
  const std::string hostPath = path ? path : "/usr/bin:/bin";
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asanOptions = asan ? asan : "";
  clearenv();
  setenv("PATH", hostPath.c_str(), 1);
  if (!asanOptions.empty()) setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
  setenv("HOME", (box.Directory() + "/home").c_str(), 1);
  setenv("XDG_DATA_HOME", (box.Directory() + "/home/.local/share").c_str(), 1);
  setenv("DOS_DRIVE_C", box.DriveC().c_str(), 1);
  setenv("CI", "true", 1);
  if (keys) setenv("DOS_KEYS", keys->c_str(), 1);
  for (const auto& [name, value] : variables) setenv(name.c_str(), value.c_str(), 1);
}

// Standard output to `output` when given, everything else to /dev/null.
inline void SilenceStandardFiles(const std::string* output = nullptr) {
  const int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(null, 1);
  dup2(null, 2);
  if (output) {
    const int out = open(output->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out >= 0) dup2(out, 1);
  }
}

// Runs frame::Main with these arguments in a child, the sandbox copy as its
// program file, `injector` asked by every file service. Returns the child's
// exit code (negative: the signal that ended it). The child's standard
// output goes to the file `output` when given. The child starts in drive
// C:'s root, or in `directory` when given.
inline int Run(const ProgramSandbox& box, const std::vector<std::string>& arguments,
               const std::string& keys, platform::FaultInjector injector,
               const std::map<std::string, std::string>& variables = {},
               const std::string* output = nullptr, const std::string* directory = nullptr) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    SilenceStandardFiles(output);
    EnterSandboxEnvironment(box, &keys, variables);
    if (chdir((directory ? *directory : box.DriveC()).c_str()) != 0) _exit(126);
    platform::SetProgramHostPath(box.ProgramFile());
    platform::SetFaultInjector(std::move(injector));
    platform::SetProcessEndHandler([](int code) { _exit(code & 0xFF); });
    std::vector<std::string> strings{box.ProgramFile()};
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    frame::Main(static_cast<int>(strings.size()), argv.data());
    _exit(kReturned);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return StatusOf(status);
}

// Runs frame::Main with these arguments in a child like Run, without faults,
// with the child's standard output and error captured. `prepare` runs in the
// child first: it gives the units a setting that a run of the binary has no
// way to be given, such as a shorter wait for a drive's lock.
inline RunResult RunCapturing(const ProgramSandbox& box, const std::vector<std::string>& arguments,
                              const std::string& keys, const std::function<void()>& prepare) {
  RunResult result;
  const std::string outFile = box.Directory() + "/forked.out";
  const std::string errFile = box.Directory() + "/forked.err";
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    EnterSandboxEnvironment(box, &keys);
    if (chdir(box.DriveC().c_str()) != 0) _exit(126);
    platform::SetProgramHostPath(box.ProgramFile());
    platform::SetProcessEndHandler([](int code) {
      std::fflush(nullptr);
      _exit(code & 0xFF);
    });
    prepare();
    std::vector<std::string> strings{box.ProgramFile()};
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    frame::Main(static_cast<int>(strings.size()), argv.data());
    std::fflush(nullptr);
    _exit(kReturned);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  auto take = [](const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), {}};
    in.close();
    std::remove(file.c_str());
    return text;
  };
  result.out = take(outFile);
  result.err = take(errFile);
  return result;
}

}  // namespace forked_run
