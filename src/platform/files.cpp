// DOS file handles over host files: open, create, read, write, seek and the
// replacements that never leave a file half-written.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <map>
#include <string>

#include "platform/dos.h"
#include "platform/host_files.h"

namespace platform {

namespace {

// Carries out DOS file operations on host files and returns DOS error codes. Calls that take a
// path ask the fault injector first, then let Locate turn the DOS path into a host location before
// touching the host. Calls that take a handle find it in one table shared by the whole process,
// which takes no lock. A plain handle writes straight to the host file; the other two kinds write
// to a temporary file beside the target, which Commit renames over it or Discard removes. Changes
// to directory entries are reported through DirectoryChanged.
enum class HandleKind {
  kPlain,        // the host file itself
  kTransacted,   // a private copy that replaces the file when closed
  kReplacement,  // a new file beside its target, renamed over it on commit
};

// Owns its descriptor by convention only: no destructor closes it, so an entry may leave the table
// only together with a close, a Commit or a Discard.
struct Handle {
  int fd = -1;
  HandleKind kind = HandleKind::kPlain;
  std::string dos;     // qualified DOS path, for the fault injector
  std::string target;  // host path of the file itself
  // Stays empty for a plain handle, which is why Discard must not be called on one.
  std::string temp;    // host path of the private copy or new file
  // Decides whether closing a transacted handle commits or discards.
  bool written = false;
  // The time field means something only while this is true.
  bool timeSet = false;
  uint32_t time = 0;
};

// A map, so that a pointer to one handle stays valid while others are added or erased.
std::map<int, Handle>& Handles() {
  static std::map<int, Handle> handles;
  return handles;
}

// DOS handles 0 to 4 are the standard devices; files start at 5.
int AddHandle(Handle h) {
  auto& handles = Handles();
  // The lowest free number is taken: with 5 and 7 open the next file gets 6, and a closed number
  // is soon used again.
  int number = 5;
  while (handles.count(number)) ++number;
  handles[number] = std::move(h);
  return number;
}

// The pointer dies when its entry is erased, so callers finish with it or move the contents out
// first.
Handle* FindHandle(int number) {
  auto& handles = Handles();
  const auto it = handles.find(number);
  return it == handles.end() ? nullptr : &it->second;
}

bool ReadOnlyByAttribute(const detail::Located& where, const struct stat& st) {
  return detail::HostAttributes(where.host, st) & kAttrReadOnly;
}

// The running program's file (by its identity now, also after an earlier
// replacement put a new file at its path).
bool IsProgramFile(const struct stat& st) {
  struct stat program;
  const std::string path = ProgramHostPath();
  // Device and inode decide, not the path, so a second hard link to the program counts too. An
  // unknown path or a failed stat means no.
  return !path.empty() && stat(path.c_str(), &program) == 0 && program.st_dev == st.st_dev &&
         program.st_ino == st.st_ino;
}

// A rename is a change to the directory, which syncing the file does not put on disk. This is best
// effort: a failure is not reported, as the rename has already happened.
void SyncDirectory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

int CopyContent(int from, int to) {
  // In the kernel where it can (a program file is megabytes); plain reads
  // and writes where it cannot.
  for (;;) {
    // With null offsets the call moves both descriptors' own positions, so each round continues
    // where the last stopped and zero means the end of the source.
    const ssize_t n = copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n == 0) return kDosOk;
    if (n < 0 && errno == EINTR) continue;
    // The loop below picks up at the positions reached so far, so nothing is copied twice or
    // skipped.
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
    // A write may take less than it was given: if 40000 of 65536 bytes go out, the next round
    // sends the remaining 25536.
    for (ssize_t off = 0; off < n;) {
      const ssize_t w = write(to, buffer + off, static_cast<std::size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return detail::DosErrorOf(errno);
      off += w;
    }
  }
}

// Leaves the access time alone. The result is ignored, so a host that refuses the time does not
// make a close or commit fail.
void ApplyTime(int fd, uint32_t packed) {
  struct timespec times[2];
  times[0].tv_nsec = UTIME_OMIT;
  times[0].tv_sec = 0;
  times[1].tv_sec = static_cast<time_t>(UnpackTime(packed));
  times[1].tv_nsec = 0;
  futimens(fd, times);
}

// Removes the private copy or new file of a handle; the target stays as it was.
void Discard(Handle& h) {
  // The table entry, if there is one, is left to the caller to erase.
  close(h.fd);
  unlink(h.temp.c_str());
  detail::DirectoryChanged(detail::HostParentOf(h.temp));
}

// A private copy of the file in its own directory, with the file's mode;
// without keepContent it starts empty and replaces the file on close.
int OpenTransactedAt(const detail::Located& where, const struct stat& st, int& handle,
                     bool keepContent = true) {
  Handle h;
  h.kind = HandleKind::kTransacted;
  h.dos = detail::DosForm(where);
  h.target = where.host;
  // The copy must sit on the target's file system, since the rename in Commit cannot cross to
  // another.
  h.fd = detail::MakeTempBeside(where.parentHost, h.temp);
  if (h.fd < 0) return detail::DosErrorOf(errno, kDosPathNotFound);
  // An emptied file counts as written at once; otherwise a close without any write would discard
  // the copy and keep the old content.
  h.written = !keepContent;
  int rc = kDosOk;
  if (keepContent) {
    const int source = open(where.host.c_str(), O_RDONLY | O_CLOEXEC);
    rc = source < 0 ? detail::DosErrorOf(errno) : CopyContent(source, h.fd);
    if (source >= 0) close(source);
  }
  // From here each step runs only while rc is still kDosOk, so the first error is the one
  // returned.
  if (rc == kDosOk && fchmod(h.fd, st.st_mode & 07777) != 0) rc = detail::DosErrorOf(errno);
  // Only root tries to keep the owner, since an ordinary user cannot give a file away.
  if (rc == kDosOk && geteuid() == 0 && fchown(h.fd, st.st_uid, st.st_gid) != 0)
    rc = detail::DosErrorOf(errno);
  // The copying left the position at the end, but a freshly opened file starts at 0.
  if (rc == kDosOk && lseek(h.fd, 0, SEEK_SET) < 0) rc = detail::DosErrorOf(errno);
  if (rc != kDosOk) {
    Discard(h);
    return rc;
  }
  handle = AddHandle(std::move(h));
  return kDosOk;
}

// Puts the private copy or new file in place of the target, atomically.
int Commit(Handle& h) {
  // On every way out the descriptor is closed and the temporary name is gone, renamed or removed.
  // The caller only has to drop the table entry and must not call Discard afterwards.
  if (int rc = detail::InjectedFault(FileOp::kCommit, h.dos)) {
    Discard(h);
    return rc;
  }
  // The content has to reach the disk before the rename, or a crash could leave the target's name
  // on a file with missing data.
  if (fsync(h.fd) != 0) {
    const int rc = detail::DosErrorOf(errno);
    Discard(h);
    return rc;
  }
  // After the last write, which would move the time, and before the close, which takes the
  // descriptor away.
  if (h.timeSet) ApplyTime(h.fd, h.time);
  const std::string parent = detail::HostParentOf(h.target);
  int rc = kDosOk;
  // A close can still report a failed write, so the target is replaced only after it succeeds.
  if (close(h.fd) != 0) {
    rc = detail::DosErrorOf(errno);
  } else if (rename(h.temp.c_str(), h.target.c_str()) != 0) {
    rc = detail::DosErrorOf(errno);
  }
  if (rc != kDosOk) unlink(h.temp.c_str());
  detail::DirectoryChanged(parent);
  // Without this a power loss just after the commit could bring the old file back.
  if (rc == kDosOk) SyncDirectory(parent);
  return rc;
}

// Fills both where and st only when it returns kDosOk, and then for a file, never a directory. A
// missing name is kDosFileNotFound unless where.blocked is set, which gives kDosAccessDenied.
int LocateExistingFile(const std::string& path, detail::Located& where, struct stat& st) {
  if (int rc = detail::Locate(path, where)) return rc;
  if (!where.exists) return where.blocked ? kDosAccessDenied : kDosFileNotFound;
  if (where.directory) return kDosAccessDenied;
  if (stat(where.host.c_str(), &st) != 0) return detail::DosErrorOf(errno);
  return kDosOk;
}

}  // namespace

int OpenFile(const std::string& path, OpenMode mode, int& handle) {
  if (int rc = detail::InjectedFault(FileOp::kOpen, path)) return rc;
  detail::Located where;
  struct stat st;
  if (int rc = LocateExistingFile(path, where, st)) return rc;
  const bool writing = mode != OpenMode::kRead;
  if (writing && ReadOnlyByAttribute(where, st)) return kDosAccessDenied;
  // The host refuses writes to a file that is being executed, so the program's own file is changed
  // through a copy and takes effect at CloseFile.
  if (writing && IsProgramFile(st)) return OpenTransactedAt(where, st, handle);
  const int flags = mode == OpenMode::kRead    ? O_RDONLY
                    : mode == OpenMode::kWrite ? O_WRONLY
                                               : O_RDWR;
  const int fd = open(where.host.c_str(), flags | O_CLOEXEC);
  // The same refusal for a file that some other process is running.
  if (fd < 0 && errno == ETXTBSY) return OpenTransactedAt(where, st, handle);
  if (fd < 0) return detail::DosErrorOf(errno);
  Handle h;
  h.fd = fd;
  h.dos = detail::DosForm(where);
  h.target = where.host;
  handle = AddHandle(std::move(h));
  return kDosOk;
}

// Like opening for reading and writing, but whatever the file is, its changes stay in the copy
// until CloseFile commits them.
int OpenFileTransacted(const std::string& path, int& handle) {
  if (int rc = detail::InjectedFault(FileOp::kOpen, path)) return rc;
  detail::Located where;
  struct stat st;
  if (int rc = LocateExistingFile(path, where, st)) return rc;
  if (ReadOnlyByAttribute(where, st)) return kDosAccessDenied;
  return OpenTransactedAt(where, st, handle);
}

int CreateFile(const std::string& path, int& handle) {
  if (int rc = detail::InjectedFault(FileOp::kCreate, path)) return rc;
  detail::Located where;
  if (int rc = detail::Locate(path, where)) return rc;
  if (where.isRoot() || where.directory || where.blocked) return kDosAccessDenied;
  Handle h;
  h.dos = detail::DosForm(where);
  h.target = where.host;
  if (where.exists) {
    struct stat st;
    if (stat(where.host.c_str(), &st) != 0) return detail::DosErrorOf(errno);
    if (ReadOnlyByAttribute(where, st)) return kDosAccessDenied;
    // A busy program file is emptied the transacted way.
    const bool program = IsProgramFile(st);
    // An ordinary file is emptied in place here, so its old content is gone before the first
    // write. For the program's file h.fd stays -1.
    if (!program) h.fd = open(where.host.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
    if (program || (h.fd < 0 && errno == ETXTBSY))
      return OpenTransactedAt(where, st, handle, false);
  } else {
    // O_EXCL: never follow a link or meet an entry that appeared meanwhile.
    h.fd = open(where.host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    detail::DirectoryChanged(where.parentHost);
    if (h.fd < 0 && errno == EEXIST) return kDosAccessDenied;
  }
  if (h.fd < 0) return detail::DosErrorOf(errno, kDosPathNotFound);
  handle = AddHandle(std::move(h));
  return kDosOk;
}

// The target need not exist and is not touched here. The new file starts empty, and only
// CommitReplacement puts it in place; CloseFile throws it away.
int CreateReplacement(const std::string& target, int& handle) {
  if (int rc = detail::InjectedFault(FileOp::kCreate, target)) return rc;
  detail::Located where;
  if (int rc = detail::Locate(target, where)) return rc;
  if (where.isRoot() || where.directory || where.blocked) return kDosAccessDenied;
  mode_t mode;
  struct stat st;
  if (where.exists) {
    if (stat(where.host.c_str(), &st) != 0) return detail::DosErrorOf(errno);
    if (ReadOnlyByAttribute(where, st)) return kDosAccessDenied;
    mode = st.st_mode & 07777;
  } else {
    // The mask can be read only by setting it, so it is put back at once.
    const mode_t mask = umask(022);
    umask(mask);
    // The permissions an ordinary create would give: a mask of 022 makes 0644.
    mode = 0666 & ~mask;
  }
  Handle h;
  h.kind = HandleKind::kReplacement;
  h.dos = detail::DosForm(where);
  h.target = where.host;
  h.fd = detail::MakeTempBeside(where.parentHost, h.temp);
  if (h.fd < 0) return detail::DosErrorOf(errno, kDosPathNotFound);
  // st is filled in only for an existing target, so where.exists must be tested before its owner
  // is used.
  if (fchmod(h.fd, mode) != 0 ||
      (where.exists && geteuid() == 0 && fchown(h.fd, st.st_uid, st.st_gid) != 0)) {
    const int rc = detail::DosErrorOf(errno);
    Discard(h);
    return rc;
  }
  handle = AddHandle(std::move(h));
  return kDosOk;
}

// The handle is gone afterwards even when the commit fails, so it cannot be tried again.
// Transacted handles are refused, as they commit through CloseFile.
int CommitReplacement(int handle) {
  Handle* h = FindHandle(handle);
  if (!h || h->kind != HandleKind::kReplacement) return kDosInvalidHandle;
  const int rc = Commit(*h);
  Handles().erase(handle);
  return rc;
}

// Also accepts a transacted handle, which drops its writes. A plain handle has no temporary file
// to drop and is refused.
int DiscardReplacement(int handle) {
  Handle* h = FindHandle(handle);
  if (!h || h->kind == HandleKind::kPlain) return kDosInvalidHandle;
  Discard(*h);
  Handles().erase(handle);
  return kDosOk;
}

// Keeps reading until count bytes are in or the file ends, so kDosOk with a smaller done means the
// end was reached. On a read error done still tells how many bytes arrived.
int ReadFile(int handle, void* buffer, std::size_t count, std::size_t& done) {
  done = 0;
  Handle* h = FindHandle(handle);
  if (!h) return kDosInvalidHandle;
  if (int rc = detail::InjectedFault(FileOp::kRead, h->dos)) return rc;
  auto* bytes = static_cast<char*>(buffer);
  while (done < count) {
    const ssize_t n = read(h->fd, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return detail::DosErrorOf(errno);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return kDosOk;
}

// Repeats short writes until everything is out; on an error done holds what was written before it.
// A count of zero does not cut the file at the position, which is TruncateFile's work.
int WriteFile(int handle, const void* buffer, std::size_t count, std::size_t& done) {
  done = 0;
  Handle* h = FindHandle(handle);
  if (!h) return kDosInvalidHandle;
  if (int rc = detail::InjectedFault(FileOp::kWrite, h->dos)) return rc;
  const auto* bytes = static_cast<const char*>(buffer);
  h->written = true;
  while (done < count) {
    const ssize_t n = write(h->fd, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return detail::DosErrorOf(errno);
    done += static_cast<std::size_t>(n);
  }
  return kDosOk;
}

int SeekFile(int handle, int64_t offset, int whence, uint64_t& position) {
  Handle* h = FindHandle(handle);
  if (!h) return kDosInvalidHandle;
  if (int rc = detail::InjectedFault(FileOp::kSeek, h->dos)) return rc;
  // Indexed by the DOS origin 0, 1 or 2, hence the range check before its use. Origin 2 with
  // offset -10 in a file of 100 bytes gives position 90.
  static const int hostWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (whence < 0 || whence > 2) return kDosInvalidFunction;
  const off_t at = lseek(h->fd, static_cast<off_t>(offset), hostWhence[whence]);
  if (at < 0) return detail::DosErrorOf(errno);
  position = static_cast<uint64_t>(at);
  return kDosOk;
}

// The current position becomes the size: at 100, a file of 300 bytes is cut to 100 and one of 40
// grows to 100 with zero bytes.
int TruncateFile(int handle) {
  Handle* h = FindHandle(handle);
  if (!h) return kDosInvalidHandle;
  if (int rc = detail::InjectedFault(FileOp::kTruncate, h->dos)) return rc;
  const off_t at = lseek(h->fd, 0, SEEK_CUR);
  if (at < 0 || ftruncate(h->fd, at) != 0) return detail::DosErrorOf(errno);
  // Without this a transacted handle that was only truncated would be discarded at its close.
  h->written = true;
  return kDosOk;
}

// Measured on the descriptor, so a transacted handle reports its private copy with the writes not
// yet committed.
int FileSizeOf(int handle, uint64_t& size) {
  Handle* h = FindHandle(handle);
  if (!h) return kDosInvalidHandle;
  struct stat st;
  if (fstat(h->fd, &st) != 0) return detail::DosErrorOf(errno);
  size = static_cast<uint64_t>(st.st_size);
  return kDosOk;
}

int CloseFile(int handle) {
  Handle* h = FindHandle(handle);
  if (!h) return kDosInvalidHandle;
  // Taken out of the table before anything can fail, so the number is free again whatever the
  // close returns.
  Handle closing = std::move(*h);
  Handles().erase(handle);
  if (int rc = detail::InjectedFault(FileOp::kClose, closing.dos)) {
    if (closing.kind == HandleKind::kPlain) {
      close(closing.fd);
    } else {
      Discard(closing);
    }
    return rc;
  }
  switch (closing.kind) {
    case HandleKind::kPlain:
      if (closing.timeSet) ApplyTime(closing.fd, closing.time);
      return close(closing.fd) == 0 ? kDosOk : detail::DosErrorOf(errno);
    case HandleKind::kTransacted:
      if (closing.written) return Commit(closing);
      // Nothing was written, so the target keeps its content and its identity.
      Discard(closing);
      // A time that was set had gone only to the copy just removed, so it is applied to the target
      // itself.
      if (closing.timeSet) {
        const int fd = open(closing.target.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
          ApplyTime(fd, closing.time);
          close(fd);
        }
      }
      return kDosOk;
    case HandleKind::kReplacement:
      // Closing without a commit keeps the target as it was.
      Discard(closing);
      return kDosOk;
  }
  return kDosOk;
}

int GetHandleTime(int handle, uint32_t& packedTime) {
  Handle* h = FindHandle(handle);
  if (!h) return kDosInvalidHandle;
  // A time set through this handle wins over the host's, which later writes may have moved.
  if (h->timeSet) {
    packedTime = h->time;
    return kDosOk;
  }
  struct stat st;
  if (fstat(h->fd, &st) != 0) return detail::DosErrorOf(errno);
  packedTime = PackTime(st.st_mtime);
  return kDosOk;
}

int SetHandleTime(int handle, uint32_t packedTime) {
  Handle* h = FindHandle(handle);
  if (!h) return kDosInvalidHandle;
  if (int rc = detail::InjectedFault(FileOp::kSetTime, h->dos)) return rc;
  // Kept until the close, as DOS does, so later writes do not move it.
  h->timeSet = true;
  h->time = packedTime;
  // Applied now as well, so that for a plain handle GetFileTime sees it before the close.
  ApplyTime(h->fd, packedTime);
  return kDosOk;
}

int RenameFile(const std::string& from, const std::string& to) {
  if (int rc = detail::InjectedFault(FileOp::kRename, from)) return rc;
  detail::Located source, target;
  if (int rc = detail::Locate(from, source)) return rc;
  // A file-not-found from the new name is turned into a path error, so that kDosFileNotFound keeps
  // meaning a missing source.
  if (int rc = detail::Locate(to, target)) return rc == kDosFileNotFound ? kDosPathNotFound : rc;
  if (!source.exists) return source.blocked ? kDosAccessDenied : kDosFileNotFound;
  // A DOS rename stays on one drive, even where the host could move the file.
  if (source.drive != target.drive) return kDosNotSameDevice;
  if (source.isRoot() || target.isRoot() || target.exists || target.blocked)
    return kDosAccessDenied;
  // The kernel itself refuses an existing target here, which covers one that appeared after Locate
  // looked.
  int renamed =
      renameat2(AT_FDCWD, source.host.c_str(), AT_FDCWD, target.host.c_str(), RENAME_NOREPLACE);
  if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // The file system cannot refuse replacing; the check above stands in.
    renamed = rename(source.host.c_str(), target.host.c_str());
  }
  // Saved first, since the calls below may change errno.
  const int error = errno;
  detail::DirectoryChanged(source.parentHost);
  detail::DirectoryChanged(target.parentHost);
  if (renamed == 0) return kDosOk;
  if (error == EEXIST) return kDosAccessDenied;
  return detail::DosErrorOf(error, kDosPathNotFound);
}

int DeleteFile(const std::string& path) {
  if (int rc = detail::InjectedFault(FileOp::kDelete, path)) return rc;
  detail::Located where;
  struct stat st;
  if (int rc = LocateExistingFile(path, where, st)) return rc;
  // The host's unlink goes by the directory's permissions, not the file's, so the read-only
  // attribute has to be enforced here.
  if (ReadOnlyByAttribute(where, st)) return kDosAccessDenied;
  const int removed = unlink(where.host.c_str());
  const int error = errno;
  detail::DirectoryChanged(where.parentHost);
  return removed == 0 ? kDosOk : detail::DosErrorOf(error);
}

// Unlike opening, this accepts directories as well as files.
int GetAttributes(const std::string& path, uint8_t& attributes) {
  if (int rc = detail::InjectedFault(FileOp::kStat, path)) return rc;
  detail::Located where;
  if (int rc = detail::Locate(path, where)) return rc;
  if (!where.exists) return kDosFileNotFound;
  struct stat st;
  if (stat(where.host.c_str(), &st) != 0) return detail::DosErrorOf(errno);
  attributes = detail::HostAttributes(where.host, st);
  return kDosOk;
}

int SetAttributes(const std::string& path, uint8_t attributes) {
  if (int rc = detail::InjectedFault(FileOp::kSetAttributes, path)) return rc;
  detail::Located where;
  if (int rc = detail::Locate(path, where)) return rc;
  if (!where.exists) return kDosFileNotFound;
  // A directory's own attribute may be passed back unchanged, so it is dropped here. On a file it
  // stays set and the next check refuses it.
  if (where.directory) attributes &= static_cast<uint8_t>(~kAttrDirectory);
  if (where.isRoot() || (attributes & (kAttrVolume | kAttrDirectory))) return kDosAccessDenied;
  struct stat st;
  if (stat(where.host.c_str(), &st) != 0) return detail::DosErrorOf(errno);
  return detail::SetHostAttributes(where.host, where.directory, st.st_mode, attributes);
}

int GetFileTime(const std::string& path, uint32_t& packedTime) {
  if (int rc = detail::InjectedFault(FileOp::kStat, path)) return rc;
  detail::Located where;
  if (int rc = detail::Locate(path, where)) return rc;
  if (!where.exists) return kDosFileNotFound;
  struct stat st;
  if (stat(where.host.c_str(), &st) != 0) return detail::DosErrorOf(errno);
  packedTime = PackTime(st.st_mtime);
  return kDosOk;
}

// An open handle with a time of its own applies that one again when it closes, over the time set
// here.
int SetFileTime(const std::string& path, uint32_t packedTime) {
  if (int rc = detail::InjectedFault(FileOp::kSetTime, path)) return rc;
  detail::Located where;
  if (int rc = detail::Locate(path, where)) return rc;
  if (!where.exists) return kDosFileNotFound;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(UnpackTime(packedTime));
  times[1].tv_nsec = 0;
  return utimensat(AT_FDCWD, where.host.c_str(), times, 0) == 0 ? kDosOk
                                                                : detail::DosErrorOf(errno);
}

int MakeDirectory(const std::string& path) {
  if (int rc = detail::InjectedFault(FileOp::kMakeDirectory, path)) return rc;
  detail::Located where;
  if (int rc = detail::Locate(path, where)) return rc;
  if (where.isRoot() || where.exists || where.blocked) return kDosAccessDenied;
  const int made = mkdir(where.host.c_str(), 0777);
  const int error = errno;
  detail::DirectoryChanged(where.parentHost);
  if (made == 0) return kDosOk;
  // An entry that appeared after Locate gets the same answer as one found by it.
  return error == EEXIST ? kDosAccessDenied : detail::DosErrorOf(error, kDosPathNotFound);
}

int RemoveDirectory(const std::string& path) {
  if (int rc = detail::InjectedFault(FileOp::kRemoveDirectory, path)) return rc;
  detail::Located where;
  if (int rc = detail::Locate(path, where)) return rc;
  if (!where.exists) return kDosPathNotFound;
  if (where.isRoot() || !where.directory) return kDosAccessDenied;
  // DOS refuses to remove a directory that is current on its drive.
  std::string current;
  CurrentDirectory(where.drive, current);
  // Drops the drive letter and colon, leaving the form in which the current directory is compared.
  std::string mine = detail::DosForm(where).substr(2);
  // Being inside the directory counts too: "\A" is refused while "\A" or "\A\B" is current. The
  // added backslash keeps "\AB" from matching.
  if (current == mine || current.compare(0, mine.size() + 1, mine + "\\") == 0)
    return kDosAccessDenied;
  // The host refuses a directory that still has entries, so there is no check for that here.
  const int removed = rmdir(where.host.c_str());
  const int error = errno;
  detail::DirectoryChanged(where.parentHost);
  // The removed directory may have been recorded itself, not only as an entry of its parent, so
  // both are reported.
  detail::DirectoryChanged(where.host);
  return removed == 0 ? kDosOk : detail::DosErrorOf(error, kDosPathNotFound);
}

}  // namespace platform
