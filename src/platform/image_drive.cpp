// Disk images as DOS drives, through mtools. A directory is listed once
// (mdir and mattrib) and kept; the files of a directory are fetched
// together the first time one of them is read; a file goes back to the
// image only when it changed, and an existing file is replaced by writing
// the new one beside it under a name that tells the next start what to do,
// deleting the old one and renaming the new one into place.
#include "platform/image_drive.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/host_files.h"
#include "platform/mtools.h"
#include "platform/partition.h"

namespace platform::image {

namespace {

// The long name of a new file waiting to replace NAME: "<prefix><size> NAME".
const std::string kNewPrefix = "quorven-new ";
// Directories of at most this many bytes of small files are fetched whole.
constexpr uint32_t kPrefetchFileLimit = 64 * 1024;
// The file asked for counts towards this total first and is fetched whatever its size, so a file
// of 5 MiB travels alone: any neighbour would push the sum past the limit.
constexpr uint64_t kPrefetchTotalLimit = 4 * 1024 * 1024;

// What is known of one directory entry without touching the image again. The time is in packed DOS
// form without seconds, so times can be compared directly.
struct Entry {
  std::string name;      // the 8.3 name, capitals
  std::string longName;  // the VFAT long name, empty when none
  uint8_t attributes = 0;
  uint32_t time = 0;
  uint32_t size = 0;
  bool directory() const { return attributes & kAttrDirectory; }
};

// One listed directory. Find hands out a pointer into the vector, so it must not be used after a
// Put or Remove on the same directory.
struct Directory {
  std::vector<Entry> entries;  // sorted by name
  Entry* Find(const std::string& name) {
    for (Entry& e : entries)
      if (e.name == name) return &e;
    return nullptr;
  }
  // Replacing in place keeps the order, as the name is the sort key; only a new name needs the
  // sort. A second entry with the same name overwrites the first.
  void Put(Entry entry) {
    for (Entry& e : entries) {
      if (e.name == entry.name) {
        e = std::move(entry);
        return;
      }
    }
    entries.push_back(std::move(entry));
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
  }
  void Remove(const std::string& name) {
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const Entry& e) { return e.name == name; }),
                  entries.end());
  }
};

// One mapped image with what is already known of it. The struct has no destructor, so the
// descriptor has to be closed by hand before the object goes.
struct Drive {
  char letter = 0;
  std::string path;  // the image file as mapped
  unsigned long long offset = 0;
  int fd = -1;
  bool writable = false;
  // A missing key means "not listed yet" or "dropped because the image may have changed"; a
  // present but empty Directory means the directory is known to be empty. Erasing a key is how
  // other functions force a fresh mdir.
  std::map<std::string, Directory> directories;  // by key: "" root, "A\B" below
  // Whole files, fetched by Content or left here by Store. Whatever changes a file on the image
  // must also update or erase its content here, or later reads return the old bytes.
  std::map<std::string, std::string> contents;   // by key of the file
};

// Index 0 is A. A null slot means that the letter has no image.
std::array<std::unique_ptr<Drive>, 26> drives;

// An open file, held whole in memory. Reads, writes, seeks and truncation work on data alone; the
// image changes only when CloseFile or CommitReplacement passes the data to Store. The drive
// pointer is not owned, so handles must go before their drive does.
struct Handle {
  Drive* drive = nullptr;
  std::string dos;  // qualified DOS path, for the fault injector
  std::string dirKey;
  std::string name;
  std::string data;
  std::size_t position = 0;
  bool writing = false;
  bool mustStore = false;  // created or emptied: stored even unwritten
  // Such a handle is stored by CommitReplacement alone; CloseFile drops its data.
  bool replacement = false;
  // A set time is reason enough to store the file at close, even when no byte was written.
  bool timeSet = false;
  uint32_t time = 0;
};

// Never destroyed: files still open in static records are let go after it
// at the process exit.
std::map<int, Handle>& Handles() {
  // The map is reached through a function so that it exists on first use, whatever the order in
  // which static objects are set up.
  static auto* handles = new std::map<int, Handle>;
  return *handles;
}

Handle* FindHandle(int number) {
  const auto it = Handles().find(number);
  return it == Handles().end() ? nullptr : &it->second;
}

// Gives the lowest free number from kHandleBase up, so numbers are reused: with base and base+2
// open, the next file gets base+1.
int AddHandle(Handle h) {
  auto& handles = Handles();
  int number = kHandleBase;
  while (handles.count(number)) ++number;
  handles[number] = std::move(h);
  return number;
}

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  const std::size_t last = text.find_last_not_of(" \r");
  return text.substr(first, last - first + 1);
}

// Joins the first count components into a key: {"A", "B", "C"} with 2 gives "A\B", and a count of
// 0 gives "", the root.
std::string KeyOf(const std::vector<std::string>& components, std::size_t count) {
  std::string key;
  for (std::size_t i = 0; i < count; ++i) key += (i ? "\\" : "") + components[i];
  return key;
}

// The root adds no leading backslash, so the result equals what KeyOf builds for the same path.
// Both caches depend on the two agreeing.
std::string Join(const std::string& dirKey, const std::string& name) {
  return dirKey.empty() ? name : dirKey + "\\" + name;
}

// "::/A/B" of a key.
std::string MtoolsPath(const std::string& key) {
  // The empty root key becomes "::/", which ListDirectory compares against to avoid a doubled
  // slash.
  std::string path = "::/" + key;
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// The first line of what mtools said, for the error line and the mapping.
int ErrorOf(const detail::MtoolsRun& run, int otherwise = kDosAccessDenied) {
  // Turns the error text of mtools into a DOS error code by looking for known phrases. The tests
  // run in order, so a text that speaks of both a full disk and a missing file counts as full.
  // Text that matches nothing gives the caller's own default.
  const std::string& e = run.err;
  // A program that did not start says nothing about the image, so this comes before any look at
  // the text.
  if (!run.started) return kDosGeneralFailure;
  if (e.find("Disk full") != std::string::npos || e.find("No free") != std::string::npos ||
      e.find("full") != std::string::npos)
    return kDosDiskFull;
  if (e.find("Read-only") != std::string::npos || e.find("read-only") != std::string::npos)
    return kDosWriteProtected;
  if (e.find("not found") != std::string::npos) return kDosFileNotFound;
  return otherwise;
}

// Puts the image argument in front of the command's own. It is built from the offset without the
// path; the image itself is handed over as the descriptor that OpenDrive opened and locked.
detail::MtoolsRun Run(Drive& d, const std::string& program, std::vector<std::string> args) {
  args.insert(args.begin(), {"-i", detail::MtoolsImageArgument(d.offset)});
  return detail::RunMtools(program, args, d.fd);
}

// A FAT date and time as mdir shows them ("2024-01-05", "13:42").
uint32_t PackedOf(const std::string& date, const std::string& time) {
  // Packs year since 1980, month, day, hour and minute from bit 25 downwards. "2024-01-05" and
  // "13:42" give 44, 1, 5, 13 and 42, which is 0x58256D40. Text that does not parse gives 0.
  int y = 0, mo = 0, da = 0, h = 0, mi = 0;
  if (std::sscanf(date.c_str(), "%d-%d-%d", &y, &mo, &da) != 3) return 0;
  if (std::sscanf(time.c_str(), "%d:%d", &h, &mi) != 2) return 0;
  // The year has seven bits, so 1980 + 127 = 2107 is the last one that fits.
  if (y < 1980 || y > 2107) return 0;
  return static_cast<uint32_t>(((y - 1980) << 25) | (mo << 21) | (da << 16) | (h << 11) | (mi << 5));
}

// mdir lists no seconds; every time this layer keeps is cut the same way,
// so a file shows one time however it was last seen.
uint32_t ToTheMinute(uint32_t packed) {
  // The low five bits hold the seconds in steps of two; clearing them turns 0x58256D47 into
  // 0x58256D40.
  return packed & ~uint32_t{0x1F};
}

// One entry line of "mdir -a": the name in columns 1-8, the extension in
// 10-12, then the size or <DIR>, the date, the time and the long name.
bool ParseEntryLine(const std::string& line, Entry& e) {
  // Header, summary and blank lines fail here or at the size test below, so the caller can offer
  // every line without sorting them first.
  if (line.size() < 13 || line[0] == ' ' || line[8] != ' ') return false;
  std::istringstream rest(line.substr(12));
  std::string size, date, time;
  if (!(rest >> size >> date >> time)) return false;
  const std::string stem = detail::UpperAscii(Trim(line.substr(0, 8)));
  const std::string extension = detail::UpperAscii(Trim(line.substr(9, 3)));
  // The links to the directory itself and its parent are not kept; paths are walked from the root
  // by key and never need them.
  if (stem.empty() || stem == "." || stem == "..") return false;
  e.name = extension.empty() ? stem : stem + "." + extension;
  if (size == "<DIR>") {
    e.attributes = kAttrDirectory;
  } else if (size.find_first_not_of("0123456789") == std::string::npos) {
    e.attributes = kAttrArchive;  // until mattrib says otherwise
    e.size = static_cast<uint32_t>(std::strtoul(size.c_str(), nullptr, 10));
  } else {
    return false;
  }
  e.time = PackedOf(date, time);
  // The search for the time starts behind the date, so that the size column cannot match by
  // chance. The long name begins two columns after the time; a line that ends earlier has none and
  // longName stays empty.
  const std::size_t at = line.find(time, 12 + line.substr(12).find(date) + date.size());
  if (at != std::string::npos && at + time.size() + 2 <= line.size())
    e.longName = Trim(line.substr(at + time.size() + 2));
  return true;
}

// mattrib's listing: flags in columns 3 (A), 6 (S), 7 (H), 8 (R), the
// path (long name where there is one) from column 14.
void ApplyAttributes(const std::string& listing, const std::string& dirPath,
                     std::vector<Entry>& entries) {
  std::istringstream lines(listing);
  std::string line;
  // The root path already ends in a slash, other paths do not.
  const std::string prefix = dirPath == "::/" ? dirPath : dirPath + "/";
  while (std::getline(lines, line)) {
    if (line.size() < 14) continue;
    const std::string path = line.substr(13);
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string leaf = detail::UpperAscii(path.substr(prefix.size()));
    for (Entry& e : entries) {
      // The listing may show either name, and its case may differ from the 8.3 name, so both are
      // tried in capitals.
      if (e.name != leaf && detail::UpperAscii(e.longName) != leaf) continue;
      // The flags are built anew with only the directory bit carried over, so the archive flag
      // assumed by ParseEntryLine goes when the listing shows no A. An entry that no line matches
      // keeps what ParseEntryLine gave it.
      uint8_t a = e.attributes & kAttrDirectory;
      if (line[2] == 'A') a |= kAttrArchive;
      if (line[5] == 'S') a |= kAttrSystem;
      if (line[6] == 'H') a |= kAttrHidden;
      if (line[7] == 'R') a |= kAttrReadOnly;
      e.attributes = a;
      break;
    }
  }
}

// "quorven-new 123 NAME.EXT" gives 123 and NAME.EXT.
bool ParseNewName(const std::string& longName, uint32_t& size, std::string& target) {
  if (longName.compare(0, kNewPrefix.size(), kNewPrefix) != 0) return false;
  const std::string rest = longName.substr(kNewPrefix.size());
  const std::size_t blank = rest.find(' ');
  // A blank in first place would mean that there are no digits before it.
  if (blank == std::string::npos || blank == 0) return false;
  const std::string digits = rest.substr(0, blank);
  if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
  size = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 10));
  // Store put the target's name after the size. It is checked as a DOS name because the file may
  // be renamed to it; a long name that merely looks similar is left alone as an ordinary file.
  target = detail::UpperAscii(rest.substr(blank + 1));
  return detail::IsValidDosName(target, false);
}

// A replacement that a stop cut short: the new file stands beside its
// target. Without the target (the stop fell between the delete and the
// rename) the new file is complete and takes its place; beside it, the old
// file is still whole and the new one goes.
void CompleteReplacements(Drive& d, const std::string& key, std::vector<Entry>& entries) {
  // Collects the entries callers will see. Files with a replacement name are never copied over
  // under that name: they come back under the target's name or not at all.
  std::vector<Entry> kept;
  for (const Entry& e : entries) {
    uint32_t size = 0;
    std::string target;
    if (e.directory() || !ParseNewName(e.longName, size, target)) {
      kept.push_back(e);
      continue;
    }
    if (!d.writable) continue;  // hidden; left for a start that may write
    const bool present = std::any_of(entries.begin(), entries.end(), [&](const Entry& o) {
      return o.name == target && o.longName.empty();
    });
    const std::string from = MtoolsPath(Join(key, e.name));
    // The size in the name was fixed before the copy began, so a differing size shows a copy that
    // was cut short: "quorven-new 123 NAME.EXT" with 100 bytes on the image is deleted, not
    // renamed. The size is tested before mren runs.
    if (!present && size == e.size &&
        Run(d, "mren", {from, MtoolsPath(Join(key, target))}).ok()) {
      // The time and attributes of the new file stay valid after the rename, so the entry is
      // adjusted instead of listing the directory again.
      Entry done = e;
      done.name = target;
      done.longName.clear();
      kept.push_back(done);
    } else {
      Run(d, "mdel", {from});
    }
  }
  entries = std::move(kept);
}

// Gives the kept listing, or runs mdir and mattrib to make one. The pointer stays good while other
// directories are added, since map nodes do not move, but not after this key is erased. A failure
// is not kept, so the next call tries again. rc is written only on failure; callers set it to
// kDosOk first.
Directory* ListDirectory(Drive& d, const std::string& key, int& rc) {
  const auto found = d.directories.find(key);
  if (found != d.directories.end()) return &found->second;
  const std::string path = MtoolsPath(key);
  const detail::MtoolsRun listing = Run(d, "mdir", {"-a", "-f", key.empty() ? "::/" : path + "/"});
  if (!listing.ok()) {
    rc = listing.started ? kDosPathNotFound : kDosGeneralFailure;
    return nullptr;
  }
  std::vector<Entry> entries;
  std::istringstream lines(listing.out);
  std::string line;
  // The volume header comes before the "Directory for " line and could be taken for an entry, so
  // nothing is parsed until that line has passed.
  bool inside = false;
  while (std::getline(lines, line)) {
    if (line.compare(0, 14, "Directory for ") == 0) {
      inside = true;
      continue;
    }
    Entry e;
    if (inside && ParseEntryLine(line, e)) entries.push_back(e);
  }
  if (!entries.empty()) {
    const detail::MtoolsRun attributes = Run(d, "mattrib", {path == "::/" ? "::/*" : path + "/*"});
    // When mattrib fails the listing still stands, with the plain attributes ParseEntryLine
    // assumed.
    if (attributes.ok()) ApplyAttributes(attributes.out, path == "::/" ? "::/" : path, entries);
  }
  // This must happen before the listing is kept, so that callers see the target's name and not the
  // temporary one.
  CompleteReplacements(d, key, entries);
  Directory& dir = d.directories[key];
  for (Entry& e : entries) dir.Put(std::move(e));
  return &dir;
}

// The result of Resolve for one path. For the root, dirKey and name are both empty and exists is
// true. The entry is a copy, so it stays usable after the listing it came from is changed or
// dropped.
struct Where {
  Drive* drive = nullptr;
  char letter = 0;
  std::vector<std::string> components;
  std::string dirKey;  // the directory holding the last component
  std::string name;    // the last component
  Entry entry;
  bool exists = false;
  bool root() const { return components.empty(); }
  bool directory() const { return root() || (exists && entry.directory()); }
  std::string key() const { return Join(dirKey, name); }
  std::string dos() const {
    std::string text = std::string(1, letter) + ":";
    if (components.empty()) return text + "\\";
    for (const std::string& c : components) text += "\\" + c;
    return text;
  }
};

// Returns kDosOk even when the last component is missing, with exists left false, because creating
// and renaming need just that. The components before it must be directories. Callers that need the
// file to be there have to test exists.
int Resolve(const std::string& path, Where& w, bool wildcards = false) {
  w = Where{};
  if (int rc = detail::ParseDos(path, wildcards, w.letter, w.components)) return rc;
  w.drive = drives[w.letter - 'A'].get();
  if (!w.drive) return kDosInvalidDrive;
  if (w.components.empty()) {
    w.exists = true;
    w.entry.attributes = kAttrDirectory;
    return kDosOk;
  }
  // Each component is looked up in the listing of those before it. For A\B\C.TXT the loop finds A
  // in the root and B in "A"; C.TXT is then looked up in "A\B" below.
  for (std::size_t i = 0; i + 1 < w.components.size(); ++i) {
    int rc = kDosOk;
    Directory* dir = ListDirectory(*w.drive, KeyOf(w.components, i), rc);
    // A failure to run mtools is passed on as it is; any other failure means to the caller that
    // the path does not lead anywhere.
    if (!dir) return rc == kDosGeneralFailure ? rc : kDosPathNotFound;
    const Entry* e = dir->Find(w.components[i]);
    if (!e || !e->directory()) return kDosPathNotFound;
  }
  w.dirKey = KeyOf(w.components, w.components.size() - 1);
  w.name = w.components.back();
  int rc = kDosOk;
  Directory* dir = ListDirectory(*w.drive, w.dirKey, rc);
  if (!dir) return rc == kDosGeneralFailure ? rc : kDosPathNotFound;
  if (const Entry* e = dir->Find(w.name)) {
    w.entry = *e;
    w.exists = true;
  }
  return kDosOk;
}

// Resolve for operations on a file that must be there. The order settles the codes: a missing name
// is "file not found", a directory or the root is "access denied".
int ResolveExistingFile(const std::string& path, Where& w) {
  if (int rc = Resolve(path, w)) return rc;
  if (!w.exists) return kDosFileNotFound;
  if (w.directory()) return kDosAccessDenied;
  return kDosOk;
}

// A private host directory for the files going to or coming from mtools.
std::string MakeTempDir() {
  // An empty TMPDIR counts as unset. mkdtemp fills in the X characters in place; when it fails the
  // result is empty and errno is left for the caller to turn into a DOS error.
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorven-image.XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : "";
}

// The error is dropped on purpose: the result of the mtools run matters to callers, not whether
// the cleanup worked.
void RemoveTree(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

bool ReadHostFile(const std::string& path, std::string& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  // For an empty file this sets the fail bit of the string stream. That is not tested, so an empty
  // file correctly gives empty data and true.
  all << in.rdbuf();
  data = all.str();
  return true;
}

// The content of a file; the first read in a directory fetches its other
// small files in the same mcopy, as the configuration scan reads them all.
int Content(Drive& d, const Where& w, std::string& data) {
  const auto cached = d.contents.find(w.key());
  if (cached != d.contents.end()) {
    data = cached->second;
    return kDosOk;
  }
  int rc = kDosOk;
  Directory* dir = ListDirectory(d, w.dirKey, rc);
  if (!dir) return rc;
  // The file asked for goes first and is exempt from the limits below. These pointers lead into
  // the listing, which must not change until the last loop over them is done.
  std::vector<const Entry*> wanted{dir->Find(w.name)};
  if (!wanted[0]) return kDosFileNotFound;
  // Neighbours are added in name order while they fit. One that is too big is skipped, not the end
  // of the search, so a smaller one after it may still be taken.
  uint64_t total = wanted[0]->size;
  for (const Entry& e : dir->entries) {
    if (e.directory() || e.name == w.name || e.size > kPrefetchFileLimit ||
        d.contents.count(Join(w.dirKey, e.name)) || total + e.size > kPrefetchTotalLimit)
      continue;
    total += e.size;
    wanted.push_back(&e);
  }
  const std::string temp = MakeTempDir();
  if (temp.empty()) return detail::DosErrorOf(errno);
  // With -n mcopy does not stop to ask before overwriting a host file.
  std::vector<std::string> args{"-n", "-b"};
  for (const Entry* e : wanted) args.push_back(MtoolsPath(Join(w.dirKey, e->name)));
  args.push_back(temp + "/");
  const detail::MtoolsRun copy = Run(d, "mcopy", args);
  // mcopy names a host copy by the long name where there is one.
  std::map<std::string, std::string> hostNames;
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(temp, ec))
    hostNames[detail::UpperAscii(f.path().filename().string())] = f.path().string();
  // Each copy is looked for by 8.3 name, then by long name. It is kept only when its length equals
  // the listed size, so a copy that broke off never enters the cache. A neighbour that fails is
  // simply left out and fetched when it is read itself.
  for (const Entry* e : wanted) {
    auto it = hostNames.find(e->name);
    if (it == hostNames.end() && !e->longName.empty())
      it = hostNames.find(detail::UpperAscii(e->longName));
    std::string bytes;
    if (it != hostNames.end() && ReadHostFile(it->second, bytes) && bytes.size() == e->size)
      d.contents[Join(w.dirKey, e->name)] = std::move(bytes);
  }
  RemoveTree(temp);
  // Success is judged by the file asked for, not by mcopy's result, so trouble with a neighbour
  // does not fail this read.
  const auto got = d.contents.find(w.key());
  if (got == d.contents.end()) return copy.ok() ? kDosGeneralFailure : ErrorOf(copy, kDosGeneralFailure);
  data = got->second;
  return kDosOk;
}

bool WriteHostFile(const std::string& path, const std::string& data, int64_t mtime) {
  {
    // The inner block closes the file before its time is set; a write after that point would move
    // the time again.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out.flush()) return false;
  }
  struct timespec times[2];
  times[0].tv_sec = 0;
  // The access time is left as it is. The modification time matters because Store has mcopy carry
  // it over to the image.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(mtime);
  times[1].tv_nsec = 0;
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// Puts a file's new content on the image. A new name is one mcopy; an
// existing file is replaced by the new file under its "quorven-new" name,
// the old one deleted and the new one renamed, so that a stop anywhere
// leaves the old file or the new (the next listing completes the rename).
int Store(Drive& d, const std::string& dirKey, const std::string& name, const std::string& data,
          bool timeSet, uint32_t time) {
  if (!d.writable) return kDosWriteProtected;
  int rc = kDosOk;
  Directory* dir = ListDirectory(d, dirKey, rc);
  if (!dir) return rc;
  const Entry* old = dir->Find(name);
  if (old && old->directory()) return kDosAccessDenied;
  // Decides between the two ways: a new name is copied straight to its place, an existing one goes
  // by way of the name beside it.
  const bool replacing = old != nullptr;
  const uint32_t packed = timeSet ? time : NowPacked();
  const std::string temp = MakeTempDir();
  if (temp.empty()) return detail::DosErrorOf(errno);
  const std::string host = temp + "/new";
  if (!WriteHostFile(host, data, UnpackTime(packed))) {
    // errno is read before the cleanup, which may overwrite it.
    const int error = detail::DosErrorOf(errno);
    RemoveTree(temp);
    return error;
  }
  const std::string target = MtoolsPath(Join(dirKey, name));
  // The length of the data goes into the name for CompleteReplacements to check: 123 bytes for
  // NAME.EXT in the root give "::/quorven-new 123 NAME.EXT".
  const std::string beside =
      MtoolsPath(Join(dirKey, kNewPrefix + std::to_string(data.size()) + " " + name));
  // The -m option keeps the time set on the host file, and -D o answers a name clash with
  // overwriting, so no question is asked.
  const detail::MtoolsRun copy = Run(d, "mcopy", {"-m", "-D", "o", host, replacing ? beside : target});
  RemoveTree(temp);
  if (!copy.ok()) {
    // Whatever mcopy left of the new file goes; the target is untouched.
    Run(d, "mdel", {replacing ? beside : target});
    // After a failure it is not known what is on the image, so the listing is dropped and read
    // anew at the next use.
    d.directories.erase(dirKey);
    return ErrorOf(copy, kDosDiskFull);
  }
  if (replacing) {
    // Up to here the old file is untouched. It may go only now that the whole new file is on the
    // image; deleting it first would leave nothing if the copy failed.
    const detail::MtoolsRun removed = Run(d, "mdel", {target});
    if (!removed.ok()) {
      Run(d, "mdel", {beside});
      d.directories.erase(dirKey);
      return ErrorOf(removed);
    }
    const detail::MtoolsRun renamed = Run(d, "mren", {beside, target});
    if (!renamed.ok()) {
      // The old file is gone and the new one still has its temporary name. Dropping the listing
      // makes the next ListDirectory call CompleteReplacements, which can finish the rename. The
      // cached content belongs to the deleted file, so it goes too.
      d.directories.erase(dirKey);
      d.contents.erase(Join(dirKey, name));
      return ErrorOf(renamed);
    }
  }
  // The listing is updated by hand, which spares an mdir after each store. The entry has only the
  // archive flag: earlier attributes do not survive a replacement, and a caller that wants them
  // kept sets them again, as SetFileTime does.
  Entry e;
  e.name = name;
  e.attributes = kAttrArchive;
  e.size = static_cast<uint32_t>(data.size());
  e.time = ToTheMinute(packed);
  d.directories[dirKey].Put(e);
  d.contents[Join(dirKey, name)] = data;
  return kDosOk;
}

// Shared by all opening functions. With keepContent the file is loaded now, so a file that cannot
// be read fails at the open and no handle is made. Without it the handle starts empty and is
// marked for storing, so that a file created and closed at once still appears on the image.
int OpenHandle(const Where& w, bool writing, bool keepContent, bool replacement, int& handle) {
  Handle h;
  h.drive = w.drive;
  h.dos = w.dos();
  h.dirKey = w.dirKey;
  h.name = w.name;
  h.writing = writing;
  h.replacement = replacement;
  h.mustStore = writing && !keepContent;
  if (keepContent) {
    if (int rc = Content(*w.drive, w, h.data)) return rc;
  }
  handle = AddHandle(std::move(h));
  return kDosOk;
}

// Passes for a name that does not exist yet, since creating one is allowed. A read-only image is
// reported ahead of anything about the file itself.
int CheckWritable(const Where& w) {
  if (!w.drive->writable) return kDosWriteProtected;
  if (w.root() || w.directory()) return kDosAccessDenied;
  if (w.exists && (w.entry.attributes & kAttrReadOnly)) return kDosAccessDenied;
  return kDosOk;
}

std::string FirstLine(const std::string& text) {
  const std::string line = text.substr(0, text.find('\n'));
  return Trim(line);
}

void Complain(char letter, const std::string& path, const std::string& why) {
  std::fprintf(stderr, "quorven: drive %c: disk image %s: %s\n", letter, path.c_str(), why.c_str());
}

}  // namespace

bool OpenDrive(char letter, const std::string& mapped) {
  const int index = detail::UpperAscii(letter) - 'A';
  if (index < 0 || index >= 26) return false;
  drives[index].reset();
  std::string path = mapped;
  int partition = 0;
  struct stat st;
  // The name is tried as it stands first, so an image whose own name ends in ":2" still opens.
  // Only when there is no such file is the ending read as a partition number.
  if (stat(path.c_str(), &st) != 0) {
    // "PATH:N" chooses partition N.
    const std::size_t colon = mapped.rfind(':');
    // One to three digits must follow the colon. In "disk.img:2" the colon is at 8 and the length
    // is 10, which passes; with four digits the length is 13, more than 8 + 4, and the mapping is
    // refused.
    if (colon == std::string::npos || colon + 1 >= mapped.size() || colon + 4 < mapped.size() ||
        mapped.find_first_not_of("0123456789", colon + 1) != std::string::npos)
      return false;
    path = mapped.substr(0, colon);
    partition = std::atoi(mapped.c_str() + colon + 1);
    if (stat(path.c_str(), &st) != 0) return false;
  }
  if (!S_ISREG(st.st_mode)) return false;
  auto d = std::make_unique<Drive>();
  d->letter = static_cast<char>('A' + index);
  d->path = path;
  d->fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  // An image that cannot be opened for writing is still mapped, read-only; this flag is what the
  // changing operations test later.
  d->writable = d->fd >= 0;
  if (d->fd < 0) d->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (d->fd < 0) {
    Complain(d->letter, path, std::string("cannot be read (") + std::strerror(errno) + ")");
    return false;
  }
  // The lock mtools takes on a drive it writes, and the whole-file record
  // lock that QEMU and other emulators test for: while this run has the
  // image, no other program changes it.
  struct flock record {};
  // The rest of the record is zero: start 0 and length 0 cover the file to its end, and this kind
  // of lock requires a process id of 0. A read-only image takes shared locks, so several readers
  // can have it at once.
  record.l_type = d->writable ? F_WRLCK : F_RDLCK;
  record.l_whence = SEEK_SET;
  // Neither call waits: a lock held elsewhere makes the mapping fail at once. Both locks belong to
  // the open file, so closing the descriptor gives them up.
  if (flock(d->fd, (d->writable ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 ||
      fcntl(d->fd, F_OFD_SETLK, &record) != 0) {
    Complain(d->letter, path, "is locked by another program (is an emulator running on it?)");
    close(d->fd);
    return false;
  }
  uint8_t sector[512] = {};
  // An image may be shorter than a sector; the number of bytes really read goes along to
  // ChoosePartition.
  const ssize_t got = pread(d->fd, sector, sizeof sector, 0);
  uint64_t offset = 0, size = 0;
  std::string why;
  if (got < 0) {
    why = std::string("cannot be read (") + std::strerror(errno) + ")";
  } else if (detail::ChoosePartition(sector, static_cast<std::size_t>(got),
                                     static_cast<uint64_t>(st.st_size), partition, offset, size,
                                     why)) {
    uint8_t boot[512] = {};
    uint64_t fsBytes = 0;
    // A short read counts as no FAT file system. The size the boot sector claims is then held
    // against the room there is, since a cut-off image could otherwise fail much later in the
    // middle of a file.
    if (pread(d->fd, boot, sizeof boot, static_cast<off_t>(offset)) != sizeof boot ||
        !detail::IsFatBootSector(boot, sizeof boot, fsBytes)) {
      why = partition ? "partition " + std::to_string(partition) + " is not a FAT file system"
                      : "not a FAT file system";
    } else if (fsBytes > size) {
      why = "is truncated (the file system is larger than the image)";
    }
  }
  if (!why.empty()) {
    Complain(d->letter, path, why);
    close(d->fd);
    return false;
  }
  // Run builds the image argument from this, so it must be set before the first listing.
  d->offset = offset;
  // The root is listed now: it proves mtools can read the image, and it
  // completes a replacement that a stop left half done.
  int rc = kDosOk;
  const std::string shown = d->path;
  const char shownLetter = d->letter;
  // Moving the unique_ptr does not move the Drive, so this pointer stays valid once the drive is
  // in its slot.
  Drive* raw = d.get();
  drives[index] = std::move(d);
  if (!ListDirectory(*raw, "", rc)) {
    // ListDirectory gives only a code, so mdir runs once more to get its message for the error
    // line.
    const detail::MtoolsRun probe = Run(*raw, "mdir", {"-a", "-f", "::/"});
    Complain(shownLetter, shown, "mtools cannot read it (" + FirstLine(probe.err) + ")");
    close(raw->fd);
    drives[index].reset();
    return false;
  }
  return true;
}

bool IsImageDrive(char letter) {
  const int index = detail::UpperAscii(letter) - 'A';
  return index >= 0 && index < 26 && drives[index] != nullptr;
}

bool IsImagePath(const std::string& path) {
  // A path without a drive letter belongs to the current drive: "C:\A.TXT" asks about C, "A.TXT"
  // about whichever drive is current.
  const char letter = path.size() >= 2 && path[1] == ':' ? path[0] : CurrentDrive();
  return IsImageDrive(letter);
}

void CloseDrives() {
  // Handles point to their drives, so they go first. They are dropped without a store: data
  // written through a handle still open here does not reach the image.
  Handles().clear();
  for (auto& d : drives) {
    if (d && d->fd >= 0) close(d->fd);
    d.reset();
  }
}

int LocateDirectory(const std::string& path, std::vector<std::string>& components) {
  Where w;
  if (int rc = Resolve(path, w)) return rc;
  if (!w.directory()) return kDosPathNotFound;
  components = w.components;
  return kDosOk;
}

// Lists what matches a name or pattern. A plain name that is missing gives "file not found", while
// a pattern without matches gives "no more files".
int FindFiles(const std::string& pattern, uint8_t attributeMask, std::vector<FindEntry>& found) {
  found.clear();
  if (int rc = detail::InjectedFault(FileOp::kFind, pattern)) return rc;
  Where w;
  if (int rc = Resolve(pattern, w, true)) return rc;
  if (w.root()) return kDosNoMoreFiles;
  auto wanted = [&](const Entry& e) {
    // Hidden, system and directory entries show only when the mask has each such bit they carry: a
    // hidden system file is left out under a mask of hidden alone. Read-only and archive never
    // keep an entry out.
    const uint8_t special = e.attributes & (kAttrHidden | kAttrSystem | kAttrDirectory);
    return (special & ~attributeMask) == 0;
  };
  auto add = [&](const Entry& e) {
    FindEntry f;
    f.attributes = e.attributes;
    f.packedTime = e.time;
    f.size = e.directory() ? 0 : e.size;
    f.name = e.name;
    found.push_back(f);
  };
  if (w.name.find_first_of("*?") == std::string::npos) {
    if (!w.exists || !wanted(w.entry)) return kDosFileNotFound;
    add(w.entry);
    return kDosOk;
  }
  int rc = kDosOk;
  Directory* dir = ListDirectory(*w.drive, w.dirKey, rc);
  if (!dir) return kDosPathNotFound;
  for (const Entry& e : dir->entries)
    if (detail::MatchDosPattern(w.name, e.name) && wanted(e)) add(e);
  return found.empty() ? kDosNoMoreFiles : kDosOk;
}

// Loads the whole file into the handle. A read-only file can be opened for reading, but any other
// mode must pass CheckWritable first.
int OpenFile(const std::string& path, OpenMode mode, int& handle) {
  if (int rc = detail::InjectedFault(FileOp::kOpen, path)) return rc;
  Where w;
  if (int rc = ResolveExistingFile(path, w)) return rc;
  const bool writing = mode != OpenMode::kRead;
  if (writing) {
    if (int rc = CheckWritable(w)) return rc;
  }
  return OpenHandle(w, writing, true, false, handle);
}

int OpenFileTransacted(const std::string& path, int& handle) {
  // Every write-back to an image already goes the replacing way.
  return image::OpenFile(path, OpenMode::kReadWrite, handle);
}

// Nothing reaches the image yet: an existing file keeps its content there until CloseFile stores
// the new one.
int CreateFile(const std::string& path, int& handle) {
  if (int rc = detail::InjectedFault(FileOp::kCreate, path)) return rc;
  Where w;
  if (int rc = Resolve(path, w)) return rc;
  if (int rc = CheckWritable(w)) return rc;
  return OpenHandle(w, true, false, false, handle);
}

// Like CreateFile, but the target is replaced only by CommitReplacement.
int CreateReplacement(const std::string& target, int& handle) {
  if (int rc = detail::InjectedFault(FileOp::kCreate, target)) return rc;
  Where w;
  if (int rc = Resolve(target, w)) return rc;
  if (int rc = CheckWritable(w)) return rc;
  return OpenHandle(w, true, false, true, handle);
}

int CommitReplacement(int handle) {
  Handle* h = FindHandle(handle);
  if (!h || !h->replacement) return kDosInvalidHandle;
  // The handle is taken out before anything can fail, so it is gone after an error too and a
  // commit cannot be repeated under the same number.
  Handle closing = std::move(*h);
  Handles().erase(handle);
  if (int rc = detail::InjectedFault(FileOp::kCommit, closing.dos)) return rc;
  return Store(*closing.drive, closing.dirKey, closing.name, closing.data, closing.timeSet,
               closing.time);
}

int DiscardReplacement(int handle) {
  Handle* h = FindHandle(handle);
  // Any handle open for writing can be discarded, not just a replacement; its data is dropped and
  // the image stays as it was.
  if (!h || !h->writing) return kDosInvalidHandle;
  Handles().erase(handle);
  return kDosOk;
}

int ReadFile(int handle, void* buffer, std::size_t count, std::size_t& done) {
  done = 0;
  Handle* h = FindHandle(handle);
  if (!h) return kDosInvalidHandle;
  if (int rc = detail::InjectedFault(FileOp::kRead, h->dos)) return rc;
  // At or past the end the read succeeds with done at 0. With 100 bytes and the position at 90, a
  // request for 20 gives 10.
  if (h->position < h->data.size()) {
    done = std::min(count, h->data.size() - h->position);
    std::memcpy(buffer, h->data.data() + h->position, done);
    h->position += done;
  }
  return kDosOk;
}

int WriteFile(int handle, const void* buffer, std::size_t count, std::size_t& done) {
  done = 0;
  Handle* h = FindHandle(handle);
  if (!h) return kDosInvalidHandle;
  if (!h->writing) return kDosAccessDenied;
  if (int rc = detail::InjectedFault(FileOp::kWrite, h->dos)) return rc;
  // DOS sizes are 32 bits.
  if (h->position + count > UINT32_MAX) return kDosDiskFull;
  // Writing past the end fills the gap with zeros: 10 bytes of data, position 15 and a count of 5
  // give 20 bytes, of which 10 to 14 are zero.
  if (h->data.size() < h->position + count) h->data.resize(h->position + count, '\0');
  std::memcpy(h->data.data() + h->position, buffer, count);
  h->position += count;
  done = count;
  // Set even for a count of 0, so any accepted write makes CloseFile store the file.
  h->mustStore = true;
  return kDosOk;
}

int SeekFile(int handle, int64_t offset, int whence, uint64_t& position) {
  Handle* h = FindHandle(handle);
  if (!h) return kDosInvalidHandle;
  if (int rc = detail::InjectedFault(FileOp::kSeek, h->dos)) return rc;
  if (whence < 0 || whence > 2) return kDosInvalidFunction;
  // The base is the start, the current position or the end, for whence 0, 1 and 2.
  const int64_t base = whence == 0 ? 0
                       : whence == 1 ? static_cast<int64_t>(h->position)
                                     : static_cast<int64_t>(h->data.size());
  // A position before the start is refused and the old one stays. One past the end is allowed; the
  // size grows only when something is written there or the file is cut there.
  if (base + offset < 0) return kDosInvalidFunction;
  h->position = static_cast<std::size_t>(base + offset);
  position = h->position;
  return kDosOk;
}

int TruncateFile(int handle) {
  Handle* h = FindHandle(handle);
  if (!h) return kDosInvalidHandle;
  if (!h->writing) return kDosAccessDenied;
  if (int rc = detail::InjectedFault(FileOp::kTruncate, h->dos)) return rc;
  // The position becomes the new end of the file. If it lies past the old end, the file grows with
  // zeros instead.
  h->data.resize(h->position, '\0');
  h->mustStore = true;
  return kDosOk;
}

int FileSizeOf(int handle, uint64_t& size) {
  Handle* h = FindHandle(handle);
  if (!h) return kDosInvalidHandle;
  // The size in memory, including writes the image has not received yet.
  size = h->data.size();
  return kDosOk;
}

int CloseFile(int handle) {
  Handle* h = FindHandle(handle);
  if (!h) return kDosInvalidHandle;
  // The handle is released whatever happens next. An error from Store is returned, but the unsaved
  // data goes with the handle.
  Handle closing = std::move(*h);
  Handles().erase(handle);
  if (int rc = detail::InjectedFault(FileOp::kClose, closing.dos)) return rc;
  // Closing a replacement without its commit keeps the target.
  if (closing.replacement || !(closing.mustStore || closing.timeSet)) return kDosOk;
  return Store(*closing.drive, closing.dirKey, closing.name, closing.data, closing.timeSet,
               closing.time);
}

int AbandonFile(int handle) {
  // Drops the handle without storing, whatever was written to it.
  return Handles().erase(handle) ? kDosOk : kDosInvalidHandle;
}

int GetHandleTime(int handle, uint32_t& packedTime) {
  Handle* h = FindHandle(handle);
  if (!h) return kDosInvalidHandle;
  // A time set on the handle comes first, then the listed time if the content is unchanged, and
  // the present time for a new or written file. A directory that cannot be listed also leads to
  // the present time, not to an error.
  if (h->timeSet) {
    packedTime = h->time;
    return kDosOk;
  }
  int rc = kDosOk;
  Directory* dir = ListDirectory(*h->drive, h->dirKey, rc);
  const Entry* e = dir ? dir->Find(h->name) : nullptr;
  packedTime = e && !h->mustStore ? e->time : ToTheMinute(NowPacked());
  return kDosOk;
}

int SetHandleTime(int handle, uint32_t packedTime) {
  Handle* h = FindHandle(handle);
  if (!h) return kDosInvalidHandle;
  if (int rc = detail::InjectedFault(FileOp::kSetTime, h->dos)) return rc;
  // A file opened for reading may be stamped if the image can be written. The time reaches the
  // image at close, when the whole content is stored again.
  if (!h->writing && !h->drive->writable) return kDosWriteProtected;
  h->timeSet = true;
  h->time = packedTime;
  return kDosOk;
}

int RenameFile(const std::string& from, const std::string& to) {
  if (int rc = detail::InjectedFault(FileOp::kRename, from)) return rc;
  Where source, target;
  if (int rc = Resolve(from, source)) return rc;
  // For the new name, only its directory has to exist. Whether the name itself is taken is tested
  // below.
  if (int rc = Resolve(to, target)) return rc == kDosFileNotFound ? kDosPathNotFound : rc;
  if (!source.exists) return kDosFileNotFound;
  if (source.letter != target.letter) return kDosNotSameDevice;
  if (source.root() || target.root() || target.exists) return kDosAccessDenied;
  Drive& d = *source.drive;
  if (!d.writable) return kDosWriteProtected;
  // Within one directory mren is enough; into another one the entry has to move, which is mmove's
  // work.
  const detail::MtoolsRun moved =
      source.dirKey == target.dirKey
          ? Run(d, "mren", {MtoolsPath(source.key()), MtoolsPath(target.key())})
          : Run(d, "mmove", {"-D", "s", MtoolsPath(source.key()), MtoolsPath(target.key())});
  // Both listings go before the result is looked at, so a failed move also leads to a fresh look
  // at the image. The two Where objects hold copies and stay usable.
  d.directories.erase(source.dirKey);
  d.directories.erase(target.dirKey);
  if (!moved.ok()) return ErrorOf(moved);
  const auto content = d.contents.find(source.key());
  if (content != d.contents.end()) {
    // The bytes did not change, so the cached content moves to the new key and need not be fetched
    // again.
    d.contents[target.key()] = std::move(content->second);
    d.contents.erase(source.key());
  }
  if (source.entry.directory()) {
    // Everything kept below the old name is looked up afresh.
    const std::string below = source.key() + "\\";
    for (auto it = d.directories.begin(); it != d.directories.end();)
      it = it->first.compare(0, below.size(), below) == 0 || it->first == source.key()
               ? d.directories.erase(it)
               : std::next(it);
  }
  return kDosOk;
}

int DeleteFile(const std::string& path) {
  if (int rc = detail::InjectedFault(FileOp::kDelete, path)) return rc;
  Where w;
  if (int rc = ResolveExistingFile(path, w)) return rc;
  if (int rc = CheckWritable(w)) return rc;
  Drive& d = *w.drive;
  const detail::MtoolsRun removed = Run(d, "mdel", {MtoolsPath(w.key())});
  if (!removed.ok()) {
    // A failed delete leaves the state of the file open, so the directory is listed again at the
    // next use.
    d.directories.erase(w.dirKey);
    return ErrorOf(removed);
  }
  // After a successful delete the listing and the cached content are corrected in place, and no
  // new mdir is needed.
  d.directories[w.dirKey].Remove(w.name);
  d.contents.erase(w.key());
  return kDosOk;
}

int GetAttributes(const std::string& path, uint8_t& attributes) {
  if (int rc = detail::InjectedFault(FileOp::kStat, path)) return rc;
  Where w;
  if (int rc = Resolve(path, w)) return rc;
  if (!w.exists) return kDosFileNotFound;
  // For the root this is the directory flag that Resolve filled in.
  attributes = w.entry.attributes;
  return kDosOk;
}

int SetAttributes(const std::string& path, uint8_t attributes) {
  if (int rc = detail::InjectedFault(FileOp::kSetAttributes, path)) return rc;
  Where w;
  if (int rc = Resolve(path, w)) return rc;
  if (!w.exists) return kDosFileNotFound;
  // A directory may be given its own directory bit back, which is ignored. The same bit for a
  // file, or the volume bit for anything, is refused on the next line.
  if (w.directory()) attributes &= static_cast<uint8_t>(~kAttrDirectory);
  if (w.root() || (attributes & (kAttrVolume | kAttrDirectory))) return kDosAccessDenied;
  Drive& d = *w.drive;
  if (!d.writable) return kDosWriteProtected;
  std::vector<std::string> args;
  const std::pair<uint8_t, const char*> flags[] = {
      {kAttrArchive, "a"}, {kAttrHidden, "h"}, {kAttrReadOnly, "r"}, {kAttrSystem, "s"}};
  // Each of the four flags is set or cleared by name, so the result does not depend on the old
  // state. Read-only alone gives "-a", "-h", "+r" and "-s".
  for (const auto& [bit, letter] : flags)
    args.push_back(std::string(attributes & bit ? "+" : "-") + letter);
  args.push_back(MtoolsPath(w.key()));
  const detail::MtoolsRun set = Run(d, "mattrib", args);
  if (!set.ok()) {
    d.directories.erase(w.dirKey);
    return ErrorOf(set);
  }
  Entry e = w.entry;
  // mattrib was not told about the directory bit, so it is carried over from the old entry.
  e.attributes = static_cast<uint8_t>((e.attributes & kAttrDirectory) | attributes);
  d.directories[w.dirKey].Put(e);
  return kDosOk;
}

int GetFileTime(const std::string& path, uint32_t& packedTime) {
  if (int rc = detail::InjectedFault(FileOp::kStat, path)) return rc;
  Where w;
  if (int rc = Resolve(path, w)) return rc;
  if (!w.exists) return kDosFileNotFound;
  packedTime = w.entry.time;
  return kDosOk;
}

int SetFileTime(const std::string& path, uint32_t packedTime) {
  if (int rc = detail::InjectedFault(FileOp::kSetTime, path)) return rc;
  Where w;
  if (int rc = ResolveExistingFile(path, w)) return rc;
  if (!w.drive->writable) return kDosWriteProtected;
  // Kept times have no seconds, so a time within the same minute counts as equal and spares
  // writing the whole file again.
  if (ToTheMinute(packedTime) == w.entry.time) return kDosOk;
  // mtools has no call that only stamps a file: it is written again with
  // the time, keeping its attributes.
  std::string data;
  if (int rc = Content(*w.drive, w, data)) return rc;
  if (int rc = Store(*w.drive, w.dirKey, w.name, data, true, packedTime)) return rc;
  // The entry was copied before Store replaced the listed one, so it still has the old attributes.
  // Store leaves just the archive flag; if that was all there was, nothing has to be set.
  const uint8_t kept = w.entry.attributes;
  return kept == kAttrArchive ? kDosOk : image::SetAttributes(w.dos(), kept);
}

int MakeDirectory(const std::string& path) {
  if (int rc = detail::InjectedFault(FileOp::kMakeDirectory, path)) return rc;
  Where w;
  if (int rc = Resolve(path, w)) return rc;
  if (w.root() || w.exists) return kDosAccessDenied;
  Drive& d = *w.drive;
  if (!d.writable) return kDosWriteProtected;
  const detail::MtoolsRun made = Run(d, "mmd", {MtoolsPath(w.key())});
  // The parent has to be listed again in either case, to show the new entry or the true state
  // after a failure.
  d.directories.erase(w.dirKey);
  if (!made.ok()) return ErrorOf(made);
  // A new directory holds nothing, so it is entered as known and empty and the first look into it
  // needs no mdir.
  d.directories[w.key()] = Directory{};
  return kDosOk;
}

int RemoveDirectory(const std::string& path) {
  if (int rc = detail::InjectedFault(FileOp::kRemoveDirectory, path)) return rc;
  Where w;
  if (int rc = Resolve(path, w)) return rc;
  if (!w.exists) return kDosPathNotFound;
  if (w.root() || !w.directory()) return kDosAccessDenied;
  std::string current;
  // The drive was just resolved, so it has a current directory.
  IgnoreResult(CurrentDirectory(w.letter, current));
  // The path without its drive, "\A\B" for "C:\A\B". Neither the current directory nor one above
  // it may be removed. The added backslash keeps "\AB" from counting as below "\A".
  const std::string mine = w.dos().substr(2);
  if (current == mine || current.compare(0, mine.size() + 1, mine + "\\") == 0)
    return kDosAccessDenied;
  Drive& d = *w.drive;
  if (!d.writable) return kDosWriteProtected;
  const detail::MtoolsRun removed = Run(d, "mrd", {MtoolsPath(w.key())});
  d.directories.erase(w.dirKey);
  d.directories.erase(w.key());
  return removed.ok() ? kDosOk : ErrorOf(removed);
}

// Copies the image files named in a child's arguments to the host and puts the host paths in their
// place. The child works on those copies, and ImportAfterChild must follow to bring changes back
// and remove the directory.
int ExportForChild(std::vector<std::string>& words, Export& exported, bool needDirectory) {
  exported = Export{};
  if (needDirectory) {
    exported.hostDir = MakeTempDir();
    if (exported.hostDir.empty()) return detail::DosErrorOf(errno);
  }
  for (std::string& word : words) {
    // Options ("/C", "-x") and patterns name no file.
    if (word.empty() || word[0] == '/' || word[0] == '-' || !IsImagePath(word) ||
        word.find_first_of("*?") != std::string::npos)
      continue;
    Where w;
    // A word that names no existing file is passed on unchanged, as it may be plain text for the
    // child.
    if (Resolve(word, w) != kDosOk || !w.exists || w.directory()) continue;
    // Without needDirectory the host directory is made only when the first file needs it.
    if (exported.hostDir.empty()) exported.hostDir = MakeTempDir();
    if (exported.hostDir.empty()) return detail::DosErrorOf(errno);
    Export::File f;
    if (Content(*w.drive, w, f.content) != kDosOk) continue;
    f.dos = w.dos();
    f.host = exported.hostDir + "/" + w.name;
    if (!WriteHostFile(f.host, f.content, UnpackTime(w.entry.time))) continue;
    // The word is changed only after the copy is written. The content stays in the record for
    // ImportAfterChild to compare with.
    word = f.host;
    exported.files.push_back(std::move(f));
  }
  return kDosOk;
}

void ImportAfterChild(Export& exported) {
  for (const Export::File& f : exported.files) {
    std::string now;
    // A file the child deleted or left unchanged is not stored, so the image keeps its own file
    // and time.
    if (!ReadHostFile(f.host, now) || now == f.content) continue;
    Where w;
    // The path is resolved anew, since the Where from the export was not kept. A changed file gets
    // the present time; if it cannot be stored, the others are still tried.
    if (Resolve(f.dos, w) == kDosOk && CheckWritable(w) == kDosOk)
      Store(*w.drive, w.dirKey, w.name, now, false, 0);
  }
  if (!exported.hostDir.empty()) RemoveTree(exported.hostDir);
  // Clearing the record makes a second call do nothing.
  exported = Export{};
}

}  // namespace platform::image
