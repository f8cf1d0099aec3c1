// The child process side of the image drive.
#include "platform/images/mtools.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace platform::detail {

namespace {

// The descriptor the child finds the image on.
constexpr int kChildImageFd = 3;

// The host environment without the settings that change what mtools prints
// or where it looks for drives, plus the ones this layer reads it with.
std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.compare(0, 7, "MTOOLS_") == 0 || entry.compare(0, 9, "MTOOLSRC=") == 0 ||
        entry.compare(0, 3, "LC_") == 0 || entry.compare(0, 5, "LANG=") == 0)
      continue;
    env.push_back(entry);
  }
  for (const char* fixed :
       {"LC_ALL=C", "MTOOLSRC=/dev/null", "MTOOLS_SKIP_CHECK=1", "MTOOLS_DATE_STRING=yyyy-mm-dd",
        "MTOOLS_TWENTY_FOUR_HOUR_CLOCK=1", "MTOOLS_LOWER_CASE=0", "MTOOLS_LOCK_TIMEOUT=0"})
    env.emplace_back(fixed);
  return env;
}

// The search itself; FindOnPath keeps what it found.
std::string SearchPath(const std::string& program, const std::string& dirs) {
  std::size_t pos = 0;
  while (pos <= dirs.size()) {
    std::size_t end = dirs.find(':', pos);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(pos, end - pos);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + program;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
    pos = end + 1;
  }
  return "";
}

// What the PATH search found so far, by program name, and the PATH it
// searched: a run searches once per program while PATH stays the same.
struct PathCache {
  std::string searched;
  std::map<std::string, std::string> found;
};

PathCache g_pathCache;

MtoolsTimeLimit g_timeLimit;

// What one run of a program may read or write at most: the image, and the
// host files it is given (a copy into the image).
unsigned long long BytesOfWork(const std::vector<std::string>& args, int imageFd) {
  unsigned long long bytes = 0;
  struct stat st;
  if (imageFd >= 0 && fstat(imageFd, &st) == 0 && st.st_size > 0)
    bytes += static_cast<unsigned long long>(st.st_size);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-i") {
      ++i;
      continue;
    }
    if (args[i].compare(0, 2, "::") == 0) continue;
    if (stat(args[i].c_str(), &st) == 0 && S_ISREG(st.st_mode))
      bytes += static_cast<unsigned long long>(st.st_size);
  }
  return bytes;
}

long long NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

void SetMtoolsTimeLimit(const MtoolsTimeLimit& limit) {
  g_timeLimit = limit;
}

long long MtoolsTimeLimitMs(unsigned long long bytes) {
  const long long rate = g_timeLimit.bytesPerSecond > 0 ? g_timeLimit.bytesPerSecond : 1;
  return g_timeLimit.floorMs +
         static_cast<long long>(bytes / static_cast<unsigned long long>(rate)) * 1000 +
         static_cast<long long>(bytes % static_cast<unsigned long long>(rate)) * 1000 / rate;
}

std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  if (dirs != g_pathCache.searched) {
    g_pathCache.found.clear();
    g_pathCache.searched = dirs;
  }
  const auto known = g_pathCache.found.find(program);
  if (known != g_pathCache.found.end()) return known->second;
  std::string found = SearchPath(program, dirs);
  // A program not there may be installed later in the run.
  if (!found.empty()) g_pathCache.found[program] = found;
  return found;
}

std::string MtoolsImageArgument(unsigned long long offset) {
  std::string image = "/proc/self/fd/" + std::to_string(kChildImageFd);
  if (offset != 0) image += "@@" + std::to_string(offset);
  return image;
}

MtoolsRun RunMtools(const std::string& program, const std::vector<std::string>& args, int imageFd) {
  MtoolsRun run;
  const std::string path = FindOnPath(program);
  if (path.empty()) {
    run.err = program + ": not found (mtools is not installed)";
    return run;
  }
  const long long limitMs = MtoolsTimeLimitMs(BytesOfWork(args, imageFd));
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<std::string> env = ChildEnvironment();
  std::vector<char*> cenv;
  for (std::string& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    run.err = program + ": cannot be started (" + std::strerror(errno) + ")";
    return run;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    run.err = program + ": cannot be started (" + std::strerror(errno) + ")";
    close(out[0]);
    close(out[1]);
    return run;
  }
  // The image reaches the child as kChildImageFd: a copy of it, so that the
  // hand-over is a dup2 onto another descriptor, which clears its
  // close-on-exec flag, wherever the image was open.
  const int image = imageFd >= 0 ? fcntl(imageFd, F_DUPFD_CLOEXEC, kChildImageFd + 1) : -1;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  int spawnError = imageFd >= 0 && image < 0 ? errno : posix_spawn_file_actions_init(&actions);
  if (spawnError == 0) {
    spawnError = posix_spawnattr_init(&attributes);
    if (spawnError != 0) posix_spawn_file_actions_destroy(&actions);
  }
  const bool made = spawnError == 0;
  pid_t pid = -1;
  if (made) {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    for (const int rc :
         {posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0),
          posix_spawn_file_actions_adddup2(&actions, out[1], 1),
          posix_spawn_file_actions_adddup2(&actions, err[1], 2),
          image >= 0 ? posix_spawn_file_actions_adddup2(&actions, image, kChildImageFd) : 0,
          posix_spawnattr_setsigdefault(&attributes, &defaults),
          posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF)})
      if (spawnError == 0) spawnError = rc;
    if (spawnError == 0)
      spawnError =
          posix_spawn(&pid, path.c_str(), &actions, &attributes, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  if (image >= 0) close(image);
  close(out[1]);
  close(err[1]);
  if (spawnError != 0) {
    run.err = program + ": cannot be started (" + std::strerror(spawnError) + ")";
    close(out[0]);
    close(err[0]);
    return run;
  }
  const long long deadline = NowMs() + limitMs;
  bool stopped = false;
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  char buffer[65536];
  // Only the end of a stream ends its reading as complete; a failed read
  // or poll leaves the output cut short, which makes the run a failure.
  // The streams end when the child ends (or whatever it started that
  // holds them), so the time limit is kept here.
  while (open > 0) {
    const long long left = deadline - NowMs();
    if (left <= 0) {
      stopped = true;
      break;
    }
    const int ready = poll(fds, 2, static_cast<int>(left < 60000 ? left : 60000));
    if (ready == 0) continue;
    if (ready < 0) {
      if (errno == EINTR) continue;
      run.whole = false;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0) run.whole = false;
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  // The streams may have ended (closed by the child) with the child still
  // running: it has the rest of its time to end. It has mostly ended by
  // then, so the waits start short.
  long pauseNs = 200000;
  while (!stopped) {
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) break;
    const long long left = deadline - NowMs();
    if (left <= 0) {
      stopped = true;
      break;
    }
    struct timespec pause = {0, pauseNs};
    nanosleep(&pause, nullptr);
    if (pauseNs < 10000000) pauseNs *= 2;
  }
  if (stopped) {
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.started = true;
    run.whole = false;
    run.status = 128 + SIGKILL;
    run.err += program + ": stopped after " + std::to_string((limitMs + 999) / 1000) +
               " s, still running\n";
    return run;
  }
  run.started = !(WIFEXITED(status) && WEXITSTATUS(status) == 127 && run.out.empty());
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace platform::detail
