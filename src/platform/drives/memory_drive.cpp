// The drive in memory: entries in a map by qualified path, files that hold
// their content until they are closed, and a failure asked before each call.
#include "platform/drives/memory_drive.h"

#include <algorithm>
#include <cstring>

#include "platform/host_files.h"

namespace platform::detail {

namespace {

// Joins the first count components, so Resolve can ask for each directory on the way: {"A",
// "B.TXT"} gives "A" for 1 and "A\B.TXT" for 2. A count of 0 gives "", the key of the root.
std::string JoinKey(const std::vector<std::string>& components, std::size_t count) {
  std::string key;
  for (std::size_t i = 0; i < count; ++i) key += (i ? "\\" : "") + components[i];
  return key;
}

// A key without a backslash lies in the root, so "A" gives "". The root's own key gives "" too,
// which makes it look like its own parent; FindFiles has to skip it for that reason.
std::string ParentKey(const std::string& key) {
  const std::size_t slash = key.rfind('\\');
  return slash == std::string::npos ? "" : key.substr(0, slash);
}

std::string NameOf(const std::string& key) {
  const std::size_t slash = key.rfind('\\');
  return slash == std::string::npos ? key : key.substr(slash + 1);
}

// The key of a path given without the drive ("\A\B.TXT" -> "A\B.TXT").
std::string KeyOfPath(const std::string& path) {
  // One leading backslash goes and the case is folded, nothing more: "." and "..", forward slashes
  // and invalid names are not handled here as ParseDos does for the drive's calls.
  return UpperAscii(!path.empty() && path[0] == '\\' ? path.substr(1) : path);
}

// The backslash after the prefix is what counts: "A\B" is below "A", but "AB" is not. The size
// test comes first so that the index stays inside the key. Keys have no leading backslash, so
// nothing counts as below the root's "".
bool Below(const std::string& key, const std::string& directory) {
  return key.size() > directory.size() && key.compare(0, directory.size(), directory) == 0 &&
         key[directory.size()] == '\\';
}

// A file open on the drive: its content here, stored when it is closed
// (a replacement: committed).
class MemoryFile final : public File {
 public:
  // What OpenAt hands to a new handle. The file is remembered by key, not by a pointer to its
  // entry, so storing looks the place up again at that moment.
  struct Opened {
    std::string key;
    std::string data;
    bool writing = false;
    bool replacement = false;
    bool mustStore = false;  // created or emptied: stored even unwritten
    uint32_t time = 0;       // as found; or as set, when timeSet
    bool timeSet = false;
    // A replacement's attributes once committed, when they change.
    bool attributesSet = false;
    uint8_t attributes = kAttrArchive;
  };

  MemoryFile(MemoryDrive& drive, Opened opened) : drive_(drive), f_(std::move(opened)) {}

  DosError Read(void* buffer, std::size_t count, std::size_t& done) override {
    done = 0;
    if (DosError rc = Ask(MemoryDrive::Call::kRead)) return rc;
    // Seek may leave the position beyond the end. Testing it first keeps the subtraction from
    // wrapping around, and such a read succeeds with done at 0, which is how the end of the file
    // shows.
    if (position_ < f_.data.size()) {
      done = std::min(count, f_.data.size() - position_);
      std::memcpy(buffer, f_.data.data() + position_, done);
      position_ += done;
    }
    return kDosOk;
  }

  DosError Write(const void* buffer, std::size_t count, std::size_t& done) override {
    done = 0;
    // Refused before Ask, so a write on a handle opened for reading does not appear among the
    // recorded calls.
    if (!f_.writing) return kDosAccessDenied;
    if (DosError rc = Ask(MemoryDrive::Call::kWrite)) return rc;
    // Tested before anything changes, so a refused write leaves both the content and the position
    // as they were.
    if (position_ + count > UINT32_MAX) return kDosDiskFull;  // DOS sizes are 32 bits
    // Grows only, and fills a gap left by Seek with zeros: with 3 bytes, position 5 and 2 bytes to
    // write, the size becomes 7 and bytes 3 and 4 are zero. A write of no bytes past the end still
    // extends the file to the position.
    if (f_.data.size() < position_ + count) f_.data.resize(position_ + count, '\0');
    // With a count of 0 the buffer may be null, which memcpy does not allow even for no bytes.
    if (count > 0) std::memcpy(f_.data.data() + position_, buffer, count);
    position_ += count;
    done = count;
    f_.mustStore = true;
    return kDosOk;
  }

  DosError Seek(int64_t offset, int whence, uint64_t& position) override {
    if (DosError rc = Ask(MemoryDrive::Call::kSeek)) return rc;
    if (whence < 0 || whence > 2) return kDosInvalidFunction;
    // Whence 0 counts from the start, 1 from the current position and 2 from the end, so -4 from
    // the end of 10 bytes gives 6.
    const int64_t base = whence == 0   ? 0
                         : whence == 1 ? static_cast<int64_t>(position_)
                                       : static_cast<int64_t>(f_.data.size());
    // A place before the start is refused with the position unchanged. One past the end is
    // accepted; Write or Truncate fills the gap later.
    if (base + offset < 0) return kDosInvalidFunction;
    position_ = static_cast<std::size_t>(base + offset);
    position = position_;
    return kDosOk;
  }

  DosError Truncate() override {
    if (!f_.writing) return kDosAccessDenied;
    if (DosError rc = Ask(MemoryDrive::Call::kTruncate)) return rc;
    // Sets the size to the position in either direction: it cuts what lies behind, or extends with
    // zeros when the position is past the end.
    f_.data.resize(position_, '\0');
    f_.mustStore = true;
    return kDosOk;
  }

  DosError Size(uint64_t& size) override {
    if (DosError rc = Ask(MemoryDrive::Call::kSize)) return rc;
    size = f_.data.size();
    return kDosOk;
  }

  DosError GetTime(uint32_t& packedTime) override {
    if (DosError rc = Ask(MemoryDrive::Call::kGetTime)) return rc;
    packedTime = f_.time;
    return kDosOk;
  }

  DosError SetTime(uint32_t packedTime) override {
    if (DosError rc = Ask(MemoryDrive::Call::kSetTime)) return rc;
    // Held here until the file is stored; timeSet tells Store to use it, since otherwise the entry
    // keeps the time it has.
    f_.time = packedTime;
    f_.timeSet = true;
    return kDosOk;
  }

  bool Replacement() const override { return f_.replacement; }
  bool Discardable() const override { return f_.writing; }

  // Takes effect only through Commit. Close passes no attributes on, so on a file that is no
  // replacement this changes nothing on the drive.
  DosError SetNewAttributes(uint8_t attributes) override {
    if (DosError rc = Ask(MemoryDrive::Call::kSetAttributes)) return rc;
    f_.attributesSet = true;
    f_.attributes = attributes;
    return kDosOk;
  }

  DosError Close() override {
    // A failure asked for here returns before Store, so the drive keeps the content it had.
    if (DosError rc = Ask(MemoryDrive::Call::kClose)) return rc;
    // A replacement closed without Commit leaves its target alone, and a file that was neither
    // changed nor given a time has nothing to store. A time alone does store, together with the
    // content held here.
    if (f_.replacement || !(f_.mustStore || f_.timeSet)) return kDosOk;
    return drive_.Store(f_.key, f_.data, f_.timeSet, f_.time);
  }

  DosError Commit() override {
    if (DosError rc = Ask(MemoryDrive::Call::kCommit)) return rc;
    // Stores even when nothing was written, since an empty replacement is a valid one. A null
    // attribute pointer leaves the target's attributes as they are.
    return drive_.Store(f_.key, f_.data, f_.timeSet, f_.time,
                        f_.attributesSet ? &f_.attributes : nullptr);
  }

  // Written data exists only in this object until it is stored, so there is nothing to undo on the
  // drive; the call is just recorded and may be made to fail.
  DosError Discard() override { return Ask(MemoryDrive::Call::kDiscard); }

  DosError Abandon() override { return Ask(MemoryDrive::Call::kAbandon); }

 private:
  DosError Ask(MemoryDrive::Call call) { return drive_.Asked(call, drive_.DosPathOf(f_.key)); }

  MemoryDrive& drive_;
  Opened f_;
  // May be larger than the content after Seek; Read, Write and Truncate each allow for that.
  std::size_t position_ = 0;
};

}  // namespace

// The outcome of Resolve. The entry pointer leads into entries_ and stays good while other entries
// come and go, but not once its own entry is erased. It is const, so methods that change an entry
// go through entries_ by key.
struct MemoryDrive::Where {
  std::vector<std::string> components;
  std::string key;
  const Entry* entry = nullptr;  // null: nothing of that name yet
  bool root() const { return components.empty(); }
};

MemoryDrive::MemoryDrive(char letter) : letter_(UpperAscii(letter)) {
  // The root must exist before any path is resolved: Store looks for it as the parent of "A.TXT",
  // and PutDirectory and Resolve rely on the same entry.
  entries_[""] = Entry{true, "", kAttrDirectory, 0};
  // The text serves as the letter's root in the drive table, where an empty root would mean that
  // there is no drive. The letter must be A to Z, because MountDrive uses it as an index without a
  // test.
  MountDrive(letter_, std::string("memory ") + letter_ + ":", *this);
}

MemoryDrive::~MemoryDrive() {
  // Must come first, while the members still exist: a file's Abandon calls back into Asked, which
  // uses calls_ and failure_.
  AbandonFilesOf(*this);
  UnmountDrive(letter_, *this);
}

// Works on the map directly, so it is neither recorded nor made to fail, and it replaces an entry
// whatever its attributes. Put of "\CONFIG\A.SYS" first ensures "CONFIG", then stores
// "CONFIG\A.SYS".
void MemoryDrive::Put(const std::string& path, const std::string& content, uint8_t attributes,
                      uint32_t time) {
  const std::string key = KeyOfPath(path);
  PutDirectory(ParentKey(key));
  entries_[key] = Entry{false, content, attributes, time};
}

void MemoryDrive::PutDirectory(const std::string& path) {
  const std::string key = KeyOfPath(path);
  // Runs one step past the last character so that the full key counts as well: "A\B" yields "A" at
  // 1 and "A\B" at 3. emplace leaves entries that exist already untouched.
  for (std::size_t at = 0; at <= key.size(); ++at) {
    if (at == key.size() || key[at] == '\\')
      entries_.emplace(key.substr(0, at), Entry{true, "", kAttrDirectory, 0});
  }
}

// The pointer leads into the map, so it must not be used after that entry is deleted, renamed or
// removed.
const MemoryDrive::Entry* MemoryDrive::Find(const std::string& path) const {
  const auto it = entries_.find(KeyOfPath(path));
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> MemoryDrive::Paths() const {
  std::vector<std::string> paths;
  // The order is that of the keys as bytes. Capital letters sort before the backslash, so "\AB"
  // comes before "\A\B", and a directory's content need not follow it directly.
  for (const auto& [key, entry] : entries_)
    if (!key.empty()) paths.push_back("\\" + key);
  return paths;
}

// The call is recorded before the failure is asked for, so calls made to fail are in the list too.
// Without a failure function each call goes ahead.
DosError MemoryDrive::Asked(Call call, const std::string& path) {
  calls_.push_back(call);
  return failure_ ? failure_(call, path) : kDosOk;
}

std::string MemoryDrive::DosPathOf(const std::string& key) const {
  return std::string(1, letter_) + ":\\" + key;
}

DosError MemoryDrive::Store(const std::string& key, const std::string& content, bool timeSet,
                            uint32_t time, const uint8_t* attributes) {
  // The parent is looked up again at storing time, since the directory may have been removed or
  // renamed while the file was open.
  const auto parent = entries_.find(ParentKey(key));
  if (parent == entries_.end() || !parent->second.directory) return kDosPathNotFound;
  // Creates the entry when the key is free, with Entry's defaults: a file with the archive
  // attribute and time 0. An existing entry keeps its attributes and time unless new ones are
  // given below.
  Entry& entry = entries_[key];
  entry.content = content;
  if (attributes) entry.attributes = *attributes;
  if (timeSet) entry.time = time;
  return kDosOk;
}

// A missing last component is no error: the result is kDosOk with a null entry, and the caller
// decides whether that means "not found" or "free to create". A missing directory on the way does
// fail, as does a file in its place.
DosError MemoryDrive::Resolve(const std::string& path, Where& where, bool wildcards) const {
  where = Where{};
  char letter = 0;
  if (DosError rc = ParseDos(path, wildcards, letter, where.components)) return rc;
  // A path without a letter is taken on the current drive, which may be another one than this.
  if (letter != letter_) return kDosInvalidDrive;
  // Checks the directories but not the last component: for "A\B\C.TXT" these are "A" and "A\B".
  // Writing i + 1 on the left keeps the root's zero components from wrapping around.
  for (std::size_t i = 0; i + 1 < where.components.size(); ++i) {
    const auto it = entries_.find(JoinKey(where.components, i + 1));
    if (it == entries_.end() || !it->second.directory) return kDosPathNotFound;
  }
  where.key = JoinKey(where.components, where.components.size());
  const auto it = entries_.find(where.key);
  if (it != entries_.end()) where.entry = &it->second;
  return kDosOk;
}

DosError MemoryDrive::FindFiles(const std::string& pattern, uint8_t attributeMask,
                                std::vector<FindEntry>& found) {
  // Emptied before anything can fail, so no caller sees entries of an earlier search next to an
  // error.
  found.clear();
  if (DosError rc = Asked(Call::kFindFiles, pattern)) return rc;
  if (DosError rc = InjectedFault(FileOp::kFind, pattern)) return rc;
  Where w;
  if (DosError rc = Resolve(pattern, w, true)) return rc;
  // The pattern names the root itself, which is no entry in any directory.
  if (w.root()) return kDosNoMoreFiles;
  const std::string name = w.components.back();
  const std::string parent = ParentKey(w.key);
  auto wanted = [&](const Entry& e) {
    // Each special bit an entry has must be in the mask, so a hidden directory needs both bits.
    // Read-only and archive do not count: such files are found even with a mask of 0.
    const uint8_t special = e.attributes & (kAttrHidden | kAttrSystem | kAttrDirectory);
    return (special & ~attributeMask) == 0;
  };
  for (const auto& [key, entry] : entries_) {
    // Only direct children of the pattern's directory pass. The root is left out by hand, since
    // ParentKey gives "" for it and it would be listed in itself.
    if (key.empty() || ParentKey(key) != parent || !MatchDosPattern(name, NameOf(key)) ||
        !wanted(entry))
      continue;
    found.push_back(FindEntry{entry.attributes, entry.time,
                              entry.directory ? 0 : static_cast<uint32_t>(entry.content.size()),
                              NameOf(key)});
  }
  if (!found.empty()) return kDosOk;
  // A plain name that is missing is "file not found", while a pattern with wildcards that matches
  // nothing has "no more files".
  return name.find_first_of("*?") == std::string::npos ? kDosFileNotFound : kDosNoMoreFiles;
}

// Makes the handle without any checks; callers have already settled directories, read-only files
// and the root.
DosError MemoryDrive::OpenAt(const Where& w, bool writing, bool keepContent, bool replacement,
                             std::unique_ptr<File>& file, bool archiveOnly) {
  MemoryFile::Opened opened;
  // Opened's attributes default to archive, so setting the flag is enough for Commit to write just
  // that one.
  opened.attributesSet = archiveOnly;
  opened.key = w.key;
  opened.writing = writing;
  opened.replacement = replacement;
  // A new or emptied file has to be stored even if nobody writes to it; an existing one opened for
  // writing waits for a change.
  opened.mustStore = writing && !keepContent;
  if (keepContent && w.entry) {
    // A copy as of now: handles open on the same file do not see each other's writes, and the one
    // stored last wins.
    opened.data = w.entry->content;
    opened.time = w.entry->time;
  }
  file = std::make_unique<MemoryFile>(*this, std::move(opened));
  return kDosOk;
}

DosError MemoryDrive::OpenFile(const std::string& path, OpenMode mode,
                               std::unique_ptr<File>& file) {
  if (DosError rc = Asked(Call::kOpenFile, path)) return rc;
  return OpenExisting(path, mode, file);
}

// Shared by OpenFile and OpenFileTransacted without asking for a failure itself, so each open is
// recorded once, under its caller's own call.
DosError MemoryDrive::OpenExisting(const std::string& path, OpenMode mode,
                                   std::unique_ptr<File>& file) {
  if (DosError rc = InjectedFault(FileOp::kOpen, path)) return rc;
  Where w;
  if (DosError rc = Resolve(path, w)) return rc;
  if (!w.entry) return kDosFileNotFound;
  if (w.entry->directory) return kDosAccessDenied;
  const bool writing = mode != OpenMode::kRead;
  // A read-only file can still be opened for reading.
  if (writing && (w.entry->attributes & kAttrReadOnly)) return kDosAccessDenied;
  return OpenAt(w, writing, true, false, file);
}

DosError MemoryDrive::OpenFileTransacted(const std::string& path, std::unique_ptr<File>& file) {
  if (DosError rc = Asked(Call::kOpenFileTransacted, path)) return rc;
  // Every file here already holds its writes until it is closed.
  return OpenExisting(path, OpenMode::kReadWrite, file);
}

DosError MemoryDrive::CreateFile(const std::string& path, std::unique_ptr<File>& file) {
  if (DosError rc = Asked(Call::kCreateFile, path)) return rc;
  if (DosError rc = InjectedFault(FileOp::kCreate, path)) return rc;
  Where w;
  if (DosError rc = Resolve(path, w)) return rc;
  if (w.root() || (w.entry && (w.entry->directory || (w.entry->attributes & kAttrReadOnly))))
    return kDosAccessDenied;
  // The new or emptied file is there at once, as on a host directory.
  if (DosError rc = Store(w.key, "", false, 0)) return rc;
  // The entry in w was looked up before Store and may still be null for a new file. That does no
  // harm, because OpenAt does not use it when the content is not kept.
  return OpenAt(w, true, false, false, file);
}

// Touches nothing on the drive: the target keeps its old content until Commit, and a new target
// does not exist before that.
DosError MemoryDrive::CreateReplacement(const std::string& target, std::unique_ptr<File>& file,
                                        bool readOnlyToo) {
  if (DosError rc = Asked(Call::kCreateReplacement, target)) return rc;
  if (DosError rc = InjectedFault(FileOp::kCreate, target)) return rc;
  Where w;
  if (DosError rc = Resolve(target, w)) return rc;
  const bool readOnly = w.entry && (w.entry->attributes & kAttrReadOnly);
  if (w.root() || (w.entry && w.entry->directory) || (readOnly && !readOnlyToo))
    return kDosAccessDenied;
  // The new file of a read-only target is not read-only itself.
  return OpenAt(w, true, false, true, file, readOnly);
}

DosError MemoryDrive::RenameFile(const std::string& from, const std::string& to) {
  if (DosError rc = Asked(Call::kRenameFile, from)) return rc;
  if (DosError rc = InjectedFault(FileOp::kRename, from)) return rc;
  Where source, target;
  if (DosError rc = Resolve(from, source)) return rc;
  if (DosError rc = Resolve(to, target)) return rc == kDosFileNotFound ? kDosPathNotFound : rc;
  if (!source.entry) return kDosFileNotFound;
  // An existing target is refused, which covers renaming something to its own name. The last test
  // stops a directory from moving into itself, as from "A" to "A\B", where it would lose its
  // parent.
  if (source.root() || target.root() || target.entry || Below(target.key, source.key))
    return kDosAccessDenied;
  // A directory takes everything below it along.
  std::map<std::string, Entry> moved;
  // Goes through the whole map, since what lies below a directory need not stand together: "A-1"
  // sorts between "A" and "A\B".
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->first == source.key || Below(it->first, source.key)) {
      // Swaps the front of the key and keeps the rest: renaming "A" to "C" turns "A\B.TXT" into
      // "C" plus "\B.TXT".
      moved[target.key + it->first.substr(source.key.size())] = std::move(it->second);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  // merge leaves out keys that are already taken, which is why the target had to be free.
  entries_.merge(moved);
  return kDosOk;
}

DosError MemoryDrive::DeleteFile(const std::string& path) {
  if (DosError rc = Asked(Call::kDeleteFile, path)) return rc;
  if (DosError rc = InjectedFault(FileOp::kDelete, path)) return rc;
  Where w;
  if (DosError rc = Resolve(path, w)) return rc;
  if (!w.entry) return kDosFileNotFound;
  if (w.entry->directory || (w.entry->attributes & kAttrReadOnly)) return kDosAccessDenied;
  entries_.erase(w.key);
  return kDosOk;
}

DosError MemoryDrive::GetAttributes(const std::string& path, uint8_t& attributes) {
  if (DosError rc = Asked(Call::kGetAttributes, path)) return rc;
  if (DosError rc = InjectedFault(FileOp::kStat, path)) return rc;
  Where w;
  if (DosError rc = Resolve(path, w)) return rc;
  if (!w.entry) return kDosFileNotFound;
  attributes = w.entry->attributes;
  return kDosOk;
}

DosError MemoryDrive::SetAttributes(const std::string& path, uint8_t attributes) {
  if (DosError rc = Asked(Call::kSetAttributes, path)) return rc;
  if (DosError rc = InjectedFault(FileOp::kSetAttributes, path)) return rc;
  Where w;
  if (DosError rc = Resolve(path, w)) return rc;
  if (!w.entry) return kDosFileNotFound;
  // GetAttributes reports the directory bit, so a caller may hand it back for a directory. It is
  // dropped before the test below, which refuses the bit for a file.
  if (w.entry->directory) attributes &= static_cast<uint8_t>(~kAttrDirectory);
  if (w.root() || (attributes & (kAttrVolume | kAttrDirectory))) return kDosAccessDenied;
  // Puts the directory bit back, so that a directory stays marked as one: hidden given for a
  // directory is stored as hidden and directory.
  entries_[w.key].attributes =
      static_cast<uint8_t>(attributes | (w.entry->directory ? kAttrDirectory : 0));
  return kDosOk;
}

DosError MemoryDrive::GetFileTime(const std::string& path, uint32_t& packedTime) {
  if (DosError rc = Asked(Call::kGetFileTime, path)) return rc;
  if (DosError rc = InjectedFault(FileOp::kStat, path)) return rc;
  Where w;
  if (DosError rc = Resolve(path, w)) return rc;
  if (!w.entry) return kDosFileNotFound;
  packedTime = w.entry->time;
  return kDosOk;
}

DosError MemoryDrive::SetFileTime(const std::string& path, uint32_t packedTime) {
  if (DosError rc = Asked(Call::kSetFileTime, path)) return rc;
  if (DosError rc = InjectedFault(FileOp::kSetTime, path)) return rc;
  Where w;
  if (DosError rc = Resolve(path, w)) return rc;
  if (!w.entry) return kDosFileNotFound;
  entries_[w.key].time = packedTime;
  return kDosOk;
}

DosError MemoryDrive::MakeDirectory(const std::string& path) {
  if (DosError rc = Asked(Call::kMakeDirectory, path)) return rc;
  if (DosError rc = InjectedFault(FileOp::kMakeDirectory, path)) return rc;
  Where w;
  if (DosError rc = Resolve(path, w)) return rc;
  // Anything of that name stands in the way, file or directory. A missing parent has already
  // failed in Resolve.
  if (w.root() || w.entry) return kDosAccessDenied;
  entries_[w.key] = Entry{true, "", kAttrDirectory, 0};
  return kDosOk;
}

DosError MemoryDrive::RemoveDirectory(const std::string& path) {
  if (DosError rc = Asked(Call::kRemoveDirectory, path)) return rc;
  if (DosError rc = InjectedFault(FileOp::kRemoveDirectory, path)) return rc;
  Where w;
  if (DosError rc = Resolve(path, w)) return rc;
  if (!w.entry) return kDosPathNotFound;
  if (w.root() || !w.entry->directory) return kDosAccessDenied;
  // DOS refuses to remove a directory that is current on its drive, or one
  // that is not empty.
  std::string current;
  IgnoreResult(CurrentDirectory(letter_, current));  // the drive is mapped: it has one
  const std::string mine = "\\" + w.key;
  // Comparing one character more than the name includes the backslash: with "\A" to remove, a
  // current directory "\A\B" refuses it, but "\AB" does not.
  if (current == mine || current.compare(0, mine.size() + 1, mine + "\\") == 0)
    return kDosAccessDenied;
  if (std::any_of(entries_.begin(), entries_.end(),
                  [&](const auto& entry) { return Below(entry.first, w.key); }))
    return kDosAccessDenied;
  entries_.erase(w.key);
  return kDosOk;
}

// Gives ChangeDirectory the components it keeps as the current directory. The root succeeds with
// none, and on failure the caller's list is left as it was.
DosError MemoryDrive::LocateDirectory(const std::string& path,
                                      std::vector<std::string>& components) {
  if (DosError rc = Asked(Call::kLocateDirectory, path)) return rc;
  Where w;
  if (DosError rc = Resolve(path, w)) return rc;
  if (!w.entry || !w.entry->directory) return kDosPathNotFound;
  components = w.components;
  return kDosOk;
}

DosError MemoryDrive::HostPath(const std::string&, std::string&) {
  return kDosInvalidFunction;  // no host file stands for it
}

}  // namespace platform::detail
