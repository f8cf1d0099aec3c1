// The program on the emulators' own disks (qcow2, VHD, VDI, VMDK), made by
// qemu-img from a raw FAT16 disk with two partitions: every run must give
// what the same run gives on the raw disk, and the disk, read back through
// qemu-img, must then hold the same files, pass fsck.fat and qemu-img
// check, with no daemon or mount left. A disk in use or one QEMU cannot
// open is refused with one line and left as it was.
#include "support/disk_formats.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/disk_image.h"
#include "support/dosbox.h"
#include "support/program_run.h"

namespace {

namespace fs = std::filesystem;

using Tree = std::map<std::string, std::string>;  // path -> content ("/" for a directory)

// The files of one partition, copied out by mtools.
Tree PartitionTree(DiskImage& image, int partition) {
  image.UsePartition(partition);
  const fs::path out = image.Directory() + "/out";
  fs::remove_all(out);
  fs::create_directories(out);
  RunTool({"mcopy", "-s", "-n", "-i", image.Target(), "::/", out.string() + "/"});
  Tree tree;
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    const std::string rel = fs::relative(e.path(), out).string();
    if (e.is_directory()) {
      tree[rel] = "/";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream all;
      all << in.rdbuf();
      tree[rel] = all.str();
    }
  }
  fs::remove_all(out);
  return tree;
}

// The fixture, put in with times long past, two seconds apart in the order
// below. A run lists the configurations newest first and stamps what it
// writes to the minute: with the times of the moment the test fills a disk,
// a minute that begins between filling two disks, or between a run on one
// and on the other, would order their menus differently.
void Fill(DiskImage& image) {
  struct File {
    int partition;
    const char* path;
    const char* content;
  };
  static const File kFiles[] = {
      {2, "CONFIG.SYS", "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=10\r\n"},
      {2, "AUTOEXEC.BAT", "@ECHO OFF\r\nPROMPT $P$G\r\n"},
      {2, "CONFIG/CWORK", "FILES=30\r\nBUFFERS=20\r\n"},
      {2, "CONFIG/AWORK", "@ECHO OFF\r\n:*Work machine\r\nPATH C:\\DOS\r\n"},
      {2, "CONFIG/CGAMES", "FILES=20\r\n"},
      {2, "CONFIG/AGAMES", "@ECHO OFF\r\n:*Games\r\n"},
      {1, "CONFIG.SYS", "FILES=15\r\n"},
      {1, "AUTOEXEC.BAT", "@ECHO OFF\r\n"},
      {1, "CONFIG/CONE", "FILES=40\r\n"},
      {1, "CONFIG/AONE", "@ECHO OFF\r\n:*The first partition\r\n"},
  };
  time_t stamp = 946728000;  // 2000-01-01 12:00 UTC
  auto setTime = [&](const fs::path& path) {
    const timespec times[2] = {{stamp, 0}, {stamp, 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
      throw std::runtime_error("utimensat " + path.string());
    stamp += 2;
  };
  const fs::path tree = image.Directory() + "/fill";
  for (int partition : {2, 1}) {
    fs::remove_all(tree);
    fs::create_directories(tree / "CONFIG");
    for (const File& f : kFiles) {
      if (f.partition != partition) continue;
      std::ofstream(tree / f.path, std::ios::binary) << f.content;
      setTime(tree / f.path);
    }
    setTime(tree / "CONFIG");
    image.UsePartition(partition);
    image.PutTree(tree.string());
  }
  fs::remove_all(tree);
}

RunOptions NoKeys() {
  RunOptions o;
  o.keys = std::nullopt;
  return o;
}

std::vector<std::string> ErrLines(const RunResult& r) {
  std::vector<std::string> lines;
  std::istringstream in(r.err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Format {
  const char* name;
  const char* format;   // qemu-img's name
  const char* options;  // creation options
};

void PrintTo(const Format& f, std::ostream* out) {
  *out << f.name;
}

class DiskFormats : public ::testing::TestWithParam<Format> {
 protected:
  void SetUp() override {
    const std::string missing = DiskFormatsMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    Fill(raw_);
    disk_ = raw_.Directory() + "/dos." + GetParam().format;
    ConvertDisk(raw_.File(), disk_, GetParam().format, GetParam().options);
  }

  // The run on the raw disk and on the disk in the format (":N" after the
  // file in `partition`): the same exit code, output and screens, and
  // nothing of the export left after it. Returns the run on the disk.
  RunResult Both(const std::vector<std::string>& args, RunOptions options,
                 const std::string& partition = "") {
    options.environment["TMPDIR"] = box_.Directory();
    options.environment["DOS_DRIVE_C"] = raw_.File() + partition;
    options.environment["QV_DISK"] = raw_.File();
    const RunResult onRaw = box_.Run(args, options);
    options.environment["DOS_DRIVE_C"] = disk_ + partition;
    options.environment["QV_DISK"] = disk_;
    const RunResult onDisk = box_.Run(args, options);
    EXPECT_EQ(onDisk.exitCode, onRaw.exitCode) << onDisk.err;
    EXPECT_EQ(onDisk.out, onRaw.out);
    EXPECT_EQ(onDisk.err, onRaw.err);
    EXPECT_EQ(onDisk.screens.size(), onRaw.screens.size());
    for (std::size_t i = 0; i < onDisk.screens.size() && i < onRaw.screens.size(); ++i)
      EXPECT_EQ(onDisk.screens[i].Text(), onRaw.screens[i].Text()) << "picture " << i + 1;
    EXPECT_EQ(ExportLeftovers(box_.Directory()), "");
    return onDisk;
  }

  ProgramSandbox box_;
  DiskImage raw_{DiskImage::Kind::kFat16Two};
  std::string disk_;
};

}  // namespace

TEST_P(DiskFormats, EveryRunGivesWhatTheRawDiskGivesAndTheDiskHoldsIt) {
  const RunResult listed = Both({"--list", "/A=C:\\CONFIG"}, NoKeys());
  EXPECT_NE(listed.out.find("WORK"), std::string::npos) << listed.out << listed.err;
  EXPECT_EQ(Both({"/N=WORK", "/A=C:\\CONFIG"}, NoKeys()).exitCode, 0);
  EXPECT_EQ(Both({"/B=SAVED", "/A=C:\\CONFIG"}, NoKeys()).exitCode, 0);
  // The boot menu's K: the restart command finds the disk free.
  RunOptions menu;
  menu.keys = "Down K";
  menu.restart = "qemu-img info \"$QV_DISK\" >/dev/null && echo restart $1 with the disk free";
  const RunResult restarted = Both({"/A=C:\\CONFIG"}, menu);
  EXPECT_NE(restarted.out.find("restart cold with the disk free"), std::string::npos)
      << restarted.out << restarted.err;
  // The host's start after it: --boot reads the call line from the disk.
  RunOptions boot;
  boot.keys = "Esc";
  EXPECT_EQ(Both({"--boot"}, boot).exitCode, 0);
  // The other partition, chosen by number.
  const RunResult first = Both({"--list", "/A=C:\\CONFIG"}, NoKeys(), ":1");
  EXPECT_NE(first.out.find("ONE"), std::string::npos) << first.out << first.err;
  EXPECT_EQ(Both({"/N=ONE", "/A=C:\\CONFIG"}, NoKeys(), ":1").exitCode, 0);

  EXPECT_EQ(QemuCheckProblems(disk_), "");
  DiskImage back(DiskImage::Kind::kFat16Two);
  ConvertDisk(disk_, back.File(), "raw");
  for (int partition : {1, 2}) {
    SCOPED_TRACE("partition " + std::to_string(partition));
    EXPECT_EQ(PartitionTree(back, partition), PartitionTree(raw_, partition));
    EXPECT_EQ(back.FsckProblems(), "");
  }
  back.UsePartition(2);
  EXPECT_NE(back.Read("AUTOEXEC.BAT").find("set SYS="), std::string::npos);
  back.UsePartition(1);
  EXPECT_EQ(back.Read("CONFIG.SYS"), "FILES=40\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DiskFormats,
    ::testing::Values(Format{"Qcow2", "qcow2", ""},
                      Format{"DynamicVhd", "vpc", "subformat=dynamic"},
                      Format{"FixedVhd", "vpc", "subformat=fixed"}, Format{"Vdi", "vdi", ""},
                      Format{"Vmdk", "vmdk", ""},
                      Format{"VmdkDescriptor", "vmdk", "subformat=monolithicFlat"}),
    [](const ::testing::TestParamInfo<Format>& info) { return std::string(info.param.name); });

namespace {

// qemu-system-i386 with the disk attached and its processor stopped: an
// emulator that holds the disk as QEMU's own image locking holds it.
class Emulator {
 public:
  Emulator(const std::string& disk, const std::string& format) {
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      const std::string drive = "file=" + disk + ",format=" + format;
      execlp("qemu-system-i386", "qemu-system-i386", "-display", "none", "-S", "-nodefaults",
             "-drive", drive.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // It holds the disk once its image locks are on the file: QEMU opens the
    // file first and takes the locks a little later.
    for (int i = 0; i < 1500 && !holding_; ++i) {
      holding_ = HasOpen(disk) && HasLocks(disk);
      if (!holding_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Emulator() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  bool Holding() const { return holding_; }

 private:
  bool HasOpen(const std::string& disk) const {
    std::error_code ignored;
    const fs::path fds = "/proc/" + std::to_string(pid_) + "/fd";
    for (const auto& fd : fs::directory_iterator(fds, ignored))
      if (fs::read_symlink(fd.path(), ignored) == fs::path(disk)) return true;
    return false;
  }

  // QEMU locks an image with open file description locks, which
  // /proc/locks lists by device and inode.
  static bool HasLocks(const std::string& disk) {
    struct stat st {};
    if (stat(disk.c_str(), &st) != 0) return false;
    char id[64];
    std::snprintf(id, sizeof id, " %02x:%02x:%lu ", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
      if (line.find("OFDLCK") != std::string::npos && line.find(id) != std::string::npos)
        return true;
    return false;
  }

  pid_t pid_ = -1;
  bool holding_ = false;
};

bool EmulatorAvailable() {
  return RunTool({"sh", "-c", "command -v qemu-system-i386"}).status == 0;
}

}  // namespace

// A raw image and a qcow2 disk that an emulator runs on: the activation is
// refused with the one line of a locked image, and the disk stays as it was.
TEST(DiskInUse, AnEmulatorsDiskIsRefusedWithOneLineAndLeftAsItWas) {
  const std::string missing = DiskFormatsMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  if (!EmulatorAvailable()) GTEST_SKIP() << "no qemu-system-i386 here";
  DiskImage raw(DiskImage::Kind::kFat16Two);
  Fill(raw);
  const std::string qcow2 = raw.Directory() + "/dos.qcow2";
  ConvertDisk(raw.File(), qcow2, "qcow2");
  ProgramSandbox box;
  int rawExit = -2;
  for (const auto& [disk, format] : {std::pair<std::string, std::string>{raw.File(), "raw"},
                                     std::pair<std::string, std::string>{qcow2, "qcow2"}}) {
    SCOPED_TRACE(format);
    const std::string before = Bytes(disk);
    Emulator emulator(disk, format);
    ASSERT_TRUE(emulator.Holding());
    RunOptions o = NoKeys();
    o.environment["DOS_DRIVE_C"] = disk;
    o.environment["TMPDIR"] = box.Directory();
    const RunResult r = box.Run({"/N=WORK", "/A=C:\\CONFIG"}, o);
    const std::vector<std::string> lines = ErrLines(r);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    const std::string line = "quorven: drive C: disk image " + disk +
                             ": is locked by another program (is an emulator running on it?)";
    EXPECT_EQ(lines[0].substr(0, line.size()), line);
    if (format == "raw") {
      rawExit = r.exitCode;
      EXPECT_NE(rawExit, 0);
    } else {
      EXPECT_EQ(lines[0], line + " (qemu-storage-daemon: Failed to get \"write\" lock)");
      EXPECT_EQ(r.exitCode, rawExit);
    }
    EXPECT_TRUE(Bytes(disk) == before);
    EXPECT_EQ(ExportLeftovers(box.Directory()), "");
  }
}

// Disks the daemon cannot open: the line gives the daemon's reason, the
// disk stays as it was, no daemon is left.
TEST(DiskUnopenable, TheLineGivesTheDaemonsReasonAndNothingChanges) {
  const std::string missing = DiskFormatsMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  DiskImage raw(DiskImage::Kind::kFat16Two);
  const std::string dir = raw.Directory();
  const std::string gone = dir + "/gone.qcow2";
  const std::vector<std::vector<std::string>> makers = {
      {"qemu-img", "create", "-q", "-f", "qcow2", "-u", "-b", gone, "-F", "qcow2",
       dir + "/child.qcow2", "34M"},
      {"qemu-img", "create", "-q", "-f", "qcow2", "--object", "secret,id=s,data=secret", "-o",
       "encrypt.format=luks,encrypt.key-secret=s,encrypt.iter-time=100", dir + "/locked.qcow2",
       "34M"}};
  for (const auto& maker : makers) {
    const ToolRun made = RunTool(maker);
    ASSERT_EQ(made.status, 0) << made.out;
  }
  // The magic of a dynamic VHD, and nothing of a VHD behind it.
  {
    std::ofstream broken(dir + "/broken.vhd", std::ios::binary);
    broken << "conectix" << std::string(4096, '\0');
  }
  // A name the daemon's monitor, which speaks UTF-8 only, cannot be given.
  const std::string latin1 = dir + "/caf\xe9.qcow2";
  ConvertDisk(raw.File(), latin1, "qcow2");
  struct Case {
    std::string disk, reason;
  };
  const Case cases[] = {
      {dir + "/child.qcow2",
       "cannot be opened as a qcow2 disk (qemu-storage-daemon: Could not open backing file: "
       "Could not open '" +
           gone + "': No such file or directory)"},
      {dir + "/locked.qcow2", "cannot be opened as a qcow2 disk (qemu-storage-daemon: "},
      {dir + "/broken.vhd", "cannot be opened as a VHD disk (qemu-storage-daemon: "},
      {latin1,
       "cannot be opened as a qcow2 disk (qemu-storage-daemon: cannot be given a path that is "
       "not UTF-8)"},
  };
  ProgramSandbox box;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disk);
    const std::string before = Bytes(c.disk);
    RunOptions o = NoKeys();
    o.environment["DOS_DRIVE_C"] = c.disk;
    o.environment["TMPDIR"] = box.Directory();
    const RunResult r = box.Run({"/N=WORK", "/A=C:\\CONFIG"}, o);
    EXPECT_NE(r.exitCode, 0);
    const std::vector<std::string> lines = ErrLines(r);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    const std::string line = "quorven: drive C: disk image " + c.disk + ": " + c.reason;
    EXPECT_EQ(lines[0].substr(0, line.size()), line);
    EXPECT_TRUE(Bytes(c.disk) == before);
    EXPECT_EQ(ExportLeftovers(box.Directory()), "");
  }
}

// Without FUSE (here: /dev hidden in a mount namespace of the run's own),
// one line says so and names the disk.
TEST(DiskWithoutFuse, OneLineSaysSoAndNamesTheDisk) {
  const std::string missing = DiskFormatsMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  if (RunTool({"unshare", "-m", "--propagation", "private", "true"}).status != 0)
    GTEST_SKIP() << "no mount namespace for this test here";
  DiskImage raw(DiskImage::Kind::kFat16Two);
  Fill(raw);
  const std::string qcow2 = raw.Directory() + "/dos.qcow2";
  ConvertDisk(raw.File(), qcow2, "qcow2");
  const std::string before = Bytes(qcow2);
  ProgramSandbox box;
  const ToolRun r = RunTool({"unshare", "-m", "--propagation", "private", "sh", "-c",
                             "mount -t tmpfs none /dev && DOS_DRIVE_C=\"$0\" HOME=\"$1\" "
                             "TMPDIR=\"$1\" \"$2\" --list /A=C:\\\\CONFIG",
                             qcow2, box.Directory(), box.ProgramFile()});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("drive C: disk image " + qcow2 +
                       ": FUSE is not available here (no /dev/fuse); a qcow2 disk needs it"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_TRUE(Bytes(qcow2) == before);
  EXPECT_EQ(ExportLeftovers(box.Directory()), "");
}

// A real DOS starts from what an activation on a qcow2 disk wrote: DOSBox
// on the floppy read back from it.
TEST(DiskFormatsDosbox, DosRunsTheConfigurationActivatedOnAQcow2Disk) {
  const std::string missing = DiskFormatsMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  if (!DosboxAvailable()) GTEST_SKIP() << "no DOSBox here";
  DiskImage floppy(DiskImage::Kind::kFloppy);
  floppy.Put("CONFIG.SYS", "FILES=10\r\n");
  floppy.Put("AUTOEXEC.BAT", "@ECHO OFF\r\n");
  floppy.MakeDirectory("CONFIG");
  floppy.Put("CONFIG/CWORK", "FILES=30\r\n");
  floppy.Put("CONFIG/AWORK", "@ECHO OFF\r\nSET MACHINE=WORK\r\n");
  const std::string qcow2 = floppy.Directory() + "/floppy.qcow2";
  ConvertDisk(floppy.File(), qcow2, "qcow2");
  ProgramSandbox box;
  RunOptions o = NoKeys();
  o.environment["DOS_DRIVE_C"] = qcow2;
  o.environment["TMPDIR"] = box.Directory();
  ASSERT_EQ(box.Run({"/N=WORK", "/A=C:\\CONFIG"}, o).exitCode, 0);
  ConvertDisk(qcow2, floppy.File(), "raw");
  const DosboxStart start = StartImageInDosbox(floppy.File());
  ASSERT_TRUE(start.ran);
  EXPECT_EQ(start.environment.count("SYS") ? start.environment.at("SYS") : "", "WORK");
  EXPECT_EQ(start.environment.count("MACHINE") ? start.environment.at("MACHINE") : "", "WORK");
  EXPECT_EQ(floppy.FsckProblems(), "");
}
