#include "support/disk_formats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/disk_image.h"

namespace fs = std::filesystem;

namespace {

bool OnPath(const std::string& program) {
  return RunTool({"sh", "-c", "command -v " + program}).status == 0;
}

// A file of /proc, whose process may end while it is read: what could be
// read.
std::string ReadWhole(const fs::path& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

}  // namespace

std::string DiskFormatsMissing() {
  for (const char* program : {"qemu-img", "qemu-storage-daemon"})
    if (!OnPath(program)) return std::string("no ") + program + " here";
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "no usable /dev/fuse here";
  if (geteuid() != 0 && !OnPath("fusermount3")) return "no fusermount3 here";
  // A FUSE mount may still be refused (a container without the right to
  // mount): one small export, tried once.
  static const std::string refused = [] {
    const ToolRun probe =
        RunTool({"sh", "-c",
                 "d=$(mktemp -d) && truncate -s 1M \"$d/disk\" && : >\"$d/view\" &&"
                 " qemu-storage-daemon --daemonize --pidfile \"$d/pid\""
                 " --blockdev driver=file,node-name=probe,filename=\"$d/disk\""
                 " --export type=fuse,id=probe,node-name=probe,mountpoint=\"$d/view\"; rc=$?;"
                 " if [ $rc = 0 ]; then p=$(cat \"$d/pid\"); kill \"$p\";"
                 " while [ -e /proc/\"$p\" ]; do sleep 0.01; done; fi; rm -rf \"$d\"; exit $rc"});
    return probe.status == 0 ? std::string() : "no FUSE export here: " + probe.out;
  }();
  return refused;
}

void ConvertDisk(const std::string& from, const std::string& to, const std::string& format,
                 const std::string& options) {
  std::vector<std::string> argv{"qemu-img", "convert", "-O", format};
  if (!options.empty()) argv.insert(argv.end(), {"-o", options});
  argv.insert(argv.end(), {from, to});
  const ToolRun run = RunTool(argv);
  if (run.status != 0) throw std::runtime_error("qemu-img convert failed: " + run.out);
}

std::string QemuCheckProblems(const std::string& disk) {
  const ToolRun run = RunTool({"qemu-img", "check", disk});
  // 63: the format has no check.
  return run.status == 0 || run.status == 63 ? "" : run.out;
}

std::string ExportLeftovers(const std::string& tmpDir) {
  std::string left;
  std::istringstream mounts(ReadWhole("/proc/mounts"));
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string device, mountpoint;
    fields >> device >> mountpoint;
    if (mountpoint.rfind(tmpDir + "/", 0) == 0) left += "mount " + mountpoint + "\n";
  }
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    const std::string command = ReadWhole(entry.path() / "cmdline");
    const std::string program = command.substr(0, command.find('\0'));
    if (fs::path(program).filename() != "qemu-storage-daemon") continue;
    const std::string environment = ReadWhole(entry.path() / "environ");
    if (environment.find(std::string("TMPDIR=") + tmpDir + '\0') != std::string::npos)
      left += "process " + entry.path().filename().string() + "\n";
  }
  for (const auto& entry : fs::directory_iterator(tmpDir, ignored))
    if (entry.path().filename().string().rfind("quorven-disks-", 0) == 0)
      left += "directory " + entry.path().string() + "\n";
  return left;
}

std::string ExportLeftoversAfterAWhile(const std::string& tmpDir) {
  // The watcher of a killed run waits up to a minute for the programs still
  // using a view, then up to a minute for the daemon to end: on a loaded
  // machine that is more than a few seconds, and still no hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(130);
  std::string left = ExportLeftovers(tmpDir);
  while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    left = ExportLeftovers(tmpDir);
  }
  return left;
}
