/*
 * Makes FAT disk images in a private temporary directory by running mkfs.fat, fdisk and mtools,
 * and moves files in and out of them with mtools. Commands go through RunTool, which gathers exit
 * status and output; Must turns a failing one into an exception. offset_ picks the file system in
 * use: zero means the whole file, otherwise the byte where a partition starts, and Target() puts
 * it into the form mtools takes. Damage the tools would refuse to make (looped directories, broken
 * cluster chains) is written straight into the image's bytes, found through the fields of the boot
 * sector.
 */
#include "support/disk_image.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <utility>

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
    // Keeps the tools' messages untranslated: Names() looks for the English "Directory for " in
    // mdir's output.
    setenv("LC_ALL", "C", 1);
    execvp(args[0], args.data());
    // _exit rather than exit, so that the child neither flushes the stdio buffers copied from the
    // test process nor runs its exit handlers.
    _exit(127);
  }
  // The parent's write end has to go first: while it is open, read() never reports end of file and
  // the loop below would not finish.
  close(pipeFds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, n);
  close(pipeFds[0]);
  int status = 0;
  // Waited for only after the output is drained; a child with more to say than the pipe holds
  // would otherwise block in write while the parent blocks here.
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

// The FAT32 file system of an image file, edited byte by byte.
class Fat32Bytes {
 public:
  // Takes the whole file into memory; the setters change only that copy until Save(). `offset` is
  // the byte where the file system's boot sector lies.
  Fat32Bytes(const std::string& file, uint64_t offset) : file_(file), offset_(offset) {
    std::ifstream in(file, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
    bytesPerSector_ = U16(offset + 11);
    sectorsPerCluster_ = Byte(offset + 13);
    reserved_ = U16(offset + 14);
    fats_ = Byte(offset + 16);
    fatSectors_ = U32(offset + 36);
    // The 16-bit FAT size at 22 is zero on FAT32, which keeps its size in the 32-bit field at 36;
    // FAT12 and FAT16 are turned away here.
    if (U16(offset + 22) != 0 || fatSectors_ == 0)
      throw std::runtime_error(file + " is no FAT32 image");
    root_ = U32(offset + 44);
  }
  uint32_t Root() const { return root_; }
  // The position of the entry with this 8.3 name ("SUB") in the first
  // cluster of a directory.
  std::size_t Entry(uint32_t directory, const std::string& name) const {
    // Directory entries hold names padded with spaces to 11 bytes, without a dot: "SUB" becomes
    // "SUB" and eight spaces. The name may not be longer than 11, as the subtraction is unsigned.
    std::string padded = name + std::string(11 - name.size(), ' ');
    const uint64_t start = ClusterStart(directory);
    for (uint64_t at = start; at < start + uint64_t{sectorsPerCluster_} * bytesPerSector_; at += 32)
      if (bytes_.compare(at, 11, padded) == 0) return at;
    throw std::runtime_error("no entry " + name);
  }
  // An entry keeps the cluster number in two halves, the high one at byte 20 and the low one at
  // 26.
  uint32_t FirstCluster(std::size_t entry) const { return U16(entry + 20) << 16 | U16(entry + 26); }
  void SetFirstCluster(std::size_t entry, uint32_t cluster) {
    Put16(entry + 20, cluster >> 16);
    Put16(entry + 26, cluster & 0xFFFF);
  }
  // The FAT entry of a cluster, in every copy of the FAT.
  void SetNext(uint32_t cluster, uint32_t next) {
    // All copies get the same value, so that they do not disagree. An entry takes four bytes:
    // cluster 5 is at byte 20 of each copy.
    for (unsigned copy = 0; copy < fats_; ++copy) {
      const uint64_t fat =
          offset_ + (uint64_t{reserved_} + uint64_t{copy} * fatSectors_) * bytesPerSector_;
      Put16(fat + 4 * cluster, next & 0xFFFF);
      Put16(fat + 4 * cluster + 2, next >> 16);
    }
  }
  void Save() const {
    std::ofstream out(file_, std::ios::binary | std::ios::trunc);
    out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
  }

 private:
  // The cast keeps bytes from 0x80 up from being sign-extended; at() throws when a position lies
  // past the end of the image.
  uint32_t Byte(uint64_t at) const { return static_cast<unsigned char>(bytes_.at(at)); }
  uint32_t U16(uint64_t at) const { return Byte(at) | Byte(at + 1) << 8; }
  uint32_t U32(uint64_t at) const { return U16(at) | U16(at + 2) << 16; }
  void Put16(uint64_t at, uint32_t value) {
    bytes_.at(at) = static_cast<char>(value & 0xFF);
    bytes_.at(at + 1) = static_cast<char>(value >> 8 & 0xFF);
  }
  // Clusters count from 2, the first one right after the last FAT. With 32 reserved sectors and
  // two FATs of 300, cluster 2 starts at sector 632 of the file system.
  uint64_t ClusterStart(uint32_t cluster) const {
    const uint64_t data =
        offset_ + (uint64_t{reserved_} + uint64_t{fats_} * fatSectors_) * bytesPerSector_;
    return data + uint64_t{cluster - 2} * sectorsPerCluster_ * bytesPerSector_;
  }

  std::string file_;
  uint64_t offset_;
  std::string bytes_;
  uint32_t bytesPerSector_ = 0, sectorsPerCluster_ = 0, reserved_ = 0, fats_ = 0, fatSectors_ = 0,
           root_ = 0;
};

}  // namespace

// Gives the subdirectory's entry its parent's first cluster, so that descending into it lists the
// parent again, without end. Both entries must be in the first cluster of their directories.
void DiskImage::LoopSubdirectoryToParent(const std::string& directory,
                                         const std::string& subdirectory) const {
  Fat32Bytes fat(file_, offset_);
  const uint32_t parent = fat.FirstCluster(fat.Entry(fat.Root(), directory));
  fat.SetFirstCluster(fat.Entry(parent, subdirectory), parent);
  fat.Save();
}

// Makes the directory's first cluster its own successor: a reader following the chain never meets
// an end mark.
void DiskImage::LoopClusterChain(const std::string& directory) const {
  Fat32Bytes fat(file_, offset_);
  const uint32_t first = fat.FirstCluster(fat.Entry(fat.Root(), directory));
  fat.SetNext(first, first);
  fat.Save();
}

// For FAT12 only. With kLoop the third cluster leads back to the first: for <2-7>, cluster 4 gets
// 2 and the chain runs 2, 3, 4, 2. Otherwise each cluster's entry becomes 0, free, while the
// directory entry still points at the first.
void DiskImage::BreakChain(const std::string& path, Break how) const {
  // mshowfat gives the chain as ranges: "::/NAME <2-7>".
  const std::string shown = RunTool({"mshowfat", "-i", Target(), "::/" + path}).out;
  std::vector<uint32_t> clusters;
  for (std::size_t at = shown.find('<'); at != std::string::npos; at = shown.find('<', at + 1)) {
    unsigned from = 0, to = 0;
    // "<2-7>" yields two numbers; "<5>" yields one and counts as the range 5 to 5.
    const int got = std::sscanf(shown.c_str() + at, "<%u-%u>", &from, &to);
    if (got == 1) to = from;
    for (unsigned n = from; got >= 1 && n <= to; ++n) clusters.push_back(n);
  }
  if (clusters.size() < (how == Break::kLoop ? 3u : 1u))
    throw std::runtime_error("no chain long enough: " + shown);
  std::vector<std::pair<uint32_t, uint32_t>> changes;  // cluster, its new FAT entry
  if (how == Break::kLoop) {
    changes.emplace_back(clusters[2], clusters[0]);
  } else {
    for (const uint32_t n : clusters) changes.emplace_back(n, 0);
  }
  std::fstream f(file_, std::ios::in | std::ios::out | std::ios::binary);
  // Zeroed so that a failed read shows up as a FAT size of 0 and is refused below.
  unsigned char boot[512] = {};
  f.seekg(static_cast<std::streamoff>(offset_));
  f.read(reinterpret_cast<char*>(boot), sizeof boot);
  const auto word = [&](int at) { return static_cast<unsigned>(boot[at] | boot[at + 1] << 8); };
  // From 4085 clusters on a disk is FAT16, whose entries are 16 bits wide, and the 12-bit packing
  // below would corrupt it.
  if (word(22) == 0 || word(19) == 0 || word(19) / boot[13] >= 4085)
    throw std::runtime_error(file_ + " is no FAT12 image");
  for (unsigned copy = 0; copy < boot[16]; ++copy) {
    const uint64_t fat = offset_ + (uint64_t{word(14)} + uint64_t{copy} * word(22)) * word(11);
    for (const auto& [n, value] : changes) {
      // Two entries share three bytes: cluster 4 starts at byte 6 and cluster 5 at byte 7, in the
      // middle of which they meet.
      const auto at = static_cast<std::streamoff>(fat + n * 3 / 2);
      unsigned char pair[2];
      // Read afresh for each change, as the byte shared with a neighbour may just have been
      // rewritten; the masks below keep the neighbour's four bits.
      f.seekg(at);
      f.read(reinterpret_cast<char*>(pair), 2);
      if (n % 2 == 0) {
        pair[0] = static_cast<unsigned char>(value & 0xFF);
        pair[1] = static_cast<unsigned char>((pair[1] & 0xF0) | (value >> 8));
      } else {
        pair[0] = static_cast<unsigned char>((pair[0] & 0x0F) | ((value & 0x0F) << 4));
        pair[1] = static_cast<unsigned char>(value >> 4);
      }
      // Reading moved the position on, and a file stream needs a seek between reading and writing.
      f.seekp(at);
      f.write(reinterpret_cast<const char*>(pair), 2);
    }
  }
}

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
      // 1 MiB gap, partition 1 of 16 MiB, partition 2 (active) of 16 MiB
      // (FAT16 below 32 MiB: type 4), in the geometry a BIOS gives a disk
      // of this size, 16 heads and 63 sectors a track, in the partition
      // table as in the boot sectors. fdisk takes that geometry (sfdisk
      // would fill in the table for 255 heads).
      const uint64_t mib = 1024 * 1024;
      { std::ofstream(file_, std::ios::binary).close(); }
      // The 1 MiB gap and two partitions of 16 MiB take 33 MiB, leaving one spare at the end.
      std::filesystem::resize_file(file_, 34 * mib);
      const std::string table =
          "label: dos\nstart=2048, size=32768, type=4\nstart=34816, size=32768, type=4, bootable\n";
      const std::string tableFile = dir_ + "/table";
      std::ofstream(tableFile) << table;
      const ToolRun fd =
          RunTool({"sh", "-c", "printf 'I\\n%s\\nw\\n' \"$1\" | fdisk -H 16 -S 63 \"$0\"", file_,
                   tableFile});
      if (fd.status != 0) throw std::runtime_error("fdisk: " + fd.out);
      // Bytes, as the "@@" suffix of mtools wants them; mformat's -H below gets sectors again,
      // 1048576 / 512 = 2048.
      offsets_[1] = 2048 * 512;
      offsets_[2] = 34816 * 512;
      for (int p = 1; p <= 2; ++p)
        Must({"mformat", "-i", file_ + "@@" + std::to_string(offsets_[p]), "-T", "32768", "-h",
              "16", "-s", "63", "-H", std::to_string(offsets_[p] / 512), "::"});
      offsets_[0] = offsets_[2];  // the active one
      offset_ = offsets_[0];
      break;
    }
  }
}

DiskImage::~DiskImage() {
  std::error_code ec;
  // The error_code form, since an exception leaving a destructor would end the test program.
  std::filesystem::remove_all(dir_, ec);
}

// Holds for every later call on this image: 1 and 2 are the partitions, 0 the active one. Only
// kFat16Two images have these offsets set by the constructor.
void DiskImage::UsePartition(int partition) {
  offset_ = offsets_[partition];
}

std::string DiskImage::Target() const {
  return offset_ ? file_ + "@@" + std::to_string(offset_) : file_;
}

void DiskImage::Put(const std::string& path, const std::string& content) const {
  const std::string host = dir_ + "/put.tmp";
  // The temporary stream closes at the end of the statement, so the content is complete on the
  // host before mcopy reads it.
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
    // File lines have the stem in columns 0 to 7, a space, then the extension in 9 to 11;
    // "AUTOEXEC BAT" becomes "AUTOEXEC.BAT". The length test comes first because it guards line[8]
    // and the substrings.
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
  // Names the entries one by one, so that the contents of hostDir land in the root and not hostDir
  // itself.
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
    // The size of either partition in the table the constructor writes; the two must change
    // together.
    std::vector<char> bytes(32768 * 512);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(target, std::ios::binary).write(bytes.data(), in.gcount());
  }
  // With -n fsck.fat only reports and leaves the image as it was.
  const ToolRun run = RunTool({"fsck.fat", "-n", target});
  if (offset_) std::filesystem::remove(target);
  return run.status == 0 ? "" : run.out;
}
