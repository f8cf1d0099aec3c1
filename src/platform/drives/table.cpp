// The drive table: the drive at each letter (a host directory, or a drive
// of another kind), the current drive and directories, and resolving DOS
// paths below a directory drive's root.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/dos.h"
#include "platform/drives/directory_drive.h"
#include "platform/drives/drive.h"
#include "platform/host_files.h"

namespace platform {

namespace {

// A letter of the table.
struct Mapped {
  std::string root;                  // canonical host directory (or image), empty: no drive
  // Not owned by the table, and set whenever root is not empty; DrivesHolding relies on that when
  // it calls the drive without a null test.
  detail::Drive* drive = nullptr;    // the drive of its kind
  // Empty at the drive's root. Each drive keeps its own, also while another drive is current.
  std::vector<std::string> current;  // current directory as DOS components
};

// The table as InitDrives reads it from the environment.
struct DriveTable {
  std::array<Mapped, 26> letters;
  char current = 'C';
  bool read = false;
};

DriveTable g_table;

// Reads the environment on first use, so the table works without an explicit InitDrives.
void EnsureDrives() {
  if (!g_table.read) InitDrives();
}

// Null both for something that is no letter and for a letter without a drive; lower case is
// accepted.
Mapped* DriveOf(char letter) {
  EnsureDrives();
  const char upper = detail::UpperAscii(letter);
  if (upper < 'A' || upper > 'Z') return nullptr;
  Mapped& drive = g_table.letters[upper - 'A'];
  return drive.root.empty() ? nullptr : &drive;
}

// Roots are compared as text with other resolved paths, so symbolic links and ".." must be gone
// from them. A path that is missing or no directory gives "", which the table reads as "no drive".
std::string CanonicalDirectory(const std::string& path) {
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) return "";
  struct stat st;
  if (stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  return resolved;
}

std::string DefaultDriveC() {
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::string(home) + "/.local/share";
  } else {
    return "";
  }
  const std::string path = base + "/quorven/C";
  std::error_code ec;
  // The error is not looked at here: if the directory could not be made, CanonicalDirectory finds
  // none and C stays without it.
  std::filesystem::create_directories(path, ec);
  return path;
}

// Host path components below root ("/a/b" under "/a" gives {"b"}); false
// when the path does not lie below root.
bool ComponentsBelow(const std::string& root, const std::string& host,
                     std::vector<std::string>& parts) {
  std::string rest;
  // The root "/" already ends in the separator that the test further down expects after the root,
  // so it needs a case of its own.
  if (root == "/") {
    rest = host;
  } else if (host == root) {
    rest = "";
  } else if (host.size() > root.size() && host.compare(0, root.size(), root) == 0 &&
             host[root.size()] == '/') {
    // Reached when a "/" follows the root, so "/ab" does not count as below "/a". The rest starts
    // with that slash, and the empty piece before it is dropped below.
    rest = host.substr(root.size());
  } else {
    return false;
  }
  parts.clear();
  std::size_t pos = 0;
  while (pos < rest.size()) {
    const std::size_t next = rest.find('/', pos);
    const std::string piece =
        rest.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    if (!piece.empty()) parts.push_back(piece);
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  return true;
}

// DOS names of host components below a drive root; a last component that
// does not exist yet keeps its name when it is a valid DOS name.
bool DosNamesOf(const std::string& root, const std::vector<std::string>& hostParts,
                std::vector<std::string>& dos) {
  dos.clear();
  std::string host = root;
  for (std::size_t i = 0; i < hostParts.size(); ++i) {
    detail::NameLookup name;
    if (!detail::LookUpName(host, root, hostParts[i], true, name)) return false;
    const bool last = i + 1 == hostParts.size();
    // Each component but the last must be a directory, or nothing could lie below it.
    if (name.found && (last || name.entry.directory)) {
      dos.push_back(name.entry.dos);
    } else if (last && !name.found && !name.blocked &&
               detail::IsValidDosName(hostParts[i], false)) {
      // The path may name a file about to be created, so a free last name is accepted if DOS could
      // use it as it is.
      dos.push_back(detail::UpperAscii(hostParts[i]));
    } else {
      return false;
    }
    host = detail::JoinHost(host, hostParts[i]);
  }
  return true;
}

// Drive letters whose root contains the host path, most specific first.
std::vector<char> DrivesHolding(const std::string& host) {
  std::vector<char> holders;
  std::vector<std::string> parts;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    // Reads the table directly, so callers must have had it filled before.
    const std::string& root = g_table.letters[letter - 'A'].root;
    if (!root.empty() && g_table.letters[letter - 'A'].drive->HostDirectory() &&
        ComponentsBelow(root, host, parts))
      holders.push_back(letter);
  }
  // All these roots contain the same path, so the longest is the closest: "/home/u/C" comes before
  // "/". Drives with equally long roots stay in the order of their letters.
  std::stable_sort(holders.begin(), holders.end(), [](char a, char b) {
    return g_table.letters[a - 'A'].root.size() > g_table.letters[b - 'A'].root.size();
  });
  return holders;
}

std::string JoinDos(char drive, const std::vector<std::string>& components) {
  std::string text = std::string(1, drive) + ":";
  // The root keeps its backslash ("C:\"), while other paths end without one.
  if (components.empty()) return text + "\\";
  for (const std::string& c : components) text += "\\" + c;
  return text;
}

// Whether `text` is JoinDos(drive, components), without making that.
bool IsJoinedDos(const std::string& text, char drive, const std::vector<std::string>& components) {
  if (components.empty() || text.size() < 2 || text[0] != drive || text[1] != ':') return false;
  std::size_t at = 2;
  for (const std::string& c : components) {
    if (at >= text.size() || text[at] != '\\' || text.compare(at + 1, c.size(), c) != 0)
      return false;
    at += 1 + c.size();
  }
  // Text left over means a longer path that merely starts with these components.
  return at == text.size();
}

}  // namespace

namespace detail {

const std::string& RootOf(char drive) {
  // Gives the returned reference something lasting to refer to when the letter has no drive.
  static const std::string none;
  const Mapped* d = DriveOf(drive);
  return d ? d->root : none;
}

std::string JoinHost(const std::string& dir, const std::string& name) {
  if (name.empty()) return dir;
  // Avoids a double slash below the host root "/".
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Splits a DOS path into its drive and its qualified components against the
// drive's current directory; "." and ".." are resolved here, so nothing
// built from the components can leave the drive's root.
DosError ParseDos(const std::string& path, bool allowWildcards, char& letter,
                  std::vector<std::string>& components) {
  EnsureDrives();
  std::size_t pos = 0;
  letter = g_table.current;
  if (path.size() >= 2 && path[1] == ':') {
    letter = UpperAscii(path[0]);
    pos = 2;
  }
  Mapped* drive = DriveOf(letter);
  if (!drive) return kDosInvalidDrive;
  letter = UpperAscii(letter);
  const bool absolute = pos < path.size() && (path[pos] == '\\' || path[pos] == '/');
  // A path such as "D:X.TXT" has a letter but no leading slash, so it starts from the current
  // directory of D, not from its root. With "\A\B" as that directory, "..\c.txt" ends as {"A",
  // "C.TXT"}.
  components = absolute ? std::vector<std::string>{} : drive->current;

  std::vector<std::string> pieces;
  // Runs one step past the end to pick up the last piece. Doubled or trailing separators make
  // empty pieces, which are left out.
  for (std::size_t i = pos; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\' || path[i] == '/') {
      if (i > pos) pieces.push_back(path.substr(pos, i - pos));
      pos = i + 1;
    }
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string piece = pieces[i];
    if (piece == ".") continue;
    if (piece == "..") {
      if (!components.empty()) components.pop_back();  // at a root ".." stays there
      continue;
    }
    // "NAME." is NAME, as DOS reads it.
    if (piece.size() > 1 && piece.back() == '.' && piece[piece.size() - 2] != '.') piece.pop_back();
    piece = UpperAscii(piece);
    // Wildcards are accepted in the last piece only. Nothing here checks that the path exists;
    // that is up to the callers.
    if (!IsValidDosName(piece, allowWildcards && i + 1 == pieces.size())) return kDosPathNotFound;
    components.push_back(piece);
  }
  return kDosOk;
}

// Finds the host path by looking up one component at a time. A missing directory on the way is an
// error, but a missing last component is kDosOk with exists false, so that callers can create it.
DosError Locate(const std::string& path, Located& out, bool allowWildcards) {
  out = Located{};
  std::vector<std::string> components;
  if (DosError rc = ParseDos(path, allowWildcards, out.drive, components)) return rc;
  // The program's own file by its host path, whatever the directories on
  // the way are called now.
  if (!components.empty()) {
    const std::string& program = ProgramDosPath();
    if (!program.empty() && IsJoinedDos(program, out.drive, components)) {
      // By its directory's real path, as drive roots are kept, so that it is
      // reached below its drive's root.
      const std::string& programHost = ProgramRealHostPath();
      struct stat st;
      out.components = components;
      out.host = programHost;
      out.parentHost = HostParentOf(programHost);
      out.leafHost = programHost.substr(programHost.rfind('/') + 1);
      out.exists = stat(programHost.c_str(), &st) == 0 && S_ISREG(st.st_mode);
      return kDosOk;
    }
  }
  const Mapped* drive = DriveOf(out.drive);
  const std::string& root = drive->root;
  std::string host = root;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    NameLookup name;
    if (!LookUpName(host, root, components[i], false, name))
      return DosErrorOf(errno, kDosPathNotFound);
    if (!name.found || !name.entry.directory) return kDosPathNotFound;
    // Continues with the name as the host spells it, which can differ from the DOS name in the
    // path.
    host = JoinHost(host, name.entry.host);
  }
  out.components = components;
  if (components.empty()) {
    out.parentHost = out.host = root;
    out.exists = out.directory = true;
    return kDosOk;
  }
  out.parentHost = host;
  const std::string& last = components.back();
  NameLookup name;
  if (!LookUpName(host, root, last, false, name)) return DosErrorOf(errno, kDosPathNotFound);
  const bool blocked = name.blocked;
  // An extension-less host program answers to NAME.EXE, as DOS programs are
  // looked up, unless a real NAME.EXE exists.
  if (!name.found && last.find_first_of("*?") == std::string::npos && last.size() > 4 &&
      last.compare(last.size() - 4, 4, ".EXE") == 0) {
    NameLookup bare;
    struct stat st;
    if (!LookUpName(host, root, last.substr(0, last.size() - 4), false, bare))
      return DosErrorOf(errno, kDosPathNotFound);
    // Any execute bit makes it a program: "GAME.EXE" then leads to an executable host file found
    // as "GAME". The components keep "GAME.EXE", so DosForm still shows the name that was asked
    // for.
    if (bare.found && !bare.entry.directory &&
        StatBeneath(root, JoinHost(host, bare.entry.host), st) == 0 && (st.st_mode & 0111)) {
      name = bare;
    }
  }
  if (name.found) {
    out.leafHost = name.entry.host;
    out.exists = true;
    out.directory = name.entry.directory;
  } else {
    // Nothing there yet: the DOS name becomes the host name under which it would be created.
    out.leafHost = last;
    out.blocked = blocked;
  }
  out.host = JoinHost(host, out.leafHost);
  return kDosOk;
}

std::string DosForm(const Located& where) {
  return JoinDos(where.drive, where.components);
}

char DriveLetterOf(const std::string& path) {
  // Returned as written, possibly in lower case or no letter at all; ChangeDirectory and DriveAt
  // convert it themselves.
  return path.size() >= 2 && path[1] == ':' ? path[0] : CurrentDrive();
}

Drive* DriveAt(char letter) {
  const Mapped* mapped = DriveOf(letter);
  return mapped ? mapped->drive : nullptr;
}

Drive& DriveOfPath(const std::string& path) {
  Drive* drive = DriveAt(DriveLetterOf(path));
  // Falls back to the directory kind for a letter without a drive, so callers get an object to
  // call in each case.
  return drive ? *drive : dirdrive::Kind();
}

void MountDrive(char letter, const std::string& root, Drive& drive) {
  // The table must be read before the drive is entered; otherwise the first later use would run
  // InitDrives and wipe it out again.
  EnsureDrives();
  Mapped& mapped = g_table.letters[UpperAscii(letter) - 'A'];
  // Starting afresh also puts the current directory at the root, as that of the former drive may
  // not exist on this one.
  mapped = Mapped{};
  mapped.root = root;
  mapped.drive = &drive;
}

void UnmountDrive(char letter, const Drive& drive) {
  Mapped& mapped = g_table.letters[UpperAscii(letter) - 'A'];
  // Another drive may have taken the letter in the meantime, and that one must stay.
  if (mapped.drive == &drive) mapped = Mapped{};
}

}  // namespace detail

bool BuiltInBootDriveBesideGivenDrives() {
  // A variable for C counts as given even when it is empty, since that switches the drive off.
  if (std::getenv("DOS_DRIVE_C") || !DriveExists('C')) return false;
  // Stops at Y, so a setting for Z does not count. An empty value does not count either, as it
  // adds no drive.
  for (char letter = 'A'; letter <= 'Y'; ++letter) {
    const char* value = std::getenv((std::string("DOS_DRIVE_") + letter).c_str());
    if (letter != 'C' && value && *value) return true;
  }
  return false;
}

void InitDrives() {
  // Set before the work starts, so that a lookup made during it does not start InitDrives again
  // through EnsureDrives.
  g_table.read = true;
  detail::ForgetDirTables();
  detail::ForgetRoots();
  detail::ForgetProgramPath();
  detail::UnmountOthers();
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    Mapped& drive = g_table.letters[letter - 'A'];
    drive = Mapped{};
    const std::string variable = std::string("DOS_DRIVE_") + letter;
    const char* value = std::getenv(variable.c_str());
    std::string mapped;
    if (value) {
      mapped = value;  // set but empty: the drive is switched off
    } else if (letter == 'C') {
      mapped = DefaultDriveC();
    } else if (letter == 'Z') {
      mapped = "/";
    }
    if (!mapped.empty()) drive.root = CanonicalDirectory(mapped);
    if (!drive.root.empty()) {
      drive.drive = &dirdrive::Kind();
    } else if (detail::Drive* other =
                   mapped.empty() ? nullptr : detail::MountOther(letter, mapped)) {
      // A drive of another kind has no host directory, so the setting itself fills root and marks
      // the letter as in use.
      drive.root = mapped;
      drive.drive = other;
    }
  }
  g_table.current = 'C';
  // Without C the first letter that has a drive becomes current. If there is none, C stays current
  // and ParseDos answers kDosInvalidDrive.
  if (g_table.letters['C' - 'A'].root.empty()) {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      if (!g_table.letters[letter - 'A'].root.empty()) {
        g_table.current = letter;
        break;
      }
    }
  }
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return;
  // Starts where the program was started: with C at "/home/u/C" and Z at "/", "/home/u/C/GAMES"
  // becomes C:\GAMES. A drive on which some directory has no DOS name is passed over for the next
  // one.
  for (char letter : DrivesHolding(cwd)) {
    std::vector<std::string> hostParts, dos;
    ComponentsBelow(g_table.letters[letter - 'A'].root, cwd, hostParts);
    if (DosNamesOf(g_table.letters[letter - 'A'].root, hostParts, dos)) {
      g_table.current = letter;
      g_table.letters[letter - 'A'].current = dos;
      return;
    }
  }
}

bool DriveExists(char letter) {
  return DriveOf(letter) != nullptr;
}

std::string DriveRoot(char letter) {
  return detail::RootOf(letter);
}

char CurrentDrive() {
  EnsureDrives();
  return g_table.current;
}

DosError SetCurrentDrive(char letter) {
  if (!DriveOf(letter)) return kDosInvalidDrive;
  g_table.current = detail::UpperAscii(letter);
  return kDosOk;
}

DosError CurrentDirectory(char drive, std::string& directory) {
  // A drive of 0 stands for the current one.
  const Mapped* d = DriveOf(drive == 0 ? CurrentDrive() : drive);
  if (!d) return kDosInvalidDrive;
  directory.clear();
  for (const std::string& c : d->current) directory += "\\" + c;
  if (directory.empty()) directory = "\\";
  return kDosOk;
}

DosError ChangeDirectory(const std::string& path) {
  if (path.empty()) return kDosPathNotFound;
  if (DosError rc = detail::InjectedFault(FileOp::kChangeDirectory, path)) return rc;
  std::vector<std::string> components;
  if (DosError rc = detail::DriveOfPath(path).LocateDirectory(path, components)) return rc;
  // Stored only after the directory was found. The current drive does not change: a path on D
  // moves the directory of D alone.
  g_table.letters[detail::UpperAscii(detail::DriveLetterOf(path)) - 'A'].current = components;
  return kDosOk;
}

DosError QualifyPath(const std::string& path, std::string& qualified) {
  if (path.empty()) return kDosPathNotFound;
  detail::Located where;
  // Works on the text and the current directory alone, so the path need not exist and its last
  // part may have wildcards.
  if (DosError rc = detail::ParseDos(path, true, where.drive, where.components)) return rc;
  qualified = detail::DosForm(where);
  return kDosOk;
}

DosError HostPath(const std::string& path, std::string& host) {
  return detail::DriveOfPath(path).HostPath(path, host);
}

std::string DosPathOfHost(const std::string& hostPath) {
  if (hostPath.empty()) return "";
  EnsureDrives();
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path full = fs::path(hostPath);
  if (full.is_relative()) full = fs::current_path(ec) / full;
  full = full.lexically_normal();
  std::string leaf = full.filename().string();
  fs::path parent = full.parent_path();
  if (leaf.empty()) {  // "/dir/" names the directory itself
    leaf = parent.filename().string();
    parent = parent.parent_path();
  }
  // Resolves links in the parent but not in the last name, so a link keeps the name it has in its
  // directory. Parts that do not exist are allowed.
  fs::path canonicalParent = fs::weakly_canonical(parent, ec);
  if (ec) return "";
  const std::string host =
      leaf.empty() ? canonicalParent.string() : detail::JoinHost(canonicalParent.string(), leaf);
  // When the closest drive cannot name the path in DOS form, the next one that holds it is tried;
  // an empty result means that no drive can show it.
  for (char letter : DrivesHolding(host)) {
    std::vector<std::string> hostParts, dos;
    ComponentsBelow(g_table.letters[letter - 'A'].root, host, hostParts);
    if (DosNamesOf(g_table.letters[letter - 'A'].root, hostParts, dos)) return JoinDos(letter, dos);
  }
  return "";
}

}  // namespace platform
