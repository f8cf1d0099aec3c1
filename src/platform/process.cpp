// Running child programs: straight from their host file, never through a
// shell on the program's own text, with the terminal handed over.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/dos.h"
#include "platform/host_files.h"
#include "platform/images/image_drive.h"

extern char** environ;

namespace platform {

namespace {

std::vector<std::string> SplitAtBlanks(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

DosError HostProgram(const std::string& dosPath, std::string& host) {
  detail::Located where;
  if (DosError rc = detail::Locate(dosPath, where)) return rc;
  if (!where.exists) return kDosFileNotFound;
  if (where.directory) return kDosAccessDenied;
  host = where.host;
  return kDosOk;
}

// Fork and exec argv[0] with the host working directory set; the exec
// failure comes back through a close-on-exec pipe, so a program that cannot
// be started gives an error code instead of an exit status.
DosError Spawn(const std::vector<std::string>& argv, const std::string& directory, int& exitCode) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return detail::DosErrorOf(errno);

  struct sigaction ignore {
  }, oldInt{}, oldQuit{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  std::fflush(nullptr);
  console::SuspendForChild();
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    int error = 0;
    if (!directory.empty() && chdir(directory.c_str()) != 0) {
      error = errno;
    } else {
      execve(args[0], args.data(), environ);
      error = errno;
    }
    if (write(report[1], &error, sizeof error) < 0) {
    }
    _exit(127);
  }
  const int forkError = pid < 0 ? errno : 0;
  close(report[1]);
  int childError = 0;
  if (pid > 0) {
    ssize_t n;
    do {
      n = read(report[0], &childError, sizeof childError);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof childError)) childError = 0;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    exitCode = WIFEXITED(status)     ? WEXITSTATUS(status)
               : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                     : 255;
  }
  close(report[0]);
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  console::ResumeAfterChild();
  // What the child changed in a directory may lie in the same clock tick
  // as a change a kept table was brought up to date with.
  detail::ForgetDirTables();
  if (forkError) return detail::DosErrorOf(forkError);
  if (childError == ENOEXEC) return kDosInvalidFormat;
  if (childError) return detail::DosErrorOf(childError);
  return kDosOk;
}

// The command interpreter by its identity, whatever DOS path names it.
bool IsCommandInterpreter(const std::string& host) {
  struct stat program, shell;
  return stat(host.c_str(), &program) == 0 && stat("/bin/sh", &shell) == 0 &&
         program.st_dev == shell.st_dev && program.st_ino == shell.st_ino;
}

}  // namespace

std::string FindHostProgram(const std::string& name) {
  if (name.empty()) return "";
  std::vector<std::string> candidates;
  if (name.find('/') != std::string::npos) {
    candidates.push_back(name);
  } else {
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "";
    std::size_t from = 0;
    while (from <= list.size()) {
      std::size_t to = list.find(':', from);
      if (to == std::string::npos) to = list.size();
      const std::string dir = list.substr(from, to - from);
      // Only absolute entries: the host's current directory means nothing here.
      if (!dir.empty() && dir[0] == '/') candidates.push_back(dir + "/" + name);
      from = to + 1;
    }
  }
  for (const std::string& candidate : candidates) {
    struct stat st;
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::access(candidate.c_str(), X_OK) != 0) continue;
    return DosPathOfHost(candidate);
  }
  return "";
}

namespace {

// The child itself: its host program, and for the command interpreter the
// batch file it runs.
DosError StartChild(const std::string& program, const std::vector<std::string>& words,
                    const std::string& directory, int& exitCode) {
  std::string host;
  if (DosError rc = HostProgram(program, host)) return rc;
  std::vector<std::string> argv;
  if (IsCommandInterpreter(host)) {
    // The command interpreter runs a batch file named by its DOS path:
    // "/C FILE ARGS" becomes /bin/sh FILE ARGS. Any other text is refused,
    // so that no text of the program's reaches a shell as a command.
    if (words.size() < 2 || detail::UpperAscii(words[0]) != "/C") return kDosInvalidFunction;
    std::string script;
    if (DosError rc = HostProgram(words[1], script)) return rc;
    argv = {"/bin/sh", script};
    argv.insert(argv.end(), words.begin() + 2, words.end());
  } else {
    argv = {host};
    argv.insert(argv.end(), words.begin(), words.end());
  }
  return Spawn(argv, directory, exitCode);
}

}  // namespace

DosError RunProgram(const std::string& program, const std::string& arguments, int& exitCode) {
  exitCode = 0;
  // The child starts in the current DOS directory, never in whatever the
  // host process happens to be in.
  std::string directory;
  const bool imageDirectory = image::IsImagePath(".");
  if (!imageDirectory) {
    if (DosError rc = HostPath(".", directory)) return rc;
  }
  std::vector<std::string> words = SplitAtBlanks(arguments);
  // Files on a disk image reach the child as host copies, taken back in
  // when it changed them; a current directory on an image is a host
  // directory holding those copies.
  image::Export exported;
  DosError rc = image::ExportForChild(words, exported, imageDirectory);
  if (rc == kDosOk)
    rc = StartChild(program, words, imageDirectory ? exported.hostDir : directory, exitCode);
  // Whether the child ran or not, the copies' host directory goes.
  image::ImportAfterChild(exported);
  return rc;
}

}  // namespace platform
