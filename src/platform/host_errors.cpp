// Host failures as DOS error codes, the test fault injector, temporary files
// beside a target and file attributes.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unordered_map>

#include "platform/dos.h"
#include "platform/host_files.h"

namespace platform {

namespace {
FaultInjector& Injector() {
  static FaultInjector injector;
  return injector;
}
}  // namespace

void SetFaultInjector(FaultInjector injector) {
  Injector() = std::move(injector);
}

namespace detail {

const char* const kTempPrefix = ".quorven-new-";

int DosErrorOf(int hostError, int missing) {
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

int InjectedFault(FileOp op, const std::string& path) {
  const FaultInjector& injector = Injector();
  return injector ? injector(op, path) : 0;
}

namespace {

// A run killed while it wrote leaves its unfinished copy behind. Before a
// new one is made in a directory, copies whose writer (the process number
// in the name) is gone and that are older than ten minutes go: another
// host on a shared drive may be writing, and its number means nothing here.
void RemoveStaleTemps(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  const std::string prefix = kTempPrefix;
  const time_t now = time(nullptr);
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    struct stat st;
    if (pid <= 0 || (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) ||
        fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        now - st.st_mtime < 600)
      continue;
    unlinkat(dirfd(d), e->d_name, 0);
  }
  closedir(d);
}

}  // namespace

int MakeTempBeside(const std::string& dir, std::string& tempHost) {
  RemoveStaleTemps(dir);
  std::string pattern =
      JoinHost(dir, std::string(kTempPrefix) + std::to_string(getpid()) + "-XXXXXX");
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  const int error = errno;
  DirectoryChanged(dir);
  if (fd >= 0) tempHost = pattern;
  errno = error;
  return fd;
}

namespace {
bool OnFat(int fd) {
  struct statfs fs;
  return fstatfs(fd, &fs) == 0 && fs.f_type == MSDOS_SUPER_MAGIC;
}
// Asked once per file system (by device), not once per file: a directory
// listing asks for every entry.
bool PathOnFat(const std::string& hostPath, dev_t device) {
  static std::unordered_map<dev_t, bool> known;
  const auto it = known.find(device);
  if (it != known.end()) return it->second;
  struct statfs fs;
  if (statfs(hostPath.c_str(), &fs) != 0) return false;
  return known[device] = fs.f_type == MSDOS_SUPER_MAGIC;
}
}  // namespace

uint8_t HostAttributes(const std::string& hostPath, const struct stat& st) {
  const bool directory = S_ISDIR(st.st_mode);
  const mode_t mode = st.st_mode;
  const int fd = PathOnFat(hostPath, st.st_dev)
                     ? open(hostPath.c_str(),
                            O_RDONLY | O_CLOEXEC | O_NONBLOCK | (directory ? O_DIRECTORY : 0))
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

// Sets the attributes a host file can carry: through the FAT ioctl on a FAT
// mount, else read-only as the write permission bits.
int SetHostAttributes(const std::string& hostPath, bool directory, mode_t mode,
                      uint8_t attributes) {
  const int fd =
      open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (directory ? O_DIRECTORY : 0));
  if (fd >= 0) {
    if (OnFat(fd)) {
      uint32_t fat = attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive);
      if (directory) fat |= kAttrDirectory;
      const int rc = ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &fat) == 0 ? 0 : DosErrorOf(errno);
      close(fd);
      return rc;
    }
    close(fd);
  }
  mode_t wanted = mode & 07777;
  if (attributes & kAttrReadOnly) {
    wanted &= ~static_cast<mode_t>(0222);
  } else if ((wanted & 0222) == 0) {
    const mode_t mask = umask(022);
    umask(mask);
    wanted |= (0222 & ~mask) | S_IWUSR;
  }
  if (wanted == (mode & 07777)) return kDosOk;
  return chmod(hostPath.c_str(), wanted) == 0 ? kDosOk : DosErrorOf(errno);
}

}  // namespace detail
}  // namespace platform
