/*
 * Maps a new host directory to a DOS drive letter through an environment variable of the test
 * process, and has the platform layer read the drives again after each change. The constructor
 * keeps the old value and enters the new drive's root; the destructor deletes the tree before it
 * restores the variable. The environment is shared by the whole process, so objects for the same
 * letter must be nested, the last one made going first. The host helpers work on the directory
 * itself.
 */
#include "support/temp_drive.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/dos.h"

namespace fs = std::filesystem;

namespace {

std::string MakeTempDirectory() {
  // An empty TMPDIR counts as unset.
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorven-drive-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so pattern holds the real path afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  // The canonical form, so that host paths compare with what the layer reports.
  return fs::canonical(pattern).string();
}

// Makes every directory writable and searchable and every file writable, so
// that remove_all succeeds for a non-root user after a test set read-only.
void MakeRemovable(const fs::path& root) {
  std::error_code ec;
  // The root is handled by itself because the iterator visits only what lies below it.
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(
           root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Changing a link's permissions would follow it and could alter a file outside the tree.
    if (it->is_symlink(ec)) continue;
    const auto wanted = it->is_directory(ec) ? fs::perms::owner_all
                                             : fs::perms::owner_read | fs::perms::owner_write;
    fs::permissions(it->path(), wanted, fs::perm_options::add, ec);
  }
}

}  // namespace

TempDrive::TempDrive(char letter)
    : letter_(static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))),
      root_(MakeTempDirectory()),
      variable_(std::string("DOS_DRIVE_") + letter_) {
  // An empty previous_ means the variable was not set, which the destructor answers with unsetenv;
  // a variable set to "" is restored as such.
  if (const char* old = std::getenv(variable_.c_str())) previous_ = old;
  setenv(variable_.c_str(), root_.c_str(), 1);
  platform::InitDrives();
  if (platform::SetCurrentDrive(letter_) != platform::kDosOk ||
      platform::ChangeDirectory(std::string(1, letter_) + ":\\") != platform::kDosOk)
    throw std::runtime_error("the temporary drive " + std::string(1, letter_) +
                             ": is not reachable");
}

TempDrive::~TempDrive() {
  MakeRemovable(root_);
  std::error_code ec;
  fs::remove_all(root_, ec);
  if (previous_) {
    setenv(variable_.c_str(), previous_->c_str(), 1);
  } else {
    unsetenv(variable_.c_str());
  }
  platform::InitDrives();
}

std::string TempDrive::DosPath(const std::string& relative) const {
  // For letter C, "CFG/A.TXT" becomes "C:\CFG\A.TXT".
  std::string path = std::string(1, letter_) + ":\\" + relative;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string TempDrive::HostPathOf(const std::string& relative) const {
  return relative.empty() ? root_ : root_ + "/" + relative;
}

void TempDrive::WriteHostFile(const std::string& relative, const std::string& content) const {
  const fs::path path = HostPathOf(relative);
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // A failed open leaves the stream in a failed state too, so one test after the write covers
  // both.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string TempDrive::ReadHostFile(const std::string& relative) const {
  std::ifstream in(HostPathOf(relative), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + HostPathOf(relative));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool TempDrive::HostExists(const std::string& relative) const {
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is gone still counts as existing.
  return fs::exists(fs::symlink_status(HostPathOf(relative), ec));
}

void TempDrive::MakeHostDirectory(const std::string& relative) const {
  fs::create_directories(HostPathOf(relative));
}
