// Disks in QEMU's formats as drives, in this process: one daemon for all
// of a run's disks, started only for them, ended with the drives, and the
// disks then clean and holding what was written.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "read_back.h"
#include "support/disk_formats.h"
#include "support/disk_image.h"

using namespace platform;

namespace {

// Views and daemons of this test go below a directory of its own.
class PrivateTemporaryDirectory {
 public:
  PrivateTemporaryDirectory() {
    const char* before = std::getenv("TMPDIR");
    if (before) previous_ = before;
    had_ = before != nullptr;
    std::string pattern = std::filesystem::temp_directory_path().string() + "/quorven-tmp.XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    setenv("TMPDIR", dir_.c_str(), 1);
  }
  ~PrivateTemporaryDirectory() {
    if (had_) {
      setenv("TMPDIR", previous_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& Path() const { return dir_; }

 private:
  std::string dir_, previous_;
  bool had_ = false;
};

void Map(const std::vector<std::pair<std::string, std::string>>& drives) {
  for (char letter : {'C', 'D', 'E'}) unsetenv((std::string("DOS_DRIVE_") + letter).c_str());
  for (const auto& [variable, value] : drives) setenv(variable.c_str(), value.c_str(), 1);
  InitDrives();
}

int Write(const std::string& path, const std::string& text) {
  int h = 0;
  if (int rc = CreateFile(path, h)) return rc;
  std::size_t done = 0;
  EXPECT_EQ(WriteFile(h, text.data(), text.size(), done), kDosOk);
  return CloseFile(h);
}

int Count(const std::string& text, const std::string& word) {
  int n = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(BlockExport, OneDaemonServesEveryDiskOfTheRunAndEndsWithTheDrives) {
  const std::string missing = DiskFormatsMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  PrivateTemporaryDirectory tmp;
  DiskImage raw(DiskImage::Kind::kFat16Two);
  raw.UsePartition(1);
  raw.Put("ONE.TXT", "one\r\n");
  raw.UsePartition(2);
  raw.Put("TWO.TXT", "two\r\n");
  const std::string qcow2 = tmp.Path() + "/dos.qcow2";
  const std::string vdi = tmp.Path() + "/dos.vdi";
  ConvertDisk(raw.File(), qcow2, "qcow2");
  ConvertDisk(raw.File(), vdi, "vdi");

  // A raw image needs no daemon.
  Map({{"DOS_DRIVE_C", raw.File()}});
  EXPECT_EQ(ReadAll("C:\\TWO.TXT"), "two\r\n");
  EXPECT_EQ(ExportLeftovers(tmp.Path()), "");

  // Two partitions of one qcow2 disk and a VDI disk: one daemon, two views.
  Map({{"DOS_DRIVE_C", qcow2 + ":1"}, {"DOS_DRIVE_D", qcow2 + ":2"}, {"DOS_DRIVE_E", vdi}});
  EXPECT_EQ(ReadAll("C:\\ONE.TXT"), "one\r\n");
  EXPECT_EQ(ReadAll("D:\\TWO.TXT"), "two\r\n");
  EXPECT_EQ(ReadAll("E:\\TWO.TXT"), "two\r\n");
  EXPECT_EQ(Write("C:\\NEW.TXT", "new on one\r\n"), kDosOk);
  EXPECT_EQ(Write("E:\\NEW.TXT", "new on the vdi\r\n"), kDosOk);
  const std::string running = ExportLeftovers(tmp.Path());
  EXPECT_EQ(Count(running, "process "), 1) << running;
  EXPECT_EQ(Count(running, "mount "), 2) << running;

  Map({});
  EXPECT_EQ(ExportLeftovers(tmp.Path()), "");
  for (const std::string& disk : {qcow2, vdi}) EXPECT_EQ(QemuCheckProblems(disk), "") << disk;
  ConvertDisk(qcow2, raw.File(), "raw");
  raw.UsePartition(1);
  EXPECT_EQ(raw.Read("NEW.TXT"), "new on one\r\n");
  EXPECT_EQ(raw.FsckProblems(), "");
  ConvertDisk(vdi, raw.File(), "raw");
  raw.UsePartition(2);
  EXPECT_EQ(raw.Read("NEW.TXT"), "new on the vdi\r\n");
  EXPECT_EQ(raw.FsckProblems(), "");
}
