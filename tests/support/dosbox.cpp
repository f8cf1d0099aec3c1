/*
 * Each of the three entry points builds one shell command that starts DOSBox without a display,
 * runs DOS commands given by -c options, and then reads back the text files those commands left.
 * The DOS side gets its work through a small batch file or a redirected command, and the host side
 * parses the result into a DosboxStart. The field ran becomes true when the command line ended
 * with status 0 and the result files could be found, so a test looks at it before the other
 * fields. Helper files and the private HOME are deleted after the run.
 */
#include "support/dosbox.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/disk_image.h"

namespace fs = std::filesystem;

namespace {

// Plain 8.3 names, because the DOS commands and the host code below must find the same files under
// one spelling.
constexpr const char* kHelper = "QVSTART.BAT";
constexpr const char* kOutput = "QVOUT.TXT";
constexpr const char* kEnvironment = "QVENV.TXT";

// Splits at LF and takes one CR off the end, so "A=1\r\n" gives "A=1". A file that cannot be
// opened gives no lines and no error.
std::vector<std::string> DosLines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Makes one shell word out of any text. Inside single quotes the shell changes nothing, so only
// the quote itself needs work: it closes the word, adds an escaped quote and opens it again, which
// turns it's into 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

bool DosboxAvailable() {
  // The shell only looks the name up in PATH; DOSBox itself is not started.
  return std::system("command -v dosbox >/dev/null 2>&1") == 0;
}

DosboxStart StartInDosbox(const std::string& driveC) {
  DosboxStart start;
  const fs::path root(driveC);
  // The output of one run, the environment of another: DOSBox's shell does
  // not redirect inside a redirected child shell.
  {
    std::ofstream helper(root / kHelper, std::ios::binary);
    // Without call, DOS would chain to AUTOEXEC.BAT and never return here, and the set line that
    // records the environment would not run.
    helper << "call C:\\AUTOEXEC.BAT\r\nset > C:\\" << kEnvironment << "\r\nexit\r\n";
  }
  // The home lies beside the drive, not in it, so DOS programs do not see it on C:. A drive /x/c
  // gets /x/dosbox-home-c.
  const fs::path home = root.parent_path() / ("dosbox-home-" + root.filename().string());
  fs::create_directories(home);
  // The -c commands run in order: mount, change to C:, the captured run, the helper. If DOSBox
  // hangs, timeout stops it after 60 seconds with a status other than 0, and ran stays false.
  const std::string command =
      "HOME=" + Quoted(home.string()) +
      " SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 dosbox -noconsole"
      " -c " +
      Quoted("mount c \"" + driveC + "\"") + " -c c:" + " -c " +
      Quoted(std::string("command /c C:\\AUTOEXEC.BAT > C:\\") + kOutput) + " -c " +
      Quoted(std::string("C:\\") + kHelper) + " -c exit >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  start.ran = status == 0 && fs::exists(root / kOutput) && fs::exists(root / kEnvironment);
  if (start.ran) {
    start.output = DosLines(root / kOutput);
    for (const std::string& line : DosLines(root / kEnvironment)) {
      // Only the first "=" separates, so a value may hold more of them: "X=a=b" gives X the value
      // "a=b". A line without one is passed over.
      const std::size_t eq = line.find('=');
      if (eq != std::string::npos) start.environment[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  std::error_code ignored;
  // Done after a failed run too. The error code overload keeps a failed removal from throwing.
  for (const char* name : {kHelper, kOutput, kEnvironment}) fs::remove(root / name, ignored);
  fs::remove_all(home, ignored);
  return start;
}

// Fills environment only; output stays empty, because AUTOEXEC.BAT runs once here and its text is
// not captured.
DosboxStart StartImageInDosbox(const std::string& floppyImage) {
  DosboxStart start;
  const fs::path dir = fs::path(floppyImage).parent_path();
  const fs::path helper = dir / kHelper;
  {
    std::ofstream out(helper, std::ios::binary);
    out << "call A:\\AUTOEXEC.BAT\r\nset > A:\\" << kEnvironment << "\r\nexit\r\n";
  }
  // The helper is first written beside the image on the host, since mcopy copies from a host file.
  // With -o an older helper in the image is replaced without a question.
  if (RunTool({"mcopy", "-o", "-i", floppyImage, helper.string(), std::string("::/") + kHelper})
          .status != 0)
    return start;
  const fs::path home = dir / "dosbox-home";
  fs::create_directories(home);
  const std::string command =
      "HOME=" + Quoted(home.string()) +
      " SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 dosbox -noconsole -c " +
      Quoted("imgmount a \"" + floppyImage + "\" -t floppy") + " -c a: -c " +
      Quoted(std::string("A:\\") + kHelper) + " -c exit >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  // DOSBox has ended by now, so mtools reads the finished image. RunTool mixes error text into
  // out, which is why ran also needs status 0 here.
  const ToolRun env = RunTool({"mtype", "-i", floppyImage, std::string("::/") + kEnvironment});
  start.ran = status == 0 && env.status == 0;
  std::istringstream lines(env.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) start.environment[line.substr(0, eq)] = line.substr(eq + 1);
  }
  RunTool(
      {"mdel", "-i", floppyImage, std::string("::/") + kHelper, std::string("::/") + kEnvironment});
  std::error_code ignored;
  fs::remove(helper, ignored);
  fs::remove_all(home, ignored);
  return start;
}

DosboxStart RunOnHardDiskInDosbox(const std::string& hardDiskImage, const std::string& command) {
  DosboxStart start;
  std::error_code ignored, sizeError;
  const auto bytes = fs::file_size(hardDiskImage, sizeError);
  if (sizeError) return start;
  // One cylinder is 512 * 63 * 16 = 516096 bytes, and the division drops a part cylinder at the
  // end: an image of 33554432 bytes gives 65, leaving its last 8192 bytes outside the geometry.
  const std::string cylinders = std::to_string(bytes / (512 * 63 * 16));
  const fs::path dir = fs::path(hardDiskImage).parent_path();
  const fs::path out = dir / "dosbox-out";
  const fs::path home = dir / "dosbox-home";
  fs::create_directories(out);
  fs::create_directories(home);
  // The command's output is redirected to D:, a host directory, and environment stays empty.
  const std::string run =
      "HOME=" + Quoted(home.string()) +
      " SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 dosbox -noconsole -c " +
      Quoted("imgmount c \"" + hardDiskImage + "\" -t hdd -size 512,63,16," + cylinders) + " -c " +
      Quoted("mount d \"" + out.string() + "\"") + " -c " + Quoted(command + " > D:\\" + kOutput) +
      " -c exit >/dev/null 2>&1";
  const int status = std::system(run.c_str());
  start.ran = status == 0 && fs::exists(out / kOutput);
  if (start.ran) start.output = DosLines(out / kOutput);
  fs::remove_all(out, ignored);
  fs::remove_all(home, ignored);
  return start;
}
