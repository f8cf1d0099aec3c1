// The raw views of disks in QEMU's formats. The run talks to the daemon
// over its QMP monitor (standard input and output, one JSON object a line);
// the daemon itself is the child of a watcher process in a session of its
// own, so that a Ctrl-C or a hang-up meant for the run does not cut it off
// in the middle of a write, and so that it outlives a killed run until the
// mtools programs that run had started are done with the views.
#include "platform/images/block_export.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/images/disk_format.h"
#include "platform/images/mtools.h"

namespace platform::image {

namespace {

using nlohmann::json;

constexpr const char* kDaemon = "qemu-storage-daemon";
// How long an answer of the daemon, or the end of a program still using a
// view after a killed run, may take.
constexpr int kAnswerSeconds = 60;
constexpr unsigned kWatcherSeconds = 60;
// The views' names in the temporary directory: "disk1", "disk2", ...
constexpr const char* kViewPrefix = "disk";
constexpr const char* kLogName = "daemon.log";

struct Exported {
  dev_t device = 0;
  ino_t inode = 0;
  std::string view;
};

struct Daemon {
  bool running = false;
  pid_t watcher = -1;
  int lifeline = -1;    // its other end is the watcher's: a 'q' or its end
  int toDaemon = -1;    // the monitor's input
  int fromDaemon = -1;  // the monitor's output
  std::string dir;      // the views and the daemon's messages
  std::string pending;  // monitor output read but not yet taken
  std::vector<Exported> disks;
  std::string failure;  // set when the daemon stopped answering
};

// The run's daemon, and whether the end of the run already stops it.
struct Exports {
  Daemon daemon;
  bool endActionAdded = false;
};
Exports g_exports;

Daemon& State() {
  return g_exports.daemon;
}

std::string TemporaryRoot() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// The first line of the daemon's messages, without its program name.
std::string DaemonMessage(const std::string& dir) {
  const int fd = open((dir + "/" + kLogName).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buffer[1024];
  const ssize_t n = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  text = text.substr(0, text.find('\n'));
  const std::string prefix = std::string(kDaemon) + ": ";
  if (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
  return text;
}

// --- The watcher -------------------------------------------------------

void OnAlarm(int) {}

// Names of the views in the directory.
std::vector<std::string> Views(const std::string& dir) {
  std::vector<std::string> views;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d))
      if (std::strncmp(e->d_name, kViewPrefix, std::strlen(kViewPrefix)) == 0)
        views.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  return views;
}

// Waits, within the watcher's time, until no program holds a view open any
// more: the image drive holds an exclusive or shared lock on each view it
// opened, and the mtools programs it starts share that open file.
void AwaitViewsFree(const std::string& dir) {
  for (const std::string& view : Views(dir)) {
    const int fd = open(view.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    alarm(kWatcherSeconds);
    static_cast<void>(flock(fd, LOCK_EX));
    alarm(0);
    close(fd);
  }
}

void Unmount(const std::string& view) {
  if (geteuid() == 0) {
    umount2(view.c_str(), MNT_DETACH);
    return;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string program = detail::FindOnPath("fusermount3");
    execl(program.c_str(), "fusermount3", "-u", "-z", "-q", view.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid > 0)
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// A view that is still mounted (the daemon ended without taking its mounts
// away) lies on another device than its directory, or cannot be looked at.
bool StillMounted(const std::string& dir, const std::string& view) {
  struct stat ds, vs;
  if (stat(dir.c_str(), &ds) != 0) return false;
  return stat(view.c_str(), &vs) != 0 ? errno == ENOTCONN : vs.st_dev != ds.st_dev;
}

// The watcher makes the directory of the views itself, so that nothing is
// left of a run killed at any moment, and names it to the run in the first
// line of the answers ("DIR path", or "ERR reason" when it cannot).
[[noreturn]] void Watch(int lifeline, int commands, int answers, const std::string& daemonPath) {
  setsid();
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
  for (int s : {SIGINT, SIGQUIT, SIGHUP, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) signal(s, SIG_IGN);
  struct sigaction alarmAction {};
  alarmAction.sa_handler = OnAlarm;  // interrupts a wait, no restart
  sigaction(SIGALRM, &alarmAction, nullptr);
  // Only what the watcher needs stays open: the run's files (an image's
  // locks among them) go with the run.
  const int null = open("/dev/null", O_RDWR);
  const int kept[] = {lifeline, commands, answers};
  int moved[3];
  for (int i = 0; i < 3; ++i) moved[i] = fcntl(kept[i], F_DUPFD_CLOEXEC, 10);
  for (int fd : {0, 1, 2}) dup2(null, fd);
  for (int i = 0; i < 3; ++i) dup2(moved[i], 3 + i);
  close_range(6, ~0U, 0);
  std::string dir = TemporaryRoot() + "/quorven-disks-XXXXXX";
  const bool made = mkdtemp(dir.data()) != nullptr;
  const std::string first = made ? "DIR " + dir + "\n"
                                 : "ERR no temporary directory for its raw view (" +
                                       TemporaryRoot() + ": " + std::strerror(errno) + ")\n";
  const int log =
      made ? open((dir + "/" + kLogName).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) : -1;
  if (log >= 0 && log != 6) {
    dup2(log, 6);
    close(log);
  }
  if (write(5, first.data(), first.size()) != static_cast<ssize_t>(first.size()) || log < 0) {
    if (made) {
      unlink((dir + "/" + kLogName).c_str());
      rmdir(dir.c_str());
    }
    _exit(1);
  }
  const pid_t watcher = getpid();
  const pid_t daemon = fork();
  if (daemon == 0) {
    // Should the watcher be killed, the daemon still ends cleanly.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != watcher) _exit(1);
    dup2(4, 0);
    dup2(5, 1);
    dup2(6, 2);
    close_range(3, ~0U, 0);
    signal(SIGPIPE, SIG_IGN);  // answers nobody reads any more
    signal(SIGALRM, SIG_DFL);
    execl(daemonPath.c_str(), kDaemon, "--chardev", "stdio,id=qmp,signal=off", "--monitor",
          "chardev=qmp", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(4);
  close(5);
  close(6);
  // A 'q': the run ends the exports itself and uses no view any more.
  // The end of the pipe without it: the run was killed, perhaps with an
  // mtools program still writing.
  char said = 0;
  ssize_t n;
  while ((n = read(3, &said, 1)) < 0 && errno == EINTR) {
  }
  if (n != 1 || said != 'q') AwaitViewsFree(dir);
  if (daemon > 0) {
    // SIGTERM: the daemon ends its exports, flushes and closes the disks.
    // It only marks the request and looks at the mark between two waits of
    // its main loop, so a signal that comes just before a wait is seen
    // only at the next event: it is sent again until the daemon has ended.
    int status = 0;
    pid_t ended = 0;
    for (unsigned tick = 0; ended == 0 && tick < kWatcherSeconds * 200; ++tick) {
      if (tick % 20 == 0) kill(daemon, SIGTERM);
      const timespec pause{0, 5 * 1000 * 1000};
      nanosleep(&pause, nullptr);
      ended = waitpid(daemon, &status, WNOHANG);
    }
    if (ended == 0) {
      kill(daemon, SIGKILL);
      waitpid(daemon, &status, 0);
    }
  }
  for (const std::string& view : Views(dir)) {
    if (StillMounted(dir, view)) Unmount(view);
    unlink(view.c_str());
  }
  unlink((dir + "/" + kLogName).c_str());
  rmdir(dir.c_str());
  _exit(0);
}

// --- The run's side ----------------------------------------------------

// Writes all of it unless the other end is gone, which a daemon or watcher
// that ended leaves: then false, without the SIGPIPE that would end the run.
bool WriteAll(int fd, const std::string& text) {
  sigset_t pipeSignal, before, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
  sigprocmask(SIG_BLOCK, &pipeSignal, &before);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  if (!alreadyPending) {
    const timespec now{0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return written == text.size();
}

void CloseQuietly(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The next line of the monitor's output, within the time for an answer.
bool ReadLine(Daemon& d, std::string& line) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kAnswerSeconds);
  for (;;) {
    const std::size_t end = d.pending.find('\n');
    if (end != std::string::npos) {
      line = d.pending.substr(0, end);
      d.pending.erase(0, end + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{d.fromDaemon, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(d.fromDaemon, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    d.pending.append(buffer, static_cast<std::size_t>(n));
  }
}

// The daemon's answer to one command: true with "return", false with the
// error's text in `error`. Events in between are passed over.
bool Execute(Daemon& d, const json& command, std::string& error) {
  if (!d.failure.empty()) {
    error = d.failure;
    return false;
  }
  std::string text;
  try {
    text = command.dump() + "\n";
  } catch (const json::exception&) {
    // The monitor speaks UTF-8 only; a path in another encoding cannot
    // be named to it.
    error = "cannot be given a path that is not UTF-8";
    return false;
  }
  const bool sent = WriteAll(d.toDaemon, text);
  std::string line;
  while (sent && ReadLine(d, line)) {
    const json answer = json::parse(line, nullptr, false);
    if (!answer.is_object()) continue;
    if (answer.contains("return")) return true;
    if (answer.contains("error")) {
      const json& e = answer["error"];
      error = e.contains("desc") && e["desc"].is_string() ? e["desc"].get<std::string>() : e.dump();
      return false;
    }
  }
  const std::string message = DaemonMessage(d.dir);
  d.failure = std::string(kDaemon) + " stopped answering" + (message.empty() ? "" : ": " + message);
  error = d.failure;
  return false;
}

bool StartDaemon(Daemon& d, const std::string& daemonPath, std::string& why) {
  int lifeline[2] = {-1, -1}, commands[2] = {-1, -1}, answers[2] = {-1, -1};
  if (pipe2(lifeline, O_CLOEXEC) != 0 || pipe2(commands, O_CLOEXEC) != 0 ||
      pipe2(answers, O_CLOEXEC) != 0) {
    why = std::string("cannot start ") + kDaemon + " (" + std::strerror(errno) + ")";
    for (int fd : {lifeline[0], lifeline[1], commands[0], commands[1], answers[0], answers[1]})
      if (fd >= 0) close(fd);
    return false;
  }
  std::fflush(nullptr);
  const pid_t watcher = fork();
  if (watcher == 0) Watch(lifeline[0], commands[0], answers[1], daemonPath);
  const int forkError = errno;
  for (int fd : {lifeline[0], commands[0], answers[1]}) close(fd);
  if (watcher < 0) {
    why = std::string("cannot start ") + kDaemon + " (" + std::strerror(forkError) + ")";
    for (int fd : {lifeline[1], commands[1], answers[0]}) close(fd);
    return false;
  }
  d = Daemon{};
  d.running = true;
  d.watcher = watcher;
  d.lifeline = lifeline[1];
  d.toDaemon = commands[1];
  d.fromDaemon = answers[0];
  if (!g_exports.endActionAdded) {
    AddEndAction([] { EndExports(); });
    g_exports.endActionAdded = true;
  }
  // The directory of the views, the greeting, then the commands may begin.
  std::string line, error;
  if (!ReadLine(d, line) || line.compare(0, 4, "DIR ") != 0) {
    why = line.compare(0, 4, "ERR ") == 0 ? line.substr(4) : std::string("cannot start ") + kDaemon;
    EndExports();
    return false;
  }
  d.dir = line.substr(4);
  const bool greeted = ReadLine(d, line) && line.find("\"QMP\"") != std::string::npos;
  if (!greeted || !Execute(d, {{"execute", "qmp_capabilities"}}, error)) {
    const std::string message = DaemonMessage(d.dir);
    why = std::string(kDaemon) + " did not start" + (message.empty() ? "" : " (" + message + ")");
    EndExports();
    return false;
  }
  return true;
}

// What stands in the way of FUSE mounts by this user, or "".
std::string FuseMissing() {
  struct stat st;
  if (stat("/dev/fuse", &st) != 0) return "FUSE is not available here (no /dev/fuse)";
  if (access("/dev/fuse", R_OK | W_OK) != 0)
    return std::string("FUSE is not available here (/dev/fuse: ") + std::strerror(errno) + ")";
  if (geteuid() != 0 && detail::FindOnPath("fusermount3").empty() &&
      access("/usr/bin/fusermount3", X_OK) != 0)
    return "FUSE is not available here (no fusermount3: Debian package fuse3)";
  return "";
}

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

}  // namespace

bool RawFileOf(const std::string& disk, std::string& file, std::string& why) {
  file = disk;
  const int fd = open(disk.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // the image drive tells why it cannot be read
  struct stat st;
  const bool known = fstat(fd, &st) == 0;
  const DiskFormat format = DiskFormatOf(fd);
  close(fd);
  if (format == DiskFormat::kRaw || !known) return true;

  const std::string kind = std::string("a ") + FormatName(format) + " disk";
  Daemon& d = State();
  for (const Exported& e : d.disks) {
    if (e.device == st.st_dev && e.inode == st.st_ino) {
      file = e.view;
      return true;
    }
  }
  if (!d.running) {
    const std::string daemonPath = detail::FindOnPath(kDaemon);
    if (daemonPath.empty()) {
      why = kind + " needs " + kDaemon + " (Debian package qemu-system-common), which is missing";
      return false;
    }
    const std::string fuse = FuseMissing();
    if (!fuse.empty()) {
      why = fuse + "; " + kind + " needs it";
      return false;
    }
    if (!StartDaemon(d, daemonPath, why)) return false;
  }

  // An image without write permission is a write-protected disk, for root
  // too, whom the permission bits would not stop.
  const bool writable = (st.st_mode & 0222) != 0 && access(disk.c_str(), W_OK) == 0;
  const std::string node = kViewPrefix + std::to_string(d.disks.size() + 1);
  const std::string view = d.dir + "/" + node;
  const int mountpoint = open(view.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (mountpoint < 0) {
    why = "no temporary file for its raw view (" + view + ": " + std::strerror(errno) + ")";
    return false;
  }
  close(mountpoint);
  std::string error;
  const json open = {{"execute", "blockdev-add"},
                     {"arguments",
                      {{"driver", QemuDriver(format)},
                       {"node-name", node},
                       {"read-only", !writable},
                       {"file", {{"driver", "file"}, {"filename", Absolute(disk)}}}}}};
  if (!Execute(d, open, error)) {
    unlink(view.c_str());
    // QEMU's image locking: an emulator (or another run) has the disk.
    if (error.find(" lock") != std::string::npos)
      why = "is locked by another program (is an emulator running on it?) (" +
            std::string(kDaemon) + ": " + error + ")";
    else
      why = "cannot be opened as " + kind + " (" + kDaemon + ": " + error + ")";
    return false;
  }
  const json exportIt = {{"execute", "block-export-add"},
                         {"arguments",
                          {{"type", "fuse"},
                           {"id", node},
                           {"node-name", node},
                           {"mountpoint", view},
                           {"writable", writable},
                           {"allow-other", "off"}}}};
  if (!Execute(d, exportIt, error)) {
    std::string ignored;
    static_cast<void>(
        Execute(d, {{"execute", "blockdev-del"}, {"arguments", {{"node-name", node}}}}, ignored));
    unlink(view.c_str());
    why = "has no raw view (" + std::string(kDaemon) + ": " + error + ")";
    return false;
  }
  d.disks.push_back({st.st_dev, st.st_ino, view});
  file = view;
  return true;
}

void EndExports() {
  Daemon& d = State();
  if (!d.running) return;
  static_cast<void>(WriteAll(d.lifeline, "q"));
  CloseQuietly(d.lifeline);
  CloseQuietly(d.toDaemon);
  CloseQuietly(d.fromDaemon);
  int status = 0;
  while (waitpid(d.watcher, &status, 0) < 0 && errno == EINTR) {
  }
  d = Daemon{};
}

}  // namespace platform::image
