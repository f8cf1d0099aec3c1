// The one end of the process and the machine restart.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/dos.h"
#include "platform/drives/drive.h"
#include "platform/images/image_drive.h"

namespace platform {

namespace {

// How the process ends: the handler a test installs in place of the exit,
// and the actions to run first. Reset leaves both alone: the handler is the
// harness's, and each action's owner adds it once for the process.
struct ProcessEnd {
  ProcessEndHandler handler;
  std::vector<std::function<void()>> actions;
};

ProcessEnd g_end;

ProcessEndHandler& Handler() {
  return g_end.handler;
}

std::vector<std::function<void()>>& EndActions() {
  return g_end.actions;
}

// Each action runs once, the last registered first; an action that ends the
// process itself does not run again.
void RunEndActions() {
  auto& actions = EndActions();
  while (!actions.empty()) {
    std::function<void()> action = std::move(actions.back());
    actions.pop_back();
    if (action) action();
  }
}

int RunRestartCommand(const std::string& command, bool cold) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), "sh", cold ? "cold" : "warm",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return 255;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status)     ? WEXITSTATUS(status)
         : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                               : 255;
}

}  // namespace

void SetProcessEndHandler(ProcessEndHandler handler) {
  Handler() = std::move(handler);
}

ProcessEndHandler CurrentProcessEndHandler() {
  return Handler();
}

void AddEndAction(std::function<void()> action) {
  EndActions().push_back(std::move(action));
}

void EndProcess(int code) {
  // The images are given up with the run: the new files that no commit
  // took are removed.
  detail::UnmountOthers();
  RunEndActions();
  // Nor is it one when it left an image damaged, its job done or not: the
  // image's line on standard error says which, and later runs refuse it.
  if (code == 0 && image::DamagedInRun()) code = kDosPathNotFound;
  // A run is no success when its output did not reach its standard output
  // (a full disk, a pipe nobody reads).
  code = console::EndCodeAfterOutput(code);
  std::fflush(stdout);
  std::fflush(stderr);
  if (ProcessEndHandler handler = Handler()) handler(code);
  std::exit(code & 0xFF);
}

void MachineRestart(bool cold) {
  // The emulator that the restart command may start takes the images'
  // locks itself.
  detail::UnmountOthers();
  // The terminal is given back before the restart command may use it.
  RunEndActions();
  std::fflush(stdout);
  std::fflush(stderr);
  const char* command = std::getenv("DOS_RESTART");
  EndProcess(command && *command ? RunRestartCommand(command, cold) : 0);
}

}  // namespace platform
