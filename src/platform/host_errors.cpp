// Host failures as DOS error codes, the test fault injector, temporary files
// beside a target and file attributes.
#include <dirent.h>
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>

#include "platform/dos.h"
#include "platform/host_files.h"

namespace platform {

namespace {

// What this file keeps for the run: the fault injector (Reset takes it
// away), which file systems are FAT, by device, and the generator of the
// temporary files' names.
struct HostFiles {
  FaultInjector injector;
  std::unordered_map<dev_t, bool> fatByDevice;
  unsigned long long nameSeed = static_cast<unsigned long long>(time(nullptr)) ^
                                (static_cast<unsigned long long>(getpid()) << 20);
};

HostFiles g_host;

FaultInjector& Injector() {
  return g_host.injector;
}

}  // namespace

void SetFaultInjector(FaultInjector injector) {
  Injector() = std::move(injector);
}

namespace detail {

const char* const kTempPrefix = ".quorven-new-";

DosError DosErrorOf(int hostError, DosError missing) {
  switch (hostError) {
    case 0:
      return kDosOk;
    case ENOENT:
      return missing;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENOTEMPTY:
    case EBUSY:
    case ETXTBSY:
      return kDosAccessDenied;
    case EBADF:
      return kDosInvalidHandle;
    case ENOMEM:
      return kDosInsufficientMemory;
    case EROFS:
      return kDosWriteProtected;
    case ENOSPC:
    case EDQUOT:
      return kDosDiskFull;
    case EEXIST:
      return kDosFileExists;
    case EXDEV:
      return kDosNotSameDevice;
    default:
      return kDosGeneralFailure;
  }
}

DosError InjectedFault(FileOp op, const std::string& path) {
  const FaultInjector& injector = Injector();
  return injector ? static_cast<DosError>(injector(op, path)) : kDosOk;
}

int InjectedHostFault(FileOp op, const std::string& root, const std::string& hostPath) {
  const FaultInjector& injector = Injector();
  if (!injector) return 0;
  std::string dos;
  for (char letter = 'A'; letter <= 'Z' && dos.empty(); ++letter)
    if (!RootOf(letter).empty() && RootOf(letter) == root) dos = std::string(1, letter) + ":";
  std::string below = hostPath.size() > root.size() ? hostPath.substr(root.size()) : "";
  if (!below.empty() && below[0] == '/') below.erase(0, 1);
  for (char& c : below)
    if (c == '/') c = '\\';
  switch (injector(op, dos + "\\" + UpperAscii(below))) {
    case kDosOk:
      return 0;
    case kDosAccessDenied:
      return EACCES;
    case kDosInsufficientMemory:
      return ENOMEM;
    case kDosTooManyOpenFiles:
      return EMFILE;
    case kDosDiskFull:
      return ENOSPC;
    default:
      return EIO;
  }
}

namespace {

// The directories whose stale copies have been looked for (path, device,
// inode), until the drives are read again.
std::set<std::tuple<std::string, dev_t, ino_t>>& StaleTempsLookedFor() {
  static std::set<std::tuple<std::string, dev_t, ino_t>> looked;
  return looked;
}

}  // namespace

void ForgetStaleTempSearches() {
  StaleTempsLookedFor().clear();
}

namespace {

// File systems only this host writes: a writer of a copy there is a
// process of this machine, which holds the copy's lock while it writes.
bool LocalFileSystem(int dir) {
  struct statfs fs;
  if (fstatfs(dir, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0x01021994:  // tmpfs
    case 0x794C7630:  // overlayfs
    case 0xF2F52010:  // F2FS
    case 0x2FC12FC1:  // ZFS
    case 0x4D44:      // FAT
    case 0x2011BAB0:  // exFAT
      return true;
    default:
      return false;
  }
}

// Removes the copy `name` beside a target when it is a killed writer's:
// its writer (the process number in the name) is gone from this machine,
// and, on a file system only this machine writes, nobody holds its lock (a
// writer in another process namespace does). Elsewhere another host may be
// writing, whose number and lock mean nothing here, and only a copy older
// than ten minutes goes; so does a second name of another file, which has
// no lock of its own. True when it went.
bool RemoveIfStale(int dir, const char* name, bool local, time_t now) {
  const long pid = std::strtol(name + std::strlen(kTempPrefix), nullptr, 10);
  struct stat st;
  if (pid <= 0 || (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) ||
      fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return false;
  if (!local || st.st_nlink != 1) return now - st.st_mtime >= 600 && unlinkat(dir, name, 0) == 0;
  const int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened;
  // Removed under the lock, so that a writer that has just made it and
  // waits for its lock finds it gone and makes another.
  const bool removed = fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev &&
                       opened.st_ino == st.st_ino && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                       unlinkat(dir, name, 0) == 0;
  close(fd);
  return removed;
}

// A run killed while it wrote leaves its unfinished copy behind. Before a
// new one is made in a directory, the copies that RemoveIfStale finds a
// killed writer's go. Once a run for each directory: a copy left by a writer that
// ended while this run goes on waits for the next run. True when one went.
bool RemoveStaleTemps(int dir, const std::string& dirHost) {
  struct stat self;
  if (fstat(dir, &self) != 0) return false;
  if (!StaleTempsLookedFor().insert({dirHost, self.st_dev, self.st_ino}).second) return false;
  const HostFd listing(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.valid()) return false;
  bool removed = false;
  const std::string prefix = kTempPrefix;
  const time_t now = time(nullptr);
  const bool local = LocalFileSystem(dir);
  ReadDirectory(listing.get(), [&](const char* name, unsigned char) {
    if (std::strncmp(name, prefix.c_str(), prefix.size()) == 0)
      removed = RemoveIfStale(dir, name, local, now) || removed;
    return 0;
  });
  return removed;
}

}  // namespace

namespace {

// The files MakeTempAt made and nothing has renamed or removed yet, in
// storage a signal handler can read: a slot is filled before it is marked
// used and unmarked before it is reused. A run with more files open at once
// than there are slots leaves the rest to RemoveStaleTemps.
struct Uncommitted {
  volatile sig_atomic_t used = 0;
  int dir = -1;
  char name[64] = {};
};
Uncommitted uncommitted[64];

void NoteUncommitted(int dir, const std::string& name) {
  if (name.size() >= sizeof uncommitted[0].name) return;
  for (Uncommitted& slot : uncommitted) {
    if (slot.used) continue;
    slot.dir = dir;
    std::memcpy(slot.name, name.c_str(), name.size() + 1);
    std::atomic_signal_fence(std::memory_order_release);
    slot.used = 1;
    return;
  }
}

}  // namespace

void ForgetUncommitted(int dir, const std::string& tempName) {
  for (Uncommitted& slot : uncommitted) {
    if (slot.used && slot.dir == dir && tempName == slot.name) {
      slot.used = 0;
      std::atomic_signal_fence(std::memory_order_release);
    }
  }
}

void RemoveUncommittedFiles() {
  for (Uncommitted& slot : uncommitted) {
    if (!slot.used) continue;
    std::atomic_signal_fence(std::memory_order_acquire);
    unlinkat(slot.dir, slot.name, 0);
    slot.used = 0;
  }
}

namespace {

// A new private name in the opened directory `dir` for `make`, which makes
// the entry (O_EXCL or the like) and gives 0 or -1 with errno set; EEXIST
// tries another name.
int MakeTempEntry(int dir, const std::string& dirHost, std::string& tempName,
                  const std::function<int(const std::string&)>& make) {
  if (RemoveStaleTemps(dir, dirHost)) DirectoryChanged(dirHost);
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  int result = -1;
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && result < 0 && error == EEXIST; ++attempt) {
    std::string name = std::string(kTempPrefix) + std::to_string(getpid()) + "-";
    unsigned long long& seed = g_host.nameSeed;
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    unsigned long long bits = seed >> 16;
    for (int i = 0; i < 6; ++i, bits /= 62) name += letters[bits % 62];
    result = make(name);
    error = errno;
    if (result >= 0) tempName = name;
  }
  if (result >= 0) {
    NoteUncommitted(dir, tempName);
    EntryChanged(dirHost, "", tempName);
  }
  errno = error;
  return result;
}

}  // namespace

int MakeTempAt(int dir, const std::string& dirHost, std::string& tempName) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = MakeTempEntry(dir, dirHost, tempName, [dir](const std::string& name) {
      return openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    });
    if (fd < 0) return fd;
    // Locked while it is the writer's (where the file system has locks), so
    // that another run's search for stale copies leaves it alone. One that
    // such a search removed before the lock was taken has no name any more:
    // another is made.
    static_cast<void>(flock(fd, LOCK_EX));
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_nlink > 0) return fd;
    close(fd);
    ForgetUncommitted(dir, tempName);
    DirectoryChanged(dirHost);
  }
  errno = ENOENT;
  return -1;
}

int LinkTempAt(int fromDir, const std::string& fromName, int dir, const std::string& dirHost,
               std::string& tempName) {
  return MakeTempEntry(dir, dirHost, tempName, [&](const std::string& name) {
    return linkat(fromDir, fromName.c_str(), dir, name.c_str(), 0);
  });
}

namespace {
bool OnFat(int fd) {
  struct statfs fs;
  return fstatfs(fd, &fs) == 0 && fs.f_type == MSDOS_SUPER_MAGIC;
}
// Asked once per file system (by device), not once per file: a directory
// listing asks for every entry.
bool EntryOnFat(int dir, const std::string& name, dev_t device) {
  std::unordered_map<dev_t, bool>& known = g_host.fatByDevice;
  const auto it = known.find(device);
  if (it != known.end()) return it->second;
  const int fd = openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct statfs fs;
  const bool ok = fstatfs(fd, &fs) == 0;
  close(fd);
  if (!ok) return false;
  return known[device] = fs.f_type == MSDOS_SUPER_MAGIC;
}
}  // namespace

uint8_t HostAttributes(int dir, const std::string& name, const struct stat& st) {
  const bool directory = S_ISDIR(st.st_mode);
  const mode_t mode = st.st_mode;
  const int fd = EntryOnFat(dir, name, st.st_dev)
                     ? OpenAt(dir, name, O_RDONLY | (directory ? O_DIRECTORY : 0))
                     : -1;
  if (fd >= 0) {
    uint32_t fat = 0;
    const bool haveFat = OnFat(fd) && ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &fat) == 0;
    close(fd);
    if (haveFat)
      return static_cast<uint8_t>(
          fat & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive | kAttrDirectory));
  }
  uint8_t attributes = directory ? kAttrDirectory : kAttrArchive;
  if ((mode & 0222) == 0) attributes |= kAttrReadOnly;
  return attributes;
}

mode_t ModeWithAttributes(mode_t mode, uint8_t attributes) {
  mode_t wanted = mode & 07777;
  if (attributes & kAttrReadOnly) {
    wanted &= ~static_cast<mode_t>(0222);
  } else if ((wanted & 0222) == 0) {
    const mode_t mask = umask(022);
    umask(mask);
    wanted |= (0222 & ~mask) | S_IWUSR;
  }
  return wanted;
}

DosError SetOpenFileAttributes(int fd, uint8_t attributes) {
  if (OnFat(fd)) {
    uint32_t fat = attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive);
    return ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &fat) == 0 ? kDosOk : DosErrorOf(errno);
  }
  struct stat st;
  if (fstat(fd, &st) != 0) return DosErrorOf(errno);
  const mode_t wanted = ModeWithAttributes(st.st_mode, attributes);
  if (wanted == (st.st_mode & 07777)) return kDosOk;
  return fchmod(fd, wanted) == 0 ? kDosOk : DosErrorOf(errno == EOPNOTSUPP ? EACCES : errno);
}

// Sets the attributes a host file can carry: through the FAT ioctl on a FAT
// mount, else read-only as the write permission bits.
DosError SetHostAttributes(const HostAt& at, bool directory, mode_t mode, uint8_t attributes) {
  const int fd = OpenAt(at, O_RDONLY | (directory ? O_DIRECTORY : 0));
  if (fd >= 0) {
    if (OnFat(fd)) {
      uint32_t fat = attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive);
      if (directory) fat |= kAttrDirectory;
      const DosError rc =
          ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &fat) == 0 ? kDosOk : DosErrorOf(errno);
      close(fd);
      return rc;
    }
    close(fd);
  }
  const mode_t wanted = ModeWithAttributes(mode, attributes);
  if (wanted == (mode & 07777)) return kDosOk;
  // Never through a link: one put in the file's place since is refused.
  return fchmodat(at.dir.get(), at.name.c_str(), wanted, AT_SYMLINK_NOFOLLOW) == 0
             ? kDosOk
             : DosErrorOf(errno == EOPNOTSUPP ? EACCES : errno);
}

}  // namespace detail
}  // namespace platform
