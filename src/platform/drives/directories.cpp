// Host directories as DOS sees them: the table of DOS names and aliases of
// one directory, and the tables kept between lookups, so that resolving a
// path costs a stat per directory instead of a read and sort of each one.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/host_files.h"

namespace platform::detail {

namespace {
// The aliases given so far, by host directory and host name.
std::unordered_map<std::string, std::map<std::string, std::string>>& AliasesGiven();
}  // namespace

const DirEntry* DirTable::Find(const std::string& dosName) const {
  const auto it = byDos.find(dosName);
  return it == byDos.end() ? nullptr : &entries[it->second];
}

const DirEntry* DirTable::FindHost(const std::string& hostName) const {
  const auto it = byHost.find(hostName);
  return it == byHost.end() ? nullptr : &entries[it->second];
}

bool DirTable::Blocked(const std::string& dosName) const {
  return blocked.count(dosName) != 0;
}

std::string HostParentOf(const std::string& hostPath) {
  const std::size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : hostPath.substr(0, slash);
}

namespace {

bool IsTempName(const std::string& name) {
  return name.compare(0, std::strlen(kTempPrefix), kTempPrefix) == 0;
}

// The DOS names of a table's entries and its indexes, from its entries and
// blocked names: the same entries always get the same names.
void NameEntries(const std::string& hostDir, DirTable& table) {
  const std::size_t count = table.entries.size();
  // Sorted by host name through their indexes, each entry moved once.
  const auto byHostName = [](const DirEntry& a, const DirEntry& b) { return a.host < b.host; };
  if (!std::is_sorted(table.entries.begin(), table.entries.end(), byHostName)) {
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return byHostName(table.entries[a], table.entries[b]);
    });
    std::vector<DirEntry> sorted;
    sorted.reserve(count);
    for (const std::size_t i : order) sorted.push_back(std::move(table.entries[i]));
    table.entries = std::move(sorted);
  }
  table.byDos.clear();
  table.byHost.clear();
  table.byDos.reserve(count);
  table.byHost.reserve(count);
  // A DOS name is taken once an entry has it, or while an unlisted entry
  // holds it.
  const auto take = [&](const std::string& dos, std::size_t index) {
    return table.blocked.count(dos) == 0 && table.byDos.emplace(dos, index).second;
  };
  // Valid names first (the first of several that differ only in case keeps
  // its name), then aliases in sorted order of the host names, so that the
  // same tree always gives the same aliases.
  std::vector<std::size_t> needAlias;
  for (std::size_t i = 0; i < count; ++i) {
    DirEntry& e = table.entries[i];
    std::string upper = UpperAscii(e.host);
    if (IsValidDosName(e.host, false) && take(upper, i)) {
      e.dos = std::move(upper);
    } else {
      needAlias.push_back(i);
    }
  }
  // An alias once given keeps naming its entry for the rest of the run, so
  // that a path taken earlier (PATH, the current directory) stays good while
  // other entries come and go in a busy directory such as /tmp.
  if (!needAlias.empty()) {
    std::map<std::string, std::string>& known = AliasesGiven()[hostDir];
    std::vector<std::size_t> fresh;
    for (const std::size_t i : needAlias) {
      DirEntry& e = table.entries[i];
      const auto it = known.find(e.host);
      if (it != known.end() && take(it->second, i)) {
        e.dos = it->second;
      } else {
        fresh.push_back(i);
      }
    }
    std::map<std::string, int> nextNumber;
    for (const std::size_t i : fresh) {
      DirEntry& e = table.entries[i];
      std::string stem, extension;
      AliasParts(e.host, stem, extension);
      int& number = nextNumber[stem + "." + extension];
      std::string alias;
      do {
        alias = AliasName(stem, extension, ++number);
      } while (!take(alias, i));
      e.dos = alias;
      known[e.host] = alias;
    }
  }
  table.dosOrder.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    table.byHost.emplace(table.entries[i].host, i);
    table.dosOrder[i] = i;
  }
  // The host order is mostly the DOS order already (names in capitals).
  const auto byDosName = [&](std::size_t a, std::size_t b) {
    return table.entries[a].dos < table.entries[b].dos;
  };
  if (!std::is_sorted(table.dosOrder.begin(), table.dosOrder.end(), byDosName))
    std::sort(table.dosOrder.begin(), table.dosOrder.end(), byDosName);
}

}  // namespace

bool ReadDirectory(int dirFd, const std::function<int(const char*, unsigned char)>& visit) {
  alignas(struct dirent64) char buffer[32768];
  for (;;) {
    const ssize_t got = getdents64(dirFd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got == 0;
    for (ssize_t at = 0; at < got;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += d->d_reclen;
      if (int error = visit(d->d_name, d->d_type)) {
        errno = error;
        return false;
      }
    }
  }
}

bool Unreachable(int hostError) {
  return hostError == ENOENT || hostError == ENOTDIR || hostError == ELOOP || hostError == EXDEV ||
         hostError == ENAMETOOLONG;
}

namespace {

// An entry as the host lists it: its name and the type the listing gives.
struct RawEntry {
  std::string name;
  unsigned char type = DT_UNKNOWN;
};

// Reads the entries of the opened directory `dirFd` (from where it stands,
// its first entry for a descriptor just opened) but "." and "..". A read
// that fails or is cut short is no listing: false with errno set.
bool ReadEntries(int dirFd, const std::string& hostDir, const std::string& root,
                 std::vector<RawEntry>& entries) {
  entries.clear();
  std::size_t read = 0;
  return ReadDirectory(dirFd, [&](const char* name, unsigned char type) {
    if (++read == 2)
      if (int error = InjectedHostFault(FileOp::kListDirectory, root, hostDir)) return error;
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
      entries.push_back({name, type});
    return 0;
  });
}

// How the drive shows a listed entry: whether it is listed (a temporary
// name, or a link that leads nowhere on the drive, is not) and whether it
// is a directory. 0, or the error of a stat that fails otherwise than by
// the entry's not being there, which fails the listing.
int ShowEntry(const std::string& hostDir, const std::string& root, const RawEntry& entry,
              bool& listed, bool& directory) {
  listed = !IsTempName(entry.name);
  directory = false;
  if (!listed) return 0;
  if (entry.type == DT_DIR || entry.type == DT_REG) {
    directory = entry.type == DT_DIR;
    return 0;
  }
  struct stat st;
  const std::string host = JoinHost(hostDir, entry.name);
  int statError = InjectedHostFault(FileOp::kStatEntry, root, host);
  if (!statError) statError = StatBeneath(root, host, st);
  if (statError == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
    // A link is listed only while it stays on the drive, as it is followed
    // when used.
    directory = S_ISDIR(st.st_mode);
    return 0;
  }
  // A link into a directory this user cannot search leads nowhere on the
  // drive either.
  if (statError == 0 || Unreachable(statError) || (entry.type == DT_LNK && statError == EACCES)) {
    listed = false;
    return 0;
  }
  return statError;
}

// Lists the opened directory `dirFd` as the drive shows it: for each entry
// whose host name `wanted` accepts, `visit` learns how it is shown (see
// ShowEntry). A listing that cannot be read whole, or a stat that fails
// otherwise than by the entry's not being there, is no listing: false with
// errno set.
bool ListEntries(int dirFd, const std::string& hostDir, const std::string& root,
                 const std::function<bool(const char*)>& wanted,
                 const std::function<void(const char*, bool, bool)>& visit) {
  std::vector<RawEntry> entries;
  if (!ReadEntries(dirFd, hostDir, root, entries)) return false;
  for (const RawEntry& entry : entries) {
    if (!wanted(entry.name.c_str())) continue;
    bool listed = false;
    bool directory = false;
    if (int error = ShowEntry(hostDir, root, entry, listed, directory)) {
      errno = error;
      return false;
    }
    visit(entry.name.c_str(), listed, directory);
  }
  return true;
}

}  // namespace

bool ReadDirTable(int dirFd, const std::string& hostDir, const std::string& root, DirTable& table) {
  table = DirTable{};
  const bool whole = ListEntries(
      dirFd, hostDir, root, [](const char*) { return true; },
      [&](const char* name, bool listed, bool directory) {
        if (listed) {
          table.entries.push_back({name, "", directory});
        } else {
          table.blocked.insert(UpperAscii(name));
        }
      });
  if (!whole) {
    const int error = errno;
    table = DirTable{};
    errno = error;
    return false;
  }
  NameEntries(hostDir, table);
  return true;
}

namespace {

struct Kept {
  std::string root;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};
  struct timespec changed {};
  // 0: kept for good. Else the table stands for the directory only until
  // this time (ns): it was read, or brought up to date with the layer's own
  // change, while the directory's last change was recent (see SafeToKeep).
  int64_t trustedUntil = 0;
  uint64_t checkedIn = 0;  // the hold of listings it was last found unchanged in
  std::shared_ptr<DirTable> table;
};

// What the listings keep for the run: the tables of the directories read,
// and the aliases given in each.
// The present hold of listings (see HoldListings), 0 when none.
struct ListingHold {
  int depth = 0;
  uint64_t generation = 0;
  uint64_t last = 0;
};

struct Listings {
  ListingHold hold;
  std::unordered_map<std::string, std::vector<Kept>> kept;
  std::unordered_map<std::string, std::map<std::string, std::string>> aliasesGiven;
  // The directories opened in the present hold, by drive root and host
  // directory.
  std::unordered_map<std::string, HostFd> opened;
};

Listings g_listings;

Listings& TheListings() {
  return g_listings;
}

ListingHold& Hold() {
  return TheListings().hold;
}

std::unordered_map<std::string, std::vector<Kept>>& Cache() {
  return TheListings().kept;
}

std::unordered_map<std::string, std::map<std::string, std::string>>& AliasesGiven() {
  return TheListings().aliasesGiven;
}

std::unordered_map<std::string, HostFd>& Opened() {
  return TheListings().opened;
}

// Enough directories for any real run; a run that walks more starts over.
constexpr std::size_t kMaxKept = 1024;

bool Same(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t Now() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

// The host stamps changes with a coarse clock (a timer tick; whole seconds
// or two on some file systems), so a change in the same tick as the last
// one seen would leave the times as they were. Past the end of that tick
// every change shows: from then on a table read, or a table kept up to date
// with the layer's own changes, may be trusted for as long as the times
// stay. The end of the tick, with a margin:
int64_t SettledAt(const struct stat& st) {
  const bool coarse = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0;
  const int64_t margin = coarse ? int64_t{3000000000} : int64_t{50000000};
  return std::max(Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)) + margin;
}

bool Matches(const Kept& k, const std::string& root, const struct stat& st) {
  return k.root == root && k.device == st.st_dev && k.inode == st.st_ino && k.size == st.st_size &&
         Same(k.modified, st.st_mtim) && Same(k.changed, st.st_ctim);
}

void SetIdentity(Kept& k, const struct stat& st, int64_t readStart) {
  k.device = st.st_dev;
  k.inode = st.st_ino;
  k.size = st.st_size;
  k.modified = st.st_mtim;
  k.changed = st.st_ctim;
  // Read clearly after the last change: nothing can hide. Else a change in
  // the same tick after the read could, so the table is read again once
  // the tick is over.
  const int64_t settled = SettledAt(st);
  k.trustedUntil = settled < readStart ? 0 : settled;
}

// A kept table of the directory that may be used now.
Kept* Usable(std::vector<Kept>& kept, const std::string& root, const struct stat& st) {
  for (Kept& k : kept) {
    if (!Matches(k, root, st)) continue;
    if (k.trustedUntil == 0 || Now() < k.trustedUntil) {
      k.checkedIn = Hold().generation;
      return &k;
    }
    return nullptr;
  }
  return nullptr;
}

// A kept table already found unchanged in the present hold.
Kept* HeldTable(std::vector<Kept>& kept, const std::string& root) {
  if (Hold().generation == 0) return nullptr;
  for (Kept& k : kept)
    if (k.root == root && k.checkedIn == Hold().generation) return &k;
  return nullptr;
}

}  // namespace

namespace {

// The directory hostDir, reached below root and opened for listing, with
// its stat in st; not valid (errno set) when it cannot be, or is no
// directory.
HostFd OpenDirectoryBeneath(const std::string& root, const std::string& hostDir, struct stat& st) {
  HostAt at;
  if (int error = ReachBeneath(root, hostDir, true, at)) {
    errno = error == EXDEV ? ENOENT : error;
    return HostFd();
  }
  HostFd dir(OpenStatAt(at.dir.get(), at.name, O_RDONLY | O_DIRECTORY, st));
  if (!dir.valid()) return HostFd();
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return HostFd();
  }
  return dir;
}

}  // namespace

namespace {

// The kept table of hostDir when one may be used now, else null.
std::shared_ptr<const DirTable> KeptTableOf(const std::string& hostDir, const std::string& root) {
  auto& cache = Cache();
  const auto found = cache.find(hostDir);
  if (found == cache.end()) return nullptr;
  if (const Kept* k = HeldTable(found->second, root)) return k->table;
  struct stat st;
  if (stat(hostDir.c_str(), &st) != 0) return nullptr;
  const Kept* k = Usable(found->second, root, st);
  return k ? k->table : nullptr;
}

}  // namespace

std::shared_ptr<const DirTable> DirTableOf(const std::string& hostDir, const std::string& root) {
  auto& cache = Cache();
  auto found = cache.find(hostDir);
  // A kept table is only names: a plain stat that finds the very directory
  // it was read from (a link swapped in shows another identity) may use it.
  // Whatever is then done with a name reaches it below the root again.
  if (found != cache.end())
    if (const Kept* k = HeldTable(found->second, root)) return k->table;
  struct stat st;
  if (found != cache.end() && stat(hostDir.c_str(), &st) == 0) {
    if (const Kept* k = Usable(found->second, root, st)) return k->table;
  }
  HostFd dir = OpenDirectoryBeneath(root, hostDir, st);
  if (!dir.valid()) return nullptr;
  if (found != cache.end()) {
    if (const Kept* k = Usable(found->second, root, st)) return k->table;
  }
  const int64_t readStart = Now();
  auto table = std::make_shared<DirTable>();
  if (!ReadDirTable(dir.get(), hostDir, root, *table)) return nullptr;
  if (found != cache.end()) {
    std::vector<Kept>& kept = found->second;
    kept.erase(
        std::remove_if(kept.begin(), kept.end(), [&](const Kept& k) { return k.root == root; }),
        kept.end());
  }
  if (cache.size() >= kMaxKept) cache.clear();
  Kept k;
  k.root = root;
  k.table = table;
  k.checkedIn = Hold().generation;
  SetIdentity(k, st, readStart);
  cache[hostDir].push_back(std::move(k));
  return table;
}

HostFd OpenedDirectory(const std::string& hostDir, const std::string& root) {
  std::string key;
  if (Hold().generation != 0) {
    key = root + '\n' + hostDir;
    if (const auto it = Opened().find(key); it != Opened().end())
      return HostFd::Borrowed(it->second.get());
  }
  HostAt at;
  if (int error = ReachBeneath(root, hostDir, true, at)) {
    errno = error == EXDEV ? ENOENT : error;
    return HostFd();
  }
  HostFd dir(OpenAt(at, O_PATH | O_DIRECTORY));
  if (!dir.valid() || key.empty()) return dir;
  const int fd = dir.get();
  Opened().emplace(std::move(key), std::move(dir));
  return HostFd::Borrowed(fd);
}

namespace {

// One name of a directory as a scan finds it: every entry whose name is
// that name in capitals ("twins"), sorted by host name, each listed or not
// as a table would list it.
struct Twin {
  std::string host;
  bool listed = false;
  bool directory = false;
};

struct Scanned {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};
  struct timespec changed {};
  int64_t trustedUntil = 0;
  uint64_t checkedIn = 0;
  std::unordered_map<std::string, std::vector<Twin>> names;  // by the name in capitals
  // The whole listing the names were taken from, when one was read: the
  // twins of any other name are taken from it too.
  bool whole = false;
  std::vector<RawEntry> entries;
};

// By host directory and drive root.
std::unordered_map<std::string, Scanned>& ScannedNames() {
  static std::unordered_map<std::string, Scanned> scanned;
  return scanned;
}

// Scans made this run, by the same key.
std::unordered_map<std::string, std::size_t>& ScanCounts() {
  static std::unordered_map<std::string, std::size_t> counts;
  return counts;
}

std::string ScanKey(const std::string& hostDir, const std::string& root) {
  return hostDir + '\n' + root;
}

void ForgetScans(const std::string& hostDir) {
  auto& scanned = ScannedNames();
  for (auto it = scanned.begin(); it != scanned.end();) {
    if (it->first.compare(0, hostDir.size() + 1, hostDir + '\n') == 0) {
      it = scanned.erase(it);
    } else {
      ++it;
    }
  }
}

// The directory as `identity` shows it, taken into a kept scan.
void TakeIdentity(Scanned& s, const Kept& identity) {
  s.device = identity.device;
  s.inode = identity.inode;
  s.size = identity.size;
  s.modified = identity.modified;
  s.changed = identity.changed;
  s.trustedUntil = identity.trustedUntil;
}

void TakeIdentity(Scanned& s, const struct stat& st, int64_t readStart) {
  Kept identity;
  SetIdentity(identity, st, readStart);
  TakeIdentity(s, identity);
}

// The layer's own change in hostDir (see EntryChanged) brought into its
// scans: one with its whole listing kept follows the change, the others go.
void KeepScansTrue(const std::string& hostDir, const std::string& removed, const std::string& added,
                   bool addedDirectory) {
  auto& scanned = ScannedNames();
  const std::string prefix = hostDir + '\n';
  struct stat st;
  bool statted = false;
  for (auto it = scanned.begin(); it != scanned.end();) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) {
      ++it;
      continue;
    }
    Scanned& s = it->second;
    if (!s.whole || (!statted && stat(hostDir.c_str(), &st) != 0)) {
      it = scanned.erase(it);
      continue;
    }
    statted = true;
    std::vector<RawEntry>& entries = s.entries;
    if (!removed.empty())
      entries.erase(std::remove_if(entries.begin(), entries.end(),
                                   [&](const RawEntry& e) { return e.name == removed; }),
                    entries.end());
    if (!added.empty() && std::none_of(entries.begin(), entries.end(),
                                       [&](const RawEntry& e) { return e.name == added; }))
      entries.push_back({added, static_cast<unsigned char>(addedDirectory ? DT_DIR : DT_REG)});
    s.names.clear();
    TakeIdentity(s, st, Now());
    s.checkedIn = Hold().generation;
    ++it;
  }
}

// A directory that has had this many names scanned in a run gets its table
// instead: its entries are then named once for all.
constexpr std::size_t kScansBeforeTable = 4;

bool EqualInCapitals(const char* host, const std::string& upper) {
  for (std::size_t i = 0; i < upper.size(); ++i)
    if (host[i] == 0 || UpperAscii(host[i]) != upper[i]) return false;
  return host[upper.size()] == 0;
}

// The entries of a listing of hostDir whose names in capitals are `upper`,
// as ReadDirTable would list them; false with errno set as ListEntries.
bool TwinsAmong(const std::vector<RawEntry>& entries, const std::string& hostDir,
                const std::string& root, const std::string& upper, std::vector<Twin>& twins) {
  twins.clear();
  for (const RawEntry& entry : entries) {
    if (!EqualInCapitals(entry.name.c_str(), upper)) continue;
    bool listed = false;
    bool directory = false;
    if (int error = ShowEntry(hostDir, root, entry, listed, directory)) {
      twins.clear();
      errno = error;
      return false;
    }
    twins.push_back({entry.name, listed, directory});
  }
  std::sort(twins.begin(), twins.end(),
            [](const Twin& a, const Twin& b) { return a.host < b.host; });
  return true;
}

// The twins of `upper` taken from the kept listing of a scan, kept with its
// names; null with errno set when they cannot be told.
const std::vector<Twin>* TwinsFromListing(Scanned& s, const std::string& hostDir,
                                          const std::string& root, const std::string& upper) {
  std::vector<Twin> twins;
  if (!TwinsAmong(s.entries, hostDir, root, upper, twins)) return nullptr;
  return &(s.names[upper] = std::move(twins));
}

// The twins of `upper` in the opened directory `dir` (its stat in st),
// each way of writing the name in small and capital letters looked up on
// its own instead of the directory read: what a scan would find where none
// but plain files and directories answer. Worth it in a directory of many
// blocks for a name of few letters; false where the directory is to be
// read instead (too many ways, an entry a listing would look at more
// closely, a lookup that fails otherwise than by the name's absence).
bool ProbeTwins(int dir, const struct stat& st, const std::string& upper,
                std::vector<Twin>& twins) {
  // A directory entry takes a few dozen bytes: one lookup for every 64 of
  // them costs less than reading the directory.
  constexpr off_t kBlock = 4096;
  constexpr off_t kBytesPerLookup = 64;
  std::vector<std::size_t> letters;
  for (std::size_t i = 0; i < upper.size(); ++i)
    if (upper[i] >= 'A' && upper[i] <= 'Z') letters.push_back(i);
  if (st.st_size <= kBlock || letters.size() > 16) return false;
  const uint32_t ways = uint32_t{1} << letters.size();
  if (static_cast<off_t>(ways) > st.st_size / kBytesPerLookup) return false;
  twins.clear();
  std::string name = upper;
  for (uint32_t small = 0; small < ways; ++small) {
    for (std::size_t b = 0; b < letters.size(); ++b) {
      const char c = upper[letters[b]];
      name[letters[b]] = (small >> b & 1) ? static_cast<char>(c - 'A' + 'a') : c;
    }
    struct stat entry;
    if (fstatat(dir, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return false;
    }
    if (IsTempName(name) || !(S_ISREG(entry.st_mode) || S_ISDIR(entry.st_mode))) return false;
    twins.push_back({name, true, S_ISDIR(entry.st_mode)});
  }
  std::sort(twins.begin(), twins.end(),
            [](const Twin& a, const Twin& b) { return a.host < b.host; });
  return true;
}

// Whether a kept scan stands for the directory as `st` shows it now.
bool Unchanged(const Scanned& s, const struct stat& st) {
  return s.device == st.st_dev && s.inode == st.st_ino && s.size == st.st_size &&
         Same(s.modified, st.st_mtim) && Same(s.changed, st.st_ctim) &&
         (s.trustedUntil == 0 || Now() < s.trustedUntil);
}

// The kept scan of `key` for a read of the directory begun at readStart
// with the directory's stat st: what it held stays while the directory is
// the same, else it starts afresh.
Scanned& KeepScan(const std::string& key, const struct stat& st, int64_t readStart) {
  auto& scanned = ScannedNames();
  if (scanned.size() >= kMaxKept && scanned.count(key) == 0) scanned.clear();
  Scanned& s = scanned[key];
  const bool same = s.device == st.st_dev && s.inode == st.st_ino && s.size == st.st_size &&
                    Same(s.modified, st.st_mtim) && Same(s.changed, st.st_ctim);
  Kept identity;
  SetIdentity(identity, st, readStart);
  // Trusted for good only while every name of it was read clearly after
  // the directory's last change.
  if (same) {
    s.trustedUntil = std::max(s.trustedUntil, identity.trustedUntil);
  } else {
    s.names.clear();
    s.whole = false;
    s.entries.clear();
    TakeIdentity(s, identity);
  }
  s.checkedIn = Hold().generation;
  return s;
}

// The twins of `upper` from a kept scan or a new one; null with errno set
// when the directory cannot be read, and `table` set instead when the
// directory's table is there to be used (kept, or read now).
const std::vector<Twin>* TwinsOf(const std::string& hostDir, const std::string& root,
                                 const std::string& upper, std::shared_ptr<const DirTable>& table) {
  table = nullptr;
  auto& cache = Cache();
  const auto kept = cache.find(hostDir);
  if (kept != cache.end())
    if (const Kept* k = HeldTable(kept->second, root)) {
      table = k->table;
      return nullptr;
    }
  auto& scanned = ScannedNames();
  const std::string key = ScanKey(hostDir, root);
  auto known = scanned.find(key);
  if (known != scanned.end() && Hold().generation != 0 &&
      known->second.checkedIn == Hold().generation) {
    if (const auto it = known->second.names.find(upper); it != known->second.names.end())
      return &it->second;
    if (known->second.whole) return TwinsFromListing(known->second, hostDir, root, upper);
  }
  struct stat st;
  if ((kept != cache.end() || known != scanned.end()) && stat(hostDir.c_str(), &st) == 0) {
    if (kept != cache.end())
      if (const Kept* k = Usable(kept->second, root, st)) {
        table = k->table;
        return nullptr;
      }
    if (known != scanned.end()) {
      const Scanned& s = known->second;
      if (!Unchanged(s, st)) {
        scanned.erase(known);
        known = scanned.end();
      } else {
        known->second.checkedIn = Hold().generation;
        if (const auto it = s.names.find(upper); it != s.names.end()) return &it->second;
        if (s.whole) return TwinsFromListing(known->second, hostDir, root, upper);
      }
    }
  }
  std::size_t& scans = ScanCounts()[key];
  if (scans >= kScansBeforeTable) {
    table = DirTableOf(hostDir, root);
    return nullptr;
  }
  ++scans;
  HostFd dir = OpenDirectoryBeneath(root, hostDir, st);
  if (!dir.valid()) return nullptr;
  const int64_t readStart = Now();
  std::vector<Twin> twins;
  std::vector<RawEntry> entries;
  const bool probed = ProbeTwins(dir.get(), st, upper, twins);
  if (!probed && (!ReadEntries(dir.get(), hostDir, root, entries) ||
                  !TwinsAmong(entries, hostDir, root, upper, twins)))
    return nullptr;
  Scanned& s = KeepScan(key, st, readStart);
  if (!probed) {
    s.whole = true;
    s.entries = std::move(entries);
  }
  return &(s.names[upper] = std::move(twins));
}

// The kept whole listing of hostDir, or one read now and kept as a scan's;
// null with errno set when the directory cannot be read.
Scanned* WholeListing(const std::string& hostDir, const std::string& root) {
  auto& scanned = ScannedNames();
  const std::string key = ScanKey(hostDir, root);
  if (const auto known = scanned.find(key); known != scanned.end() && known->second.whole) {
    Scanned& s = known->second;
    if (Hold().generation != 0 && s.checkedIn == Hold().generation) return &s;
    struct stat st;
    if (stat(hostDir.c_str(), &st) == 0 && Unchanged(s, st)) {
      s.checkedIn = Hold().generation;
      return &s;
    }
  }
  struct stat st;
  HostFd dir = OpenDirectoryBeneath(root, hostDir, st);
  if (!dir.valid()) return nullptr;
  const int64_t readStart = Now();
  std::vector<RawEntry> entries;
  if (!ReadEntries(dir.get(), hostDir, root, entries)) return nullptr;
  Scanned& s = KeepScan(key, st, readStart);
  s.whole = true;
  s.entries = std::move(entries);
  return &s;
}

// The name of the host entry `name` of hostDir where it has (or may have)
// an alias. Aliases are given in sorted order of the host names among
// those that need one, each the first of its numbers that no name of the
// directory has; so the alias of a name depends only on the entries whose
// alias would begin with the same character and have the same extension
// (the names such an alias could meet, and the aliases of those, are of
// that kind too): those are named as the whole table would name them.
bool AliasLookup(const std::string& hostDir, const std::string& root, const std::string& name,
                 NameLookup& out) {
  std::shared_ptr<const DirTable> kept = KeptTableOf(hostDir, root);
  DirTable some;
  if (!kept) {
    const Scanned* s = WholeListing(hostDir, root);
    if (!s) return false;
    std::string stem, extension;
    AliasParts(name, stem, extension);
    for (const RawEntry& entry : s->entries) {
      std::string otherStem, otherExtension;
      AliasParts(entry.name, otherStem, otherExtension);
      if (otherExtension != extension || otherStem[0] != stem[0]) continue;
      bool listed = false;
      bool directory = false;
      if (int error = ShowEntry(hostDir, root, entry, listed, directory)) {
        errno = error;
        return false;
      }
      if (listed) {
        some.entries.push_back({entry.name, "", directory});
      } else {
        some.blocked.insert(UpperAscii(entry.name));
      }
    }
    NameEntries(hostDir, some);
  }
  const DirTable& table = kept ? *kept : some;
  const DirEntry* e = table.FindHost(name);
  out.found = e != nullptr;
  if (e) out.entry = *e;
  out.blocked = table.Blocked(UpperAscii(name));
  return true;
}

}  // namespace

bool LookUpName(const std::string& hostDir, const std::string& root, const std::string& name,
                bool byHost, NameLookup& out) {
  out = NameLookup{};
  const std::string upper = UpperAscii(name);
  std::shared_ptr<const DirTable> table;
  // The alias of a host name that is no DOS name is told by the entries
  // of its kind; a DOS name that may be an alias only by the whole table:
  // their twins are not worth a listing of their own first.
  if (byHost && !IsValidDosName(name, false)) return AliasLookup(hostDir, root, name, out);
  const bool maybeAlias = !byHost && upper.find('~') != std::string::npos;
  const std::vector<Twin>* twins = nullptr;
  if (maybeAlias) {
    table = DirTableOf(hostDir, root);
  } else {
    twins = TwinsOf(hostDir, root, upper, table);
  }
  if (!twins && !table) return false;
  if (twins) {
    const bool anyBlocked =
        std::any_of(twins->begin(), twins->end(), [](const Twin& t) { return !t.listed; });
    const auto first =
        std::find_if(twins->begin(), twins->end(), [](const Twin& t) { return t.listed; });
    const bool valid = IsValidDosName(upper, false);
    if (byHost) {
      const auto it = std::find_if(twins->begin(), twins->end(),
                                   [&](const Twin& t) { return t.listed && t.host == name; });
      if (it == twins->end()) {
        out.blocked = anyBlocked;
        return true;
      }
      if (valid && !anyBlocked && it == first) {
        out.found = true;
        out.entry = {it->host, upper, it->directory};
        return true;
      }
    } else {
      // No alias has this name: the first listed twin has it, unless an
      // unlisted entry holds it.
      out.blocked = anyBlocked;
      if (!anyBlocked && first != twins->end() && valid) {
        out.found = true;
        out.entry = {first->host, upper, first->directory};
      }
      return true;
    }
    // The host name has an alias.
    return AliasLookup(hostDir, root, name, out);
  }
  const DirEntry* e = byHost ? table->FindHost(name) : table->Find(name);
  out.found = e != nullptr;
  if (e) out.entry = *e;
  out.blocked = table->Blocked(upper);
  return true;
}

void DirectoryChanged(const std::string& hostDir) {
  Cache().erase(hostDir);
  ForgetScans(hostDir);
  // A directory renamed or removed may be one opened in the hold.
  Opened().clear();
}

void DirectoryMoved(const std::string& hostDir) {
  const auto atOrBelow = [&](const std::string& path) {
    return path.compare(0, hostDir.size(), hostDir) == 0 &&
           (path.size() == hostDir.size() || path[hostDir.size()] == '/' || hostDir == "/");
  };
  auto& cache = Cache();
  for (auto it = cache.begin(); it != cache.end();) {
    if (atOrBelow(it->first)) {
      it = cache.erase(it);
    } else {
      ++it;
    }
  }
  auto& scanned = ScannedNames();
  for (auto it = scanned.begin(); it != scanned.end();) {
    if (atOrBelow(it->first.substr(0, it->first.find('\n')))) {
      it = scanned.erase(it);
    } else {
      ++it;
    }
  }
  Opened().clear();
}

void EntryChanged(const std::string& hostDir, const std::string& removed, const std::string& added,
                  bool addedDirectory) {
  KeepScansTrue(hostDir, removed, added, addedDirectory);
  if (!removed.empty()) Opened().clear();
  auto& cache = Cache();
  const auto found = cache.find(hostDir);
  if (found == cache.end()) return;
  struct stat st;
  if (stat(hostDir.c_str(), &st) != 0) {
    cache.erase(found);
    return;
  }
  // Tables of the directory for several drive roots: which of them were up
  // to date is not known here.
  if (found->second.size() != 1) {
    cache.erase(found);
    return;
  }
  const int64_t now = Now();
  for (Kept& k : found->second) {
    // Changed in place where no caller holds the table any more.
    if (k.table.use_count() > 1) k.table = std::make_shared<DirTable>(*k.table);
    DirTable& table = *k.table;
    if (!removed.empty()) {
      const auto it = std::find_if(table.entries.begin(), table.entries.end(),
                                   [&](const DirEntry& e) { return e.host == removed; });
      if (it != table.entries.end()) {
        table.entries.erase(it);
      } else if (const auto b = table.blocked.find(UpperAscii(removed)); b != table.blocked.end()) {
        table.blocked.erase(b);
      }
    }
    if (!added.empty()) {
      if (IsTempName(added)) {
        table.blocked.insert(UpperAscii(added));
      } else if (std::none_of(table.entries.begin(), table.entries.end(),
                              [&](const DirEntry& e) { return e.host == added; })) {
        table.entries.push_back({added, "", addedDirectory});
      }
    }
    NameEntries(hostDir, table);
    SetIdentity(k, st, now);
    k.checkedIn = Hold().generation;
  }
}

void ForgetDirTables() {
  Cache().clear();
  ScannedNames().clear();
  ScanCounts().clear();
  Opened().clear();
}

void ForgetAliases() {
  AliasesGiven().clear();
}

}  // namespace platform::detail

namespace platform {

void HoldListings() {
  detail::ListingHold& hold = detail::Hold();
  if (hold.depth++ == 0) hold.generation = ++hold.last;
}

void ReleaseListings() {
  detail::ListingHold& hold = detail::Hold();
  if (hold.depth > 0 && --hold.depth == 0) {
    hold.generation = 0;
    detail::Opened().clear();
  }
}

}  // namespace platform
