// The directory drive's files: open, create, read, write, seek and the
// replacements that never leave a file half-written; and its entries.
#include "platform/drives/directory_drive.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos.h"
#include "platform/host_files.h"

namespace platform::dirdrive {

namespace {

enum class FileKind {
  kPlain,        // the host file itself
  kTransacted,   // a private copy that replaces the file when closed
  kReplacement,  // a new file beside its target, renamed over it on commit
};

// An open host file.
struct HostFile {
  int fd = -1;
  FileKind kind = FileKind::kPlain;
  std::string dos;     // qualified DOS path, for the fault injector
  std::string target;  // host path of the file itself
  // Transacted and replacement handles: the opened directory holding the
  // file, the file's name in it and the private copy's or new file's name.
  detail::HostFd dir;
  std::string targetName;
  std::string temp;
  bool written = false;
  bool linked = false;  // the new file is a second name of an existing one
  bool timeSet = false;
  uint32_t time = 0;
};

class DirectoryFile;
// The open file a record stands for.
std::unique_ptr<detail::File> FileOf(HostFile h);

// A plain descriptor opened on the located file, as an open file.
std::unique_ptr<detail::File> FileOpenedAt(int fd, const detail::Located& where) {
  HostFile h;
  h.fd = fd;
  h.dos = detail::DosForm(where);
  h.target = where.host;
  return FileOf(std::move(h));
}

// A host error of reaching an entry: a link or path leaving the drive is
// refused access.
DosError ReachError(int hostError, DosError missing = kDosFileNotFound) {
  return hostError == EXDEV ? kDosAccessDenied : detail::DosErrorOf(hostError, missing);
}

bool ReadOnlyByAttribute(const detail::HostAt& at, const struct stat& st) {
  return detail::HostAttributes(at, st) & kAttrReadOnly;
}

// The running program's file (by its identity now, also after an earlier
// replacement put a new file at its path).
bool IsProgramFile(const struct stat& st) {
  struct stat program;
  const std::string path = ProgramHostPath();
  return !path.empty() && stat(path.c_str(), &program) == 0 && program.st_dev == st.st_dev &&
         program.st_ino == st.st_ino;
}

// A file with more than one name may share its content with a file outside
// the drive: it is never written in place, but replaced by a file of its own.
bool SharedContent(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink > 1;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The DOS path of the directory holding the file at the qualified DOS path
// `dos` ("C:\" for a file in the root).
std::string DosDirectoryOf(const std::string& dos) {
  const std::size_t slash = dos.rfind('\\');
  if (slash == std::string::npos) return dos;
  return dos.substr(0, slash == 2 ? 3 : slash);
}

// Makes the entries of an opened directory durable: the error of the sync
// (the entries are in place either way, only not known to be on the disk).
DosError SyncOpenedDirectory(int fd, const std::string& dosDirectory) {
  if (DosError rc = detail::InjectedFault(FileOp::kSyncDirectory, dosDirectory)) return rc;
  return fsync(fd) == 0 ? kDosOk : detail::DosErrorOf(errno);
}

DosError SyncDirectory(int dir, const std::string& dosDirectory) {
  detail::HostFd fd(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return detail::DosErrorOf(errno);
  return SyncOpenedDirectory(fd.get(), dosDirectory);
}

// A host program (an ELF file or a script) keeps being one: whoever may
// read the new file may run it, as its mode would be had it been installed.
void KeepProgramsRunnable(int fd) {
  char magic[4] = {};
  const ssize_t got = pread(fd, magic, sizeof magic, 0);
  const bool program = (got == 4 && std::memcmp(magic,
                                                "\x7f"
                                                "ELF",
                                                4) == 0) ||
                       (got >= 2 && magic[0] == '#' && magic[1] == '!');
  struct stat st;
  if (!program || fstat(fd, &st) != 0) return;
  const mode_t mode = st.st_mode & 07777;
  const mode_t runnable = mode | ((mode & 0444) >> 2);
  // The program only loses its execute bits where this fails.
  if (runnable != mode) (void)fchmod(fd, runnable);
}

// Directories whose sync is held (see HoldDirectorySyncs), by identity,
// each with an opened descriptor of its own and its DOS path.
struct HeldDirectory {
  std::pair<dev_t, ino_t> identity;
  detail::HostFd fd;
  std::string dos;
};
struct HeldSyncs {
  int depth = 0;
  std::vector<HeldDirectory> directories;
  // The first failure of a sync that could not wait (see SyncOrHold).
  DosError failure = kDosOk;
};
HeldSyncs g_held;

HeldSyncs& Held() {
  return g_held;
}

// The directory of a file just renamed into place, synced now (the error
// of that sync) or, while held, kept for the held sync (kDosOk).
DosError SyncOrHold(int dir, const std::string& dosDirectory) {
  HeldSyncs& held = Held();
  if (held.depth == 0) return SyncDirectory(dir, dosDirectory);
  struct stat st;
  detail::HostFd kept;
  if (fstat(dir, &st) == 0) {
    for (const HeldDirectory& known : held.directories)
      if (known.identity == std::pair{st.st_dev, st.st_ino}) return kDosOk;
    kept = detail::HostFd(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (!kept.valid()) {
    // One that cannot be kept is synced now; a failure is the held sync's.
    const DosError rc = SyncDirectory(dir, dosDirectory);
    if (held.failure == kDosOk) held.failure = rc;
    return kDosOk;
  }
  held.directories.push_back({{st.st_dev, st.st_ino}, std::move(kept), dosDirectory});
  return kDosOk;
}

DosError CopyContent(int from, int to) {
  // In the kernel where it can (a program file is megabytes); plain reads
  // and writes where it cannot.
  for (;;) {
    const ssize_t n = copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n == 0) return kDosOk;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
      break;
    if (n < 0) return detail::DosErrorOf(errno);
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return detail::DosErrorOf(errno);
    if (n == 0) return kDosOk;
    for (ssize_t off = 0; off < n;) {
      const ssize_t w = write(to, buffer + off, static_cast<std::size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return detail::DosErrorOf(errno);
      off += w;
    }
  }
}

void ApplyTime(int fd, uint32_t packed) {
  struct timespec times[2];
  times[0].tv_nsec = UTIME_OMIT;
  times[0].tv_sec = 0;
  times[1].tv_sec = static_cast<time_t>(UnpackTime(packed));
  times[1].tv_nsec = 0;
  futimens(fd, times);
}

// Removes the private copy or new file of a handle; the target stays as it was.
void Discard(HostFile& h) {
  close(h.fd);
  unlinkat(h.dir.get(), h.temp.c_str(), 0);
  detail::ForgetUncommitted(h.dir.get(), h.temp);
  detail::EntryChanged(detail::HostParentOf(h.target), h.temp, "");
}

// A private copy of the file in its own directory, with the file's mode;
// without keepContent it starts empty and replaces the file on close. The
// copy replaces the directory entry, never the content of the old file.
DosError MakeTransacted(const detail::Located& where, const struct stat& st, HostFile& h,
                        bool keepContent = true) {
  detail::HostAt entry;
  if (int error = detail::Reach(where, false, entry)) return ReachError(error, kDosPathNotFound);
  h = HostFile{};
  h.kind = FileKind::kTransacted;
  h.dos = detail::DosForm(where);
  h.target = where.host;
  h.targetName = entry.name;
  h.dir = std::move(entry.dir);
  h.fd = detail::MakeTempAt(h.dir.get(), where.parentHost, h.temp);
  if (h.fd < 0) return detail::DosErrorOf(errno, kDosPathNotFound);
  h.written = !keepContent;
  DosError rc = kDosOk;
  if (keepContent) {
    detail::HostAt file;
    int source = -1;
    if (int error = detail::Reach(where, true, file)) {
      rc = ReachError(error);
    } else if ((source = detail::OpenAt(file, O_RDONLY)) < 0) {
      rc = detail::DosErrorOf(errno);
    } else {
      rc = CopyContent(source, h.fd);
    }
    if (source >= 0) close(source);
  }
  if (rc == kDosOk && fchmod(h.fd, st.st_mode & 07777) != 0) rc = detail::DosErrorOf(errno);
  if (rc == kDosOk && geteuid() == 0 && fchown(h.fd, st.st_uid, st.st_gid) != 0)
    rc = detail::DosErrorOf(errno);
  if (rc == kDosOk && lseek(h.fd, 0, SEEK_SET) < 0) rc = detail::DosErrorOf(errno);
  if (rc != kDosOk) {
    Discard(h);
    return rc;
  }
  return kDosOk;
}

DosError OpenTransactedAt(const detail::Located& where, const struct stat& st,
                          std::unique_ptr<detail::File>& file, bool keepContent = true) {
  HostFile h;
  if (DosError rc = MakeTransacted(where, st, h, keepContent)) return rc;
  file = FileOf(std::move(h));
  return kDosOk;
}

// Puts the private copy or new file in place of the target, atomically.
DosError Commit(HostFile& h) {
  if (DosError rc = detail::InjectedFault(FileOp::kCommit, h.dos)) {
    Discard(h);
    return rc;
  }
  // A second name of a file written earlier: its data made durable (any
  // still waiting), without the commit of its metadata that a full sync
  // would wait for; the directory's sync takes the name.
  if ((h.linked ? fdatasync(h.fd) : fsync(h.fd)) != 0) {
    const DosError rc = detail::DosErrorOf(errno);
    Discard(h);
    return rc;
  }
  if (h.timeSet) ApplyTime(h.fd, h.time);
  KeepProgramsRunnable(h.fd);
  const std::string parent = detail::HostParentOf(h.target);
  DosError rc = kDosOk;
  if (close(h.fd) != 0) {
    rc = detail::DosErrorOf(errno);
  } else if (renameat(h.dir.get(), h.temp.c_str(), h.dir.get(), h.targetName.c_str()) != 0) {
    rc = detail::DosErrorOf(errno);
  }
  if (rc != kDosOk) unlinkat(h.dir.get(), h.temp.c_str(), 0);
  detail::ForgetUncommitted(h.dir.get(), h.temp);
  detail::EntryChanged(parent, h.temp, rc == kDosOk ? h.targetName : "");
  // In place now: what can still fail is the sync of its directory, which
  // leaves the new file where it is.
  if (rc == kDosOk) rc = SyncOrHold(h.dir.get(), DosDirectoryOf(h.dos));
  return rc;
}

// Gives a file that shares its content with other names a content of its
// own, so that changing it changes nothing elsewhere.
DosError Detach(const detail::Located& where, const struct stat& st) {
  HostFile copy;
  if (DosError rc = MakeTransacted(where, st, copy)) return rc;
  return Commit(copy);
}

// An existing file of the drive, reached with links followed on the drive.
DosError LocateExistingFile(const std::string& path, detail::Located& where, detail::HostAt& at,
                            struct stat& st) {
  if (DosError rc = detail::Locate(path, where)) return rc;
  if (!where.exists) return where.blocked ? kDosAccessDenied : kDosFileNotFound;
  if (where.directory) return kDosAccessDenied;
  if (int error = detail::Reach(where, true, at)) return ReachError(error);
  if (int error = detail::StatReached(at, st)) return ReachError(error);
  if (!S_ISREG(st.st_mode)) return kDosAccessDenied;
  return kDosOk;
}

// An existing entry (file or directory), reached with links followed on the drive.
DosError LocateExisting(const std::string& path, detail::Located& where, detail::HostAt& at,
                        struct stat& st) {
  if (DosError rc = detail::Locate(path, where)) return rc;
  if (!where.exists) return kDosFileNotFound;
  if (int error = detail::Reach(where, true, at)) return ReachError(error);
  if (int error = detail::StatReached(at, st)) return ReachError(error);
  return kDosOk;
}

// An existing entry whose metadata is about to change: a file sharing its
// content with other names first gets a copy of its own, so the change
// does not reach those names.
DosError LocateExistingToChange(const std::string& path, detail::Located& where, detail::HostAt& at,
                                struct stat& st) {
  if (DosError rc = LocateExisting(path, where, at, st)) return rc;
  if (!SharedContent(st)) return kDosOk;
  if (DosError rc = Detach(where, st)) return rc;
  return LocateExisting(path, where, at, st);
}

// Opens a file reached earlier for writing in place, unless what is opened
// is no longer the file checked or shares its content; -1 then, with
// `again` set when the caller should write it the transacted way.
int OpenInPlace(const detail::HostAt& at, const struct stat& checked, int flags, bool& again) {
  again = false;
  const int fd = detail::OpenAt(at, flags);
  if (fd < 0) {
    again = errno == ETXTBSY;
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !SameFile(st, checked) || SharedContent(st)) {
    close(fd);
    again = true;
    errno = EACCES;
    return -1;
  }
  return fd;
}

}  // namespace

DosError DirectoryDrive::OpenFile(const std::string& path, OpenMode mode,
                                  std::unique_ptr<detail::File>& file) {
  if (DosError rc = detail::InjectedFault(FileOp::kOpen, path)) return rc;
  detail::Located where;
  detail::HostAt at;
  struct stat st;
  if (DosError rc = LocateExistingFile(path, where, at, st)) return rc;
  const bool writing = mode != OpenMode::kRead;
  if (writing && ReadOnlyByAttribute(at, st)) return kDosAccessDenied;
  if (writing && (IsProgramFile(st) || SharedContent(st))) return OpenTransactedAt(where, st, file);
  const int flags = mode == OpenMode::kRead    ? O_RDONLY
                    : mode == OpenMode::kWrite ? O_WRONLY
                                               : O_RDWR;
  int fd;
  if (writing) {
    bool again = false;
    fd = OpenInPlace(at, st, flags, again);
    if (fd < 0 && again) return OpenTransactedAt(where, st, file);
  } else {
    fd = detail::OpenAt(at, flags);
  }
  if (fd < 0) return detail::DosErrorOf(errno);
  file = FileOpenedAt(fd, where);
  return kDosOk;
}

DosError DirectoryDrive::FindAndOpenFile(const std::string& path,
                                         std::unique_ptr<detail::File>& file, bool& found) {
  found = false;
  if (DosError rc = detail::InjectedFault(FileOp::kFind, path)) return rc;
  detail::Located where;
  if (DosError rc = detail::Locate(path, where, true)) return rc;
  // A plain file its directory lists is opened there at once: the open
  // gives its stat, the one a lookup would make.
  if (where.exists && !where.directory &&
      where.components.back().find_first_of("*?") == std::string::npos) {
    const std::string& root = detail::RootOf(where.drive);
    const detail::HostFd dir = detail::OpenedDirectory(where.parentHost, root);
    if (!dir.valid()) return LookupError(errno);
    struct stat st;
    const int fd = detail::OpenStatAt(dir.get(), where.leafHost, O_RDONLY, st);
    // A link is looked up and opened as links are, followed on the drive.
    if (fd >= 0 || errno != ELOOP) {
      const int openError = fd < 0 ? errno : 0;
      if (int error = detail::InjectedHostFault(FileOp::kStatEntry, root, where.host)) {
        if (fd >= 0) close(fd);
        return LookupError(error);
      }
      // Not there, or a directory now: no such file. Anything else that
      // fails the open fails it for a file found.
      if (fd < 0 && detail::Unreachable(openError)) return kDosFileNotFound;
      if (fd >= 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        return kDosFileNotFound;
      }
      found = true;
      if (DosError rc = detail::InjectedFault(FileOp::kOpen, path)) {
        if (fd >= 0) close(fd);
        return rc;
      }
      if (fd < 0) return detail::DosErrorOf(openError);
      file = FileOpenedAt(fd, where);
      return kDosOk;
    }
  }
  std::vector<FindEntry> entries;
  if (DosError rc =
          FindLocated(where, kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive, entries))
    return rc;
  found = true;
  return OpenFile(path, OpenMode::kRead, file);
}

DosError DirectoryDrive::OpenFileTransacted(const std::string& path,
                                            std::unique_ptr<detail::File>& file) {
  if (DosError rc = detail::InjectedFault(FileOp::kOpen, path)) return rc;
  detail::Located where;
  detail::HostAt at;
  struct stat st;
  if (DosError rc = LocateExistingFile(path, where, at, st)) return rc;
  if (ReadOnlyByAttribute(at, st)) return kDosAccessDenied;
  return OpenTransactedAt(where, st, file);
}

DosError DirectoryDrive::CreateFile(const std::string& path, std::unique_ptr<detail::File>& file) {
  if (DosError rc = detail::InjectedFault(FileOp::kCreate, path)) return rc;
  detail::Located where;
  if (DosError rc = detail::Locate(path, where)) return rc;
  if (where.isRoot() || where.directory || where.blocked) return kDosAccessDenied;
  HostFile h;
  h.dos = detail::DosForm(where);
  h.target = where.host;
  if (where.exists) {
    detail::HostAt at;
    struct stat st;
    if (int error = detail::Reach(where, true, at)) return ReachError(error);
    if (int error = detail::StatReached(at, st)) return ReachError(error);
    if (!S_ISREG(st.st_mode)) return kDosAccessDenied;
    if (ReadOnlyByAttribute(at, st)) return kDosAccessDenied;
    // A busy program file, or one whose content other names share, is
    // emptied the transacted way.
    if (IsProgramFile(st) || SharedContent(st)) return OpenTransactedAt(where, st, file, false);
    bool again = false;
    h.fd = OpenInPlace(at, st, O_RDWR, again);
    if (h.fd < 0 && again) return OpenTransactedAt(where, st, file, false);
    // Emptied only once the file opened is known to be the one checked.
    if (h.fd >= 0 && ftruncate(h.fd, 0) != 0) {
      const int error = errno;
      close(h.fd);
      return detail::DosErrorOf(error);
    }
  } else {
    detail::HostAt at;
    if (int error = detail::Reach(where, false, at)) return ReachError(error, kDosPathNotFound);
    // O_EXCL: never follow a link or meet an entry that appeared meanwhile.
    h.fd = detail::OpenAt(at, O_RDWR | O_CREAT | O_EXCL, 0666);
    const int error = errno;
    if (h.fd >= 0) {
      detail::EntryChanged(where.parentHost, "", at.name);
    } else {
      detail::DirectoryChanged(where.parentHost);
    }
    if (h.fd < 0 && error == EEXIST) return kDosAccessDenied;
    errno = error;
  }
  if (h.fd < 0) return detail::DosErrorOf(errno, kDosPathNotFound);
  file = FileOf(std::move(h));
  return kDosOk;
}

namespace {

// The mode a replacement of `where` is given: the target's, with its stat
// in `old`, else a new file's. Access denied for a target that is
// read-only by its attribute, unless readOnlyToo: its mode then made
// writable, as taking the attribute away would.
DosError ReplacementMode(const detail::Located& where, bool readOnlyToo, mode_t& mode,
                         struct stat& old) {
  if (where.exists) {
    detail::HostAt at;
    if (int error = detail::Reach(where, true, at)) return ReachError(error);
    if (int error = detail::StatReached(at, old)) return ReachError(error);
    const bool readOnly = ReadOnlyByAttribute(at, old);
    if (readOnly && !readOnlyToo) return kDosAccessDenied;
    mode = readOnly ? detail::ModeWithAttributes(old.st_mode, kAttrArchive) : old.st_mode & 07777;
  } else {
    const mode_t mask = umask(022);
    umask(mask);
    mode = 0666 & ~mask;
  }
  return kDosOk;
}

}  // namespace

DosError DirectoryDrive::CreateReplacement(const std::string& target,
                                           std::unique_ptr<detail::File>& file, bool readOnlyToo) {
  if (DosError rc = detail::InjectedFault(FileOp::kCreate, target)) return rc;
  detail::Located where;
  if (DosError rc = detail::Locate(target, where)) return rc;
  if (where.isRoot() || where.directory || where.blocked) return kDosAccessDenied;
  mode_t mode;
  struct stat st;
  if (DosError rc = ReplacementMode(where, readOnlyToo, mode, st)) return rc;
  detail::HostAt entry;
  if (int error = detail::Reach(where, false, entry)) return ReachError(error, kDosPathNotFound);
  HostFile h;
  h.kind = FileKind::kReplacement;
  h.dos = detail::DosForm(where);
  h.target = where.host;
  h.targetName = entry.name;
  h.dir = std::move(entry.dir);
  h.fd = detail::MakeTempAt(h.dir.get(), where.parentHost, h.temp);
  if (h.fd < 0) return detail::DosErrorOf(errno, kDosPathNotFound);
  if (fchmod(h.fd, mode) != 0 ||
      (where.exists && geteuid() == 0 && fchown(h.fd, st.st_uid, st.st_gid) != 0)) {
    const DosError rc = detail::DosErrorOf(errno);
    Discard(h);
    return rc;
  }
  file = FileOf(std::move(h));
  return kDosOk;
}

DosError DirectoryDrive::CreateLinkedReplacement(const std::string& source,
                                                 const std::string& target,
                                                 std::unique_ptr<detail::File>& file,
                                                 bool readOnlyToo) {
  if (DosError rc = detail::InjectedFault(FileOp::kCreate, target)) return rc;
  detail::Located from, where;
  detail::HostAt fromAt;
  struct stat st;
  if (DosError rc = LocateExistingFile(source, from, fromAt, st)) return rc;
  if (DosError rc = detail::Locate(target, where)) return rc;
  if (where.isRoot() || where.directory || where.blocked) return kDosAccessDenied;
  if (where.drive != from.drive || st.st_nlink != 1 || IsProgramFile(st))
    return kDosInvalidFunction;
  detail::HostAt entry;
  if (int error = detail::Reach(where, false, entry)) return ReachError(error, kDosPathNotFound);
  // The mode and owner CreateReplacement gives the copy: the target's, else
  // a new file's.
  mode_t mode;
  uid_t uid;
  gid_t gid;
  struct stat old;
  if (DosError rc = ReplacementMode(where, readOnlyToo, mode, old)) return rc;
  if (where.exists && geteuid() == 0) {
    uid = old.st_uid;
    gid = old.st_gid;
  } else {
    struct stat dir;
    if (fstat(entry.dir.get(), &dir) != 0) return detail::DosErrorOf(errno);
    uid = geteuid();
    gid = dir.st_mode & S_ISGID ? dir.st_gid : getegid();
  }
  if ((st.st_mode & 07777) != mode || st.st_uid != uid || st.st_gid != gid)
    return kDosInvalidFunction;
  HostFile h;
  h.kind = FileKind::kReplacement;
  h.linked = true;
  h.dos = detail::DosForm(where);
  h.target = where.host;
  h.targetName = entry.name;
  h.dir = std::move(entry.dir);
  if (detail::LinkTempAt(fromAt.dir.get(), fromAt.name, h.dir.get(), where.parentHost, h.temp) !=
      0) {
    const int error = errno;
    return error == EXDEV || error == EPERM || error == EOPNOTSUPP || error == EMLINK ||
                   error == ENOSYS
               ? kDosInvalidFunction
               : detail::DosErrorOf(error, kDosPathNotFound);
  }
  h.fd = detail::OpenAt(h.dir.get(), h.temp, O_RDONLY);
  // Still the very file: nothing put another in its place meanwhile.
  struct stat linked;
  if (h.fd < 0 || fstat(h.fd, &linked) != 0 || !SameFile(linked, st)) {
    const int error = h.fd < 0 ? errno : EACCES;
    Discard(h);
    return detail::DosErrorOf(error);
  }
  file = FileOf(std::move(h));
  return kDosOk;
}

namespace {

// A host file open on a directory drive: the file itself, a private copy
// that replaces it when closed, or a new file beside it for a commit.
class DirectoryFile final : public detail::File {
 public:
  explicit DirectoryFile(HostFile h) : h_(std::move(h)) {}

  DosError Read(void* buffer, std::size_t count, std::size_t& done) override {
    done = 0;
    if (DosError rc = detail::InjectedFault(FileOp::kRead, h_.dos)) return rc;
    auto* bytes = static_cast<char*>(buffer);
    while (done < count) {
      const ssize_t n = read(h_.fd, bytes + done, count - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return detail::DosErrorOf(errno);
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return kDosOk;
  }

  DosError Write(const void* buffer, std::size_t count, std::size_t& done) override {
    done = 0;
    if (DosError rc = detail::InjectedFault(FileOp::kWrite, h_.dos)) return rc;
    const auto* bytes = static_cast<const char*>(buffer);
    h_.written = true;
    while (done < count) {
      const ssize_t n = write(h_.fd, bytes + done, count - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return detail::DosErrorOf(errno);
      done += static_cast<std::size_t>(n);
    }
    return kDosOk;
  }

  DosError Seek(int64_t offset, int whence, uint64_t& position) override {
    if (DosError rc = detail::InjectedFault(FileOp::kSeek, h_.dos)) return rc;
    static const int hostWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (whence < 0 || whence > 2) return kDosInvalidFunction;
    const off_t at = lseek(h_.fd, static_cast<off_t>(offset), hostWhence[whence]);
    if (at < 0) return detail::DosErrorOf(errno);
    position = static_cast<uint64_t>(at);
    return kDosOk;
  }

  DosError Truncate() override {
    if (DosError rc = detail::InjectedFault(FileOp::kTruncate, h_.dos)) return rc;
    const off_t at = lseek(h_.fd, 0, SEEK_CUR);
    if (at < 0 || ftruncate(h_.fd, at) != 0) return detail::DosErrorOf(errno);
    h_.written = true;
    return kDosOk;
  }

  DosError Size(uint64_t& size) override {
    struct stat st;
    if (fstat(h_.fd, &st) != 0) return detail::DosErrorOf(errno);
    size = static_cast<uint64_t>(st.st_size);
    return kDosOk;
  }

  DosError GetTime(uint32_t& packedTime) override {
    if (h_.timeSet) {
      packedTime = h_.time;
      return kDosOk;
    }
    struct stat st;
    if (fstat(h_.fd, &st) != 0) return detail::DosErrorOf(errno);
    packedTime = PackTime(st.st_mtime);
    return kDosOk;
  }

  DosError SetTime(uint32_t packedTime) override {
    if (DosError rc = detail::InjectedFault(FileOp::kSetTime, h_.dos)) return rc;
    struct stat st;
    // A file opened for reading whose content other names share: its time is
    // theirs too.
    if (h_.kind == FileKind::kPlain && fstat(h_.fd, &st) == 0 && SharedContent(st))
      return kDosAccessDenied;
    // Kept until the close, as DOS does, so later writes do not move it.
    h_.timeSet = true;
    h_.time = packedTime;
    ApplyTime(h_.fd, packedTime);
    return kDosOk;
  }

  bool Replacement() const override { return h_.kind == FileKind::kReplacement; }
  bool Discardable() const override { return h_.kind != FileKind::kPlain; }
  bool CopyOnHost() const override { return h_.kind != FileKind::kPlain; }

  // Set on the new file at once: the rename then puts in place a file that
  // already has them. A second name's mode is its other name's too.
  DosError SetNewAttributes(uint8_t attributes) override {
    if (h_.linked) return kDosInvalidFunction;
    if (DosError rc = detail::InjectedFault(FileOp::kSetAttributes, h_.dos)) return rc;
    return detail::SetOpenFileAttributes(h_.fd, attributes);
  }

  DosError Close() override {
    if (DosError rc = detail::InjectedFault(FileOp::kClose, h_.dos)) {
      if (h_.kind == FileKind::kPlain) {
        close(h_.fd);
      } else {
        dirdrive::Discard(h_);
      }
      return rc;
    }
    switch (h_.kind) {
      case FileKind::kPlain:
        if (h_.timeSet) ApplyTime(h_.fd, h_.time);
        return close(h_.fd) == 0 ? kDosOk : detail::DosErrorOf(errno);
      case FileKind::kTransacted: {
        struct stat target;
        // A new time for a file whose content other names share goes with
        // the private copy, so the other names keep theirs.
        const bool shared =
            fstatat(h_.dir.get(), h_.targetName.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 &&
            SharedContent(target);
        if (h_.written || (h_.timeSet && shared)) return dirdrive::Commit(h_);
        dirdrive::Discard(h_);
        if (h_.timeSet) {
          detail::HostAt file{std::move(h_.dir), h_.targetName};
          const int fd = detail::OpenAt(file, O_RDONLY);
          if (fd >= 0) {
            ApplyTime(fd, h_.time);
            close(fd);
          }
        }
        return kDosOk;
      }
      case FileKind::kReplacement:
        // Closing without a commit keeps the target as it was.
        dirdrive::Discard(h_);
        return kDosOk;
    }
    return kDosOk;
  }

  DosError Commit() override { return dirdrive::Commit(h_); }

  DosError Discard() override {
    dirdrive::Discard(h_);
    return kDosOk;
  }

  DosError Abandon() override {
    if (h_.kind == FileKind::kPlain) {
      close(h_.fd);
    } else {
      dirdrive::Discard(h_);
    }
    return kDosOk;
  }

 private:
  HostFile h_;
};

std::unique_ptr<detail::File> FileOf(HostFile h) {
  return std::make_unique<DirectoryFile>(std::move(h));
}

}  // namespace

DirectoryDrive& Kind() {
  static DirectoryDrive drive;
  return drive;
}

DosError DirectoryDrive::RenameFile(const std::string& from, const std::string& to) {
  if (DosError rc = detail::InjectedFault(FileOp::kRename, from)) return rc;
  detail::Located source, target;
  if (DosError rc = detail::Locate(from, source)) return rc;
  if (DosError rc = detail::Locate(to, target))
    return rc == kDosFileNotFound ? kDosPathNotFound : rc;
  if (!source.exists) return source.blocked ? kDosAccessDenied : kDosFileNotFound;
  if (source.drive != target.drive) return kDosNotSameDevice;
  if (source.isRoot() || target.isRoot() || target.exists || target.blocked)
    return kDosAccessDenied;
  detail::HostAt sourceAt, targetAt;
  if (int error = detail::Reach(source, false, sourceAt)) return ReachError(error);
  if (int error = detail::Reach(target, false, targetAt))
    return ReachError(error, kDosPathNotFound);
  const int sd = sourceAt.dir.get(), td = targetAt.dir.get();
  const char* sn = sourceAt.name.c_str();
  const char* tn = targetAt.name.c_str();
  int renamed = renameat2(sd, sn, td, tn, RENAME_NOREPLACE);
  if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // The file system cannot refuse replacing; the check above stands in.
    renamed = renameat(sd, sn, td, tn);
  }
  const int error = errno;
  if (renamed == 0 && source.directory) detail::DirectoryMoved(source.host);
  if (renamed != 0) {
    detail::DirectoryChanged(source.parentHost);
    detail::DirectoryChanged(target.parentHost);
  } else if (source.parentHost == target.parentHost) {
    detail::EntryChanged(source.parentHost, sourceAt.name, targetAt.name, source.directory);
  } else {
    detail::EntryChanged(source.parentHost, sourceAt.name, "");
    detail::EntryChanged(target.parentHost, "", targetAt.name, source.directory);
  }
  if (renamed == 0) return kDosOk;
  if (error == EEXIST) return kDosAccessDenied;
  return detail::DosErrorOf(error, kDosPathNotFound);
}

DosError DirectoryDrive::DeleteFile(const std::string& path) {
  if (DosError rc = detail::InjectedFault(FileOp::kDelete, path)) return rc;
  detail::Located where;
  detail::HostAt at;
  struct stat st;
  if (DosError rc = LocateExistingFile(path, where, at, st)) return rc;
  if (ReadOnlyByAttribute(at, st)) return kDosAccessDenied;
  detail::HostAt entry;
  if (int error = detail::Reach(where, false, entry)) return ReachError(error);
  const int removed = unlinkat(entry.dir.get(), entry.name.c_str(), 0);
  const int error = errno;
  if (removed == 0) {
    detail::EntryChanged(where.parentHost, entry.name, "");
  } else {
    detail::DirectoryChanged(where.parentHost);
  }
  return removed == 0 ? kDosOk : detail::DosErrorOf(error);
}

DosError DirectoryDrive::GetAttributes(const std::string& path, uint8_t& attributes) {
  if (DosError rc = detail::InjectedFault(FileOp::kStat, path)) return rc;
  detail::Located where;
  detail::HostAt at;
  struct stat st;
  if (DosError rc = LocateExisting(path, where, at, st)) return rc;
  attributes = detail::HostAttributes(at, st);
  return kDosOk;
}

DosError DirectoryDrive::SetAttributes(const std::string& path, uint8_t attributes) {
  if (DosError rc = detail::InjectedFault(FileOp::kSetAttributes, path)) return rc;
  detail::Located where;
  if (DosError rc = detail::Locate(path, where)) return rc;
  if (!where.exists) return kDosFileNotFound;
  if (where.directory) attributes &= static_cast<uint8_t>(~kAttrDirectory);
  if (where.isRoot() || (attributes & (kAttrVolume | kAttrDirectory))) return kDosAccessDenied;
  detail::HostAt at;
  struct stat st;
  // The mode belongs to the content.
  if (DosError rc = LocateExistingToChange(path, where, at, st)) return rc;
  return detail::SetHostAttributes(at, where.directory, st.st_mode, attributes);
}

DosError DirectoryDrive::GetFileTime(const std::string& path, uint32_t& packedTime) {
  if (DosError rc = detail::InjectedFault(FileOp::kStat, path)) return rc;
  detail::Located where;
  detail::HostAt at;
  struct stat st;
  if (DosError rc = LocateExisting(path, where, at, st)) return rc;
  packedTime = PackTime(st.st_mtime);
  return kDosOk;
}

DosError DirectoryDrive::SetFileTime(const std::string& path, uint32_t packedTime) {
  if (DosError rc = detail::InjectedFault(FileOp::kSetTime, path)) return rc;
  detail::Located where;
  detail::HostAt at;
  struct stat st;
  if (DosError rc = LocateExistingToChange(path, where, at, st)) return rc;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(UnpackTime(packedTime));
  times[1].tv_nsec = 0;
  return utimensat(at.dir.get(), at.name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0
             ? kDosOk
             : ReachError(errno);
}

DosError DirectoryDrive::MakeDirectory(const std::string& path) {
  if (DosError rc = detail::InjectedFault(FileOp::kMakeDirectory, path)) return rc;
  detail::Located where;
  if (DosError rc = detail::Locate(path, where)) return rc;
  if (where.isRoot() || where.exists || where.blocked) return kDosAccessDenied;
  detail::HostAt at;
  if (int error = detail::Reach(where, false, at)) return ReachError(error, kDosPathNotFound);
  const int made = mkdirat(at.dir.get(), at.name.c_str(), 0777);
  const int error = errno;
  if (made == 0) {
    detail::EntryChanged(where.parentHost, "", at.name, true);
  } else {
    detail::DirectoryChanged(where.parentHost);
  }
  if (made == 0) return kDosOk;
  return error == EEXIST ? kDosAccessDenied : detail::DosErrorOf(error, kDosPathNotFound);
}

DosError DirectoryDrive::RemoveDirectory(const std::string& path) {
  if (DosError rc = detail::InjectedFault(FileOp::kRemoveDirectory, path)) return rc;
  detail::Located where;
  if (DosError rc = detail::Locate(path, where)) return rc;
  if (!where.exists) return kDosPathNotFound;
  if (where.isRoot() || !where.directory) return kDosAccessDenied;
  // DOS refuses to remove a directory that is current on its drive.
  std::string current;
  // The drive was just located, so it has a current directory.
  IgnoreResult(CurrentDirectory(where.drive, current));
  std::string mine = detail::DosForm(where).substr(2);
  if (current == mine || current.compare(0, mine.size() + 1, mine + "\\") == 0)
    return kDosAccessDenied;
  detail::HostAt at;
  if (int error = detail::Reach(where, false, at)) return ReachError(error, kDosPathNotFound);
  const int removed = unlinkat(at.dir.get(), at.name.c_str(), AT_REMOVEDIR);
  const int error = errno;
  if (removed == 0) {
    detail::EntryChanged(where.parentHost, at.name, "");
  } else {
    detail::DirectoryChanged(where.parentHost);
  }
  detail::DirectoryChanged(where.host);
  return removed == 0 ? kDosOk : detail::DosErrorOf(error, kDosPathNotFound);
}

DosError DirectoryDrive::LocateDirectory(const std::string& path,
                                         std::vector<std::string>& components) {
  detail::Located where;
  if (DosError rc = detail::Locate(path, where)) return rc;
  if (!where.exists || !where.directory) return kDosPathNotFound;
  components = where.components;
  return kDosOk;
}

DosError DirectoryDrive::HostPath(const std::string& path, std::string& host) {
  detail::Located where;
  if (DosError rc = detail::Locate(path, where)) return rc;
  host = where.host;
  return kDosOk;
}

}  // namespace platform::dirdrive

namespace platform {

void HoldDirectorySyncs() {
  ++dirdrive::Held().depth;
}

DosError SyncHeldDirectories() {
  DosError first = dirdrive::Held().failure;
  dirdrive::Held().failure = kDosOk;
  // Each one is synced, also after one failed: the others' entries are
  // then on the disk at least.
  for (dirdrive::HeldDirectory& held : dirdrive::Held().directories) {
    const DosError rc = dirdrive::SyncOpenedDirectory(held.fd.get(), held.dos);
    if (first == kDosOk) first = rc;
  }
  dirdrive::Held().directories.clear();
  return first;
}

void ReleaseDirectorySyncs() {
  // A hold released with syncs still waiting ends an operation that has
  // already failed (its caller syncs before it reports success): the sync
  // is only a courtesy to what it put back.
  IgnoreResult(SyncHeldDirectories());
  if (dirdrive::Held().depth > 0) --dirdrive::Held().depth;
}

}  // namespace platform
