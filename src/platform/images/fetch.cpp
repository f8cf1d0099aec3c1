// Fetching files from an image: the first read of a file brings the small
// files around it in the same mcopy.
#include <dirent.h>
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

namespace {

// The private host directories of the run that are not removed yet, each
// with the descriptor that holds its lock: the end of the run removes what
// a way out in between left, and a later run's sweep leaves a locked one
// alone.
struct TempDirs {
  std::map<std::string, int> live;
};

TempDirs g_temps;

const char kTempPrefix[] = "quorven-image.";

std::string TempBase() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}

// Removes everything in the opened directory `dir`, never following a
// link; false when something stays.
bool RemoveBeneath(int dir) {
  struct stat st;
  // A child program may have taken the write permission away.
  if (fstat(dir, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU)
    (void)fchmod(dir, (st.st_mode & 07777) | S_IRWXU);
  const int listed = dup(dir);
  DIR* listing = listed >= 0 ? fdopendir(listed) : nullptr;
  if (!listing) {
    if (listed >= 0) close(listed);
    return false;
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = readdir(listing)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  bool whole = errno == 0;
  closedir(listing);
  for (const std::string& name : names) {
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      whole = false;
    } else if (S_ISDIR(st.st_mode)) {
      const int sub = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      whole = sub >= 0 && RemoveBeneath(sub) && whole;
      if (sub >= 0) close(sub);
      whole = unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 && whole;
    } else {
      whole = unlinkat(dir, name.c_str(), 0) == 0 && whole;
    }
  }
  return whole;
}

// Write permission back on every directory below `dir`, which a child
// program may have taken away, so that their entries can go.
void MakeRemovable(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->is_directory(kind) && !it->is_symlink(kind))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, kind);
  }
}

}  // namespace

// A private host directory for the files going to or coming from mtools,
// locked while it is the run's. A sweep that removed it before the lock
// was taken (it was not yet locked then) leaves the lock on a removed
// directory: another is made.
std::string MakeTempDir() {
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string pattern = TempBase() + "/" + kTempPrefix + "XXXXXX";
    if (!mkdtemp(pattern.data())) return "";
    errno = 0;
    const int fd = open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat held, named;
    if (fd >= 0 && flock(fd, LOCK_EX) == 0 && fstat(fd, &held) == 0 && held.st_nlink > 0 &&
        lstat(pattern.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      g_temps.live[pattern] = fd;
      return pattern;
    }
    const int error = errno;
    if (fd >= 0) close(fd);
    if (error != ENOENT && error != 0) {
      rmdir(pattern.c_str());
      errno = error;
      return "";
    }
  }
  return "";
}

void RemoveStaleTempDirs() {
  const std::string base = TempBase();
  const int dir = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  const int listed = dup(dir);
  DIR* listing = listed >= 0 ? fdopendir(listed) : nullptr;
  if (!listing) {
    if (listed >= 0) close(listed);
    close(dir);
    return;
  }
  const std::string prefix = kTempPrefix;
  std::vector<std::string> names;
  while (const dirent* e = readdir(listing)) {
    const std::string name = e->d_name;
    if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 &&
        !g_temps.live.count(base + "/" + name))
      names.push_back(name);
  }
  closedir(listing);
  for (const std::string& name : names) {
    struct stat st, opened;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != geteuid())
      continue;
    const int fd = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // Locked: another run's own. Removed under the lock, so that a run that
    // just made it (and waits for its lock) makes another.
    if (fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 && RemoveBeneath(fd))
      unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    close(fd);
  }
  close(dir);
}

// The files mcopy left in the host directory `temp`, by name in capitals.
// False when the directory could not be listed to its end (what was
// listed is kept).
bool CopiesIn(const std::string& temp, std::map<std::string, std::string>& copies) {
  // A failed step of the listing ends it with ec set (the range-for form
  // would throw instead).
  std::error_code ec;
  for (std::filesystem::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec))
    copies[detail::UpperAscii(it->path().filename().string())] = it->path().string();
  return !ec;
}

void RemoveTree(const std::string& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec) {
    MakeRemovable(dir);
    ec.clear();
    std::filesystem::remove_all(dir, ec);
  }
  // What could not go now gets another try at the end of the run.
  if (ec) return;
  const auto it = g_temps.live.find(dir);
  if (it == g_temps.live.end()) return;
  close(it->second);
  g_temps.live.erase(it);
}

void RemoveTempDirs() {
  std::vector<std::string> live;
  for (const auto& [dir, fd] : g_temps.live) live.push_back(dir);
  for (const std::string& dir : live) RemoveTree(dir);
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
  // A listing cut short leaves files out, which then count as not fetched.
  CopiesIn(temp, copies);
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

}  // namespace platform::image
