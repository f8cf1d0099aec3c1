// The program on a disk image as its boot drive: every scenario runs twice,
// once on a host directory and once on a FAT image made from the same tree,
// and must give the same exit code, output, screens and files; afterwards
// fsck.fat finds nothing to repair.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "forked_run.h"
#include "platform/dos.h"
#include "support/disk_formats.h"
#include "support/disk_image.h"
#include "support/dosbox.h"
#include "support/program_run.h"

namespace {

namespace fs = std::filesystem;

using Tree = std::map<std::string, std::string>;  // relative path -> content ("/" for a directory)

Tree HostTree(const std::string& root) {
  Tree tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    if (e.is_directory()) {
      tree[rel] = "/";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream all;
      all << in.rdbuf();
      tree[rel] = all.str();
    }
  }
  return tree;
}

// The call line names each sandbox's own program copy.
Tree WithoutSandbox(Tree tree) {
  const std::string from = "Z:\\", to = "\\QUORVEN ";
  for (auto& [path, content] : tree) {
    for (std::size_t at = content.find(from); at != std::string::npos;
         at = content.find(from, at + 1)) {
      const std::size_t end = content.find(to, at);
      const std::size_t line = content.find('\n', at);
      if (end != std::string::npos && end < line) content.replace(at, end - at, "Z:");
    }
  }
  return tree;
}

// The image's files, copied out by mtools itself.
Tree ImageTree(const DiskImage& image) {
  const std::string out = image.Directory() + "/out";
  fs::remove_all(out);
  fs::create_directories(out);
  RunTool({"mcopy", "-s", "-n", "-i", image.Target(), "::/", out + "/"});
  Tree tree = HostTree(out);
  fs::remove_all(out);
  return tree;
}

const char kConfig[] = "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=10\r\n";
const char kAutoexec[] = "@ECHO OFF\r\nPROMPT $P$G\r\n";

// One scenario on both kinds of drive.
class ImageTwin : public ::testing::Test {
 protected:
  void SetUp() override {
    Write("CONFIG.SYS", kConfig);
    Write("AUTOEXEC.BAT", kAutoexec);
    Write("DOS/README.TXT", "dos\r\n");
  }
  // Each file gets a time of its own, minutes apart: image times have whole
  // minutes only, so files written within one minute would tie there and
  // sort by name, but by their seconds on the directory drive.
  void Write(const std::string& rel, const std::string& content) {
    dir_.WriteFile(rel, content);
    const timespec when{kFirstFileTime + 120 * written_++, 0};
    const timespec times[2] = {when, when};
    const std::string host = dir_.DriveC() + "/" + rel;
    ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), times, 0), 0) << host;
    ready_ = false;
  }
  void WithConfigurations() {
    Write("CONFIG/CWORK", "FILES=30\r\nBUFFERS=20\r\n");
    Write("CONFIG/AWORK", "@ECHO OFF\r\n:*Work machine\r\nPATH C:\\DOS\r\n");
    Write("CONFIG/CGAMES", "FILES=20\r\n");
    Write("CONFIG/AGAMES", "@ECHO OFF\r\n:*Games\r\n");
  }
  // The image gets the tree as it stands now.
  void Ready() {
    if (ready_) return;
    image_.PutTree(dir_.DriveC());
    ready_ = true;
  }
  // Runs on both and checks they agree; returns the image run.
  RunResult Both(const std::vector<std::string>& args, RunOptions options = {}) {
    Ready();
    const RunResult onDir = dir_.Run(args, options);
    options.environment["DOS_DRIVE_C"] = image_.File();
    const RunResult onImage = imageBox_.Run(args, options);
    EXPECT_EQ(onImage.exitCode, onDir.exitCode) << onImage.err;
    EXPECT_EQ(onImage.out, onDir.out);
    EXPECT_EQ(onImage.err, onDir.err);
    EXPECT_EQ(onImage.screens.size(), onDir.screens.size());
    for (std::size_t i = 0; i < onImage.screens.size() && i < onDir.screens.size(); ++i)
      EXPECT_EQ(onImage.screens[i].Text(), onDir.screens[i].Text()) << "picture " << i + 1;
    EXPECT_EQ(WithoutSandbox(ImageTree(image_)), WithoutSandbox(HostTree(dir_.DriveC())));
    EXPECT_EQ(image_.FsckProblems(), "");
    return onImage;
  }

  ProgramSandbox dir_;
  ProgramSandbox imageBox_;
  DiskImage image_{DiskImage::Kind::kFat16Two};
  bool ready_ = false;
  static constexpr time_t kFirstFileTime = 1577880000;  // 2020-01-01 12:00 UTC
  int written_ = 0;
};

// Shell lines that free, in both FATs of a floppy (at 512 and 5120), the
// clusters mshowfat gives for `path` (a quoted shell word) in the image
// $img: what a failed FAT write leaves.
std::string FreeClusters(const std::string& path) {
  return "for n in $(/usr/bin/mshowfat -i \"$img\" " + path +
         " | sed 's/^[^<]*//' |\n"
         "           tr -c '0-9\\n' ' '); do\n"
         "  for fat in 512 5120; do\n"
         "    at=$((fat + n * 3 / 2))\n"
         "    set -- $(od -An -tu1 -j $at -N2 \"$img\")\n"
         "    if [ $((n % 2)) = 0 ]; then lo=0; hi=$(($2 & 240)); else lo=$(($1 & 15)); hi=0; fi\n"
         "    printf \"\\\\$(printf %o $lo)\\\\$(printf %o $hi)\" |\n"
         "      dd of=\"$img\" bs=1 seek=$at conv=notrunc 2>/dev/null\n"
         "  done\n"
         "done\n";
}

RunOptions NoKeys() {
  RunOptions o;
  o.keys = std::nullopt;
  return o;
}

RunOptions Keys(const std::string& keys) {
  RunOptions o;
  o.keys = keys;
  return o;
}

}  // namespace

TEST_F(ImageTwin, FirstRunSavesTheStartUpFilesAsSavedOrig) {
  const RunResult r = Both({"/A=C:\\CONFIG"}, Keys("Esc"));
  EXPECT_TRUE(image_.Exists("CONFIG"));
  EXPECT_NE(r.exitCode, -1);
}

TEST_F(ImageTwin, CommandLineActivationAndSave) {
  WithConfigurations();
  Both({"/N=WORK", "/A=C:\\CONFIG"}, NoKeys());
  EXPECT_EQ(image_.Read("CONFIG.SYS"), "FILES=30\r\nBUFFERS=20\r\n");
  EXPECT_EQ(image_.Read("CONFIG.BAK"), kConfig);
  Both({"/B=MINE", "/A=C:\\CONFIG"}, NoKeys());
  Both({"/N=GAMES", "/A=C:\\CONFIG"}, NoKeys());
  EXPECT_EQ(image_.Read("CONFIG.SYS"), "FILES=20\r\n");
}

TEST_F(ImageTwin, BootMenuColdStartRunsTheRestartCommand) {
  WithConfigurations();
  RunOptions o = Keys("Down Down K");
  o.restart = "echo restart $1";
  const RunResult r = Both({"/A=C:\\CONFIG"}, o);
  EXPECT_NE(r.out.find("restart cold"), std::string::npos);
  EXPECT_EQ(image_.Read("CONFIG.SYS"), "FILES=30\r\nBUFFERS=20\r\n");
}

TEST_F(ImageTwin, EditorCommandsAndIniMode) {
  WithConfigurations();
  Write("WINDOWS/SYSTEM.INI", "[boot]\r\nshell=progman.exe\r\n");
  Write("WINDOWS/WIN.INI", "[windows]\r\n");
  Both({"/D", "/A=C:\\CONFIG"}, Keys("c 'copied' Enter Esc"));
  Both({"/D", "/A=C:\\CONFIG"}, Keys("b 'boot' Enter Esc"));
  Both({"/D", "/A=C:\\CONFIG"}, Keys("Alt+I 'new text' Enter Esc"));
  Both({"/D", "/A=C:\\CONFIG"}, Keys("Left Alt+K Down Alt+K Esc"));
  Both({"/D", "/A=C:\\CONFIG"}, Keys("F2 Esc"));
}

TEST_F(ImageTwin, ASetupCommandChangesTheProgramFileOnly) {
  WithConfigurations();
  Both({"*02", "EDIT.COM"}, NoKeys());
}

TEST_F(ImageTwin, ReadOnlyAndHiddenFilesAndALongName) {
  WithConfigurations();
  Ready();
  image_.UsePartition(2);
  image_.Attrib("+r", "CONFIG.SYS");
  image_.Attrib("+h", "CONFIG/CGAMES");
  image_.Put("CONFIG/Long Name Here", "x\r\n");
  RunOptions o;
  o.keys = std::nullopt;
  o.environment["DOS_DRIVE_C"] = image_.File();
  // The read-only CONFIG.SYS becomes CONFIG.BAK, as on a directory drive.
  const RunResult r = imageBox_.Run({"/N=WORK", "/A=C:\\CONFIG"}, o);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(image_.Read("CONFIG.BAK"), kConfig);
  EXPECT_EQ(image_.Read("CONFIG.SYS"), "FILES=30\r\nBUFFERS=20\r\n");
  EXPECT_EQ(image_.FsckProblems(), "");
  o.keys = "Esc";
  const RunResult menu = imageBox_.Run({"/A=C:\\CONFIG"}, o);
  ASSERT_FALSE(menu.screens.empty());
  EXPECT_TRUE(menu.screens[0].Contains("WORK"));
  EXPECT_EQ(image_.FsckProblems(), "");
}

// E runs the host's editor on a host copy of the image file, which goes
// back onto the image because the editor changed it.
TEST_F(ImageTwin, TheHostsEditorChangesAFileOnTheImage) {
  WithConfigurations();
  const std::string editor = image_.Directory() + "/myedit";
  std::ofstream(editor) << "#!/bin/sh\nprintf 'REM edited\\r\\n' >> \"$1\"\n";
  fs::permissions(editor, fs::perms::owner_all);
  RunOptions o = Keys("Right e Esc");
  o.environment["EDITOR"] = editor;
  Both({"/D", "/A=C:\\CONFIG"}, o);
  const std::string edited = image_.Read("CONFIG/AGAMES") + image_.Read("CONFIG/AWORK");
  EXPECT_EQ(edited.find("REM edited\r\n"), edited.rfind("REM edited\r\n")) << edited;
  EXPECT_NE(edited.find("REM edited\r\n"), std::string::npos) << edited;
}

// The user's cycle: a boot menu activation on the image, then the host's
// start through --boot, which shows the new current configuration and
// starts the emulator (DOS_RESTART) with the image free of the lock.
TEST_F(ImageTwin, BootAfterABootMenuActivationOnTheImage) {
  WithConfigurations();
  const std::string restart = "flock -n -x '" + image_.File() + "' echo restart $1 unlocked";
  RunOptions menu = Keys("Down K");
  menu.restart = restart;
  const RunResult first = Both({"/T=7", "/S", "/A=C:\\CONFIG"}, menu);
  EXPECT_NE(first.out.find("restart cold unlocked"), std::string::npos) << first.out << first.err;
  const std::string chosen = image_.Read("CONFIG.SYS") == "FILES=20\r\n" ? "GAMES" : "WORK";
  RunOptions boot = Keys("Esc");
  boot.restart = restart;
  const RunResult r = Both({"--boot"}, boot);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  ASSERT_FALSE(r.screens.empty());
  EXPECT_TRUE(r.screens.front().Contains("current ** \u25ba " + chosen))
      << r.screens.front().Text();
  EXPECT_NE(r.screens.front().Row(1).find("Still 07 seconds to wait"), std::string::npos)
      << r.screens.front().Row(1);
}

// The program on a corrupted image whose configuration directory holds
// itself as a subdirectory: it answers and ends, and writes nothing.
TEST(ImageCorrupt, ADirectoryLoopEndsTheRunWithoutWritingAnything) {
  DiskImage image(DiskImage::Kind::kFat32);
  image.Put("CONFIG.SYS", kConfig);
  image.Put("AUTOEXEC.BAT", kAutoexec);
  image.MakeDirectory("CONFIG");
  image.Put("CONFIG/CWORK", "FILES=30\r\n");
  image.Put("CONFIG/AWORK", "@ECHO OFF\r\n:*Work machine\r\n");
  image.MakeDirectory("CONFIG/SUB");
  image.LoopSubdirectoryToParent("CONFIG", "SUB");
  auto bytes = [&] {
    std::ifstream in(image.File(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = bytes();
  ProgramSandbox box;
  RunOptions o;
  o.keys = std::nullopt;
  o.environment["DOS_DRIVE_C"] = image.File();
  const RunResult r = box.Run({"--list", "/A=C:\\CONFIG\\SUB\\SUB"}, o);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("WORK"), std::string::npos) << r.out;
  EXPECT_TRUE(bytes() == before);
}

// A file system that fsck.fat rejects for its boot sector or its FATs is
// refused before anything is written: the first start of the boot menu
// would save the start-up files into it (mtools lists the root of the
// first one as empty).
TEST(ImageCorrupt, ADamagedFileSystemIsRefusedBeforeAnythingIsWritten) {
  const struct {
    const char* what;
    std::size_t at;
    uint8_t value;
  } cases[] = {
      {"a boot sector with one reserved sector too many", 14, 2},
      {"a FAT copy that differs", 512 + 9 * 512 + 100, 0x07},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DiskImage image(DiskImage::Kind::kFloppy);
    image.Put("CONFIG.SYS", kConfig);
    image.Put("AUTOEXEC.BAT", kAutoexec);
    image.MakeDirectory("CONFIG");
    ASSERT_EQ(image.FsckProblems(), "");
    {
      std::fstream f(image.File(), std::ios::binary | std::ios::in | std::ios::out);
      f.seekp(static_cast<std::streamoff>(c.at));
      f.put(static_cast<char>(c.value));
    }
    auto bytes = [&] {
      std::ifstream in(image.File(), std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = bytes();
    ASSERT_NE(image.FsckProblems(), "");
    ProgramSandbox box;
    RunOptions o = Keys("Esc");
    o.environment["DOS_DRIVE_C"] = image.File();
    const RunResult r = box.Run({"/A=C:\\CONFIG"}, o);
    EXPECT_NE(r.exitCode, 0) << r.out;
    EXPECT_NE(r.err.find("disk image " + image.File() + ": the file system is damaged ("),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(bytes() == before);
  }
}

// A stored configuration whose clusters a failed move freed, beside the
// staging directory it left: every later run refuses the image as one with
// damaged FATs, naming the file, and writes nothing; fsck.fat is left to
// repair it.
TEST(ImageCorrupt, AFileWithABrokenClusterChainIsLeftForFsckByEveryRun) {
  DiskImage image(DiskImage::Kind::kFloppy);
  image.Put("CONFIG.SYS", kConfig);
  image.Put("AUTOEXEC.BAT", kAutoexec);
  image.MakeDirectory("CONFIG");
  image.Put("CONFIG/CWORK", "REM " + std::string(3000, 'w') + "\r\n");
  image.Put("CONFIG/AWORK", "@ECHO OFF\r\n:*Work machine\r\n");
  image.MakeDirectory("CONFIG/quorven-stage");
  image.Put("CONFIG/quorven-stage/quorven sizes", "end\r\n");
  image.BreakChain("CONFIG/CWORK");
  auto bytes = [&] {
    std::ifstream in(image.File(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = bytes();
  const std::string fsck = image.FsckProblems();
  ASSERT_NE(fsck, "");
  ProgramSandbox box;
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"B=AFTER"},
                                             {"/A=C:\\CONFIG", "B=AFTER"},
                                             {"/A=C:\\CONFIG", "N=WORK"},
                                             {"/A=C:\\CONFIG", "--list"},
                                             {"/A=C:\\CONFIG"}}) {
    SCOPED_TRACE(arguments.back());
    RunOptions o = Keys("Esc");
    o.environment["DOS_DRIVE_C"] = image.File();
    const RunResult r = box.Run(arguments, o);
    EXPECT_EQ(r.exitCode, 5) << r.out;  // wrong disk or directory
    EXPECT_NE(r.err.find("disk image " + image.File() +
                         ": the file CONFIG\\CWORK has a broken cluster chain (repair the "
                         "image with fsck.fat)"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(bytes() == before);
  }
  EXPECT_EQ(image.FsckProblems(), fsck);
}

// An activation whose files are in place, but whose removal of the staging
// directory failed after freeing that directory's cluster: the run is no
// success then (error 3, the image's line on standard error), and a later
// run refuses the image.
TEST(ImageCorrupt, AJobDoneThatLeftTheImageDamagedIsNoSuccess) {
  DiskImage image(DiskImage::Kind::kFloppy);
  image.Put("CONFIG.SYS", kConfig);
  image.Put("AUTOEXEC.BAT", kAutoexec);
  image.MakeDirectory("CONFIG");
  image.Put("CONFIG/CWORK", "FILES=30\r\n");
  image.Put("CONFIG/AWORK", "@ECHO OFF\r\n:*Work machine\r\n");
  const std::string bin = image.Directory() + "/fake-mdeltree";
  fs::create_directories(bin);
  // The staging directory's clusters freed in both FATs of the floppy (at
  // 512 and 5120), as a failed write of mdeltree leaves them.
  std::ofstream(bin + "/mdeltree") << "#!/bin/sh\n"
                                      "img=${2%%@@*}\n"
                                   << FreeClusters("\"$3\"")
                                   << "echo 'plain_io: Input/output error' >&2\n"
                                      "exit 1\n";
  fs::permissions(bin + "/mdeltree", fs::perms::owner_all);
  ProgramSandbox box;
  RunOptions o = NoKeys();
  o.environment["DOS_DRIVE_C"] = image.File();
  o.environment["PATH"] = bin + ":/usr/bin:/bin";
  const RunResult done = box.Run({"/N=WORK"}, o);
  EXPECT_EQ(done.exitCode, 3) << done.err;
  EXPECT_NE(done.err.find("disk image " + image.File() + ": "), std::string::npos) << done.err;
  EXPECT_EQ(image.Read("CONFIG.SYS"), "FILES=30\r\n");
  EXPECT_NE(image.FsckProblems(), "");

  o.environment.erase("PATH");
  const RunResult later = box.Run({"/B=AFTER", "/A=C:\\CONFIG"}, o);
  EXPECT_EQ(later.exitCode, 5) << later.err;
  EXPECT_FALSE(image.Exists("CONFIG/CAFTER"));
}

// A file of a new name (the one-shot record of --next, the removal journal
// of the editor's Alt+K) whose mcopy wrote its entry and then failed before
// its FAT (its clusters left free, said on standard error): that run writes
// nothing more, and the name it leaves makes a later run check the chains
// and refuse the image too, leaving it for fsck.fat.
TEST(ImageCorrupt, ANewFileWhoseFatWasNotWrittenIsRefusedByTheNextRunToo) {
  const struct {
    const char* what;
    const char* file;
    std::vector<std::string> arguments;
    std::optional<std::string> keys;
    int code;  // of the first run (-1: not the point here)
  } cases[] = {
      {"the record of --next", "QUORVEN.NXT", {"--next", "GAMES"}, std::nullopt, 3},
      {"the removal journal", "~QUORVEN.DEL", {"/D"}, "Alt+K Esc", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DiskImage image(DiskImage::Kind::kFloppy);
    image.Put("CONFIG.SYS", kConfig);
    image.Put("AUTOEXEC.BAT", kAutoexec);
    image.MakeDirectory("CONFIG");
    image.Put("CONFIG/CGAMES", "DEVICE=GAMES.SYS\r\n");
    image.Put("CONFIG/AGAMES", ":* Games\r\n");
    const std::string bin = image.Directory() + "/fake-mcopy";
    const std::string afterFault = image.Directory() + "/after-fault.img";
    fs::create_directories(bin);
    // The real copy, then, when it wrote FILE (under whatever name) into
    // the image, that file's clusters freed in both FATs of the floppy (at
    // 512 and 5120), as a failed FAT write leaves them.
    std::ofstream(bin + "/mcopy") << "#!/bin/sh\n"
                                     "/usr/bin/mcopy \"$@\" || exit\n"
                                     "img=; prev=; new=\n"
                                     "for a; do\n"
                                     "  [ \"$prev\" = -i ] && img=${a%%@@*}\n"
                                     "  case \"$a\" in ::*) ;; */'"
                                  << c.file << "'|*' " << c.file
                                  << "') new=${a##*/};; esac\n"
                                     "  prev=$a\n"
                                     "done\n"
                                     "case \"$a\" in ::*) ;; *) exit 0;; esac\n"
                                     "[ \"$new\" ] || exit 0\n"
                                  << FreeClusters("\"${a%/}/$new\"") << "cp \"$img\" '"
                                  << afterFault
                                  << "'\n"
                                     "echo 'plain_io: Input/output error' >&2\n";
    fs::permissions(bin + "/mcopy", fs::perms::owner_all);
    auto bytes = [](const std::string& file) {
      std::ifstream in(file, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    ProgramSandbox box;
    RunOptions o;
    o.keys = c.keys;
    o.environment["DOS_DRIVE_C"] = image.File();
    o.environment["PATH"] = bin + ":/usr/bin:/bin";
    // The new file's name on the image, as the reason gives it; the size
    // in it is the record's or the journal's.
    auto namesTheNewFile = [&](const std::string& err) {
      const std::string head = "disk image " + image.File() + ": the file CONFIG\\quorven-new ";
      const std::string tail = std::string(" ") + c.file +
                               " has a broken cluster chain (repair the image with fsck.fat)";
      const std::size_t at = err.find(head);
      return at != std::string::npos && err.find(tail, at) != std::string::npos;
    };
    const RunResult first = box.Run(c.arguments, o);
    if (c.code >= 0) {
      EXPECT_EQ(first.exitCode, c.code);
      EXPECT_EQ(first.err.rfind("quorven: C:\\CONFIG\\" + std::string(c.file) +
                                    ": File error with read or write (error 3); drive C: ",
                                0),
                0u)
          << first.err;
      EXPECT_EQ(std::count(first.err.begin(), first.err.end(), '\n'), 1) << first.err;
      EXPECT_TRUE(namesTheNewFile(first.err)) << first.err;
    }
    ASSERT_TRUE(fs::exists(afterFault)) << first.err;
    EXPECT_TRUE(bytes(image.File()) == bytes(afterFault));
    const std::string fsck = image.FsckProblems();
    EXPECT_NE(fsck, "");

    o.environment.erase("PATH");
    o.keys = std::nullopt;
    const RunResult later = box.Run({"/B=AFTER", "/A=C:\\CONFIG"}, o);
    EXPECT_EQ(later.exitCode, 5);  // wrong disk or directory
    EXPECT_TRUE(namesTheNewFile(later.err)) << later.err;
    EXPECT_FALSE(image.Exists("CONFIG/CAFTER"));
    EXPECT_TRUE(bytes(image.File()) == bytes(afterFault));
    EXPECT_EQ(image.FsckProblems(), fsck);
  }
}

TEST(ImageDosbox, DosRunsTheActivatedConfiguration) {
  if (!DosboxAvailable()) GTEST_SKIP() << "no DOSBox here";
  DiskImage floppy(DiskImage::Kind::kFloppy);
  floppy.Put("CONFIG.SYS", kConfig);
  floppy.Put("AUTOEXEC.BAT", kAutoexec);
  floppy.MakeDirectory("CONFIG");
  floppy.Put("CONFIG/CWORK", "FILES=30\r\n");
  floppy.Put("CONFIG/AWORK", "@ECHO OFF\r\nSET MACHINE=WORK\r\n");
  ProgramSandbox box;
  RunOptions o;
  o.keys = std::nullopt;
  o.environment["DOS_DRIVE_C"] = floppy.File();
  ASSERT_EQ(box.Run({"/N=WORK", "/A=C:\\CONFIG"}, o).exitCode, 0);
  const DosboxStart start = StartImageInDosbox(floppy.File());
  ASSERT_TRUE(start.ran);
  EXPECT_EQ(start.environment.count("SYS") ? start.environment.at("SYS") : "", "WORK");
  EXPECT_EQ(start.environment.count("MACHINE") ? start.environment.at("MACHINE") : "", "WORK");
  EXPECT_EQ(floppy.FsckProblems(), "");
}

namespace {

// Starts the sandbox copy on the image in a process group of its own, so
// that the mtools program it may be running when it is killed can be
// waited for (a killed program leaves its child to finish its one step).
pid_t StartActivation(const ProgramSandbox& box, const std::string& image) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    const char* path = std::getenv("PATH");
    // A killed run cannot remove its private host directory: it stays in
    // the sandbox, not in the host's /tmp.
    const std::string env[] = {std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
                               "HOME=" + box.Directory(), "DOS_DRIVE_C=" + image,
                               "TMPDIR=" + box.Directory()};
    char* envp[] = {const_cast<char*>(env[0].c_str()), const_cast<char*>(env[1].c_str()),
                    const_cast<char*>(env[2].c_str()), const_cast<char*>(env[3].c_str()), nullptr};
    const std::string program = box.ProgramFile();
    if (chdir(box.Directory().c_str()) != 0) _exit(126);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("/N=WORK"),
                    const_cast<char*>("/A=C:\\CONFIG"), nullptr};
    execve(program.c_str(), argv, envp);
    _exit(127);
  }
  setpgid(pid, pid);
  return pid;
}

void AwaitGroup(pid_t group) {
  // Each is one mtools step, ending by itself: a second or more on a
  // loaded machine, a minute at the very most.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (kill(-group, 0) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

}  // namespace

// SIGKILL at seeded moments of an activation on an image, raw or the same
// floppy as a qcow2 disk (reached through its export): each start-up file
// is then whole, old or new, and stays so after the next start (which
// completes a replacement cut between its delete and its rename); fsck.fat
// finds nothing to repair, nor qemu-img check on the qcow2 disk, and the
// killed run's export is gone.
class ImageCrash : public ::testing::TestWithParam<std::string> {};

TEST_P(ImageCrash, ActivationKilledAtSeededMomentsLeavesOldOrNewFiles) {
  const std::string format = GetParam();
  if (format != "raw") {
    const std::string missing = DiskFormatsMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
  }
  ProgramSandbox imageBox_;
  DiskImage image_(DiskImage::Kind::kFloppy);
  image_.Put("CONFIG.SYS", kConfig);
  image_.Put("AUTOEXEC.BAT", kAutoexec);
  image_.MakeDirectory("CONFIG");
  image_.Put("CONFIG/CWORK", "FILES=30\r\nBUFFERS=20\r\n");
  image_.Put("CONFIG/AWORK", "@ECHO OFF\r\n:*Work machine\r\nPATH C:\\DOS\r\n");
  const std::string pristine = image_.Directory() + "/pristine.img";
  fs::copy_file(image_.File(), pristine);
  // The disk the runs use; image_ holds what it reads back as.
  const std::string disk =
      format == "raw" ? image_.File() : image_.Directory() + "/floppy." + format;
  auto restore = [&] {
    if (format == "raw") {
      fs::copy_file(pristine, image_.File(), fs::copy_options::overwrite_existing);
    } else {
      ConvertDisk(pristine, disk, format);
    }
  };
  auto readBack = [&] {
    if (format == "raw") return;
    EXPECT_EQ(ExportLeftoversAfterAWhile(imageBox_.Directory()), "");
    EXPECT_EQ(QemuCheckProblems(disk), "");
    ConvertDisk(disk, image_.File(), "raw");
  };

  std::chrono::microseconds took = std::chrono::microseconds::max();
  for (int i = 0; i < 3; ++i) {
    restore();
    const auto begin = std::chrono::steady_clock::now();
    const pid_t whole = StartActivation(imageBox_, disk);
    int status = 0;
    waitpid(whole, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    took = std::min(took, std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - begin));
  }
  readBack();
  const std::string newConfig = image_.Read("CONFIG.SYS");
  const std::string newAutoexec = image_.Read("AUTOEXEC.BAT");
  ASSERT_NE(newAutoexec, kAutoexec);

  auto expectWhole = [&](const char* when) {
    SCOPED_TRACE(when);
    const std::string config = image_.Exists("CONFIG.SYS") ? image_.Read("CONFIG.SYS") : "<none>";
    const std::string autoexec =
        image_.Exists("AUTOEXEC.BAT") ? image_.Read("AUTOEXEC.BAT") : "<none>";
    EXPECT_TRUE(config == kConfig || config == newConfig) << config;
    EXPECT_TRUE(autoexec == kAutoexec || autoexec == newAutoexec) << autoexec;
    EXPECT_EQ(image_.FsckProblems(), "");
  };
  std::mt19937 random(20240611);
  std::uniform_real_distribution<double> within(0.0, 1.0);
  int killed = 0;
  constexpr int kRuns = 15;
  for (int run = 0; run < kRuns && !HasFailure(); ++run) {
    restore();
    const long delay = static_cast<long>((run + within(random)) / kRuns * 1.1 * took.count());
    SCOPED_TRACE("killed after " + std::to_string(delay) + " us of " +
                 std::to_string(took.count()));
    const pid_t pid = StartActivation(imageBox_, disk);
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    killed += WIFSIGNALED(status);
    AwaitGroup(pid);
    readBack();
    // Only the start-up files count here: a stop may leave the new file
    // beside a missing target, which is what the next start completes.
    if (image_.Exists("CONFIG.SYS") && image_.Exists("AUTOEXEC.BAT")) expectWhole("after the stop");
    RunOptions o = Keys("Esc");
    o.environment["DOS_DRIVE_C"] = disk;
    o.environment["TMPDIR"] = imageBox_.Directory();
    imageBox_.Run({"/A=C:\\CONFIG"}, o);
    readBack();
    expectWhole("after the next start");
  }
  EXPECT_GT(killed, 0) << "no run was killed in time";
}

INSTANTIATE_TEST_SUITE_P(Disks, ImageCrash, ::testing::Values("raw", "qcow2"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

// /P on an image, killed as each mtools child of the run starts, over a
// read-only CONFIG.SYS of an earlier such run and a writable AUTOEXEC.BAT:
// after the next start each start-up file is the old one with its old
// attribute or the new one, read-only.
TEST(ImageKill, WriteProtectedActivationKilledAtEachMtoolsChildKeepsEachFileWithItsAttribute) {
  ProgramSandbox box;
  DiskImage image(DiskImage::Kind::kFloppy);
  image.Put("CONFIG.SYS", kConfig);
  image.Attrib("+r", "CONFIG.SYS");
  image.Put("AUTOEXEC.BAT", kAutoexec);
  image.MakeDirectory("CONFIG");
  image.Put("CONFIG/CWORK", "FILES=30\r\nBUFFERS=20\r\n");
  image.Put("CONFIG/AWORK", "@ECHO OFF\r\n:*Work machine\r\nPATH C:\\DOS\r\n");
  const std::string pristine = image.Directory() + "/pristine.img";
  fs::copy_file(image.File(), pristine);
  // Each mtools program, called through a script that kills the program
  // calling it at the KILL_AT-th call of any of them.
  const std::string bin = box.Directory() + "/killing";
  fs::create_directories(bin);
  const std::string count = box.Directory() + "/calls";
  for (const char* tool :
       {"mattrib", "mcopy", "mdel", "mdeltree", "mdir", "mmd", "mmove", "mrd", "mren"}) {
    const std::string real = RunTool({"sh", "-c", std::string("command -v ") + tool}).out;
    std::ofstream(bin + "/" + tool) << "#!/bin/sh\n"
                                       "n=$(( $(cat \"$KILL_COUNT\") + 1 )); echo $n > "
                                       "\"$KILL_COUNT\"\n"
                                       "if [ \"$n\" = \"$KILL_AT\" ]; then kill -KILL $PPID; "
                                       "exit 1; fi\n"
                                       "exec '"
                                    << real.substr(0, real.find('\n')) << "' \"$@\"\n";
    fs::permissions(bin + "/" + tool, fs::perms::owner_all);
  }
  const char* path = std::getenv("PATH");
  auto options = [&](int killAt) {
    RunOptions o = Keys("Esc");
    o.environment["DOS_DRIVE_C"] = image.File();
    o.environment["TMPDIR"] = box.Directory();
    o.environment["PATH"] = bin + ":" + (path ? path : "/usr/bin:/bin");
    o.environment["KILL_COUNT"] = count;
    o.environment["KILL_AT"] = std::to_string(killAt);
    std::ofstream(count) << "0\n";
    return o;
  };
  auto readOnly = [&](const std::string& name) {
    const std::string listed = RunTool({"mattrib", "-i", image.Target(), "::/" + name}).out;
    return listed.size() > 7 && listed[7] == 'R';
  };
  auto restore = [&] {
    fs::copy_file(pristine, image.File(), fs::copy_options::overwrite_existing);
  };
  const std::vector<std::string> activation = {"/P", "/N=WORK", "/A=C:\\CONFIG"};
  ASSERT_EQ(box.Run(activation, options(0)).exitCode, 0);
  const std::string newConfig = image.Read("CONFIG.SYS");
  const std::string newAutoexec = image.Read("AUTOEXEC.BAT");
  ASSERT_NE(newAutoexec, kAutoexec);
  EXPECT_TRUE(readOnly("CONFIG.SYS") && readOnly("AUTOEXEC.BAT"));
  int killed = 0;
  for (int killAt = 1; killAt < 100; ++killAt) {
    SCOPED_TRACE("killed at mtools call " + std::to_string(killAt));
    restore();
    if (box.Run(activation, options(killAt)).exitCode == 0) break;
    ++killed;
    box.Run({"/A=C:\\CONFIG"}, options(0));
    const std::string config = image.Read("CONFIG.SYS");
    const std::string autoexec = image.Read("AUTOEXEC.BAT");
    EXPECT_TRUE(config == kConfig || config == newConfig) << config;
    EXPECT_TRUE(autoexec == kAutoexec || autoexec == newAutoexec) << autoexec;
    EXPECT_TRUE(readOnly("CONFIG.SYS")) << (config == kConfig ? "old" : "new");
    EXPECT_EQ(readOnly("AUTOEXEC.BAT"), autoexec != kAutoexec)
        << (autoexec == kAutoexec ? "old" : "new");
    if (HasFailure()) break;
  }
  EXPECT_GT(killed, 3);
}

// Two runs on one image: the second waits while the first has the image
// open (its first listing held back two seconds) and then goes through;
// given a shorter wait than that, it ends saying that another run has the
// image, and writes nothing.
TEST(ImageSideBySide, ASecondRunWaitsForTheFirstThenGoesThrough) {
  ProgramSandbox box;
  DiskImage image(DiskImage::Kind::kFloppy);
  image.Put("CONFIG.SYS", kConfig);
  image.Put("AUTOEXEC.BAT", kAutoexec);
  image.MakeDirectory("CONFIG");
  image.Put("CONFIG/CWORK", "FILES=30\r\n");
  image.Put("CONFIG/AWORK", "@ECHO OFF\r\n:*Work machine\r\n");
  const std::string bin = box.Directory() + "/slow";
  fs::create_directories(bin);
  const std::string mdir = RunTool({"sh", "-c", "command -v mdir"}).out;
  std::ofstream(bin + "/mdir") << "#!/bin/sh\n"
                                  "if [ ! -e \"$HELD\" ]; then : > \"$HELD\"; sleep 2; fi\n"
                                  "exec '"
                               << mdir.substr(0, mdir.find('\n')) << "' \"$@\"\n";
  fs::permissions(bin + "/mdir", fs::perms::owner_all);
  const std::string held = box.Directory() + "/held";
  const char* path = std::getenv("PATH");
  RunResult first;
  // The first run activates WORK, its image open from before its first
  // listing on; the caller goes on once that listing is held back.
  auto startFirst = [&] {
    fs::remove(held);
    std::thread run([&] {
      RunOptions o = NoKeys();
      o.environment["DOS_DRIVE_C"] = image.File();
      o.environment["TMPDIR"] = box.Directory();
      o.environment["PATH"] = bin + ":" + (path ? path : "/usr/bin:/bin");
      o.environment["HELD"] = held;
      first = box.Run({"/N=WORK", "/A=C:\\CONFIG"}, o);
    });
    while (!fs::exists(held)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return run;
  };

  std::thread running = startFirst();
  RunOptions o = NoKeys();
  o.environment["DOS_DRIVE_C"] = image.File();
  o.environment["TMPDIR"] = box.Directory();
  const RunResult second = box.Run({"/B=NEW", "/A=C:\\CONFIG"}, o);
  running.join();
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_NE(image.Read("AUTOEXEC.BAT"), kAutoexec);
  EXPECT_TRUE(image.Exists("CONFIG/CNEW"));

  running = startFirst();
  const RunResult refused = forked_run::RunCapturing(box, {"/B=OTHER", "/A=C:\\CONFIG"}, "", [&] {
    setenv("DOS_DRIVE_C", image.File().c_str(), 1);
    setenv("TMPDIR", box.Directory().c_str(), 1);
    platform::SetImageLockWait(300);
  });
  running.join();
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(refused.exitCode, 5);
  EXPECT_NE(refused.err.find("drive C: disk image " + image.File() +
                             ": is in use by another run of the program"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(image.Exists("CONFIG/COTHER"));
  EXPECT_EQ(image.FsckProblems(), "");
}

// The private host directory of a run killed on an image (here with more
// that its children left in it, a link out among them) is removed by the
// next image run; one that a live run holds, a link of that name and what
// the links lead to stay.
TEST(ImageTempDirs, AKilledRunsDirectoryGoesAtTheNextImageRunAndALiveOneStays) {
  ProgramSandbox box;
  DiskImage image(DiskImage::Kind::kFloppy);
  image.Put("CONFIG.SYS", kConfig);
  image.Put("AUTOEXEC.BAT", kAutoexec);
  image.MakeDirectory("CONFIG");
  image.Put("CONFIG/CWORK", "FILES=30\r\n");
  image.Put("CONFIG/AWORK", "@ECHO OFF\r\n:*Work machine\r\n");
  const std::string temp = box.Directory() + "/tmp";
  const std::string outside = box.Directory() + "/outside";
  fs::create_directories(temp);
  fs::create_directories(outside);
  std::ofstream(outside + "/KEEP") << "kept\n";
  const std::string bin = box.Directory() + "/killing";
  fs::create_directories(bin);
  std::ofstream(bin + "/mcopy") << "#!/bin/sh\nkill -KILL $PPID\nexit 1\n";
  fs::permissions(bin + "/mcopy", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  RunOptions o = NoKeys();
  o.environment["DOS_DRIVE_C"] = image.File();
  o.environment["TMPDIR"] = temp;
  RunOptions killing = o;
  killing.environment["PATH"] = bin + ":" + (path ? path : "/usr/bin:/bin");
  EXPECT_EQ(box.Run({"/N=WORK", "/A=C:\\CONFIG"}, killing).signal, SIGKILL);
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(temp)) left.push_back(entry.path());
  ASSERT_EQ(left.size(), 1u);
  fs::create_directories(left[0] / "SUB");
  std::ofstream(left[0] / "SUB" / "FILE") << "x\n";
  fs::create_directory_symlink(outside, left[0] / "SUB" / "OUT");
  fs::create_directory_symlink(outside, temp + "/quorven-image.LINKED");
  const std::string live = temp + "/quorven-image.LIVE00";
  fs::create_directories(live);
  std::ofstream(live + "/FILE") << "x\n";
  const int held = open(live.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  EXPECT_EQ(box.Run({"--list", "/A=C:\\CONFIG"}, o).exitCode, 0);
  close(held);
  EXPECT_FALSE(fs::exists(left[0]));
  EXPECT_TRUE(fs::exists(live + "/FILE"));
  EXPECT_TRUE(fs::is_symlink(temp + "/quorven-image.LINKED"));
  EXPECT_TRUE(fs::exists(outside + "/KEEP"));
  std::vector<std::string> now;
  for (const auto& entry : fs::directory_iterator(temp)) now.push_back(entry.path().filename());
  std::sort(now.begin(), now.end());
  EXPECT_EQ(now, (std::vector<std::string>{"quorven-image.LINKED", "quorven-image.LIVE00"}));
}
