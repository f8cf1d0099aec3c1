// Disk images as DOS drives, through mtools, in as few calls as the work
// allows: every call starts a program. A directory is listed once (mdir)
// and kept, and the attributes of all directories listed so far come from
// one mattrib call when first needed; the first read fetches the small
// files of every directory listed so far in one mcopy; a file goes back to
// the image only when it changed. An existing file is replaced by writing
// the new one beside it under a name that tells the next start what to do
// and moving it over the old one; the replacements that an activation
// commits one after the other are written beside their targets together.
#include "platform/images/image_drive.h"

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
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/drives/drive.h"
#include "platform/host_files.h"
#include "platform/images/block_export.h"
#include "platform/images/mtools.h"
#include "platform/images/mtools_runner.h"
#include "platform/images/partition.h"

namespace platform::image {

namespace {

// The long name of a new file waiting to replace NAME: "<prefix><size> NAME".
const std::string kNewPrefix = "quorven-new ";
// Directories of at most this many bytes of small files are fetched whole.
constexpr uint32_t kPrefetchFileLimit = 64 * 1024;
constexpr uint64_t kPrefetchTotalLimit = 4 * 1024 * 1024;

struct Entry {
  std::string name;      // the 8.3 name, capitals
  std::string longName;  // the VFAT long name, empty when none
  uint8_t attributes = 0;
  uint32_t time = 0;
  uint32_t size = 0;
  bool directory() const { return attributes & kAttrDirectory; }
};

struct Directory {
  std::vector<Entry> entries;    // sorted by name, each name once
  bool attributesKnown = false;  // mattrib has been asked about the entries
  bool fetched = false;          // its small files have been fetched
  std::vector<Entry>::iterator At(const std::string& name) {
    return std::lower_bound(entries.begin(), entries.end(), name,
                            [](const Entry& e, const std::string& n) { return e.name < n; });
  }
  Entry* Find(const std::string& name) {
    const auto it = At(name);
    return it != entries.end() && it->name == name ? &*it : nullptr;
  }
  void Put(Entry entry) {
    const auto it = At(entry.name);
    if (it != entries.end() && it->name == entry.name) {
      *it = std::move(entry);
    } else {
      entries.insert(it, std::move(entry));
    }
  }
  // A whole listing, sorted once; of entries of one name the last counts,
  // as when each is put in turn.
  void PutAll(std::vector<Entry> listed) {
    for (Entry& e : listed) entries.push_back(std::move(e));
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.name < b.name; });
    std::vector<Entry> unique;
    unique.reserve(entries.size());
    for (Entry& e : entries) {
      if (!unique.empty() && unique.back().name == e.name) {
        unique.back() = std::move(e);
      } else {
        unique.push_back(std::move(e));
      }
    }
    entries = std::move(unique);
  }
  void Remove(const std::string& name) {
    const auto it = At(name);
    if (it != entries.end() && it->name == name) entries.erase(it);
  }
};

struct Image {
  char letter = 0;
  std::string path;  // the image file as mapped
  unsigned long long offset = 0;
  int fd = -1;
  bool writable = false;
  std::map<std::string, Directory> directories;  // by key: "" root, "A\B" below
  std::map<std::string, std::string> contents;   // by key of the file
  // Files this run wrote and gave up but could not remove yet, by the key
  // of their directory: names as written, capitals.
  std::map<std::string, std::set<std::string>> leftovers;
};

std::array<std::unique_ptr<Image>, 26> images;

struct FileRecord {
  Image* drive = nullptr;
  std::string dos;  // qualified DOS path, for the fault injector
  std::string dirKey;
  std::string name;
  std::string data;
  std::size_t position = 0;
  bool writing = false;
  bool mustStore = false;  // created or emptied: stored even unwritten
  bool replacement = false;
  bool timeSet = false;
  uint32_t time = 0;
  // A replacement already on the image beside its target (see Stage), as
  // it stood then; written to afterwards, it is staged again.
  bool staged = false;
  bool changedSinceStaged = false;
  std::size_t stagedSize = 0;
  uint32_t stagedPacked = 0;
};

// The image files open now, by slot: each takes the lowest free one, so
// that a batch staged together lists them as they were opened. Never
// destroyed: files still open in static records are let go after it at the
// process exit.
std::map<int, FileRecord*>& OpenFiles() {
  static auto* open = new std::map<int, FileRecord*>;
  return *open;
}

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  const std::size_t last = text.find_last_not_of(" \r");
  return text.substr(first, last - first + 1);
}

std::string KeyOf(const std::vector<std::string>& components, std::size_t count) {
  std::string key;
  for (std::size_t i = 0; i < count; ++i) key += (i ? "\\" : "") + components[i];
  return key;
}

std::string Join(const std::string& dirKey, const std::string& name) {
  return dirKey.empty() ? name : dirKey + "\\" + name;
}

// "::/A/B" of a key.
std::string MtoolsPath(const std::string& key) {
  std::string path = "::/" + key;
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// The first line of what mtools said, for the error line and the mapping.
DosError ErrorOf(const detail::MtoolsRun& run, DosError otherwise = kDosAccessDenied) {
  const std::string& e = run.err;
  if (!run.started || !run.whole) return kDosGeneralFailure;
  if (e.find("Disk full") != std::string::npos || e.find("No free") != std::string::npos ||
      e.find("full") != std::string::npos)
    return kDosDiskFull;
  if (e.find("Read-only") != std::string::npos || e.find("read-only") != std::string::npos)
    return kDosWriteProtected;
  if (e.find("not found") != std::string::npos) return kDosFileNotFound;
  return otherwise;
}

detail::MtoolsRun Run(Image& d, const std::string& program, std::vector<std::string> args) {
  const std::string asked = std::string(1, d.letter) + ":" + program;
  if (detail::InjectedFault(FileOp::kStartChild, asked)) {
    detail::MtoolsRun none;
    none.err = program + ": cannot be started (injected fault)";
    return none;
  }
  const bool failRead = detail::InjectedFault(FileOp::kChildOutput, asked) != kDosOk;
  args.insert(args.begin(), {"-i", detail::MtoolsImageArgument(d.offset)});
  detail::MtoolsRun run = detail::Mtools().Run(program, args, d.fd);
  // As a read of its output that fails at once.
  if (failRead) {
    run.whole = false;
    run.out.clear();
  }
  return run;
}

// A FAT date and time as mdir shows them ("2024-01-05", "13:42").
uint32_t PackedOf(const std::string& date, const std::string& time) {
  int y = 0, mo = 0, da = 0, h = 0, mi = 0;
  if (std::sscanf(date.c_str(), "%d-%d-%d", &y, &mo, &da) != 3) return 0;
  if (std::sscanf(time.c_str(), "%d:%d", &h, &mi) != 2) return 0;
  if (y < 1980 || y > 2107) return 0;
  return static_cast<uint32_t>(((y - 1980) << 25) | (mo << 21) | (da << 16) | (h << 11) |
                               (mi << 5));
}

// mdir lists no seconds; every time this layer keeps is cut the same way,
// so a file shows one time however it was last seen.
uint32_t ToTheMinute(uint32_t packed) {
  return packed & ~uint32_t{0x1F};
}

// One entry line of "mdir -a": the name in columns 1-8, the extension in
// 10-12, then the size or <DIR>, the date, the time and the long name.
bool ParseEntryLine(const std::string& line, Entry& e) {
  if (line.size() < 13 || line[0] == ' ' || line[8] != ' ') return false;
  std::istringstream rest(line.substr(12));
  std::string size, date, time;
  if (!(rest >> size >> date >> time)) return false;
  const std::string stem = detail::UpperAscii(Trim(line.substr(0, 8)));
  const std::string extension = detail::UpperAscii(Trim(line.substr(9, 3)));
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
  const std::size_t at = line.find(time, 12 + line.substr(12).find(date) + date.size());
  if (at != std::string::npos && at + time.size() + 2 <= line.size())
    e.longName = Trim(line.substr(at + time.size() + 2));
  return true;
}

// mattrib's listing: flags in columns 3 (A), 6 (S), 7 (H), 8 (R), the
// path (long name where there is one) from column 14. `byPrefix` holds the
// directories asked about, by the path given for them plus "/". False when
// an entry of those directories got no line: the listing is not whole.
bool ApplyAttributes(const std::string& listing, const std::map<std::string, Directory*>& byPrefix,
                     std::size_t& lineCount) {
  std::set<const Entry*> told;
  std::istringstream lines(listing);
  std::string line;
  // Each directory's entries with a long name (index, in capitals), made
  // when a line first names the directory.
  std::map<Directory*, std::vector<std::pair<std::size_t, std::string>>> longNames;
  lineCount = 0;
  while (std::getline(lines, line)) {
    if (line.size() < 14) continue;
    ++lineCount;
    const std::string path = line.substr(13);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) continue;
    const auto dir = byPrefix.find(path.substr(0, slash + 1));
    if (dir == byPrefix.end()) continue;
    const std::string leaf = detail::UpperAscii(path.substr(slash + 1));
    // The first entry in name order that has the leaf as its name or its
    // long name: the one of that name, unless an entry before it has it as
    // its long name.
    std::vector<Entry>& entries = dir->second->entries;
    Entry* e = dir->second->Find(leaf);
    auto named = longNames.find(dir->second);
    if (named == longNames.end()) {
      named =
          longNames.emplace(dir->second, std::vector<std::pair<std::size_t, std::string>>{}).first;
      for (std::size_t i = 0; i < entries.size(); ++i)
        if (!entries[i].longName.empty())
          named->second.emplace_back(i, detail::UpperAscii(entries[i].longName));
    }
    for (const auto& [index, longName] : named->second) {
      if (e && index >= static_cast<std::size_t>(e - entries.data())) break;
      if (longName == leaf) {
        e = &entries[index];
        break;
      }
    }
    if (!e) continue;
    uint8_t a = e->attributes & kAttrDirectory;
    if (line[2] == 'A') a |= kAttrArchive;
    if (line[5] == 'S') a |= kAttrSystem;
    if (line[6] == 'H') a |= kAttrHidden;
    if (line[7] == 'R') a |= kAttrReadOnly;
    e->attributes = a;
    told.insert(e);
  }
  for (const auto& [prefix, dir] : byPrefix)
    for (const Entry& e : dir->entries)
      if (!told.count(&e)) return false;
  return true;
}

// The attributes of every directory listed so far that still lacks them,
// in one mattrib call: the first listing that needs them usually comes
// after the directories it needs have been listed.
DosError KnowAttributes(Image& d) {
  std::vector<std::string> args;
  std::map<std::string, Directory*> byPrefix;
  for (auto& [key, dir] : d.directories) {
    if (dir.attributesKnown || dir.entries.empty()) continue;
    const std::string path = MtoolsPath(key);
    byPrefix[key.empty() ? path : path + "/"] = &dir;
    args.push_back(key.empty() ? path + "*" : path + "/*");
  }
  if (args.empty()) return kDosOk;
  // What it printed counts when it was read whole, and every entry asked
  // about has its line: a file without its attributes could be a
  // read-only one taken for writable. Only a run without a failure that
  // printed a line for each of them may name some by another path: the
  // way a damaged image's looping directories name themselves.
  const detail::MtoolsRun listing = Run(d, "mattrib", args);
  std::size_t asked = 0, printed = 0;
  for (const auto& [prefix, dir] : byPrefix) asked += dir->entries.size();
  if (!listing.started || !listing.whole ||
      (!ApplyAttributes(listing.out, byPrefix, printed) &&
       (listing.status != 0 || printed < asked)))
    return kDosGeneralFailure;
  for (auto& [prefix, dir] : byPrefix) dir->attributesKnown = true;
  return kDosOk;
}

// The long name a new file waits under beside NAME until it replaces it.
std::string BesideName(const std::string& name, std::size_t size) {
  return kNewPrefix + std::to_string(size) + " " + name;
}

// "quorven-new 123 NAME.EXT" gives 123 and NAME.EXT.
bool ParseNewName(const std::string& longName, uint32_t& size, std::string& target) {
  if (longName.compare(0, kNewPrefix.size(), kNewPrefix) != 0) return false;
  const std::string rest = longName.substr(kNewPrefix.size());
  const std::size_t blank = rest.find(' ');
  if (blank == std::string::npos || blank == 0) return false;
  const std::string digits = rest.substr(0, blank);
  if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
  size = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 10));
  target = detail::UpperAscii(rest.substr(blank + 1));
  return detail::IsValidDosName(target, false);
}

// Removes files that this run wrote into one directory and gave up (names
// as written). What cannot be removed now is kept in mind: no listing of
// this run takes it for a replacement to complete, and the next listing of
// the directory and the end of the run remove it.
void RemoveOwn(Image& d, const std::string& key, const std::vector<std::string>& names) {
  if (names.empty()) return;
  std::vector<std::string> args;
  for (const std::string& name : names) args.push_back(MtoolsPath(Join(key, name)));
  if (Run(d, "mdel", args).done()) return;
  // One that was never there makes mdel fail too; the next listing tells.
  for (const std::string& name : names) d.leftovers[key].insert(detail::UpperAscii(name));
}

// This run writes the file again: it is no longer one to remove.
void Rewritten(Image& d, const std::string& key, const std::string& name) {
  const auto own = d.leftovers.find(key);
  if (own != d.leftovers.end()) own->second.erase(detail::UpperAscii(name));
}

// The new file of a replacement that this run staged and not yet committed.
bool StagedHere(const Image& d, const std::string& key, const std::string& longName) {
  for (const auto& [slot, h] : OpenFiles())
    if (h->staged && h->drive == &d && h->dirKey == key &&
        detail::UpperAscii(BesideName(h->name, h->stagedSize)) == detail::UpperAscii(longName))
      return true;
  return false;
}

// A replacement that a stop cut short: the new file stands beside its
// target. Without the target (the stop fell between the delete and the
// rename) the new file is complete and takes its place; beside it, the old
// file is still whole and the new one goes. False when a complete new file
// could not take its place: the listing would lack it.
bool CompleteReplacements(Image& d, const std::string& key, std::vector<Entry>& entries) {
  bool whole = true;
  std::vector<Entry> kept;
  // This run's own files that it gave up are no replacements cut short:
  // they go now, or stay out of sight until they can.
  const auto own = d.leftovers.find(key);
  std::set<std::string> given;
  if (own != d.leftovers.end()) given.swap(own->second);
  d.leftovers.erase(key);
  std::vector<std::string> remove;
  for (const Entry& e : entries) {
    const std::string written = detail::UpperAscii(e.longName.empty() ? e.name : e.longName);
    if (!e.directory() && (given.count(written) || given.count(e.name))) {
      remove.push_back(e.longName.empty() ? e.name : e.longName);
      continue;
    }
    uint32_t size = 0;
    std::string target;
    if (e.directory() || !ParseNewName(e.longName, size, target)) {
      kept.push_back(e);
      continue;
    }
    if (StagedHere(d, key, e.longName)) continue;  // this run's, waiting for its commit
    if (!d.writable) continue;                     // hidden; left for a start that may write
    const bool present = std::any_of(entries.begin(), entries.end(), [&](const Entry& o) {
      return o.name == target && o.longName.empty();
    });
    const std::string from = MtoolsPath(Join(key, e.name));
    if (present || size != e.size) {
      Run(d, "mdel", {from});
    } else if (Run(d, "mren", {from, MtoolsPath(Join(key, target))}).done()) {
      Entry done = e;
      done.name = target;
      done.longName.clear();
      kept.push_back(done);
    } else {
      whole = false;  // the only copy: never removed, renamed by a later listing
    }
  }
  RemoveOwn(d, key, remove);
  entries = std::move(kept);
  return whole;
}

// The end of a listing: "No files", or the count of the entries listed
// (the dot entries too) and the sum of their sizes, as
// "        3 files           1 234 bytes".
bool ParseSummaryLine(const std::string& line, uint64_t& count, uint64_t& bytes) {
  if (Trim(line) == "No files") {
    count = bytes = 0;
    return true;
  }
  std::istringstream words(line);
  std::string number, word;
  if (!(words >> number >> word) || number.find_first_not_of("0123456789") != std::string::npos ||
      (word != "file" && word != "files"))
    return false;
  count = std::strtoull(number.c_str(), nullptr, 10);
  // The sum is printed in groups of three digits.
  std::string digits;
  while (words >> word && word != "bytes") {
    if (word.find_first_not_of("0123456789") != std::string::npos) return false;
    digits += word;
  }
  if (word != "bytes" || digits.empty() || (words >> word)) return false;
  bytes = std::strtoull(digits.c_str(), nullptr, 10);
  return true;
}

// mdir's listing of one directory, taken only whole: after its header every
// line is an entry, and the summary at its end counts as many entries and
// bytes as were read. A listing cut short or not understood is no listing.
bool ParseListing(const std::string& listing, std::vector<Entry>& entries) {
  entries.clear();
  std::istringstream lines(listing);
  std::string line;
  bool inside = false, ended = false;
  uint64_t listed = 0, bytes = 0;
  while (std::getline(lines, line)) {
    if (Trim(line).empty()) continue;
    if (ended) return false;
    if (!inside) {
      inside = line.compare(0, 14, "Directory for ") == 0;
      continue;
    }
    uint64_t count = 0, sum = 0;
    Entry e;
    if (ParseEntryLine(line, e)) {
      ++listed;
      bytes += e.size;
      entries.push_back(e);
    } else if (line.compare(0, 2, ". ") == 0 || line.compare(0, 3, ".. ") == 0) {
      ++listed;
    } else if (ParseSummaryLine(line, count, sum)) {
      if (count != listed || sum != bytes) return false;
      ended = true;
    } else {
      return false;
    }
  }
  return ended;
}

Directory* ListDirectory(Image& d, const std::string& key, DosError& rc) {
  const auto found = d.directories.find(key);
  if (found != d.directories.end()) return &found->second;
  const std::string path = MtoolsPath(key);
  const detail::MtoolsRun listing = Run(d, "mdir", {"-a", "-f", key.empty() ? "::/" : path + "/"});
  std::vector<Entry> entries;
  if (!listing.ok()) {
    // Only mdir's own word makes a directory missing; anything else is a
    // listing that failed.
    rc = listing.started && listing.whole && listing.err.find("not found") != std::string::npos
             ? kDosPathNotFound
             : kDosGeneralFailure;
    return nullptr;
  }
  if (!ParseListing(listing.out, entries) || !CompleteReplacements(d, key, entries)) {
    rc = kDosGeneralFailure;
    return nullptr;
  }
  Directory& dir = d.directories[key];
  dir.PutAll(std::move(entries));
  return &dir;
}

struct Where {
  Image* drive = nullptr;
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

DosError Resolve(const std::string& path, Where& w, bool wildcards = false) {
  w = Where{};
  if (DosError rc = detail::ParseDos(path, wildcards, w.letter, w.components)) return rc;
  w.drive = images[w.letter - 'A'].get();
  if (!w.drive) return kDosInvalidDrive;
  if (w.components.empty()) {
    w.exists = true;
    w.entry.attributes = kAttrDirectory;
    return kDosOk;
  }
  for (std::size_t i = 0; i + 1 < w.components.size(); ++i) {
    DosError rc = kDosOk;
    Directory* dir = ListDirectory(*w.drive, KeyOf(w.components, i), rc);
    if (!dir) return rc == kDosGeneralFailure ? rc : kDosPathNotFound;
    const Entry* e = dir->Find(w.components[i]);
    if (!e || !e->directory()) return kDosPathNotFound;
  }
  w.dirKey = KeyOf(w.components, w.components.size() - 1);
  w.name = w.components.back();
  DosError rc = kDosOk;
  Directory* dir = ListDirectory(*w.drive, w.dirKey, rc);
  if (!dir) return rc == kDosGeneralFailure ? rc : kDosPathNotFound;
  if (const Entry* e = dir->Find(w.name)) {
    w.entry = *e;
    w.exists = true;
  }
  return kDosOk;
}

// w.entry with the attributes mattrib gives.
[[nodiscard]] DosError KnowAttributes(Where& w) {
  if (!w.exists || w.root()) return kDosOk;
  // A directory asked about is usually entered next: it is listed first,
  // so that the one mattrib call covers it too (not listed, it is listed
  // when entered).
  DosError rc = kDosOk;
  if (w.entry.directory()) ListDirectory(*w.drive, w.key(), rc);
  if (DosError rc = KnowAttributes(*w.drive)) return rc;
  const auto dir = w.drive->directories.find(w.dirKey);
  if (dir == w.drive->directories.end()) return kDosOk;
  if (const Entry* e = dir->second.Find(w.name)) w.entry = *e;
  return kDosOk;
}

DosError ResolveExistingFile(const std::string& path, Where& w) {
  if (DosError rc = Resolve(path, w)) return rc;
  if (!w.exists) return kDosFileNotFound;
  if (w.directory()) return kDosAccessDenied;
  return kDosOk;
}

// A private host directory for the files going to or coming from mtools.
std::string MakeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorven-image.XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : "";
}

void RemoveTree(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

bool ReadHostFile(const std::string& path, std::string& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  data = all.str();
  return true;
}

// The content of a file. The first read fetches, in the same mcopy, the
// other small files of its directory and of every directory listed so far,
// as the configuration scan reads them all and the activation the start-up
// files beside them.
DosError Content(Image& d, const Where& w, std::string& data) {
  const auto cached = d.contents.find(w.key());
  if (cached != d.contents.end()) {
    data = cached->second;
    return kDosOk;
  }
  DosError rc = kDosOk;
  Directory* home = ListDirectory(d, w.dirKey, rc);
  if (!home) return rc;
  const Entry* first = home->Find(w.name);
  if (!first) return kDosFileNotFound;
  struct Wanted {
    std::string key;
    const Entry* entry;
    std::string host;  // the name of its copy
  };
  std::vector<Wanted> wanted;
  std::vector<std::string> args{"-n", "-b"};
  std::set<std::string> hosts;  // the copies share one host directory
  uint64_t total = first->size;
  // mcopy names the copy of a file given by name by that name, and of a
  // file matched by a pattern by its long name where it has one.
  auto hostOf = [](const Entry& e, bool pattern) {
    return detail::UpperAscii(pattern && !e.longName.empty() ? e.longName : e.name);
  };
  auto add = [&](const std::string& dirKey, Directory& dir, const Entry* mustHave) {
    dir.fetched = true;
    std::vector<const Entry*> files;
    bool whole = true;  // every file of the directory is taken
    for (const Entry& e : dir.entries) {
      if (e.directory()) continue;
      if (&e == mustHave) {
        files.push_back(&e);
      } else if (e.size > kPrefetchFileLimit || d.contents.count(Join(dirKey, e.name)) ||
                 total + e.size > kPrefetchTotalLimit) {
        whole = false;
      } else {
        total += e.size;
        files.push_back(&e);
      }
    }
    // A directory taken whole is one pattern, which mcopy reads in one
    // pass over the directory instead of one lookup per name.
    if (whole && files.size() > 1) {
      std::set<std::string> mine;
      bool clash = false;
      for (const Entry* e : files) {
        const std::string host = hostOf(*e, true);
        clash = clash || hosts.count(host) || !mine.insert(host).second;
      }
      if (!clash) {
        args.push_back(MtoolsPath(dirKey) + (dirKey.empty() ? "*" : "/*"));
        for (const Entry* e : files) wanted.push_back({Join(dirKey, e->name), e, hostOf(*e, true)});
        hosts.insert(mine.begin(), mine.end());
        return;
      }
    }
    for (const Entry* e : files) {
      const std::string host = hostOf(*e, false);
      if (!hosts.insert(host).second) continue;  // fetched when read
      args.push_back(MtoolsPath(Join(dirKey, e->name)));
      wanted.push_back({Join(dirKey, e->name), e, host});
    }
  };
  add(w.dirKey, *home, first);
  for (auto& [key, dir] : d.directories)
    if (!dir.fetched && &dir != home) add(key, dir, nullptr);
  const std::string temp = MakeTempDir();
  if (temp.empty()) return detail::DosErrorOf(errno);
  args.push_back(temp + "/");
  const detail::MtoolsRun copy = Run(d, "mcopy", args);
  // mcopy names a host copy by the long name where there is one.
  std::map<std::string, std::string> copies;
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(temp, ec))
    copies[detail::UpperAscii(f.path().filename().string())] = f.path().string();
  for (const Wanted& t : wanted) {
    const auto it = copies.find(t.host);
    std::string bytes;
    if (it != copies.end() && ReadHostFile(it->second, bytes) && bytes.size() == t.entry->size)
      d.contents[t.key] = std::move(bytes);
  }
  RemoveTree(temp);
  const auto got = d.contents.find(w.key());
  if (got == d.contents.end())
    return copy.ok() ? kDosGeneralFailure : ErrorOf(copy, kDosGeneralFailure);
  data = got->second;
  return kDosOk;
}

bool WriteHostFile(const std::string& path, const std::string& data, int64_t mtime) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out.flush()) return false;
  }
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(mtime);
  times[1].tv_nsec = 0;
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

struct NewFile {
  std::string name;  // on the image: a target or a name beside one
  const std::string* data;
  uint32_t packed;  // its date and time
};

// Whether files just written into one directory hold what was written, as
// a new mtools run finds them: mcopy can end with 0 after a failed write of
// the FAT or of the data (EIO, or ENOSPC on the host), leaving a file short
// or broken. Small files are read back whole in one mcopy, larger ones
// checked by the size the listing gives. The listing is taken as it
// stands, so that new files beside their targets are not taken for
// replacements cut short.
bool WrittenAsMeant(Image& d, const std::string& dirKey, const std::vector<NewFile>& files) {
  std::vector<const NewFile*> small, large;
  for (const NewFile& f : files)
    (f.data->size() <= kPrefetchFileLimit ? small : large).push_back(&f);
  if (!large.empty()) {
    const detail::MtoolsRun listing =
        Run(d, "mdir", {"-a", "-f", dirKey.empty() ? "::/" : MtoolsPath(dirKey) + "/"});
    std::vector<Entry> entries;
    if (!listing.ok() || !ParseListing(listing.out, entries)) return false;
    for (const NewFile* f : large) {
      const std::string name = detail::UpperAscii(f->name);
      const bool sized = std::any_of(entries.begin(), entries.end(), [&](const Entry& e) {
        return (e.name == name || detail::UpperAscii(e.longName) == name) &&
               e.size == f->data->size();
      });
      if (!sized) return false;
    }
  }
  if (small.empty()) return true;
  const std::string temp = MakeTempDir();
  if (temp.empty()) return false;
  std::vector<std::string> args{"-n", "-b"};
  for (const NewFile* f : small) args.push_back(MtoolsPath(Join(dirKey, f->name)));
  args.push_back(temp + "/");
  const detail::MtoolsRun back = Run(d, "mcopy", args);
  // mcopy names the copy of a file given by name by that name.
  std::map<std::string, std::string> copies;
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(temp, ec))
    copies[detail::UpperAscii(f.path().filename().string())] = f.path().string();
  bool same = back.done() && !ec;
  for (const NewFile* f : small) {
    const auto it = copies.find(detail::UpperAscii(f->name));
    std::string bytes;
    same = same && it != copies.end() && ReadHostFile(it->second, bytes) && bytes == *f->data;
  }
  RemoveTree(temp);
  return same;
}

// Puts new files into one directory of the image in one mcopy and checks
// them. On failure nothing of them stays.
DosError CopyIn(Image& d, const std::string& dirKey, const std::vector<NewFile>& files) {
  const std::string temp = MakeTempDir();
  if (temp.empty()) return detail::DosErrorOf(errno);
  std::vector<std::string> args{"-m", "-D", "o"};
  for (const NewFile& f : files) {
    const std::string host = temp + "/" + f.name;
    if (!WriteHostFile(host, *f.data, UnpackTime(f.packed))) {
      const DosError error = detail::DosErrorOf(errno);
      RemoveTree(temp);
      return error;
    }
    args.push_back(host);
  }
  args.push_back(MtoolsPath(dirKey) + (dirKey.empty() ? "" : "/"));
  const detail::MtoolsRun copy = Run(d, "mcopy", args);
  RemoveTree(temp);
  if (copy.done() && WrittenAsMeant(d, dirKey, files)) {
    for (const NewFile& f : files) Rewritten(d, dirKey, f.name);
    return kDosOk;
  }
  // Whatever mcopy left of the new files goes; the targets are untouched.
  // (Not started, it wrote nothing.)
  if (copy.started) {
    std::vector<std::string> names;
    for (const NewFile& f : files) names.push_back(f.name);
    RemoveOwn(d, dirKey, names);
  }
  d.directories.erase(dirKey);
  return copy.done() ? ErrorOf(copy, kDosGeneralFailure) : ErrorOf(copy, kDosDiskFull);
}

// What a file just written on the image holds, kept as a listing would.
void Remember(Image& d, const std::string& dirKey, const std::string& name, const std::string& data,
              uint32_t packed) {
  Entry e;
  e.name = name;
  e.attributes = kAttrArchive;
  e.size = static_cast<uint32_t>(data.size());
  e.time = ToTheMinute(packed);
  const auto dir = d.directories.find(dirKey);
  if (dir != d.directories.end()) dir->second.Put(e);
  d.contents[Join(dirKey, name)] = data;
}

// The new file beside NAME takes its place: mmove removes the old file and
// renames the new one in one call; a stop between the two leaves the new
// file without its target, which the next listing renames.
DosError Install(Image& d, const std::string& dirKey, const std::string& name,
                 const std::string& data, uint32_t packed) {
  const std::string besideName = BesideName(name, data.size());
  const std::string beside = MtoolsPath(Join(dirKey, besideName));
  DosError rc = kDosOk;
  Directory* dir = ListDirectory(d, dirKey, rc);
  const Entry* old = dir ? dir->Find(name) : nullptr;
  if (!dir || (old && old->directory())) {
    // mmove would put the file into that directory.
    RemoveOwn(d, dirKey, {besideName});
    return dir ? kDosAccessDenied : rc;
  }
  const bool replacing = old != nullptr;
  const detail::MtoolsRun moved =
      Run(d, "mmove", {"-D", "o", beside, MtoolsPath(Join(dirKey, name))});
  if (!moved.done()) {
    d.directories.erase(dirKey);
    d.contents.erase(Join(dirKey, name));
    // Not started, or only renaming, it removed nothing: the new file goes
    // now and the target stays as it was. Else it may have removed the old
    // file: the next listing finds out and completes the move or removes
    // the new file.
    if (!moved.started || !replacing) RemoveOwn(d, dirKey, {besideName});
    return ErrorOf(moved);
  }
  Rewritten(d, dirKey, name);
  Remember(d, dirKey, name, data, packed);
  return kDosOk;
}

// Puts a file's new content on the image. A new name is one mcopy; an
// existing file is replaced by the new file written beside it under its
// "quorven-new" name and moved over it, so that a stop anywhere leaves the
// old file or the new (the next listing completes the move).
DosError Store(Image& d, const std::string& dirKey, const std::string& name,
               const std::string& data, bool timeSet, uint32_t time) {
  if (!d.writable) return kDosWriteProtected;
  DosError rc = kDosOk;
  Directory* dir = ListDirectory(d, dirKey, rc);
  if (!dir) return rc;
  const Entry* old = dir->Find(name);
  if (old && old->directory()) return kDosAccessDenied;
  const uint32_t packed = timeSet ? time : NowPacked();
  if (old) {
    if (DosError rc = CopyIn(d, dirKey, {{BesideName(name, data.size()), &data, packed}}))
      return rc;
    return Install(d, dirKey, name, data, packed);
  }
  if (DosError rc = CopyIn(d, dirKey, {{name, &data, packed}})) return rc;
  Remember(d, dirKey, name, data, packed);
  return kDosOk;
}

// A staged replacement that will not be committed as staged: its new file
// goes.
void Unstage(FileRecord& h) {
  if (!h.staged) return;
  h.staged = false;
  RemoveOwn(*h.drive, h.dirKey, {BesideName(h.name, h.stagedSize)});
}

// Puts the committing replacement and every other one still waiting for
// its commit in the same directory onto the image beside their targets, in
// one mcopy: an activation writes all its files before it commits them one
// by one, and each commit is then a single mmove. A stop before a commit
// leaves the new file beside an old one, which the next listing removes.
DosError Stage(FileRecord& committing) {
  Image& d = *committing.drive;
  std::vector<FileRecord*> batch{&committing};
  // One new file beside each target.
  std::vector<std::string> names{committing.name};
  for (auto& [slot, h] : OpenFiles())
    if (h->staged && h->drive == &d && h->dirKey == committing.dirKey) names.push_back(h->name);
  for (auto& [slot, h] : OpenFiles()) {
    if (!h->replacement || h->staged || h->drive != &d || h->dirKey != committing.dirKey ||
        std::find(names.begin(), names.end(), h->name) != names.end())
      continue;
    names.push_back(h->name);
    batch.push_back(h);
  }
  std::vector<NewFile> files;
  for (FileRecord* h : batch)
    files.push_back(
        {BesideName(h->name, h->data.size()), &h->data, h->timeSet ? h->time : NowPacked()});
  if (DosError rc = CopyIn(d, committing.dirKey, files)) return rc;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    batch[i]->staged = true;
    batch[i]->changedSinceStaged = false;
    batch[i]->stagedSize = batch[i]->data.size();
    batch[i]->stagedPacked = files[i].packed;
  }
  return kDosOk;
}

std::unique_ptr<detail::File> FileOf(FileRecord h);

DosError OpenHandle(const Where& w, bool writing, bool keepContent, bool replacement,
                    std::unique_ptr<detail::File>& file) {
  FileRecord h;
  h.drive = w.drive;
  h.dos = w.dos();
  h.dirKey = w.dirKey;
  h.name = w.name;
  h.writing = writing;
  h.replacement = replacement;
  h.mustStore = writing && !keepContent;
  if (keepContent) {
    if (DosError rc = Content(*w.drive, w, h.data)) return rc;
  }
  file = FileOf(std::move(h));
  return kDosOk;
}

// mtools writes every DOS name as its short name except one holding an
// apostrophe, which it keeps only as a long name over a short name of its
// own making: a new entry of that name would get another DOS name.
bool MtoolsKeepsName(const std::string& name) {
  return name.find('\'') == std::string::npos;
}

DosError CheckWritable(Where& w) {
  if (!w.drive->writable) return kDosWriteProtected;
  if (w.root() || w.directory()) return kDosAccessDenied;
  if (!w.exists && !MtoolsKeepsName(w.name)) return kDosAccessDenied;
  if (DosError rc = KnowAttributes(w)) return rc;
  if (w.exists && (w.entry.attributes & kAttrReadOnly)) return kDosAccessDenied;
  return kDosOk;
}

std::string FirstLine(const std::string& text) {
  const std::string line = text.substr(0, text.find('\n'));
  return Trim(line);
}

// The last complaint about each drive letter, and whether complaints wait
// for the caller instead of going to standard error at once.
std::string complaints[26];
bool complaintsHeld = false;

// The FATs as fsck.fat finds them, by plain reads of the image: the one in
// use begins with the media byte, and copies kept alike are alike over the
// clusters (past entries 0 and 1, which may hold flags). A file system that
// fails this is refused before mtools writes into it.
bool FatsSound(int fd, uint64_t fsAt, const detail::FatLayout& layout, std::string& why) {
  const uint64_t fats = fsAt + layout.fatAt;
  uint8_t start[4] = {};
  if (pread(fd, start, sizeof start,
            static_cast<off_t>(fats + layout.activeFat * layout.fatBytes)) != sizeof start ||
      !detail::FatBeginsWithMedia(start, layout)) {
    why = "its FAT does not begin with the media byte";
    return false;
  }
  if (!layout.mirrored) return true;
  const uint64_t used = layout.UsedBytes();
  std::vector<uint8_t> first(64 * 1024), other(first.size());
  for (unsigned copy = 1; copy < layout.fats; ++copy) {
    for (uint64_t at = layout.bits == 12 ? 3 : layout.bits / 4; at < used; at += first.size()) {
      const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(first.size(), used - at));
      if (pread(fd, first.data(), n, static_cast<off_t>(fats + at)) != static_cast<ssize_t>(n) ||
          pread(fd, other.data(), n, static_cast<off_t>(fats + copy * layout.fatBytes + at)) !=
              static_cast<ssize_t>(n)) {
        why = "its FATs cannot be read";
        return false;
      }
      if (std::memcmp(first.data(), other.data(), n) != 0) {
        why = "its two FATs differ";
        return false;
      }
    }
  }
  return true;
}

void Complain(char letter, const std::string& path, const std::string& why) {
  const std::string complaint =
      "drive " + std::string(1, letter) + ": disk image " + path + ": " + why;
  if (letter >= 'A' && letter <= 'Z') complaints[letter - 'A'] = complaint;
  if (!complaintsHeld) std::fprintf(stderr, "quorven: %s\n", complaint.c_str());
}

}  // namespace

bool OpenDrive(char letter, const std::string& mapped) {
  const int index = detail::UpperAscii(letter) - 'A';
  if (index < 0 || index >= 26) return false;
  images[index].reset();
  std::string path = mapped;
  int partition = 0;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    // "PATH:N" chooses partition N, counted from 1.
    const std::size_t colon = mapped.rfind(':');
    if (colon == std::string::npos || colon + 1 >= mapped.size()) return false;
    path = mapped.substr(0, colon);
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const std::string number = mapped.substr(colon + 1);
    if (number.size() > 3 || number.find_first_not_of("0123456789") != std::string::npos ||
        std::atoi(number.c_str()) == 0) {
      Complain(detail::UpperAscii(letter), path, "has no partition " + number);
      return false;
    }
    partition = std::atoi(number.c_str());
  }
  if (!S_ISREG(st.st_mode)) return false;
  // A disk in an emulator's own format (qcow2, VHD, VDI, VMDK) is read and
  // written through its raw view; messages still name the disk.
  std::string file;
  {
    std::string why;
    if (!RawFileOf(path, file, why) || (file != path && stat(file.c_str(), &st) != 0)) {
      Complain(detail::UpperAscii(letter), path, why.empty() ? std::strerror(errno) : why);
      return false;
    }
  }
  auto d = std::make_unique<Image>();
  d->letter = static_cast<char>('A' + index);
  d->path = path;
  // An image without write permission is a write-protected disk, for root
  // too, whom the permission bits would not stop.
  // Another partition of an image that this run has open already is a
  // drive of its own on the same open file, under the locks taken for it.
  std::vector<const Image*> siblings;
  for (const auto& other : images) {
    struct stat os;
    if (other && fstat(other->fd, &os) == 0 && os.st_dev == st.st_dev && os.st_ino == st.st_ino)
      siblings.push_back(other.get());
  }
  const Image* sibling = siblings.empty() ? nullptr : siblings.front();
  if (sibling) {
    d->fd = fcntl(sibling->fd, F_DUPFD_CLOEXEC, 0);
    d->writable = sibling->writable;
  } else {
    d->fd = (st.st_mode & 0222) != 0 ? open(file.c_str(), O_RDWR | O_CLOEXEC) : -1;
    d->writable = d->fd >= 0;
    if (d->fd < 0) d->fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (d->fd < 0) {
    Complain(d->letter, path, std::string("cannot be read (") + std::strerror(errno) + ")");
    return false;
  }
  // The lock mtools takes on a drive it writes, and the whole-file record
  // lock that QEMU and other emulators test for: while this run has the
  // image, no other program changes it.
  struct flock record {};
  record.l_type = d->writable ? F_WRLCK : F_RDLCK;
  record.l_whence = SEEK_SET;
  if (!sibling && (flock(d->fd, (d->writable ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 ||
                   fcntl(d->fd, F_OFD_SETLK, &record) != 0)) {
    Complain(d->letter, path, "is locked by another program (is an emulator running on it?)");
    close(d->fd);
    return false;
  }
  uint8_t sector[512] = {};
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
    detail::FatLayout layout;
    std::string damage;
    if (pread(d->fd, boot, sizeof boot, static_cast<off_t>(offset)) != sizeof boot ||
        !detail::IsFatBootSector(boot, sizeof boot, fsBytes)) {
      why = partition ? "partition " + std::to_string(partition) + " is not a FAT file system"
                      : "not a FAT file system";
    } else if (fsBytes > size) {
      why = "is truncated (the file system is larger than the image)";
    } else if (!detail::ReadFatLayout(boot, layout, damage) ||
               !FatsSound(d->fd, offset, layout, damage)) {
      why = "the file system is damaged (" + damage + ")";
    }
  }
  // One file system as two drives would keep two views of it, each
  // blind to what the other writes.
  for (const Image* other : siblings)
    if (why.empty() && other->offset == offset)
      why = std::string("is already open as drive ") + other->letter + ":";
  if (!why.empty()) {
    Complain(d->letter, path, why);
    close(d->fd);
    return false;
  }
  d->offset = offset;
  // The root is listed now: it proves mtools can read the image, and it
  // completes a replacement that a stop left half done.
  DosError rc = kDosOk;
  const std::string shown = d->path;
  const char shownLetter = d->letter;
  Image* raw = d.get();
  images[index] = std::move(d);
  if (!ListDirectory(*raw, "", rc)) {
    const detail::MtoolsRun probe = Run(*raw, "mdir", {"-a", "-f", "::/"});
    const std::string said = FirstLine(probe.err);
    Complain(shownLetter, shown,
             "mtools cannot read it (" + (said.empty() ? "its listing is not whole" : said) + ")");
    close(raw->fd);
    images[index].reset();
    return false;
  }
  return true;
}

bool IsImageDrive(char letter) {
  const int index = detail::UpperAscii(letter) - 'A';
  return index >= 0 && index < 26 && images[index] != nullptr;
}

bool IsImagePath(const std::string& path) {
  return IsImageDrive(detail::DriveLetterOf(path));
}

void CloseDrives() {
  // The files open on them have been abandoned first (their staged copies
  // removed), so none is left here.
  OpenFiles().clear();
  for (auto& d : images) {
    if (!d) continue;
    // A last try for the files this run gave up.
    const auto leftovers = std::move(d->leftovers);
    d->leftovers.clear();
    for (const auto& [key, names] : leftovers)
      if (d->writable) RemoveOwn(*d, key, std::vector<std::string>(names.begin(), names.end()));
    if (d->fd >= 0) close(d->fd);
    d.reset();
  }
  EndExports();
}

DosError ImageDrive::FindFiles(const std::string& pattern, uint8_t attributeMask,
                               std::vector<FindEntry>& found) {
  found.clear();
  if (DosError rc = detail::InjectedFault(FileOp::kFind, pattern)) return rc;
  Where w;
  if (DosError rc = Resolve(pattern, w, true)) return rc;
  if (w.root()) return kDosNoMoreFiles;
  auto wanted = [&](const Entry& e) {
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
    if (DosError rc = KnowAttributes(w)) return rc;
    if (!w.exists || !wanted(w.entry)) return kDosFileNotFound;
    add(w.entry);
    return kDosOk;
  }
  DosError rc = kDosOk;
  Directory* dir = ListDirectory(*w.drive, w.dirKey, rc);
  if (!dir) return rc;
  if (DosError rc = KnowAttributes(*w.drive)) return rc;
  for (const Entry& e : dir->entries)
    if (detail::MatchDosPattern(w.name, e.name) && wanted(e)) add(e);
  return found.empty() ? kDosNoMoreFiles : kDosOk;
}

DosError ImageDrive::OpenFile(const std::string& path, OpenMode mode,
                              std::unique_ptr<detail::File>& file) {
  if (DosError rc = detail::InjectedFault(FileOp::kOpen, path)) return rc;
  Where w;
  if (DosError rc = ResolveExistingFile(path, w)) return rc;
  const bool writing = mode != OpenMode::kRead;
  if (writing) {
    if (DosError rc = CheckWritable(w)) return rc;
  }
  return OpenHandle(w, writing, true, false, file);
}

DosError ImageDrive::OpenFileTransacted(const std::string& path,
                                        std::unique_ptr<detail::File>& file) {
  // Every write-back to an image already goes the replacing way.
  return OpenFile(path, OpenMode::kReadWrite, file);
}

DosError ImageDrive::CreateFile(const std::string& path, std::unique_ptr<detail::File>& file) {
  if (DosError rc = detail::InjectedFault(FileOp::kCreate, path)) return rc;
  Where w;
  if (DosError rc = Resolve(path, w)) return rc;
  if (DosError rc = CheckWritable(w)) return rc;
  return OpenHandle(w, true, false, false, file);
}

DosError ImageDrive::CreateReplacement(const std::string& target,
                                       std::unique_ptr<detail::File>& file) {
  if (DosError rc = detail::InjectedFault(FileOp::kCreate, target)) return rc;
  Where w;
  if (DosError rc = Resolve(target, w)) return rc;
  if (DosError rc = CheckWritable(w)) return rc;
  return OpenHandle(w, true, false, true, file);
}

namespace {

// A file open on an image: its content held here until it is stored.
class ImageFile final : public detail::File {
 public:
  explicit ImageFile(FileRecord h) : h_(std::move(h)) {
    auto& open = OpenFiles();
    while (open.count(slot_)) ++slot_;
    open[slot_] = &h_;
  }
  ~ImageFile() override { Leave(); }

  DosError Read(void* buffer, std::size_t count, std::size_t& done) override {
    done = 0;
    if (DosError rc = detail::InjectedFault(FileOp::kRead, h_.dos)) return rc;
    if (h_.position < h_.data.size()) {
      done = std::min(count, h_.data.size() - h_.position);
      std::memcpy(buffer, h_.data.data() + h_.position, done);
      h_.position += done;
    }
    return kDosOk;
  }

  DosError Write(const void* buffer, std::size_t count, std::size_t& done) override {
    done = 0;
    if (!h_.writing) return kDosAccessDenied;
    if (DosError rc = detail::InjectedFault(FileOp::kWrite, h_.dos)) return rc;
    // DOS sizes are 32 bits.
    if (h_.position + count > UINT32_MAX) return kDosDiskFull;
    if (h_.data.size() < h_.position + count) h_.data.resize(h_.position + count, '\0');
    std::memcpy(h_.data.data() + h_.position, buffer, count);
    h_.position += count;
    done = count;
    h_.mustStore = true;
    h_.changedSinceStaged = h_.staged;
    return kDosOk;
  }

  DosError Seek(int64_t offset, int whence, uint64_t& position) override {
    if (DosError rc = detail::InjectedFault(FileOp::kSeek, h_.dos)) return rc;
    if (whence < 0 || whence > 2) return kDosInvalidFunction;
    const int64_t base = whence == 0   ? 0
                         : whence == 1 ? static_cast<int64_t>(h_.position)
                                       : static_cast<int64_t>(h_.data.size());
    if (base + offset < 0) return kDosInvalidFunction;
    h_.position = static_cast<std::size_t>(base + offset);
    position = h_.position;
    return kDosOk;
  }

  DosError Truncate() override {
    if (!h_.writing) return kDosAccessDenied;
    if (DosError rc = detail::InjectedFault(FileOp::kTruncate, h_.dos)) return rc;
    h_.data.resize(h_.position, '\0');
    h_.mustStore = true;
    h_.changedSinceStaged = h_.staged;
    return kDosOk;
  }

  DosError Size(uint64_t& size) override {
    size = h_.data.size();
    return kDosOk;
  }

  DosError GetTime(uint32_t& packedTime) override {
    if (h_.timeSet) {
      packedTime = h_.time;
      return kDosOk;
    }
    DosError rc = kDosOk;
    Directory* dir = ListDirectory(*h_.drive, h_.dirKey, rc);
    if (!dir) return rc;
    const Entry* e = dir->Find(h_.name);
    packedTime = e && !h_.mustStore ? e->time : ToTheMinute(NowPacked());
    return kDosOk;
  }

  DosError SetTime(uint32_t packedTime) override {
    if (DosError rc = detail::InjectedFault(FileOp::kSetTime, h_.dos)) return rc;
    if (!h_.writing && !h_.drive->writable) return kDosWriteProtected;
    h_.timeSet = true;
    h_.time = packedTime;
    h_.changedSinceStaged = h_.staged;
    return kDosOk;
  }

  bool Replacement() const override { return h_.replacement; }
  bool Discardable() const override { return h_.writing; }

  // Each end leaves the open files first, so that what it does to the
  // others (staging a batch) no longer counts this one among them.
  DosError Close() override {
    Leave();
    FileRecord& closing = h_;
    if (DosError rc = detail::InjectedFault(FileOp::kClose, closing.dos)) return rc;
    // Closing a replacement without its commit keeps the target.
    Unstage(closing);
    if (closing.replacement || !(closing.mustStore || closing.timeSet)) return kDosOk;
    return Store(*closing.drive, closing.dirKey, closing.name, closing.data, closing.timeSet,
                 closing.time);
  }

  DosError Commit() override {
    Leave();
    FileRecord& closing = h_;
    if (DosError rc = detail::InjectedFault(FileOp::kCommit, closing.dos)) {
      Unstage(closing);
      return rc;
    }
    Image& d = *closing.drive;
    if (closing.changedSinceStaged) Unstage(closing);
    if (!closing.staged) {
      // Another handle's new file beside the same target would be taken for
      // this one's: it goes, and is staged again at that handle's commit.
      for (auto& [slot, other] : OpenFiles())
        if (other->staged && other->drive == &d && other->dirKey == closing.dirKey &&
            other->name == closing.name)
          Unstage(*other);
      const bool alone =
          std::none_of(OpenFiles().begin(), OpenFiles().end(), [&](const auto& other) {
            return other.second->replacement && !other.second->staged &&
                   other.second->drive == &d && other.second->dirKey == closing.dirKey;
          });
      if (alone)
        return Store(d, closing.dirKey, closing.name, closing.data, closing.timeSet, closing.time);
      if (DosError rc = Stage(closing)) return rc;
    }
    return Install(d, closing.dirKey, closing.name, closing.data, closing.stagedPacked);
  }

  DosError Discard() override { return Abandon(); }

  DosError Abandon() override {
    Leave();
    Unstage(h_);
    return kDosOk;
  }

 private:
  void Leave() {
    auto& open = OpenFiles();
    const auto it = open.find(slot_);
    if (it != open.end() && it->second == &h_) open.erase(it);
  }

  FileRecord h_;
  int slot_ = 0;
};

std::unique_ptr<detail::File> FileOf(FileRecord h) {
  return std::make_unique<ImageFile>(std::move(h));
}

}  // namespace

ImageDrive& Kind() {
  static ImageDrive drive;
  return drive;
}

DosError ImageDrive::RenameFile(const std::string& from, const std::string& to) {
  if (DosError rc = detail::InjectedFault(FileOp::kRename, from)) return rc;
  Where source, target;
  if (DosError rc = Resolve(from, source)) return rc;
  if (DosError rc = Resolve(to, target)) return rc == kDosFileNotFound ? kDosPathNotFound : rc;
  if (!source.exists) return kDosFileNotFound;
  if (source.letter != target.letter) return kDosNotSameDevice;
  if (source.root() || target.root() || target.exists || !MtoolsKeepsName(target.name))
    return kDosAccessDenied;
  Image& d = *source.drive;
  if (!d.writable) return kDosWriteProtected;
  const detail::MtoolsRun moved =
      source.dirKey == target.dirKey
          ? Run(d, "mren", {MtoolsPath(source.key()), MtoolsPath(target.key())})
          : Run(d, "mmove", {"-D", "s", MtoolsPath(source.key()), MtoolsPath(target.key())});
  d.directories.erase(source.dirKey);
  d.directories.erase(target.dirKey);
  if (!moved.done()) return ErrorOf(moved);
  const auto content = d.contents.find(source.key());
  if (content != d.contents.end()) {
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

DosError ImageDrive::DeleteFile(const std::string& path) {
  if (DosError rc = detail::InjectedFault(FileOp::kDelete, path)) return rc;
  Where w;
  if (DosError rc = ResolveExistingFile(path, w)) return rc;
  if (DosError rc = CheckWritable(w)) return rc;
  Image& d = *w.drive;
  const detail::MtoolsRun removed = Run(d, "mdel", {MtoolsPath(w.key())});
  if (!removed.done()) {
    d.directories.erase(w.dirKey);
    return ErrorOf(removed);
  }
  d.directories[w.dirKey].Remove(w.name);
  d.contents.erase(w.key());
  return kDosOk;
}

DosError ImageDrive::GetAttributes(const std::string& path, uint8_t& attributes) {
  if (DosError rc = detail::InjectedFault(FileOp::kStat, path)) return rc;
  Where w;
  if (DosError rc = Resolve(path, w)) return rc;
  if (!w.exists) return kDosFileNotFound;
  if (DosError rc = KnowAttributes(w)) return rc;
  attributes = w.entry.attributes;
  return kDosOk;
}

DosError ImageDrive::SetAttributes(const std::string& path, uint8_t attributes) {
  if (DosError rc = detail::InjectedFault(FileOp::kSetAttributes, path)) return rc;
  Where w;
  if (DosError rc = Resolve(path, w)) return rc;
  if (!w.exists) return kDosFileNotFound;
  if (w.directory()) attributes &= static_cast<uint8_t>(~kAttrDirectory);
  if (w.root() || (attributes & (kAttrVolume | kAttrDirectory))) return kDosAccessDenied;
  Image& d = *w.drive;
  if (!d.writable) return kDosWriteProtected;
  std::vector<std::string> args;
  const std::pair<uint8_t, const char*> flags[] = {
      {kAttrArchive, "a"}, {kAttrHidden, "h"}, {kAttrReadOnly, "r"}, {kAttrSystem, "s"}};
  for (const auto& [bit, letter] : flags)
    args.push_back(std::string(attributes & bit ? "+" : "-") + letter);
  args.push_back(MtoolsPath(w.key()));
  const detail::MtoolsRun set = Run(d, "mattrib", args);
  if (!set.done()) {
    d.directories.erase(w.dirKey);
    return ErrorOf(set);
  }
  Entry e = w.entry;
  e.attributes = static_cast<uint8_t>((e.attributes & kAttrDirectory) | attributes);
  d.directories[w.dirKey].Put(e);
  return kDosOk;
}

DosError ImageDrive::GetFileTime(const std::string& path, uint32_t& packedTime) {
  if (DosError rc = detail::InjectedFault(FileOp::kStat, path)) return rc;
  Where w;
  if (DosError rc = Resolve(path, w)) return rc;
  if (!w.exists) return kDosFileNotFound;
  packedTime = w.entry.time;
  return kDosOk;
}

DosError ImageDrive::SetFileTime(const std::string& path, uint32_t packedTime) {
  if (DosError rc = detail::InjectedFault(FileOp::kSetTime, path)) return rc;
  Where w;
  if (DosError rc = ResolveExistingFile(path, w)) return rc;
  if (!w.drive->writable) return kDosWriteProtected;
  if (ToTheMinute(packedTime) == w.entry.time) return kDosOk;
  if (DosError rc = KnowAttributes(w)) return rc;
  // mtools has no call that only stamps a file: it is written again with
  // the time, keeping its attributes.
  std::string data;
  if (DosError rc = Content(*w.drive, w, data)) return rc;
  if (DosError rc = Store(*w.drive, w.dirKey, w.name, data, true, packedTime)) return rc;
  const uint8_t kept = w.entry.attributes;
  return kept == kAttrArchive ? kDosOk : SetAttributes(w.dos(), kept);
}

DosError ImageDrive::MakeDirectory(const std::string& path) {
  if (DosError rc = detail::InjectedFault(FileOp::kMakeDirectory, path)) return rc;
  Where w;
  if (DosError rc = Resolve(path, w)) return rc;
  if (w.root() || w.exists || !MtoolsKeepsName(w.name)) return kDosAccessDenied;
  Image& d = *w.drive;
  if (!d.writable) return kDosWriteProtected;
  const detail::MtoolsRun made = Run(d, "mmd", {MtoolsPath(w.key())});
  d.directories.erase(w.dirKey);
  if (!made.done()) return ErrorOf(made);
  d.directories[w.key()] = Directory{};
  return kDosOk;
}

DosError ImageDrive::RemoveDirectory(const std::string& path) {
  if (DosError rc = detail::InjectedFault(FileOp::kRemoveDirectory, path)) return rc;
  Where w;
  if (DosError rc = Resolve(path, w)) return rc;
  if (!w.exists) return kDosPathNotFound;
  if (w.root() || !w.directory()) return kDosAccessDenied;
  std::string current;
  // The drive was just resolved, so it has a current directory.
  IgnoreResult(CurrentDirectory(w.letter, current));
  const std::string mine = w.dos().substr(2);
  if (current == mine || current.compare(0, mine.size() + 1, mine + "\\") == 0)
    return kDosAccessDenied;
  Image& d = *w.drive;
  if (!d.writable) return kDosWriteProtected;
  const detail::MtoolsRun removed = Run(d, "mrd", {MtoolsPath(w.key())});
  d.directories.erase(w.dirKey);
  d.directories.erase(w.key());
  return removed.done() ? kDosOk : ErrorOf(removed);
}

DosError ExportForChild(std::vector<std::string>& words, Export& exported, bool needDirectory) {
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
    if (Resolve(word, w) != kDosOk || !w.exists || w.directory()) continue;
    if (exported.hostDir.empty()) exported.hostDir = MakeTempDir();
    if (exported.hostDir.empty()) return detail::DosErrorOf(errno);
    Export::File f;
    if (Content(*w.drive, w, f.content) != kDosOk) continue;
    f.dos = w.dos();
    f.host = exported.hostDir + "/" + w.name;
    if (!WriteHostFile(f.host, f.content, UnpackTime(w.entry.time))) continue;
    word = f.host;
    exported.files.push_back(std::move(f));
  }
  return kDosOk;
}

void ImportAfterChild(Export& exported) {
  for (const Export::File& f : exported.files) {
    std::string now;
    if (!ReadHostFile(f.host, now) || now == f.content) continue;
    Where w;
    if (Resolve(f.dos, w) == kDosOk && CheckWritable(w) == kDosOk)
      Store(*w.drive, w.dirKey, w.name, now, false, 0);
  }
  if (!exported.hostDir.empty()) RemoveTree(exported.hostDir);
  exported = Export{};
}

void HoldComplaints(bool hold) {
  complaintsHeld = hold;
  for (std::string& complaint : complaints) complaint.clear();
}

std::string Complaint(char letter) {
  const int index = detail::UpperAscii(letter) - 'A';
  return index >= 0 && index < 26 ? complaints[index] : std::string();
}

DosError ImageDrive::LocateDirectory(const std::string& path,
                                     std::vector<std::string>& components) {
  Where w;
  if (DosError rc = Resolve(path, w)) return rc;
  if (!w.directory()) return kDosPathNotFound;
  components = w.components;
  return kDosOk;
}

DosError ImageDrive::HostPath(const std::string&, std::string&) {
  return kDosInvalidFunction;  // no host file stands for it
}

}  // namespace platform::image
