// The image drive's own parts, shared by its sources: what it keeps of each
// image (listings, contents, the files open on it) and the steps that list,
// fetch, stage and commit through mtools. Not for use outside
// src/platform/images.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/drives/drive.h"
#include "platform/host_files.h"
#include "platform/images/image_drive.h"
#include "platform/images/mtools.h"

namespace platform::image {

// The long name of a new file waiting to replace NAME: "<prefix><size> NAME".
inline const std::string kNewPrefix = "quorven-new ";
// The directory beside the targets that new files committed together wait
// in under their targets' names, and the note in it of the sizes of those
// that replace a file: "<size> NAME" lines and an end line.
inline const std::string kStageName = "quorven-stage";
inline const std::string kStageNote = "quorven sizes";
inline const std::string kStageNoteEnd = "end";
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
  // Directories (by key) whose staging directory this run could not remove.
  std::set<std::string> stages;
  // The data clusters of its file system and the bytes of each.
  uint32_t clusters = 0;
  uint32_t clusterBytes = 0;
  // Why nothing more is written to it (a file with a broken cluster
  // chain), empty while it may be written.
  std::string refused;
  // The chains were checked after the last write that failed.
  bool checkedSinceWrite = true;
  // The files (by key) that the write now running replaces.
  std::set<std::string> replacing;
};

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
  uint8_t attributes = kAttrArchive;  // a replacement's, once in place
  // A replacement already on the image beside its target (see Stage), as
  // it stood then; written to afterwards, it is staged again.
  bool staged = false;
  bool changedSinceStaged = false;
  std::size_t stagedSize = 0;
  uint32_t stagedPacked = 0;
};

// The image at a drive letter, null when the letter is no image drive.
Image* ImageAt(char letter);

std::string Trim(const std::string& text);
std::string KeyOf(const std::vector<std::string>& components, std::size_t count);
std::string Join(const std::string& dirKey, const std::string& name);
std::string MtoolsPath(const std::string& key);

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

struct NewFile {
  std::string name;  // on the image: a target or a name beside one
  const std::string* data;
  uint32_t packed;  // its date and time
  uint8_t attributes = kAttrArchive;
};

// listing.cpp
std::map<int, FileRecord*>& OpenFiles();
DosError ErrorOf(const detail::MtoolsRun& run, DosError otherwise = kDosAccessDenied);
detail::MtoolsRun Run(Image& d, const std::string& program, std::vector<std::string> args);
uint32_t PackedOf(const std::string& date, const std::string& time);
uint32_t ToTheMinute(uint32_t packed);
bool ParseEntryLine(const std::string& line, Entry& e);
bool ApplyAttributes(const std::string& listing, const std::map<std::string, Directory*>& byPrefix,
                     std::size_t& lineCount);
DosError KnowAttributes(Image& d);
std::string BesideName(const std::string& name, std::size_t size);
bool ParseNewName(const std::string& longName, uint32_t& size, std::string& target);
void RemoveOwn(Image& d, const std::string& key, const std::vector<std::string>& names);
void Rewritten(Image& d, const std::string& key, const std::string& name);
bool StagedHere(const Image& d, const std::string& key, const std::string& longName);
bool CompleteReplacements(Image& d, const std::string& key, std::vector<Entry>& entries);
bool ParseSummaryLine(const std::string& line, uint64_t& count, uint64_t& bytes);
bool ParseListing(const std::string& listing, std::vector<Entry>& entries);
Directory* ListDirectory(Image& d, const std::string& key, DosError& rc);
bool ListNow(Image& d, const std::vector<std::string>& keys,
             std::vector<std::vector<Entry>>& listings);
DosError Resolve(const std::string& path, Where& w, bool wildcards = false);
[[nodiscard]] DosError KnowAttributes(Where& w);
DosError ResolveExistingFile(const std::string& path, Where& w);

// fetch.cpp
// Each directory MakeTempDir makes is the run's until RemoveTree removes it;
// RemoveTempDirs removes every one still there. RemoveStaleTempDirs removes
// those of this user that no run holds any more (a killed run's).
std::string MakeTempDir();
void RemoveStaleTempDirs();
bool CopiesIn(const std::string& temp, std::map<std::string, std::string>& copies);
void RemoveTree(const std::string& dir);
void RemoveTempDirs();
bool ReadHostFile(const std::string& path, std::string& data);
DosError Content(Image& d, const Where& w, std::string& data);
bool WriteHostFile(const std::string& path, const std::string& data, int64_t mtime);

// chains.cpp
// Whether the cluster chains of the files in directories stand whole, as
// mshowfat shows them.
enum class Chains { kWhole, kBroken, kUnknown };
Chains CheckChains(Image& d, const std::set<std::string>& keys, std::string& file, bool& directory);
// The chains of the files of the root and of `keys`, checked now; the image
// is refused for good (and says why) when one is broken or they cannot be
// checked. False when refused.
bool ChainsChecked(Image& d, const std::set<std::string>& keys);
// After a write into the image that failed, or that a fresh listing or a
// read-back contradicts: the chains of the files of the root and of `keys`
// are checked (once after each failed write), and the image is refused for
// good when one is broken or they cannot be checked. False when refused.
bool CheckAfterFailedWrite(Image& d, const std::set<std::string>& keys);
// The directories a write's mtools arguments ("::/A/B") name or hold its
// files.
std::set<std::string> KeysOfArguments(const std::vector<std::string>& args);
// Whether an mtools program run with `args` writes into the image.
bool Writes(const std::string& program, const std::vector<std::string>& args);

// image_drive.cpp
// The line about an image that cannot be used: on standard error, or kept
// for Complaint.
void Complain(char letter, const std::string& path, const std::string& why);
// Noted when a check after a failed write refuses an image (DamagedInRun).
void NoteDamagedInRun();

// staging.cpp
bool WrittenAsMeant(Image& d, const std::string& dirKey, const std::vector<NewFile>& files);
DosError CopyIn(Image& d, const std::string& dirKey, const std::vector<NewFile>& files);
void Remember(Image& d, const std::string& dirKey, const std::string& name, const std::string& data,
              uint32_t packed, uint8_t attributes = kAttrArchive);
DosError Install(Image& d, const std::string& dirKey, const std::string& name,
                 const std::string& data, uint32_t packed, uint8_t attributes = kAttrArchive);
DosError Store(Image& d, const std::string& dirKey, const std::string& name,
               const std::string& data, bool timeSet, uint32_t time,
               uint8_t attributes = kAttrArchive);
// mattrib's arguments that give a file exactly `attributes`.
std::vector<std::string> AttributeArguments(uint8_t attributes);
void Unstage(FileRecord& h);
DosError Stage(FileRecord& committing);
DosError OpenHandle(const Where& w, bool writing, bool keepContent, bool replacement,
                    std::unique_ptr<detail::File>& file);
bool MtoolsKeepsName(const std::string& name);
// readOnlyToo: a read-only file may be replaced (see CreateReplacement).
DosError CheckWritable(Where& w, bool readOnlyToo = false);
std::unique_ptr<detail::File> FileOf(FileRecord h);
DosError CommitTogether(const std::vector<std::unique_ptr<detail::File>>& files,
                        const std::vector<bool>& phaseEnds, std::size_t& committed);
bool RemoveStage(Image& d, const std::string& key);
bool CompleteStage(Image& d, const std::string& key, const std::vector<Entry>& entries,
                   std::vector<Entry>& kept);

}  // namespace platform::image
