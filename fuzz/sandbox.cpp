/*
 * Gives each fuzz run a fresh DOS drive, backed by a temporary host directory, and turns the
 * program's end into a return value. EnterSandbox must come first: it picks the directory that
 * every path here is built on and installs the handler whose exception RunUntilEnd catches. A run
 * then empties the drive, resets the units, writes its input files and calls the code inside
 * RunUntilEnd. Because that exception can cut the code off anywhere, state left behind is cleared
 * by ResetUnits before the next input, not by the run itself.
 */
#include "sandbox.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "activation/state.h"
#include "bootmenu/state.h"
#include "configurations/menu_lines.h"
#include "configurations/state.h"
#include "dosutil/errors.h"
#include "dosutil/heap.h"
#include "dosutil/options.h"
#include "dosutil/state.h"
#include "platform/dos.h"
#include "screens/list_screen.h"
#include "screens/state.h"
#include "settings/fields.h"
#include "settings/record.h"
#include "settings/state.h"
#include "text/description.h"
#include "text/state.h"
#include "text/textmem.h"
#include "toolkit/screen.h"
#include "toolkit/state.h"

namespace fs = std::filesystem;

namespace fuzz {

namespace {

// Not derived from std::exception, and the one type RunUntilEnd catches, so the runtime_error of a
// broken set-up still gets through and stops the fuzzer.
struct RunEnded {
  int code;
};

// Empty until EnterSandbox has succeeded, which is how a repeated call is told from the first. The
// string is constructed before RemoveSandbox is registered with atexit, so it is still alive when
// that handler runs.
std::string& Root() {
  static std::string root;
  return root;
}

void RemoveSandbox() {
  std::error_code ec;
  if (!Root().empty()) fs::remove_all(Root(), ec);
}

// Deleting an entry needs write permission on its directory, so one read-only directory would
// carry files over to the next input. A directory is visited before the iterator descends into it,
// so the rights added here already apply when it is opened.
void MakeRemovable(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(
           root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Setting permissions follows links, so a link would change its target, possibly outside the
    // sandbox.
    if (it->is_symlink(ec)) continue;
    fs::permissions(it->path(),
                    it->is_directory(ec) ? fs::perms::owner_all
                                         : fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::add, ec);
  }
}

// Every run starts in the root of the sandbox's drive C; a harness that
// cannot get there would test nothing.
void EnterDriveRoot() {
  if (platform::SetCurrentDrive('C') != platform::kDosOk ||
      platform::ChangeDirectory("C:\\") != platform::kDosOk)
    throw std::runtime_error("the sandbox drive C: is not reachable");
}

}  // namespace

void EnterSandbox() {
  if (!Root().empty()) return;
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorven-fuzz-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  // Stored only once the directory exists: if mkdtemp fails, the root stays empty and a later call
  // tries again.
  Root() = fs::canonical(pattern).string();
  std::atexit(RemoveSandbox);

  // Only C: exists: Z: (the host root by default) is switched off, so no
  // host file outside the sandbox has a DOS path and no program can run.
  for (char letter = 'A'; letter <= 'Z'; ++letter)
    unsetenv((std::string("DOS_DRIVE_") + letter).c_str());
  // Must follow the loop, which clears C and Z as well.
  setenv("DOS_DRIVE_C", Root().c_str(), 1);
  setenv("DOS_DRIVE_Z", "", 1);
  setenv("DOS_KEYS", "", 1);
  unsetenv("DOS_SCREEN");
  unsetenv("DOS_RESTART");
  unsetenv("DOS_VERSION");
  platform::InitDrives();
  platform::SetProcessEndHandler([](int code) { throw RunEnded{code}; });
}

const std::string& DriveRoot() {
  return Root();
}

std::string HostPathOf(const std::string& relative) {
  return Root() + "/" + relative;
}

void ClearDrive() {
  MakeRemovable(Root());
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(Root(), ec)) fs::remove_all(entry.path(), ec);
  platform::InitDrives();
  EnterDriveRoot();
}

void WriteHostFile(const std::string& relative, const uint8_t* data, std::size_t size) {
  const fs::path path = HostPathOf(relative);
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void WriteHostFile(const std::string& relative, const std::string& bytes) {
  WriteHostFile(relative, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// A file that is missing or cannot be opened gives an empty string, the same as an empty file.
std::string ReadHostFile(const std::string& relative) {
  std::ifstream in(HostPathOf(relative), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int RunUntilEnd(const std::function<void()>& body) {
  try {
    body();
  } catch (const RunEnded& ended) {
    return ended.code;
  }
  // Code that calls for an end with code -1 would look the same as a body that returned.
  return -1;
}

void ResetUnits() {
  settings::Reset();
  dosutil::Reset();
  text::Reset();
  configurations::Reset();
  activation::Reset();
  // A throw can leave files of the run open; their host descriptors would
  // pile up over millions of runs.
  platform::Reset();
  EnterDriveRoot();
  toolkit::Reset();
  toolkit::InitToolkit();
  screens::Reset();
  bootmenu::Reset();
}

std::string SyntheticProgramImage() {
  constexpr uint32_t kPages = 2, kLastPage = 488;  // image end 1000
  // One full page of 512 bytes plus 488 in the last gives 1000.
  std::string image((kPages - 1) * 512 + kLastPage, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>('a' + i % 26);
  image[0] = 'M';
  image[1] = 'Z';
  // The MZ header is little-endian: 488 is 1E8h, so byte 2 holds E8h and byte 3 holds 01h; bytes 4
  // and 5 hold the page count.
  image[2] = static_cast<char>(kLastPage & 0xFF);
  image[3] = static_cast<char>(kLastPage >> 8);
  image[4] = static_cast<char>(kPages);
  image[5] = 0;
  return image;
}

// The first call empties the drive and resets the units, so a target must call it before laying
// out its own files.
const std::string& SetUpProgramFile() {
  static const std::string program = [] {
    ClearDrive();
    ResetUnits();
    WriteHostFile("QUORVEN.EXE", SyntheticProgramImage());
    std::ifstream source(QUORVEN_SOURCE_DIR "/docs/description.txt", std::ios::binary);
    std::ostringstream text;
    text << source.rdbuf();
    WriteHostFile("DESC.TXT", text.str());
    platform::SetProgramHostPath(HostPathOf("QUORVEN.EXE"));
    const int code = RunUntilEnd([] {
      dosutil::WorkingOptions.ProgramBaseName = "QUORVEN";
      settings::SetProgramFile("C:\\QUORVEN.EXE");
      settings::CheckDosVersion();
      settings::OpenSettingsRecord();
      // As the program's own setup run does it: the first start stores the
      // defaults, then setup command 3 and 11 fill in the rest.
      settings::ReadStoredSettings();
      settings::WriteSettingsField(settings::kFieldConfigurationDirectory, "C:\\CONFIG");
      text::LoadDescription("C:\\DESC.TXT");
      // Closing commits the update, so it has to come before the file is read back below.
      settings::CloseProgramFile();
    });
    if (code != -1)
      throw std::runtime_error("setting up the program file ended with " + std::to_string(code));
    std::string bytes = ReadHostFile("QUORVEN.EXE");
    ClearDrive();
    return bytes;
  }();
  return program;
}

// Adds to what is on the drive and replaces files of the same name, so a target writes its own
// versions afterwards.
void WriteStartupDrive() {
  const fs::path demo = QUORVEN_SOURCE_DIR "/demo/C";
  std::error_code ec;
  fs::copy(demo, Root(), fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  if (ec) throw std::runtime_error("cannot copy the demo drive: " + ec.message());
}

}  // namespace fuzz
