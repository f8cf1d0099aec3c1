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
  std::sort(table.entries.begin(), table.entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.host < b.host; });
  // Valid names first (the first of several that differ only in case keeps
  // its name), then aliases in sorted order of the host names, so that the
  // same tree always gives the same aliases.
  std::unordered_set<std::string> taken(table.blocked.begin(), table.blocked.end());
  std::vector<DirEntry*> needAlias;
  for (DirEntry& e : table.entries) {
    std::string upper = UpperAscii(e.host);
    if (IsValidDosName(e.host, false) && taken.insert(upper).second) {
      e.dos = std::move(upper);
    } else {
      needAlias.push_back(&e);
    }
  }
  // An alias once given keeps naming its entry for the rest of the run, so
  // that a path taken earlier (PATH, the current directory) stays good while
  // other entries come and go in a busy directory such as /tmp.
  if (!needAlias.empty()) {
    std::map<std::string, std::string>& known = AliasesGiven()[hostDir];
    std::vector<DirEntry*> fresh;
    for (DirEntry* e : needAlias) {
      const auto it = known.find(e->host);
      if (it != known.end() && taken.insert(it->second).second) {
        e->dos = it->second;
      } else {
        fresh.push_back(e);
      }
    }
    std::map<std::string, int> nextNumber;
    for (DirEntry* e : fresh) {
      std::string stem, extension;
      AliasParts(e->host, stem, extension);
      int& number = nextNumber[stem + "." + extension];
      std::string alias;
      do {
        alias = AliasName(stem, extension, ++number);
      } while (!taken.insert(alias).second);
      e->dos = alias;
      known[e->host] = alias;
    }
  }
  const std::size_t count = table.entries.size();
  table.byDos.clear();
  table.byHost.clear();
  table.byDos.reserve(count);
  table.byHost.reserve(count);
  table.dosOrder.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    table.byDos.emplace(table.entries[i].dos, i);
    table.byHost.emplace(table.entries[i].host, i);
    table.dosOrder[i] = i;
  }
  std::sort(table.dosOrder.begin(), table.dosOrder.end(), [&](std::size_t a, std::size_t b) {
    return table.entries[a].dos < table.entries[b].dos;
  });
}

}  // namespace

bool Unreachable(int hostError) {
  return hostError == ENOENT || hostError == ENOTDIR || hostError == ELOOP || hostError == EXDEV ||
         hostError == ENAMETOOLONG;
}

bool ReadDirTable(int dirFd, const std::string& hostDir, const std::string& root, DirTable& table) {
  table = DirTable{};
  const int listing = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return false;
  DIR* dir = fdopendir(listing);
  if (!dir) {
    close(listing);
    return false;
  }
  // readdir ends a listing and fails it the same way, with a null entry:
  // only errno tells them apart. A listing cut short is no listing.
  int error = 0;
  for (std::size_t read = 0;; ++read) {
    if (read == 1 && (error = InjectedHostFault(FileOp::kListDirectory, root, hostDir))) break;
    errno = 0;
    const dirent* d = readdir(dir);
    if (!d) {
      error = errno;
      break;
    }
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    bool listed = !IsTempName(name);
    bool directory = false;
    if (listed && d->d_type != DT_DIR && d->d_type != DT_REG) {
      struct stat st;
      const std::string host = JoinHost(hostDir, name);
      int statError = InjectedHostFault(FileOp::kStatEntry, root, host);
      if (!statError) statError = StatBeneath(root, host, st);
      if (statError == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
        // A link is listed only while it stays on the drive, as it is
        // followed when used.
        directory = S_ISDIR(st.st_mode);
      } else if (statError == 0 || Unreachable(statError) ||
                 (d->d_type == DT_LNK && statError == EACCES)) {
        // A link into a directory this user cannot search leads nowhere
        // on the drive either.
        listed = false;
      } else {
        error = statError;
        break;
      }
    } else if (listed) {
      directory = d->d_type == DT_DIR;
    }
    if (listed) {
      table.entries.push_back({name, "", directory});
    } else {
      table.blocked.insert(UpperAscii(name));
    }
  }
  closedir(dir);
  if (error) {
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
  std::shared_ptr<DirTable> table;
};

// What the listings keep for the run: the tables of the directories read,
// and the aliases given in each.
struct Listings {
  std::unordered_map<std::string, std::vector<Kept>> kept;
  std::unordered_map<std::string, std::map<std::string, std::string>> aliasesGiven;
};

Listings g_listings;

Listings& TheListings() {
  return g_listings;
}

std::unordered_map<std::string, std::vector<Kept>>& Cache() {
  return TheListings().kept;
}

std::unordered_map<std::string, std::map<std::string, std::string>>& AliasesGiven() {
  return TheListings().aliasesGiven;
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
const Kept* Usable(const std::vector<Kept>& kept, const std::string& root, const struct stat& st) {
  for (const Kept& k : kept) {
    if (!Matches(k, root, st)) continue;
    if (k.trustedUntil == 0 || Now() < k.trustedUntil) return &k;
    return nullptr;
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<const DirTable> DirTableOf(const std::string& hostDir, const std::string& root) {
  auto& cache = Cache();
  auto found = cache.find(hostDir);
  // A kept table is only names: a plain stat that finds the very directory
  // it was read from (a link swapped in shows another identity) may use it.
  // Whatever is then done with a name reaches it below the root again.
  struct stat st;
  if (found != cache.end() && stat(hostDir.c_str(), &st) == 0) {
    if (const Kept* k = Usable(found->second, root, st)) return k->table;
  }
  HostAt at;
  if (int error = ReachBeneath(root, hostDir, true, at)) {
    errno = error == EXDEV ? ENOENT : error;
    return nullptr;
  }
  HostFd dir(OpenAt(at, O_RDONLY | O_DIRECTORY));
  if (!dir.valid()) return nullptr;
  if (fstat(dir.get(), &st) != 0) return nullptr;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return nullptr;
  }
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
  SetIdentity(k, st, readStart);
  cache[hostDir].push_back(std::move(k));
  return table;
}

void DirectoryChanged(const std::string& hostDir) {
  Cache().erase(hostDir);
}

void EntryChanged(const std::string& hostDir, const std::string& removed, const std::string& added,
                  bool addedDirectory) {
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
  }
}

void ForgetDirTables() {
  Cache().clear();
}

void ForgetAliases() {
  AliasesGiven().clear();
}

}  // namespace platform::detail
