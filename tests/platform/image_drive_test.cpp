// Disk images as drives: the same services as on a directory drive, through
// mtools, checked against what mtools and fsck.fat see afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/images/mtools.h"
#include "platform/images/mtools_runner.h"
#include "read_back.h"
#include "support/disk_image.h"

using namespace platform;

namespace {

// Maps drive C: to a value for one test and back to nothing after it.
class ImageMapping {
 public:
  explicit ImageMapping(const std::string& value) {
    setenv("DOS_DRIVE_C", value.c_str(), 1);
    InitDrives();
  }
  ~ImageMapping() {
    unsetenv("DOS_DRIVE_C");
    InitDrives();
  }
};

int WriteAll(const std::string& path, const std::string& text) {
  int h = 0;
  if (int rc = CreateFile(path, h)) return rc;
  std::size_t done = 0;
  EXPECT_EQ(WriteFile(h, text.data(), text.size(), done), kDosOk);
  return CloseFile(h);
}

int Replace(const std::string& path, const std::string& text) {
  int h = 0;
  if (int rc = CreateReplacement(path, h)) return rc;
  std::size_t done = 0;
  EXPECT_EQ(WriteFile(h, text.data(), text.size(), done), kDosOk);
  return CommitReplacement(h);
}

std::vector<std::string> Listed(const std::string& pattern, uint8_t mask = 0x37) {
  std::vector<FindEntry> found;
  // An empty listing is "no more files"; the names found are what counts.
  IgnoreResult(FindFiles(pattern, mask, found));
  std::vector<std::string> names;
  for (const FindEntry& e : found) names.push_back(e.name);
  return names;
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// An mtools program replaced, for one test, by a shell script found first
// on PATH; "$REAL" in the script is the program it stands for.
class FakeTool {
 public:
  FakeTool(const std::string& dir, const std::string& name, const std::string& body)
      : path_(std::getenv("PATH")) {
    const std::string bin = dir + "/fake-" + name;
    std::filesystem::create_directories(bin);
    const std::string real = RunTool({"sh", "-c", "command -v " + name}).out;
    std::ofstream(bin + "/" + name)
        << "#!/bin/sh\nREAL='" << real.substr(0, real.find('\n')) << "'\n"
        << body << "\n";
    std::filesystem::permissions(bin + "/" + name, std::filesystem::perms::owner_all);
    setenv("PATH", (bin + ":" + path_).c_str(), 1);
  }
  ~FakeTool() { setenv("PATH", path_.c_str(), 1); }
  FakeTool(const FakeTool&) = delete;
  FakeTool& operator=(const FakeTool&) = delete;

 private:
  std::string path_;
};

}  // namespace

TEST(ImageDrive, ReadsNamesAttributesAndContentAsDosSeesThem) {
  DiskImage image(DiskImage::Kind::kFloppy);
  image.Put("CONFIG.SYS", "FILES=30\r\n");
  image.MakeDirectory("CONFIG");
  image.Put("CONFIG/CWORK", "DEVICE=HIMEM.SYS\r\n");
  image.Put("CONFIG/AWORK", "@ECHO OFF\r\n");
  image.Put("CONFIG/Long File Name.txt", "long\r\n");
  image.Put("IO.SYS", "io");
  image.Attrib("+h", "IO.SYS");
  image.Attrib("+s", "IO.SYS");
  image.Attrib("+r", "CONFIG/CWORK");
  ImageMapping map(image.File());
  ASSERT_TRUE(DriveExists('C'));

  EXPECT_EQ(Listed("C:\\*.*"), (std::vector<std::string>{"CONFIG", "CONFIG.SYS", "IO.SYS"}));
  EXPECT_EQ(Listed("C:\\*.*", 0x00), (std::vector<std::string>{"CONFIG.SYS"}));
  // The long name is seen through the short name the image holds.
  EXPECT_EQ(Listed("C:\\CONFIG\\*.*"),
            (std::vector<std::string>{"AWORK", "CWORK", "LONGFI~1.TXT"}));
  uint8_t attributes = 0;
  ASSERT_EQ(GetAttributes("c:\\config\\cwork", attributes), kDosOk);
  EXPECT_EQ(attributes, kAttrReadOnly | kAttrArchive);
  ASSERT_EQ(GetAttributes("C:\\IO.SYS", attributes), kDosOk);
  EXPECT_EQ(attributes, kAttrHidden | kAttrSystem | kAttrArchive);
  ASSERT_EQ(GetAttributes("C:\\CONFIG", attributes), kDosOk);
  EXPECT_TRUE(attributes & kAttrDirectory);

  std::vector<FindEntry> found;
  ASSERT_EQ(FindFiles("C:\\CONFIG.SYS", 0x27, found), kDosOk);
  EXPECT_EQ(found[0].size, 10u);
  EXPECT_GT(found[0].packedTime >> 25, 40u);  // a date after 2020

  EXPECT_EQ(ReadAll("c:\\Config.Sys"), "FILES=30\r\n");
  ASSERT_EQ(SetCurrentDrive('C'), kDosOk);
  ASSERT_EQ(ChangeDirectory("C:\\CONFIG"), kDosOk);
  EXPECT_EQ(ReadAll("awork"), "@ECHO OFF\r\n");
  EXPECT_EQ(ReadAll("LONGFI~1.TXT"), "long\r\n");
  EXPECT_EQ(ChangeDirectory("C:\\NONE"), kDosPathNotFound);
  EXPECT_EQ(ReadAll("C:\\NONE\\X"), "<missing>");
  int h = 0;
  EXPECT_EQ(OpenFile("C:\\NOFILE", OpenMode::kRead, h), kDosFileNotFound);
  EXPECT_EQ(OpenFile("C:\\CONFIG\\CWORK", OpenMode::kWrite, h), kDosAccessDenied);
}

TEST(ImageDrive, WritesKeepTheFileSystemSound) {
  DiskImage image(DiskImage::Kind::kFat32);
  image.Put("AUTOEXEC.BAT", "old\r\n");
  image.Put("LOCKED.TXT", "keep");
  image.Attrib("+r", "LOCKED.TXT");
  {
    ImageMapping map(image.File());
    EXPECT_EQ(WriteAll("C:\\NEW.TXT", "new file\r\n"), kDosOk);
    EXPECT_EQ(Replace("C:\\AUTOEXEC.BAT", "new\r\n"), kDosOk);
    EXPECT_EQ(ReadAll("C:\\AUTOEXEC.BAT"), "new\r\n");
    EXPECT_EQ(MakeDirectory("C:\\CONFIG"), kDosOk);
    EXPECT_EQ(MakeDirectory("C:\\CONFIG"), kDosAccessDenied);
    EXPECT_EQ(RenameFile("C:\\NEW.TXT", "C:\\CONFIG\\MOVED.TXT"), kDosOk);
    EXPECT_EQ(RenameFile("C:\\AUTOEXEC.BAT", "C:\\CONFIG\\MOVED.TXT"), kDosAccessDenied);
    EXPECT_EQ(Listed("C:\\CONFIG\\*.*"), (std::vector<std::string>{"MOVED.TXT"}));
    EXPECT_EQ(WriteAll("C:\\LOCKED.TXT", "x"), kDosAccessDenied);
    EXPECT_EQ(Replace("C:\\LOCKED.TXT", "x"), kDosAccessDenied);
    EXPECT_EQ(DeleteFile("C:\\LOCKED.TXT"), kDosAccessDenied);
    EXPECT_EQ(SetAttributes("C:\\LOCKED.TXT", kAttrArchive), kDosOk);
    EXPECT_EQ(DeleteFile("C:\\LOCKED.TXT"), kDosOk);
    EXPECT_EQ(RemoveDirectory("C:\\CONFIG"), kDosAccessDenied);  // not empty
    EXPECT_EQ(SetAttributes("C:\\CONFIG\\MOVED.TXT", kAttrHidden | kAttrArchive), kDosOk);
    EXPECT_EQ(Listed("C:\\CONFIG\\*.*", 0), std::vector<std::string>{});
    // An update in place and a time set on an unchanged file.
    int h = 0;
    ASSERT_EQ(OpenFile("C:\\AUTOEXEC.BAT", OpenMode::kReadWrite, h), kDosOk);
    uint64_t at = 0;
    EXPECT_EQ(SeekFile(h, 0, 2, at), kDosOk);
    std::size_t done = 0;
    EXPECT_EQ(WriteFile(h, "more\r\n", 6, done), kDosOk);
    ASSERT_EQ(CloseFile(h), kDosOk);
    const uint32_t stamp = (uint32_t{(2001 - 1980) << 9 | 2 << 5 | 3} << 16) | (4 << 11 | 5 << 5);
    EXPECT_EQ(SetFileTime("C:\\AUTOEXEC.BAT", stamp), kDosOk);
    uint32_t time = 0;
    EXPECT_EQ(GetFileTime("C:\\AUTOEXEC.BAT", time), kDosOk);
    EXPECT_EQ(time, stamp);
  }
  EXPECT_EQ(image.Read("AUTOEXEC.BAT"), "new\r\nmore\r\n");
  EXPECT_EQ(image.Read("CONFIG/MOVED.TXT"), "new file\r\n");
  EXPECT_FALSE(image.Exists("LOCKED.TXT"));
  EXPECT_EQ(Sorted(image.Names()), (std::vector<std::string>{"AUTOEXEC.BAT", "CONFIG"}));
  EXPECT_EQ(image.FsckProblems(), "");
  // The time went onto the image itself.
  ImageMapping again(image.File());
  uint32_t time = 0;
  EXPECT_EQ(GetFileTime("C:\\AUTOEXEC.BAT", time), kDosOk);
  EXPECT_EQ(time >> 16, uint32_t{(2001 - 1980) << 9 | 2 << 5 | 3});
}

TEST(ImageDrive, PartitionsOfAHardDiskImage) {
  DiskImage image(DiskImage::Kind::kFat16Two);
  image.UsePartition(1);
  image.Put("ONE.TXT", "1");
  image.UsePartition(2);
  image.Put("TWO.TXT", "2");
  {
    ImageMapping map(image.File());  // the active partition
    EXPECT_EQ(Listed("C:\\*.*"), std::vector<std::string>{"TWO.TXT"});
    EXPECT_EQ(WriteAll("C:\\MORE.TXT", "more"), kDosOk);
  }
  {
    ImageMapping map(image.File() + ":1");
    EXPECT_EQ(Listed("C:\\*.*"), std::vector<std::string>{"ONE.TXT"});
  }
  EXPECT_EQ(image.Read("MORE.TXT"), "more");
  EXPECT_EQ(image.FsckProblems(), "");
  image.UsePartition(1);
  EXPECT_EQ(image.FsckProblems(), "");
  testing::internal::CaptureStderr();
  {
    ImageMapping map(image.File() + ":3");
    EXPECT_FALSE(DriveExists('C'));
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "quorven: drive C: disk image " + image.File() + ": has no partition 3\n");
}

TEST(ImageDrive, TheNextStartCompletesAReplacementCutShort) {
  DiskImage image(DiskImage::Kind::kFloppy);
  // Stopped between the delete and the rename: the new file stands alone.
  image.Put("quorven-new 5 CONFIG.SYS", "new\r\n");
  // Stopped before the delete: the old file stands beside the new one.
  image.Put("AUTOEXEC.BAT", "old\r\n");
  image.Put("quorven-new 5 AUTOEXEC.BAT", "new\r\n");
  // A new file cut short (its size is not the one its name gives).
  image.Put("quorven-new 99 WIN.INI", "cut");
  {
    ImageMapping map(image.File());
    EXPECT_EQ(Listed("C:\\*.*"), (std::vector<std::string>{"AUTOEXEC.BAT", "CONFIG.SYS"}));
  }
  EXPECT_EQ(Sorted(image.Names()), (std::vector<std::string>{"AUTOEXEC.BAT", "CONFIG.SYS"}));
  EXPECT_EQ(image.Read("CONFIG.SYS"), "new\r\n");
  EXPECT_EQ(image.Read("AUTOEXEC.BAT"), "old\r\n");
  EXPECT_EQ(image.FsckProblems(), "");
}

namespace {

std::string BytesOf(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string BrokenChainLine(const std::string& image, const std::string& file,
                            const std::string& more = "") {
  return "quorven: drive C: disk image " + image + ": the file " + file +
         " has a broken cluster chain" + more + " (repair the image with fsck.fat)\n";
}

}  // namespace

// What a commit cut short left on free clusters (its entries written, its
// FAT not) is neither settled nor removed, and nothing more is written to
// the image, in this run or a later one: the image is refused as one with
// damaged FATs, naming the file.
TEST(ImageDrive, AFileOnFreeClustersIsNeverSettledNorWrittenPast) {
  const std::string content(3000, 'n');
  const std::string note = "3000 CONFIG.SYS\r\nend\r\n";
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string broken;
    std::string named;
    DiskImage::Break how = DiskImage::Break::kFree;
    bool directory = false;
  } cases[] = {
      {"a new file whose target is gone",
       {{"quorven-new 3000 CONFIG.SYS", content}},
       "quorven-new 3000 CONFIG.SYS",
       "quorven-new 3000 CONFIG.SYS"},
      {"a new file beside its target",
       {{"CONFIG.SYS", "old\r\n"}, {"quorven-new 3000 CONFIG.SYS", content}},
       "quorven-new 3000 CONFIG.SYS",
       "quorven-new 3000 CONFIG.SYS"},
      {"a staged file whose target is gone",
       {{"quorven-stage/CONFIG.SYS", content}, {"quorven-stage/quorven sizes", note}},
       "quorven-stage/CONFIG.SYS",
       "quorven-stage\\CONFIG.SYS"},
      // As many clusters as its size takes, but some of them twice.
      {"a staged file whose chain loops",
       {{"quorven-stage/CONFIG.SYS", content}, {"quorven-stage/quorven sizes", note}},
       "quorven-stage/CONFIG.SYS",
       "quorven-stage\\CONFIG.SYS",
       DiskImage::Break::kLoop},
      // The short name of a new file, its long name not written.
      {"a half-made new name",
       {{"CONFIG/QUORVE~1.NXT", content}},
       "CONFIG/QUORVE~1.NXT",
       "CONFIG\\QUORVE~1.NXT"},
      // Beside what a stop left, a directory that a failed write left on a
      // free cluster.
      {"a directory on a free cluster",
       {{"quorven-new 3000 CONFIG.SYS", content}, {"DOS/HIMEM.SYS", "x"}},
       "DOS",
       "DOS",
       DiskImage::Break::kFree,
       true},
      // A move of the staged files that freed its targets and then failed.
      {"a target beside the staging directory",
       {{"CONFIG/CWORK", content}, {"CONFIG/quorven-stage/quorven sizes", "end\r\n"}},
       "CONFIG/CWORK",
       "CONFIG\\CWORK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DiskImage image(DiskImage::Kind::kFloppy);
    image.MakeDirectory("CONFIG");
    for (const auto& [path, text] : c.files) {
      const std::size_t slash = path.rfind('/');
      if (slash != std::string::npos && !image.Exists(path.substr(0, slash)))
        image.MakeDirectory(path.substr(0, slash));
      image.Put(path, text);
    }
    image.BreakChain(c.broken, c.how);
    const std::string before = BytesOf(image.File());
    for (const char* run : {"first", "later"}) {
      SCOPED_TRACE(run);
      testing::internal::CaptureStderr();
      {
        ImageMapping map(image.File());
        EXPECT_EQ(Listed("C:\\CONFIG\\*.*"), std::vector<std::string>{});
        EXPECT_NE(WriteAll("C:\\CONFIG\\CAFTER", content), kDosOk);
        EXPECT_NE(WriteAll("C:\\AFTER.TXT", content), kDosOk);
      }
      std::string line = BrokenChainLine(image.File(), c.named);
      if (c.directory) line.replace(line.find("the file "), 9, "the directory ");
      EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
      EXPECT_TRUE(BytesOf(image.File()) == before);
    }
  }
}

TEST(ImageDrive, FullImagesAndFailingToolsKeepTheOldFile) {
  DiskImage image(DiskImage::Kind::kFloppy);
  image.Put("CONFIG.SYS", "old\r\n");
  {
    ImageMapping map(image.File());
    const std::string big(1500 * 1024, 'x');
    EXPECT_EQ(WriteAll("C:\\BIG.DAT", big), kDosDiskFull);
    EXPECT_EQ(Replace("C:\\CONFIG.SYS", big), kDosDiskFull);
    EXPECT_EQ(ReadAll("C:\\CONFIG.SYS"), "old\r\n");
    EXPECT_EQ(Listed("C:\\*.*"), std::vector<std::string>{"CONFIG.SYS"});

    // An mtools program that fails (here: the move of the new file over
    // the old one, after the old file went: "mmove -i IMAGE -D o NEW OLD").
    const std::string bin = image.Directory() + "/bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin + "/mmove")
        << "#!/bin/sh\nmdel -i \"$2\" \"$6\"\necho 'mmove: broken' >&2\nexit 1\n";
    std::filesystem::permissions(bin + "/mmove", std::filesystem::perms::owner_all);
    const std::string path = std::getenv("PATH");
    setenv("PATH", (bin + ":" + path).c_str(), 1);
    EXPECT_NE(Replace("C:\\CONFIG.SYS", "new\r\n"), kDosOk);
    setenv("PATH", path.c_str(), 1);
  }
  EXPECT_EQ(image.FsckProblems(), "");
  // The next start completes what the failed rename left.
  {
    ImageMapping map(image.File());
    EXPECT_EQ(ReadAll("C:\\CONFIG.SYS"), "new\r\n");
  }
  EXPECT_EQ(image.Names(), std::vector<std::string>{"CONFIG.SYS"});
}

TEST(ImageDrive, BadImagesAreDrivesThatDoNotExist) {
  DiskImage good(DiskImage::Kind::kFloppy);
  const std::string dir = good.Directory();
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    return dir + "/" + name;
  };
  std::string floppy;
  {
    std::ifstream in(good.File(), std::ios::binary);
    floppy.assign(std::istreambuf_iterator<char>(in), {});
  }
  // A floppy (FAT12, one reserved sector, two FATs of 9 sectors) with one
  // byte changed: damage that fsck.fat rejects, and that mtools would list
  // as an empty or a garbled directory, or write into.
  auto damaged = [&](const std::string& name, std::size_t at, uint8_t value) {
    std::string bytes = floppy;
    bytes[at] = static_cast<char>(value);
    return write(name, bytes);
  };
  const std::string damage = "the file system is damaged ";
  std::string pastEnd(512, '\0');
  pastEnd[446] = '\x80', pastEnd[450] = 6, pastEnd[454] = 1, pastEnd[458] = 0x40;
  pastEnd[510] = '\x55', pastEnd[511] = '\xAA';
  struct Case {
    std::string file;
    std::string why;
    std::string partition = "";  // ":N" after the path
  } cases[] = {
      {write("empty.img", ""), "too short for a FAT file system"},
      {write("text.img", std::string(4096, 'z')), "not a FAT file system"},
      {write("half.img", floppy.substr(0, floppy.size() / 2)),
       "is truncated (the file system is larger than the image)"},
      {write("past.img", pastEnd), "partition 1 lies past the end of the image"},
      // Partitions are numbered from 1; anything else names none.
      {dir + "/past.img", "has no partition 0", ":0"},
      {dir + "/past.img", "has no partition 5", ":5"},
      {dir + "/past.img", "has no partition x", ":x"},
      {damaged("media.img", 21, 0x12), damage + "(the boot sector's media byte is not valid)"},
      {damaged("reserved.img", 14, 2), damage + "(its FAT does not begin with the media byte)"},
      {damaged("fatsize.img", 22, 5), damage + "(the FAT is too small for the clusters)"},
      {damaged("fatmedia.img", 512, 0xF8), damage + "(its FAT does not begin with the media byte)"},
      {damaged("fats.img", 512 + 9 * 512 + 100, 0x07), damage + "(its two FATs differ)"},
  };
  for (const Case& c : cases) {
    const auto before = std::filesystem::last_write_time(c.file);
    testing::internal::CaptureStderr();
    {
      ImageMapping map(c.file + c.partition);
      EXPECT_FALSE(DriveExists('C')) << c.file << c.partition;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quorven: drive C: disk image " + c.file + ": " + c.why + "\n");
    EXPECT_EQ(std::filesystem::last_write_time(c.file), before);
  }
  // A path that names nothing is no image and says nothing.
  testing::internal::CaptureStderr();
  {
    ImageMapping map(dir + "/none.img");
    EXPECT_FALSE(DriveExists('C'));
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// An image file without write permission is a write-protected disk, also
// for root, whom the permission bits do not stop: it is read, never written.
TEST(ImageDrive, AnImageWithoutWritePermissionIsWriteProtected) {
  DiskImage image(DiskImage::Kind::kFloppy);
  image.Put("CONFIG.SYS", "old\r\n");
  std::filesystem::permissions(image.File(), std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::group_read |
                                                 std::filesystem::perms::others_read);
  auto bytes = [&] {
    std::ifstream in(image.File(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = bytes();
  {
    ImageMapping map(image.File());
    ASSERT_TRUE(DriveExists('C'));
    EXPECT_EQ(ReadAll("C:\\CONFIG.SYS"), "old\r\n");
    EXPECT_EQ(WriteAll("C:\\NEW.TXT", "new"), kDosWriteProtected);
    EXPECT_EQ(Replace("C:\\CONFIG.SYS", "new\r\n"), kDosWriteProtected);
    EXPECT_EQ(MakeDirectory("C:\\SUB"), kDosWriteProtected);
  }
  EXPECT_TRUE(bytes() == before);
}

// mtools stores every DOS name as it stands except one holding an
// apostrophe, which it turns into a long name over a made-up short one: such
// a new name is refused rather than created under another DOS name.
TEST(ImageDrive, NewNamesKeepTheirDosNameOrAreRefused) {
  DiskImage image(DiskImage::Kind::kFloppy);
  image.Put("OLD.TXT", "old");
  {
    ImageMapping map(image.File());
    EXPECT_EQ(WriteAll("C:\\A$#{}!~.(@)", "kept"), kDosOk);
    EXPECT_EQ(RenameFile("C:\\A$#{}!~.(@)", "C:\\%&-^_`.TXT"), kDosOk);
    EXPECT_EQ(WriteAll("C:\\A'B.TXT", "x"), kDosAccessDenied);
    EXPECT_EQ(Replace("C:\\CA'B", "x"), kDosAccessDenied);
    EXPECT_EQ(MakeDirectory("C:\\A'B"), kDosAccessDenied);
    EXPECT_EQ(RenameFile("C:\\OLD.TXT", "C:\\O'LD.TXT"), kDosAccessDenied);
  }
  EXPECT_EQ(Sorted(image.Names()), (std::vector<std::string>{"%&-^_`.TXT", "OLD.TXT"}));
  EXPECT_EQ(image.Read("%&-^_`.TXT"), "kept");
  EXPECT_EQ(image.FsckProblems(), "");
}

// C: and D: on two partitions of one disk image, as DOS gives them: both
// drives share the run's one open image and its locks; the same partition
// as a third drive is refused.
TEST(ImageDrive, TwoPartitionsOfOneImageAreTwoDrives) {
  DiskImage image(DiskImage::Kind::kFat16Two);
  setenv("DOS_DRIVE_D", (image.File() + ":2").c_str(), 1);
  setenv("DOS_DRIVE_E", image.File().c_str(), 1);  // the active one: partition 2
  testing::internal::CaptureStderr();
  {
    ImageMapping map(image.File() + ":1");
    EXPECT_TRUE(DriveExists('C'));
    EXPECT_TRUE(DriveExists('D'));
    EXPECT_FALSE(DriveExists('E'));
    EXPECT_EQ(WriteAll("C:\\ONE.TXT", "1"), kDosOk);
    EXPECT_EQ(WriteAll("D:\\TWO.TXT", "2"), kDosOk);
    const int other = open(image.File().c_str(), O_RDWR);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
    unsetenv("DOS_DRIVE_D");
    unsetenv("DOS_DRIVE_E");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "quorven: drive E: disk image " + image.File() + ": is already open as drive D:\n");
  EXPECT_EQ(image.Names(), std::vector<std::string>{"TWO.TXT"});
  EXPECT_EQ(image.FsckProblems(), "");
  image.UsePartition(1);
  EXPECT_EQ(image.Names(), std::vector<std::string>{"ONE.TXT"});
  EXPECT_EQ(image.FsckProblems(), "");
}

TEST(ImageDrive, ALockedImageIsAClearError) {
  DiskImage image(DiskImage::Kind::kFloppy);
  const int fd = open(image.File().c_str(), O_RDWR);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  testing::internal::CaptureStderr();
  {
    ImageMapping map(image.File());
    EXPECT_FALSE(DriveExists('C'));
  }
  EXPECT_NE(testing::internal::GetCapturedStderr().find("is locked by another program"),
            std::string::npos);
  close(fd);
  ImageMapping map(image.File());
  EXPECT_TRUE(DriveExists('C'));
}

TEST(ImageDrive, ReplacementsWaitingTogetherAreCommittedOneByOne) {
  DiskImage image(DiskImage::Kind::kFloppy);
  image.Put("A.TXT", "old a");
  image.Put("B.TXT", "old b");
  image.Put("C.TXT", "old c");
  auto create = [](const std::string& path, const std::string& text) {
    int h = -1;
    EXPECT_EQ(CreateReplacement(path, h), kDosOk);
    std::size_t done = 0;
    EXPECT_EQ(WriteFile(h, text.data(), text.size(), done), kDosOk);
    return h;
  };
  {
    ImageMapping map(image.File());
    const int a = create("C:\\A.TXT", "new a");
    const int b = create("C:\\B.TXT", "new b");
    const int c = create("C:\\C.TXT", "new c");
    const int d = create("C:\\D.TXT", "new d");
    ASSERT_EQ(CommitReplacement(a), kDosOk);
    // The others are on the image beside their targets, which still hold
    // the old files, also for a listing made afresh meanwhile.
    EXPECT_EQ(image.Read("A.TXT"), "new a");
    EXPECT_EQ(image.Read("B.TXT"), "old b");
    EXPECT_FALSE(image.Exists("D.TXT"));
    ASSERT_EQ(MakeDirectory("C:\\SUB"), kDosOk);
    EXPECT_EQ(Listed("C:\\*.*"), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT", "SUB"}));
    EXPECT_EQ(ReadAll("C:\\B.TXT"), "old b");
    // Written again after it went onto the image: the commit takes the end.
    std::size_t done = 0;
    EXPECT_EQ(WriteFile(b, " and more", 9, done), kDosOk);
    EXPECT_EQ(CommitReplacement(b), kDosOk);
    EXPECT_EQ(DiscardReplacement(c), kDosOk);
    EXPECT_EQ(CommitReplacement(d), kDosOk);
    EXPECT_EQ(ReadAll("C:\\B.TXT"), "new b and more");
    // Two replacements of one target, the same size: each commit puts its
    // own content in place.
    const int first = create("C:\\C.TXT", "one c");
    const int second = create("C:\\C.TXT", "two c");
    const int other = create("C:\\D.TXT", "last d");
    EXPECT_EQ(CommitReplacement(other), kDosOk);
    EXPECT_EQ(CommitReplacement(second), kDosOk);
    EXPECT_EQ(ReadAll("C:\\C.TXT"), "two c");
    EXPECT_EQ(CommitReplacement(first), kDosOk);
    EXPECT_EQ(ReadAll("C:\\C.TXT"), "one c");
  }
  EXPECT_EQ(Sorted(image.Names()),
            (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT", "D.TXT", "SUB"}));
  EXPECT_EQ(image.Read("B.TXT"), "new b and more");
  EXPECT_EQ(image.Read("C.TXT"), "one c");
  EXPECT_EQ(image.Read("D.TXT"), "last d");
  EXPECT_EQ(image.FsckProblems(), "");
}

TEST(ImageDrive, FilesOfSeveralDirectoriesFetchedTogetherKeepTheirOwnContent) {
  DiskImage image(DiskImage::Kind::kFloppy);
  // The same names (short and long) in two directories, a hidden file and
  // one too big to be fetched with the others.
  image.Put("CW1", "root cw1");
  image.Put("Read Me.txt", "root long");
  image.MakeDirectory("CONFIG");
  image.Put("CONFIG/CW1", "config cw1");
  image.Put("CONFIG/Read Me.txt", "config long");
  image.Put("CONFIG/AW1", "config aw1");
  image.Attrib("+h", "CONFIG/AW1");
  const std::string big(100 * 1024, 'b');
  image.Put("CONFIG/BIG.DAT", big);
  ImageMapping map(image.File());
  EXPECT_EQ(Listed("C:\\CONFIG\\*.*", 0),
            (std::vector<std::string>{"BIG.DAT", "CW1", "README~1.TXT"}));
  EXPECT_EQ(ReadAll("C:\\CONFIG\\CW1"), "config cw1");
  EXPECT_EQ(ReadAll("C:\\CW1"), "root cw1");
  EXPECT_EQ(ReadAll("C:\\README~1.TXT"), "root long");
  EXPECT_EQ(ReadAll("C:\\CONFIG\\README~1.TXT"), "config long");
  EXPECT_EQ(ReadAll("C:\\CONFIG\\AW1"), "config aw1");
  EXPECT_EQ(ReadAll("C:\\CONFIG\\BIG.DAT"), big);
}

TEST(ImageDrive, ResetForgetsImageHandlesAndWhatTheDriveKept) {
  DiskImage image(DiskImage::Kind::kFloppy);
  image.Put("A.TXT", "before");
  ImageMapping map(image.File());
  EXPECT_EQ(ReadAll("C:\\A.TXT"), "before");
  int reading = -1, replacing = -1;
  ASSERT_EQ(OpenFile("C:\\A.TXT", OpenMode::kRead, reading), kDosOk);
  ASSERT_EQ(CreateReplacement("C:\\A.TXT", replacing), kDosOk);
  image.Put("A.TXT", "changed outside");
  Reset();
  std::size_t done = 0;
  char byte = 0;
  EXPECT_EQ(ReadFile(reading, &byte, 1, done), kDosInvalidHandle);
  EXPECT_EQ(CommitReplacement(replacing), kDosInvalidHandle);
  EXPECT_EQ(ReadAll("C:\\A.TXT"), "changed outside");
  // The image stays locked only while a drive has it.
  unsetenv("DOS_DRIVE_C");
  Reset();
  const int fd = open(image.File().c_str(), O_RDWR);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  close(fd);
}

// A corrupted image whose directories never end: every answer comes, from
// what the image holds, and nothing is written to it.
TEST(ImageDrive, DirectoryLoopsInACorruptedImageGiveBoundedAnswers) {
  DiskImage image(DiskImage::Kind::kFat32);
  image.MakeDirectory("CONFIG");
  image.MakeDirectory("CONFIG/SUB");
  image.Put("CONFIG/CW1", "cw\r\n");
  image.MakeDirectory("CHAIN");
  image.Put("CHAIN/X", "x");
  image.LoopSubdirectoryToParent("CONFIG", "SUB");
  image.LoopClusterChain("CHAIN");
  ASSERT_NE(image.FsckProblems(), "");
  auto bytes = [&] {
    std::ifstream in(image.File(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = bytes();
  {
    ImageMapping map(image.File());
    ASSERT_TRUE(DriveExists('C'));
    EXPECT_EQ(Listed("C:\\CONFIG\\SUB\\SUB\\*.*"), (std::vector<std::string>{"CW1", "SUB"}));
    EXPECT_EQ(ReadAll("C:\\CONFIG\\SUB\\SUB\\SUB\\CW1"), "cw\r\n");
    std::string deep = "C:\\CONFIG";
    while (deep.size() < 120) deep += "\\SUB";
    std::vector<FindEntry> found;
    (void)FindFiles(deep + "\\*.*", 0x37, found);
    EXPECT_LE(found.size(), 2u);
    EXPECT_EQ(Listed("C:\\CHAIN\\*.*"), std::vector<std::string>{"X"});
    EXPECT_EQ(ReadAll("C:\\CHAIN\\X"), "x");
  }
  EXPECT_TRUE(bytes() == before);
}

// A listing is trusted only whole: an mtools child that cannot be started,
// whose output cannot be read, or whose output is cut short or not
// understood although it ended with 0, makes the listing fail (never an
// empty or shorter directory), and the next listing asks again.
TEST(ImageDrive, AListingThatIsNotWholeIsAnErrorNeverAShortList) {
  DiskImage image(DiskImage::Kind::kFloppy);
  image.MakeDirectory("CONFIG");
  image.Put("CONFIG/CWORK", "FILES=30\r\n");
  image.Put("CONFIG/AWORK", "@ECHO OFF\r\n");
  image.Attrib("+r", "CONFIG/CWORK");
  struct Case {
    const char* what;
    const char* program;
    FileOp op;                     // fails every call of the program, or
    const char* script = nullptr;  // the program is this script
  } cases[] = {
      {"mdir cannot be started", "mdir", FileOp::kStartChild},
      {"mdir's output cannot be read", "mdir", FileOp::kChildOutput},
      {"mattrib's output cannot be read", "mattrib", FileOp::kChildOutput},
      {"mdir's summary cut off", "mdir", {}, "\"$REAL\" \"$@\" | head -n -1"},
      {"an entry left out", "mdir", {}, "\"$REAL\" \"$@\" | grep -v AWORK"},
      {"an entry not understood", "mdir", {}, "\"$REAL\" \"$@\" | sed 's/^AWORK/ AWORK/'"},
      {"mattrib fails without a word", "mattrib", {}, "exit 1"},
      {"mattrib says nothing", "mattrib", {}, "exit 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageMapping map(image.File());
    ASSERT_TRUE(DriveExists('C'));
    {
      std::unique_ptr<FakeTool> fake;
      if (c.script) fake = std::make_unique<FakeTool>(image.Directory(), c.program, c.script);
      const std::string program = std::string("C:") + c.program;
      const FileOp op = c.op;
      const bool injected = !c.script;
      SetFaultInjector([&](FileOp asked, const std::string& path) {
        return injected && asked == op && path == program ? kDosGeneralFailure : 0;
      });
      std::vector<FindEntry> found;
      EXPECT_EQ(FindFiles("C:\\CONFIG\\*.*", 0x37, found), kDosGeneralFailure);
      EXPECT_TRUE(found.empty());
      uint8_t attributes = 0;
      EXPECT_EQ(GetAttributes("C:\\CONFIG\\CWORK", attributes), kDosGeneralFailure);
      int h = -1;
      EXPECT_EQ(CreateFile("C:\\CONFIG\\CWORK", h), kDosGeneralFailure);
      SetFaultInjector(nullptr);
    }
    EXPECT_EQ(Listed("C:\\CONFIG\\*.*"), (std::vector<std::string>{"AWORK", "CWORK"}));
    uint8_t attributes = 0;
    EXPECT_EQ(GetAttributes("C:\\CONFIG\\CWORK", attributes), kDosOk);
    EXPECT_EQ(attributes, kAttrReadOnly | kAttrArchive);
  }
  EXPECT_EQ(image.Read("CONFIG/CWORK"), "FILES=30\r\n");
  EXPECT_EQ(image.FsckProblems(), "");
}

// mcopy may end with 0 after a failed write into the image (EIO, or ENOSPC
// on the host). A file written is read back (by its size when large) before
// it is moved over its target or counts as made: one that does not read
// back as written fails the write, goes, and the target stays as it was.
TEST(ImageDrive, AFileThatDoesNotReadBackAsWrittenIsNeverTrusted) {
  DiskImage image(DiskImage::Kind::kFloppy);
  image.Put("CONFIG.SYS", "old\r\n");
  const std::string big(100 * 1024, 'b');
  image.Put("BIG.DAT", big);
  // Only writes into the image (the last argument names it) are spoilt.
  const std::string spoil =
      "for last; do :; done\n"
      "case \"$last\" in ::*)\n"
      "  skip=\n"
      "  for a; do\n"
      "    if [ \"$skip\" ]; then skip=; continue; fi\n"
      "    if [ \"$a\" = -i ]; then skip=1; continue; fi\n"
      "    [ -f \"$a\" ] && SPOIL\n"
      "  done;;\n"
      "esac\n"
      "exec \"$REAL\" \"$@\"";
  auto with = [&](const std::string& action) {
    std::string script = spoil;
    return script.replace(script.find("SPOIL"), 5, action);
  };
  const struct {
    const char* what;
    std::string script;
    bool shortened;  // a large file shows it by its size
  } cases[] = {
      {"cut short", with("truncate -s $(( $(stat -c %s \"$a\") / 2 )) \"$a\""), true},
      {"the same size, other bytes",
       with("tr a-z A-Z < \"$a\" > \"$a.x\" && cat \"$a.x\" > \"$a\""), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      ImageMapping map(image.File());
      FakeTool fake(image.Directory(), "mcopy", c.script);
      EXPECT_EQ(Replace("C:\\CONFIG.SYS", "new\r\n"), kDosGeneralFailure);
      EXPECT_EQ(WriteAll("C:\\NEW.TXT", "new file\r\n"), kDosGeneralFailure);
      if (c.shortened) {
        EXPECT_EQ(Replace("C:\\BIG.DAT", big + "more"), kDosGeneralFailure);
      }
      EXPECT_EQ(ReadAll("C:\\CONFIG.SYS"), "old\r\n");
      EXPECT_EQ(Listed("C:\\*.*"), (std::vector<std::string>{"BIG.DAT", "CONFIG.SYS"}));
    }
    EXPECT_EQ(Sorted(image.Names()), (std::vector<std::string>{"BIG.DAT", "CONFIG.SYS"}));
    EXPECT_EQ(image.Read("CONFIG.SYS"), "old\r\n");
    EXPECT_EQ(image.Read("BIG.DAT"), big);
    EXPECT_EQ(image.FsckProblems(), "");
  }
}

// A child that cannot be started in the middle of a commit (the pipes or
// the fork fail): the commit fails and takes its new file back in the same
// run, also when the removal fails at first; no later listing of the run
// takes that file for a replacement to complete.
TEST(ImageDrive, AFailedCommitTakesItsNewFileBackInTheSameRun) {
  DiskImage image(DiskImage::Kind::kFloppy);
  image.Put("A.TXT", "old a");
  const struct {
    const char* what;
    std::vector<std::string> failing;  // the children that fail, in turn
    bool discard;                      // B is discarded, not committed
  } cases[] = {
      {"the move", {"mmove"}, false},
      {"the move and its undoing", {"mmove", "mdel"}, false},
      {"the removal of a discarded file", {"mdel"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      ImageMapping map(image.File());
      int a = -1, b = -1;
      std::size_t done = 0;
      ASSERT_EQ(CreateReplacement("C:\\A.TXT", a), kDosOk);
      ASSERT_EQ(WriteFile(a, "new a", 5, done), kDosOk);
      ASSERT_EQ(CreateReplacement("C:\\B.TXT", b), kDosOk);
      ASSERT_EQ(WriteFile(b, "new b", 5, done), kDosOk);
      ASSERT_EQ(CommitReplacement(a), kDosOk);  // B waits beside its target
      std::vector<std::string> failing = c.failing;
      SetFaultInjector([&](FileOp op, const std::string& path) {
        if (op != FileOp::kStartChild || failing.empty() || path != "C:" + failing.front())
          return 0;
        failing.erase(failing.begin());
        return int{kDosGeneralFailure};
      });
      if (c.discard) {
        EXPECT_EQ(DiscardReplacement(b), kDosOk);
      } else {
        EXPECT_EQ(CommitReplacement(b), kDosGeneralFailure);
      }
      EXPECT_TRUE(failing.empty());
      SetFaultInjector(nullptr);
      EXPECT_EQ(MakeDirectory("C:\\SUB"), kDosOk);  // the root listed afresh
      EXPECT_EQ(Listed("C:\\*.*"), (std::vector<std::string>{"A.TXT", "SUB"}));
      EXPECT_EQ(Sorted(image.Names()), (std::vector<std::string>{"A.TXT", "SUB"}));
      EXPECT_EQ(RemoveDirectory("C:\\SUB"), kDosOk);
    }
    EXPECT_EQ(image.Names(), std::vector<std::string>{"A.TXT"});
    EXPECT_EQ(image.Read("A.TXT"), "new a");
    EXPECT_EQ(image.FsckProblems(), "");
    image.Put("A.TXT", "old a");
  }
}

// mmove, mdel and mren can end with 0 having done nothing: after a write
// into the image that failed (then saying so), or without a word. The step
// counts only when a fresh listing shows it done (the old file and the new
// one here of one size): else it fails, and the files are as they were, in
// the run's own view and on the image.
TEST(ImageDrive, AMoveOrDeleteThatEndsWith0HavingDoneNothingFails) {
  const std::string said = "echo 'plain_io: Input/output error' >&2; exit 0";
  const struct {
    const char* what;
    const char* tool;
    std::function<bool()> step;  // true when it failed as it should
  } cases[] = {
      {"a replacement", "mmove", [] { return Replace("C:\\A.TXT", "new a") != kDosOk; }},
      {"replacements committed together", "mmove",
       [] {
         int a = -1, b = -1;
         std::size_t done = 0;
         EXPECT_EQ(CreateReplacement("C:\\A.TXT", a), kDosOk);
         EXPECT_EQ(WriteFile(a, "new a", 5, done), kDosOk);
         EXPECT_EQ(CreateReplacement("C:\\B.TXT", b), kDosOk);
         EXPECT_EQ(WriteFile(b, "new b", 5, done), kDosOk);
         std::size_t committed = 0;
         const bool failed = CommitReplacements({a, b}, {false, false}, committed) != kDosOk;
         EXPECT_EQ(committed, 0u);
         EXPECT_EQ(DiscardReplacement(b), kDosOk);
         return failed;
       }},
      {"a delete", "mdel", [] { return DeleteFile("C:\\A.TXT") != kDosOk; }},
      {"a rename", "mren", [] { return RenameFile("C:\\A.TXT", "C:\\C.TXT") != kDosOk; }},
  };
  DiskImage image(DiskImage::Kind::kFloppy);
  image.Put("A.TXT", "old a");
  image.Put("B.TXT", "old b");
  for (const auto& c : cases) {
    for (const std::string& body : {std::string("exit 0"), said}) {
      SCOPED_TRACE(std::string(c.what) + ": " + body);
      {
        ImageMapping map(image.File());
        ASSERT_EQ(ReadAll("C:\\A.TXT"), "old a");
        FakeTool fake(image.Directory(), c.tool, body);
        EXPECT_TRUE(c.step());
        EXPECT_EQ(Listed("C:\\*.*"), (std::vector<std::string>{"A.TXT", "B.TXT"}));
        EXPECT_EQ(ReadAll("C:\\A.TXT"), "old a");
      }
      EXPECT_EQ(Sorted(image.Names()), (std::vector<std::string>{"A.TXT", "B.TXT"}));
      EXPECT_EQ(image.Read("A.TXT"), "old a");
      EXPECT_EQ(image.Read("B.TXT"), "old b");
      EXPECT_EQ(image.FsckProblems(), "");
    }
  }
}

// An mtools program that never ends (mdel on a broken cluster chain spins
// at full speed) is killed at its time limit and its step fails as a
// failing program does; the files stay as they were.
TEST(ImageDrive, AProgramThatNeverEndsFailsItsStep) {
  const struct {
    const char* what;
    const char* tool;
    std::function<bool()> step;  // true: it failed
  } cases[] = {
      {"a listing", "mdir",
       [] {
         std::vector<FindEntry> found;
         return FindFiles("C:\\SUB\\*.*", 0x37, found) != kDosOk;
       }},
      {"a write", "mcopy", [] { return Replace("C:\\A.TXT", "new a") != kDosOk; }},
      {"a replacement's move", "mmove", [] { return Replace("C:\\A.TXT", "new a") != kDosOk; }},
      {"a delete", "mdel", [] { return DeleteFile("C:\\A.TXT") != kDosOk; }},
  };
  DiskImage image(DiskImage::Kind::kFloppy);
  image.Put("A.TXT", "old a");
  image.MakeDirectory("SUB");
  detail::SetMtoolsTimeLimit({300, 1ll << 40});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      ImageMapping map(image.File());
      {
        FakeTool fake(image.Directory(), c.tool, "while :; do :; done");
        EXPECT_TRUE(c.step());
      }
      EXPECT_EQ(Listed("C:\\*.*"), (std::vector<std::string>{"A.TXT", "SUB"}));
      EXPECT_EQ(ReadAll("C:\\A.TXT"), "old a");
    }
    EXPECT_EQ(Sorted(image.Names()), (std::vector<std::string>{"A.TXT", "SUB"}));
    EXPECT_EQ(image.Read("A.TXT"), "old a");
    EXPECT_EQ(image.FsckProblems(), "");
  }
  detail::SetMtoolsTimeLimit({});
}

// The other way round: mmove and mdel that did their job and still end
// with 1. The fresh listing shows it done, so the step counts: a failure
// would leave the new file in place while its caller takes the old one for
// kept.
TEST(ImageDrive, AMoveOrDeleteThatIsDoneButEndsWith1Counts) {
  DiskImage image(DiskImage::Kind::kFloppy);
  image.Put("A.TXT", "old a");
  image.Put("B.TXT", "old b");
  {
    ImageMapping map(image.File());
    ASSERT_EQ(ReadAll("C:\\A.TXT"), "old a");
    {
      FakeTool fake(image.Directory(), "mmove", "\"$REAL\" \"$@\"; exit 1");
      EXPECT_EQ(Replace("C:\\A.TXT", "new a"), kDosOk);
    }
    {
      FakeTool fake(image.Directory(), "mdel", "\"$REAL\" \"$@\"; exit 1");
      EXPECT_EQ(DeleteFile("C:\\B.TXT"), kDosOk);
    }
    EXPECT_EQ(Listed("C:\\*.*"), std::vector<std::string>{"A.TXT"});
    EXPECT_EQ(ReadAll("C:\\A.TXT"), "new a");
  }
  EXPECT_EQ(image.Names(), std::vector<std::string>{"A.TXT"});
  EXPECT_EQ(image.Read("A.TXT"), "new a");
  EXPECT_EQ(image.FsckProblems(), "");
}

namespace {

// Every mtools program the image drive runs, in order, run on the host.
class RecordedMtools final : public detail::MtoolsRunner {
 public:
  RecordedMtools() { detail::UseMtools(this); }
  ~RecordedMtools() override { detail::UseMtools(nullptr); }
  detail::MtoolsRun Run(const std::string& program, const std::vector<std::string>& args,
                        int imageFd) override {
    programs.push_back(program);
    return detail::RunMtools(program, args, imageFd);
  }
  std::vector<std::string> programs;
};

// New content for each target, written into replacements left open.
std::vector<int> Replacements(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<int> handles;
  for (const auto& [path, text] : files) {
    int h = -1;
    EXPECT_EQ(CreateReplacement(path, h), kDosOk);
    std::size_t done = 0;
    EXPECT_EQ(WriteFile(h, text.data(), text.size(), done), kDosOk);
    handles.push_back(h);
  }
  return handles;
}

}  // namespace

namespace {

// mtools whose first mmove moves nothing, frees the clusters of a target
// and ends with `status` (0 after saying why, as mmove does after a failed
// write of the target directory); every run after it is recorded. Garbled,
// mshowfat's answer is not one it gives.
class MoveFreeingATarget final : public detail::MtoolsRunner {
 public:
  MoveFreeingATarget(const DiskImage& image, std::string target, int status, bool garbled)
      : image_(image), target_(std::move(target)), status_(status), garbled_(garbled) {
    detail::UseMtools(this);
  }
  ~MoveFreeingATarget() override { detail::UseMtools(nullptr); }
  detail::MtoolsRun Run(const std::string& program, const std::vector<std::string>& args,
                        int imageFd) override {
    if (moved) after.push_back(program);
    if (program == "mshowfat" && garbled_) {
      detail::MtoolsRun run = detail::RunMtools(program, args, imageFd);
      std::replace(run.out.begin(), run.out.end(), '<', '[');
      return run;
    }
    if (program != "mmove" || moved) return detail::RunMtools(program, args, imageFd);
    moved = true;
    image_.BreakChain(target_);
    detail::MtoolsRun run;
    run.started = true;
    run.status = status_;
    run.err = "plain_io: Input/output error\n";
    return run;
  }
  bool moved = false;
  std::vector<std::string> after;

 private:
  const DiskImage& image_;
  std::string target_;
  int status_;
  bool garbled_;
};

}  // namespace

// A move over stored files that fails after freeing a target's clusters
// ends the commit with its error, which names that file (or says that the
// chains cannot be checked when mshowfat's answer is not understood):
// nothing more is written (no rollback, no removal of the staged files,
// which would walk a broken chain), and the staging directory stays for
// later runs, which refuse the image too.
TEST(ImageDrive, AWriteThatLeavesABrokenChainEndsTheWritesToTheImage) {
  const std::string old(3000, 'o');
  const struct {
    int status;
    bool garbled;
  } cases[] = {{0, false}, {1, false}, {1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("mmove ends with " + std::to_string(c.status) + (c.garbled ? ", garbled" : ""));
    DiskImage image(DiskImage::Kind::kFloppy);
    image.MakeDirectory("CONFIG");
    image.Put("CONFIG/CWORK", old);
    image.Put("CONFIG/AWORK", old);
    const std::string line =
        c.garbled ? "quorven: drive C: disk image " + image.File() +
                        ": the cluster chains of its files cannot be checked (check the image "
                        "with fsck.fat)\n"
                  : BrokenChainLine(image.File(), "CONFIG\\CWORK",
                                    ", and what it held cannot be put back through mtools");
    testing::internal::CaptureStderr();
    {
      ImageMapping map(image.File());
      ASSERT_EQ(Listed("C:\\CONFIG\\*.*"), (std::vector<std::string>{"AWORK", "CWORK"}));
      MoveFreeingATarget mtools(image, "CONFIG/CWORK", c.status, c.garbled);
      std::vector<int> handles =
          Replacements({{"C:\\CONFIG\\CWORK", "new c"}, {"C:\\CONFIG\\AWORK", "new a"}});
      std::size_t committed = 9;
      EXPECT_NE(CommitReplacements(handles, {false, false}, committed), kDosOk);
      EXPECT_EQ(committed, 0u);
      ASSERT_TRUE(mtools.moved);
      // Only listings and the chain check came after the move.
      for (const std::string& program : mtools.after)
        EXPECT_TRUE(program == "mdir" || program == "mshowfat") << program;
      EXPECT_NE(WriteAll("C:\\CONFIG\\CWORK", old), kDosOk);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    EXPECT_TRUE(image.Exists("CONFIG/quorven-stage"));
    const std::string before = BytesOf(image.File());
    testing::internal::CaptureStderr();
    {
      ImageMapping map(image.File());
      EXPECT_EQ(Listed("C:\\CONFIG\\*.*"), std::vector<std::string>{});
      EXPECT_NE(WriteAll("C:\\CONFIG\\CAFTER", old), kDosOk);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              BrokenChainLine(image.File(), "CONFIG\\CWORK"));
    EXPECT_TRUE(BytesOf(image.File()) == before);
  }
}

TEST(ImageDrive, ReplacementsCommittedTogetherTakeOneCopyInAndAsFewMovesAsTheOrderAllows) {
  const struct {
    const char* what;
    std::vector<std::string> present;  // the targets there before
    std::vector<std::string> programs;
  } cases[] = {
      // The backups' phase is shown in place before the targets move.
      {"every target there",
       {"A.BAK", "B.BAK", "A.SYS", "B.BAT"},
       {"mcopy", "mcopy", "mmove", "mdir", "mmove", "mdir", "mdeltree"}},
      {"new backups first",
       {"A.SYS", "B.BAT"},
       {"mcopy", "mcopy", "mmove", "mdir", "mmove", "mdir", "mdeltree"}},
      // A new name may find no room where the replacement after it does:
      // the replacements wait for a move of their own.
      {"a new name inside a phase",
       {"B.BAK", "A.SYS", "B.BAT"},
       {"mcopy", "mcopy", "mmove", "mmove", "mdir", "mmove", "mdir", "mdeltree"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DiskImage image(DiskImage::Kind::kFloppy);
    for (const std::string& name : c.present) image.Put(name, "old " + name);
    image.MakeDirectory("SUB");
    image.Put("SUB/C.TXT", "old c");
    {
      ImageMapping map(image.File());
      ASSERT_EQ(Listed("C:\\*.*").size(), c.present.size() + 1);
      RecordedMtools mtools;
      std::vector<int> handles = Replacements({{"C:\\A.BAK", "new a.bak"},
                                               {"C:\\B.BAK", "new b.bak"},
                                               {"C:\\A.SYS", "new a.sys"},
                                               {"C:\\B.BAT", "new b.bat"}});
      std::size_t committed = 0;
      ASSERT_EQ(CommitReplacements(handles, {false, true, false, true}, committed), kDosOk);
      EXPECT_EQ(committed, 4u);
      EXPECT_EQ(mtools.programs, c.programs);
      EXPECT_EQ(ReadAll("C:\\B.BAT"), "new b.bat");
      EXPECT_EQ(mtools.programs, c.programs);  // read from what was written
      // Another directory of the same set is its own group.
      handles = Replacements({{"C:\\A.SYS", "newer a"}, {"C:\\SUB\\C.TXT", "new c"}});
      ASSERT_EQ(CommitReplacements(handles, {false, false}, committed), kDosOk);
      EXPECT_EQ(committed, 2u);
    }
    EXPECT_EQ(Sorted(image.Names()),
              (std::vector<std::string>{"A.BAK", "A.SYS", "B.BAK", "B.BAT", "SUB"}));
    EXPECT_EQ(image.Read("A.BAK"), "new a.bak");
    EXPECT_EQ(image.Read("B.BAK"), "new b.bak");
    EXPECT_EQ(image.Read("A.SYS"), "newer a");
    EXPECT_EQ(image.Read("SUB/C.TXT"), "new c");
    EXPECT_EQ(image.FsckProblems(), "");
  }
}

namespace {

// mtools whose mmove of several files passes over the first and still ends
// with 0, as mmove goes on after a file it could not move.
class MoveSkippingTheFirst final : public detail::MtoolsRunner {
 public:
  MoveSkippingTheFirst() { detail::UseMtools(this); }
  ~MoveSkippingTheFirst() override { detail::UseMtools(nullptr); }
  detail::MtoolsRun Run(const std::string& program, const std::vector<std::string>& args,
                        int imageFd) override {
    std::vector<std::string> rest(args);
    const auto staged = [](const std::string& a) { return a.find("quorven-stage") != a.npos; };
    const auto first = std::find_if(rest.begin(), rest.end(), staged);
    if (program != "mmove" || std::count_if(rest.begin(), rest.end(), staged) < 2)
      return detail::RunMtools(program, args, imageFd);
    rest.erase(first);
    detail::MtoolsRun run = detail::RunMtools(program, rest, imageFd);
    ++skipped;
    return run;
  }
  int skipped = 0;
};

}  // namespace

TEST(ImageDrive, APhaseIsShownInPlaceBeforeTheNextOneMoves) {
  DiskImage image(DiskImage::Kind::kFloppy);
  for (const char* name : {"A.BAK", "B.BAK", "A.SYS", "B.BAT"})
    image.Put(name, std::string("old ") + name);
  {
    ImageMapping map(image.File());
    ASSERT_EQ(Listed("C:\\*.*").size(), 4u);
    MoveSkippingTheFirst mtools;
    std::vector<int> handles = Replacements({{"C:\\A.BAK", "new a.bak"},
                                             {"C:\\B.BAK", "new b.bak"},
                                             {"C:\\A.SYS", "new a.sys"},
                                             {"C:\\B.BAT", "new b.bat"}});
    std::size_t committed = 9;
    EXPECT_NE(CommitReplacements(handles, {false, true, false, true}, committed), kDosOk);
    EXPECT_EQ(mtools.skipped, 1);  // the targets' move never came
    EXPECT_EQ(committed, 0u);
    EXPECT_EQ(ReadAll("C:\\A.SYS"), "old A.SYS");
  }
  EXPECT_EQ(image.Read("A.SYS"), "old A.SYS");
  EXPECT_EQ(image.Read("B.BAT"), "old B.BAT");
  EXPECT_EQ(image.Read("A.BAK"), "old A.BAK");
  EXPECT_EQ(Sorted(image.Names()), (std::vector<std::string>{"A.BAK", "A.SYS", "B.BAK", "B.BAT"}));
  EXPECT_EQ(image.FsckProblems(), "");
}

TEST(ImageDrive, ACommitTogetherThatFailsKeepsTheTargetsFromTheFailedOneOn) {
  const struct {
    const char* what;
    FileOp op;
    std::string failing;    // the path or program that fails
    int nth;                // at its nth call
    std::size_t committed;  // those before it
  } cases[] = {
      {"the copy in", FileOp::kStartChild, "C:mcopy", 1, 0},
      {"the read-back", FileOp::kStartChild, "C:mcopy", 2, 0},
      {"the move", FileOp::kStartChild, "C:mmove", 1, 0},
      {"the removal of the staging directory", FileOp::kStartChild, "C:mdeltree", 1, 3},
      {"the third commit", FileOp::kCommit, "C:\\C.TXT", 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DiskImage image(DiskImage::Kind::kFloppy);
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"})
      image.Put(name, std::string("old ") + name);
    {
      ImageMapping map(image.File());
      std::vector<int> handles =
          Replacements({{"C:\\A.TXT", "new a"}, {"C:\\B.TXT", "new b"}, {"C:\\C.TXT", "new c"}});
      int calls = 0;
      SetFaultInjector([&](FileOp op, const std::string& path) {
        if (op != c.op || path != c.failing) return 0;
        return ++calls == c.nth ? int{kDosGeneralFailure} : 0;
      });
      std::size_t committed = 0;
      const DosError rc = CommitReplacements(handles, {false, false, false}, committed);
      SetFaultInjector(nullptr);
      // A staging directory that could not go yet is no failure of the commit.
      EXPECT_EQ(rc == kDosOk, c.committed == 3);
      EXPECT_EQ(committed, c.committed);
      // The handles after the failed one are open as they were.
      for (std::size_t i = committed + 1; i < handles.size(); ++i)
        EXPECT_EQ(DiscardReplacement(handles[i]), kDosOk);
      EXPECT_EQ(Listed("C:\\*.*"), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
      EXPECT_EQ(ReadAll("C:\\C.TXT"), c.committed == 3 ? "new c" : "old C.TXT");
    }
    EXPECT_EQ(Sorted(image.Names()), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
    EXPECT_EQ(image.Read("A.TXT"), c.committed > 0 ? "new a" : "old A.TXT");
    EXPECT_EQ(image.Read("B.TXT"), c.committed > 1 ? "new b" : "old B.TXT");
    EXPECT_EQ(image.Read("C.TXT"), c.committed > 2 ? "new c" : "old C.TXT");
    EXPECT_EQ(image.FsckProblems(), "");
  }
}

TEST(ImageDrive, TheNextStartCompletesAMoveOfFilesCommittedTogetherThatAStopCut) {
  DiskImage image(DiskImage::Kind::kFloppy);
  image.MakeDirectory("quorven-stage");
  // Stopped inside the move: the target deleted, the new file not moved.
  image.Put("quorven-stage/CONFIG.SYS", "new config");
  // Stopped before the move: the target is still there.
  image.Put("AUTOEXEC.BAT", "old autoexec");
  image.Put("quorven-stage/AUTOEXEC.BAT", "new autoexec");
  // A new name whose commit did not come, and a file cut short.
  image.Put("quorven-stage/CONFIG.BAK", "new backup");
  image.Put("quorven-stage/WIN.INI", "cut");
  image.Put("quorven-stage/quorven sizes",
            "10 CONFIG.SYS\r\n12 AUTOEXEC.BAT\r\n9 WIN.INI\r\nend\r\n");
  {
    ImageMapping map(image.File());
    EXPECT_EQ(Listed("C:\\*.*"), (std::vector<std::string>{"AUTOEXEC.BAT", "CONFIG.SYS"}));
    EXPECT_EQ(ReadAll("C:\\CONFIG.SYS"), "new config");
  }
  EXPECT_EQ(Sorted(image.Names()), (std::vector<std::string>{"AUTOEXEC.BAT", "CONFIG.SYS"}));
  EXPECT_EQ(image.Read("CONFIG.SYS"), "new config");
  EXPECT_EQ(image.Read("AUTOEXEC.BAT"), "old autoexec");
  // A note cut short completes nothing.
  image.MakeDirectory("quorven-stage");
  image.Put("quorven-stage/MSDOS.SYS", "new msdos");
  image.Put("quorven-stage/quorven sizes", "9 MSDOS.SYS\r\n");
  {
    ImageMapping map(image.File());
    EXPECT_EQ(Listed("C:\\*.*"), (std::vector<std::string>{"AUTOEXEC.BAT", "CONFIG.SYS"}));
  }
  EXPECT_EQ(Sorted(image.Names()), (std::vector<std::string>{"AUTOEXEC.BAT", "CONFIG.SYS"}));
  EXPECT_EQ(image.Read("CONFIG.SYS"), "new config");
  EXPECT_EQ(image.FsckProblems(), "");
}

TEST(ImageDrive, AFileAMoveOfSeveralLeftBehindIsMovedOnItsOwn) {
  DiskImage image(DiskImage::Kind::kFloppy);
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) image.Put(name, std::string("old ") + name);
  {
    ImageMapping map(image.File());
    // mmove of several files that leaves the second where it is and goes
    // on, then fails.
    FakeTool mmove(image.Directory(), "mmove",
                   "if [ $# -gt 6 ]; then\n"
                   "  i=$1 img=$2 d=$3 o=$4; shift 4; first=$1; shift 2\n"
                   "  \"$REAL\" \"$i\" \"$img\" \"$d\" \"$o\" \"$first\" \"$@\"; exit 1\n"
                   "fi\n"
                   "exec \"$REAL\" \"$@\"");
    std::vector<int> handles =
        Replacements({{"C:\\A.TXT", "new a"}, {"C:\\B.TXT", "new b"}, {"C:\\C.TXT", "new c"}});
    std::size_t committed = 0;
    EXPECT_EQ(CommitReplacements(handles, {false, false, false}, committed), kDosOk);
    EXPECT_EQ(committed, 3u);
  }
  EXPECT_EQ(Sorted(image.Names()), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
  EXPECT_EQ(image.Read("A.TXT"), "new a");
  EXPECT_EQ(image.Read("B.TXT"), "new b");
  EXPECT_EQ(image.Read("C.TXT"), "new c");
  EXPECT_EQ(image.FsckProblems(), "");
}
