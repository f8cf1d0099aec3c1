#include "support/disk_image.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

ToolRun RunTool(const std::vector<std::string>& argv) {
  ToolRun run;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    const int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    close(pipeFds[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    setenv("MTOOLS_LOWER_CASE", "0", 1);
    setenv("LC_ALL", "C", 1);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(pipeFds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, n);
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

namespace {

void Must(const std::vector<std::string>& argv) {
  const ToolRun run = RunTool(argv);
  if (run.status != 0) throw std::runtime_error(argv[0] + " failed: " + run.out);
}

std::string MtoolsPath(const std::string& path) {
  return "::/" + path;
}

}  // namespace

DiskImage::DiskImage(Kind kind) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorven-img.XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  dir_ = pattern;
  file_ = dir_ + "/disk.img";
  switch (kind) {
    case Kind::kFloppy:
      Must({"mkfs.fat", "-C", "-F", "12", file_, "1440"});
      break;
    case Kind::kFat32:
      Must({"mkfs.fat", "-C", "-F", "32", file_, "40000"});
      break;
    case Kind::kFat16Two: {
      // 1 MiB gap, partition 1 of 16 MiB, partition 2 (active) of 16 MiB.
      const uint64_t mib = 1024 * 1024;
      { std::ofstream(file_, std::ios::binary).close(); }
      std::filesystem::resize_file(file_, 34 * mib);
      const std::string table =
          "label: dos\nstart=2048, size=32768, type=6\nstart=34816, size=32768, type=6, bootable\n";
      const std::string tableFile = dir_ + "/table";
      std::ofstream(tableFile) << table;
      const ToolRun sf = RunTool({"sh", "-c", "sfdisk -q \"$0\" < \"$1\"", file_, tableFile});
      if (sf.status != 0) throw std::runtime_error("sfdisk: " + sf.out);
      offsets_[1] = 2048 * 512;
      offsets_[2] = 34816 * 512;
      for (int p = 1; p <= 2; ++p)
        Must({"mformat", "-i", file_ + "@@" + std::to_string(offsets_[p]), "-T", "32768", "-h", "16",
              "-s", "63", "-H", std::to_string(offsets_[p] / 512), "::"});
      offsets_[0] = offsets_[2];  // the active one
      offset_ = offsets_[0];
      break;
    }
  }
}

DiskImage::~DiskImage() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void DiskImage::UsePartition(int partition) {
  offset_ = offsets_[partition];
}

std::string DiskImage::Target() const {
  return offset_ ? file_ + "@@" + std::to_string(offset_) : file_;
}

void DiskImage::Put(const std::string& path, const std::string& content) const {
  const std::string host = dir_ + "/put.tmp";
  std::ofstream(host, std::ios::binary) << content;
  Must({"mcopy", "-o", "-i", Target(), host, MtoolsPath(path)});
  std::filesystem::remove(host);
}

std::string DiskImage::Read(const std::string& path) const {
  const ToolRun run = RunTool({"mtype", "-i", Target(), MtoolsPath(path)});
  if (run.status != 0) throw std::runtime_error("mtype " + path + ": " + run.out);
  return run.out;
}

bool DiskImage::Exists(const std::string& path) const {
  return RunTool({"mdir", "-a", "-b", "-i", Target(), MtoolsPath(path)}).status == 0;
}

void DiskImage::MakeDirectory(const std::string& path) const {
  Must({"mmd", "-i", Target(), MtoolsPath(path)});
}

void DiskImage::Attrib(const std::string& flags, const std::string& path) const {
  Must({"mattrib", "-i", Target(), flags, MtoolsPath(path)});
}

std::vector<std::string> DiskImage::Names(const std::string& directory) const {
  const ToolRun run = RunTool({"mdir", "-a", "-i", Target(), MtoolsPath(directory)});
  std::vector<std::string> names;
  std::istringstream lines(run.out);
  std::string line;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (line.rfind("Directory for ", 0) == 0) {
      inside = true;
      continue;
    }
    if (!inside || line.size() < 13 || line[0] == ' ' || line[8] != ' ') continue;
    auto trim = [](std::string s) {
      while (!s.empty() && s.back() == ' ') s.pop_back();
      for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return s;
    };
    const std::string stem = trim(line.substr(0, 8)), ext = trim(line.substr(9, 3));
    if (stem == "." || stem == "..") continue;
    names.push_back(ext.empty() ? stem : stem + "." + ext);
  }
  return names;
}

void DiskImage::PutTree(const std::string& hostDir) const {
  std::vector<std::string> argv{"mcopy", "-s", "-o", "-m", "-i", Target()};
  for (const auto& e : std::filesystem::directory_iterator(hostDir)) argv.push_back(e.path());
  argv.push_back("::/");
  Must(argv);
}

std::string DiskImage::FsckProblems() const {
  // fsck.fat reads a partition through a copy of its bytes.
  std::string target = file_;
  if (offset_) {
    target = dir_ + "/part.img";
    std::ifstream in(file_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset_));
    std::vector<char> bytes(32768 * 512);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(target, std::ios::binary).write(bytes.data(), in.gcount());
  }
  const ToolRun run = RunTool({"fsck.fat", "-n", target});
  if (offset_) std::filesystem::remove(target);
  return run.status == 0 ? "" : run.out;
}
