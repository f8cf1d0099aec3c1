// Listing an image's directories through mdir and mattrib, the names and
// paths mtools takes, and completing a replacement that a stop cut short.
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
#include "platform/images/image_internal.h"
#include "platform/images/mtools.h"
#include "platform/images/mtools_runner.h"
#include "platform/images/partition.h"

namespace platform::image {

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
DosError ErrorOf(const detail::MtoolsRun& run, DosError otherwise) {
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
  const bool writes = Writes(program, args);
  if (writes && !d.refused.empty()) {
    // Nothing more goes into an image with a broken chain.
    detail::MtoolsRun none;
    none.err = program + ": not run: " + d.refused;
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
  // A write that failed, was stopped or said something may have left the
  // FAT half written: checked before anything else is written.
  if (writes && run.started) {
    d.checkedSinceWrite = false;
    if (!run.clean()) CheckAfterFailedWrite(d, KeysOfArguments(args));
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

namespace {

// The short name mtools gives a "quorven-new" name ("QUORVE~1.SYS"), seen
// alone: a copy cut short between that entry and its long name.
bool HalfMadeNewName(const Entry& e) {
  if (e.directory() || !e.longName.empty()) return false;
  const std::string stem = e.name.substr(0, e.name.find('.'));
  const std::string prefix = "QUORVE~";
  return stem.size() > prefix.size() && stem.compare(0, prefix.size(), prefix) == 0 &&
         stem.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

}  // namespace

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
  if (Run(d, "mdel", args).clean()) return;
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
  // What a commit cut short left is settled or removed only when the
  // chains around it are whole: a stop between the entries and the FAT
  // leaves files on free clusters, which neither counts as written nor may
  // be removed with mdel.
  if (d.writable) {
    const bool leftByAStop = std::any_of(entries.begin(), entries.end(), [&](const Entry& e) {
      uint32_t size = 0;
      std::string target;
      const std::string written = detail::UpperAscii(e.longName.empty() ? e.name : e.longName);
      if (e.directory()) return detail::UpperAscii(e.longName) == detail::UpperAscii(kStageName);
      if (given.count(written) || given.count(e.name)) return false;
      return (ParseNewName(e.longName, size, target) && !StagedHere(d, key, e.longName)) ||
             HalfMadeNewName(e);
    });
    if (leftByAStop && !ChainsChecked(d, {key})) {
      for (const std::string& name : given) d.leftovers[key].insert(name);
      return false;
    }
  }
  std::vector<std::string> remove;
  for (const Entry& e : entries) {
    const std::string written = detail::UpperAscii(e.longName.empty() ? e.name : e.longName);
    if (!e.directory() && (given.count(written) || given.count(e.name))) {
      remove.push_back(e.longName.empty() ? e.name : e.longName);
      continue;
    }
    if (e.directory() && detail::UpperAscii(e.longName) == detail::UpperAscii(kStageName)) {
      // Never listed; left for a start that may write.
      if (d.writable && !CompleteStage(d, key, entries, kept)) whole = false;
      continue;
    }
    if (d.writable && HalfMadeNewName(e)) {
      // Its chains were found whole above; it holds no file of a commit.
      Run(d, "mdel", {MtoolsPath(Join(key, e.name))});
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
    } else if (Run(d, "mren", {from, MtoolsPath(Join(key, target))}).clean()) {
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

namespace {

// One try of ListNow.
bool ListNowOnce(Image& d, const std::vector<std::string>& keys,
                 std::vector<std::vector<Entry>>& listings) {
  listings.clear();
  std::vector<std::string> args{"-a", "-f"};
  for (const std::string& key : keys) args.push_back(key.empty() ? "::/" : MtoolsPath(key) + "/");
  const detail::MtoolsRun listing = Run(d, "mdir", args);
  if (!listing.ok()) return false;
  // Each directory's part begins with its "Directory for" line; after more
  // than one, mdir ends with the count of them all.
  std::vector<std::string> parts;
  std::vector<std::string> total;
  bool inTotal = false;
  std::istringstream lines(listing.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, 14, "Directory for ") == 0) {
      if (inTotal) return false;
      parts.emplace_back();
    } else if (line.compare(0, 19, "Total files listed:") == 0) {
      if (inTotal || parts.empty()) return false;
      inTotal = true;
      continue;
    }
    if (inTotal) {
      if (!Trim(line).empty()) total.push_back(line);
    } else if (!parts.empty()) {
      parts.back() += line + "\n";
    }
  }
  if (parts.size() != keys.size() || inTotal != (keys.size() > 1)) return false;
  uint64_t count = 0, bytes = 0;
  if (inTotal && (total.size() != 1 || !ParseSummaryLine(total.front(), count, bytes)))
    return false;
  for (const std::string& part : parts) {
    listings.emplace_back();
    if (!ParseListing(part, listings.back())) return false;
  }
  return true;
}

}  // namespace

// What the directories `keys` hold now, as mdir lists them in one call,
// never what was kept of them: the check of a move or a delete just made.
// A listing that is not whole is asked for once more; false when that is
// not whole either.
bool ListNow(Image& d, const std::vector<std::string>& keys,
             std::vector<std::vector<Entry>>& listings) {
  return ListNowOnce(d, keys, listings) || ListNowOnce(d, keys, listings);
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

DosError Resolve(const std::string& path, Where& w, bool wildcards) {
  w = Where{};
  if (DosError rc = detail::ParseDos(path, wildcards, w.letter, w.components)) return rc;
  w.drive = ImageAt(w.letter);
  if (!w.drive) return kDosInvalidDrive;
  // Refused, it is as a drive that is not there.
  if (!w.drive->refused.empty()) return kDosInvalidDrive;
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

}  // namespace platform::image
