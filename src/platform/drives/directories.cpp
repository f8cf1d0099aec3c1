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
  const std::string tempPrefix = kTempPrefix;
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
    bool listed = name.compare(0, tempPrefix.size(), tempPrefix) != 0;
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
  std::sort(table.entries.begin(), table.entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.host < b.host; });
  // Valid names first (the first of several that differ only in case keeps
  // its name), then aliases in sorted order of the host names, so that the
  // same tree always gives the same aliases.
  std::unordered_set<std::string> taken(table.blocked);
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
  std::shared_ptr<const DirTable> table;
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

// A table may be kept only when the directory's last change lies clearly
// before the read began: the host stamps changes with a coarse clock (a
// timer tick; whole seconds or two on some file systems), so a change in
// the same tick as the read would leave the times as they were.
bool SafeToKeep(const struct stat& st, const struct timespec& readStart) {
  const bool coarse = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0;
  const int64_t margin = coarse ? int64_t{3000000000} : int64_t{50000000};
  const int64_t last = std::max(Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim));
  return last + margin < Nanoseconds(readStart);
}

bool Matches(const Kept& k, const std::string& root, const struct stat& st) {
  return k.root == root && k.device == st.st_dev && k.inode == st.st_ino && k.size == st.st_size &&
         Same(k.modified, st.st_mtim) && Same(k.changed, st.st_ctim);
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
    for (const Kept& k : found->second)
      if (Matches(k, root, st)) return k.table;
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
    for (const Kept& k : found->second)
      if (Matches(k, root, st)) return k.table;
  }
  struct timespec readStart {};
  clock_gettime(CLOCK_REALTIME, &readStart);
  auto table = std::make_shared<DirTable>();
  if (!ReadDirTable(dir.get(), hostDir, root, *table)) return nullptr;
  if (found != cache.end()) {
    std::vector<Kept>& kept = found->second;
    kept.erase(
        std::remove_if(kept.begin(), kept.end(), [&](const Kept& k) { return k.root == root; }),
        kept.end());
  }
  if (SafeToKeep(st, readStart)) {
    if (cache.size() >= kMaxKept) cache.clear();
    cache[hostDir].push_back(
        {root, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, table});
  }
  return table;
}

void DirectoryChanged(const std::string& hostDir) {
  Cache().erase(hostDir);
}

void ForgetDirTables() {
  Cache().clear();
}

void ForgetAliases() {
  AliasesGiven().clear();
}

}  // namespace platform::detail
