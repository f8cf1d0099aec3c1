// The image drive's listing cache and prefetch, with a stand-in for mtools
// that answers from a directory of its own: what the drive asks mtools, and
// how often.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/images/mtools_runner.h"
#include "read_back.h"
#include "support/disk_image.h"

namespace {

using platform::detail::MtoolsRun;

// The root directory of a disk as mdir, mattrib and mcopy would show it.
class StandInMtools final : public platform::detail::MtoolsRunner {
 public:
  struct File {
    std::string stem, extension, content;
    bool hidden = false;
  };
  std::vector<File> root;
  std::map<std::string, std::string> written;  // files copied in, by name as given
  std::vector<std::string> programs;           // every run, in order
  int failCopies = 0;                          // the next mcopy runs that fail

  MtoolsRun Run(const std::string& program, const std::vector<std::string>& args, int) override {
    programs.push_back(program);
    MtoolsRun run;
    run.started = true;
    run.status = 0;
    // args: "-i" IMAGE, then the program's own.
    const std::vector<std::string> own(args.begin() + 2, args.end());
    if (program == "mdir") {
      run.out =
          " Volume in drive : has no label\n Volume Serial Number is 1234-ABCD\n"
          "Directory for ::/\n\n";
      std::size_t bytes = 0;
      for (const File& f : root) {
        char line[128];
        std::snprintf(line, sizeof line, "%-8s %-3s %10zu 2024-01-05  13:42 \n", f.stem.c_str(),
                      f.extension.c_str(), f.content.size());
        run.out += line;
        bytes += f.content.size();
      }
      run.out += "        " + std::to_string(root.size()) + " files" + "          " +
                 std::to_string(bytes) + " bytes\n";
    } else if (program == "mattrib") {
      for (const File& f : root)
        run.out += std::string("  A   ") + (f.hidden ? "H" : " ") + "      ::/" + Name(f) + "\n";
    } else if (program == "mmove") {
      // "-D" "o" ::/NEW ::/TARGET: the new file written takes its place.
      const std::string from = own[2].substr(3), to = own[3].substr(3);
      const auto dot = to.find('.');
      File moved{to.substr(0, dot), dot == std::string::npos ? "" : to.substr(dot + 1),
                 written[from]};
      written.erase(from);
      std::erase_if(root, [&](const File& f) { return Name(f) == to; });
      root.push_back(moved);
    } else if (program == "mshowfat") {
      // Whole chains of 512-byte clusters, one after the other.
      std::size_t next = 2;
      for (const std::string& path : own) {
        for (const File& f : root) {
          if (path != "::/" + Name(f)) continue;
          const std::size_t n = (f.content.size() + 511) / 512;
          run.out += path + (n == 0 ? " Root directory or empty file\n\n"
                                    : " <" + std::to_string(next) + "-" +
                                          std::to_string(next + n - 1) + ">\n");
          next += n;
        }
      }
    } else if (program == "mcopy" && failCopies > 0) {
      --failCopies;
      run.status = 1;
      run.err = "mcopy: cannot read the disk\n";
    } else if (program == "mcopy" && own.back().starts_with("::")) {
      // "-m" "-D" "o" HOSTFILES... ::/ (what is written is read back)
      for (std::size_t i = 3; i + 1 < own.size(); ++i) {
        std::ifstream in(own[i], std::ios::binary);
        written[std::filesystem::path(own[i]).filename().string()] =
            std::string(std::istreambuf_iterator<char>(in), {});
      }
    } else if (program == "mcopy") {
      // "-n" "-b" SOURCES... HOSTDIR/
      const std::string target = own.back();
      for (std::size_t i = 2; i + 1 < own.size(); ++i) {
        for (const File& f : root)
          if (own[i] == "::/*" || own[i] == "::/" + Name(f))
            std::ofstream(target + Name(f), std::ios::binary) << f.content;
        for (const auto& [name, content] : written)
          if (own[i] == "::/" + name) std::ofstream(target + name, std::ios::binary) << content;
      }
    }
    return run;
  }

  int RunsOf(const std::string& program) const {
    int count = 0;
    for (const std::string& p : programs) count += p == program;
    return count;
  }

 private:
  static std::string Name(const File& f) { return f.stem + "." + f.extension; }
};

// A floppy image mapped as I: with the stand-in answering for mtools.
class ImageCache : public ::testing::Test {
 protected:
  void SetUp() override {
    mtools_.root = {
        {"A", "SYS", "a"}, {"B", "BAT", "bb", true}, {"BIG", "DAT", std::string(70000, 'x')}};
    platform::detail::UseMtools(&mtools_);
    setenv("DOS_DRIVE_I", image_.File().c_str(), 1);
    platform::InitDrives();
    ASSERT_TRUE(platform::DriveExists('I'));
  }
  void TearDown() override {
    unsetenv("DOS_DRIVE_I");
    platform::InitDrives();
    platform::detail::UseMtools(nullptr);
  }

  DiskImage image_{DiskImage::Kind::kFloppy};
  StandInMtools mtools_;
};

TEST_F(ImageCache, OneListingAndOneCopyServeTheSmallFilesOfADirectory) {
  EXPECT_EQ(mtools_.programs, std::vector<std::string>{"mdir"});  // the root, at the opening
  EXPECT_EQ(ReadAll("I:\\A.SYS"), "a");
  EXPECT_EQ(mtools_.RunsOf("mcopy"), 1);
  // B.BAT came with it; the large file did not.
  EXPECT_EQ(ReadAll("I:\\B.BAT"), "bb");
  EXPECT_EQ(mtools_.RunsOf("mcopy"), 1);
  EXPECT_EQ(ReadAll("I:\\BIG.DAT").size(), 70000u);
  EXPECT_EQ(mtools_.RunsOf("mcopy"), 2);
  EXPECT_EQ(ReadAll("I:\\A.SYS"), "a");
  EXPECT_EQ(mtools_.RunsOf("mcopy"), 2);
  EXPECT_EQ(mtools_.RunsOf("mdir"), 1);
}

TEST_F(ImageCache, AttributesAreAskedOnceForAllListedDirectories) {
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<platform::FindEntry> found;
    ASSERT_EQ(platform::FindFiles("I:\\*.*", 0, found), platform::kDosOk);
    std::vector<std::string> names;
    for (const auto& e : found) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"A.SYS", "BIG.DAT"}));  // B.BAT is hidden
  }
  EXPECT_EQ(mtools_.RunsOf("mattrib"), 1);
  EXPECT_EQ(mtools_.RunsOf("mdir"), 1);
}

TEST_F(ImageCache, AFailedCopyIsReportedAndTheNextReadFetchesAgain) {
  mtools_.failCopies = 1;
  int handle = -1;
  EXPECT_NE(platform::OpenFile("I:\\A.SYS", platform::OpenMode::kRead, handle), platform::kDosOk);
  EXPECT_EQ(ReadAll("I:\\A.SYS"), "a");
  EXPECT_EQ(mtools_.RunsOf("mcopy"), 2);
}

// Writes `content` through a new replacement of `target`, left open.
int Replacement(const std::string& target, const std::string& content) {
  int handle = -1;
  EXPECT_EQ(platform::CreateReplacement(target, handle), platform::kDosOk);
  std::size_t done = 0;
  EXPECT_EQ(platform::WriteFile(handle, content.data(), content.size(), done), platform::kDosOk);
  return handle;
}

TEST_F(ImageCache, ReplacementsWaitingInOneDirectoryAreStagedInOneCopy) {
  ASSERT_EQ(ReadAll("I:\\A.SYS"), "a");
  const int first = Replacement("I:\\A.SYS", "new a");
  const int second = Replacement("I:\\BIG.DAT", "new big");
  mtools_.programs.clear();
  // One copy in, one read back of what it wrote, one move and the listing
  // that shows it done.
  ASSERT_EQ(platform::CommitReplacement(first), platform::kDosOk);
  EXPECT_EQ(mtools_.programs, (std::vector<std::string>{"mcopy", "mcopy", "mmove", "mdir"}));
  ASSERT_EQ(platform::CommitReplacement(second), platform::kDosOk);
  EXPECT_EQ(mtools_.programs,
            (std::vector<std::string>{"mcopy", "mcopy", "mmove", "mdir", "mmove", "mdir"}));
  EXPECT_EQ(ReadAll("I:\\A.SYS"), "new a");
  EXPECT_EQ(mtools_.programs.size(), 6u);  // read from what was written
}

TEST_F(ImageCache, AStagingCopyThatFailsLeavesTheTargetAndTakesItsFilesBack) {
  ASSERT_EQ(ReadAll("I:\\A.SYS"), "a");
  const int first = Replacement("I:\\A.SYS", "new a");
  const int second = Replacement("I:\\B.BAT", "new b");
  mtools_.programs.clear();
  mtools_.failCopies = 1;
  EXPECT_NE(platform::CommitReplacement(first), platform::kDosOk);
  // The chains are checked before the staged copies go.
  EXPECT_EQ(mtools_.programs, (std::vector<std::string>{"mcopy", "mdir", "mshowfat", "mdel"}));
  EXPECT_EQ(ReadAll("I:\\A.SYS"), "a");
  EXPECT_EQ(platform::DiscardReplacement(second), platform::kDosOk);
}

}  // namespace
