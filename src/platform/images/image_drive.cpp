// Disk images as DOS drives, through mtools, in as few calls as the work
// allows: every call starts a program. A directory is listed once (mdir)
// and kept, and the attributes of all directories listed so far come from
// one mattrib call when first needed; the first read fetches the small
// files of every directory listed so far in one mcopy; a file goes back to
// the image only when it changed. An existing file is replaced by writing
// the new one beside it under a name that tells the next start what to do
// and moving it over the old one; the replacements that an activation
// commits one after the other are written beside their targets together.
#include "platform/images/image_drive.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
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
#include <thread>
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

// The image drives of the run: the image at each letter, the last
// complaint about each letter, and whether complaints wait for the caller
// instead of going to standard error at once.
struct ImageDrives {
  std::array<std::unique_ptr<Image>, 26> images;
  std::string complaints[26];
  bool complaintsHeld = false;
  // An image was found damaged after this run had opened it.
  bool damagedInRun = false;
};

ImageDrives g_drives;

// How long opening an image that another run holds waits for it.
int g_lockWaitMs = 10000;

// The record lock a run of the program holds on its image: from the start
// over a length of its own, which covers every byte an emulator tests
// (QEMU's lock bytes, a whole-file lock) and by which another run tells a
// run of the program from an emulator or another program.
constexpr off_t kRunLockLength = (off_t{1} << 62) + 0x51554F52;

enum class RecordLock { kTaken, kHeldByARun, kHeldByAnother };

// Takes the run's record lock, waiting up to g_lockWaitMs for another run
// of the program to give it up; a lock of anything else is not waited for.
RecordLock TakeRecordLock(int fd, bool writable) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_lockWaitMs);
  for (;;) {
    struct flock record {};
    record.l_type = writable ? F_WRLCK : F_RDLCK;
    record.l_whence = SEEK_SET;
    record.l_len = kRunLockLength;
    if (fcntl(fd, F_OFD_SETLK, &record) == 0) return RecordLock::kTaken;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return RecordLock::kHeldByAnother;
    struct flock holder = record;
    if (fcntl(fd, F_OFD_GETLK, &holder) != 0) return RecordLock::kHeldByAnother;
    // Given up meanwhile: taken at the next try.
    if (holder.l_type == F_UNLCK) continue;
    if (holder.l_start != 0 || holder.l_len != kRunLockLength) return RecordLock::kHeldByAnother;
    if (std::chrono::steady_clock::now() >= deadline) return RecordLock::kHeldByARun;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string FirstLine(const std::string& text) {
  const std::string line = text.substr(0, text.find('\n'));
  return Trim(line);
}

// The FATs as fsck.fat finds them, by plain reads of the image: the one in
// use begins with the media byte, and copies kept alike are alike over the
// clusters (past entries 0 and 1, which may hold flags). A file system that
// fails this is refused before mtools writes into it.
bool FatsSound(int fd, uint64_t fsAt, const detail::FatLayout& layout, std::string& why) {
  const uint64_t fats = fsAt + layout.fatAt;
  uint8_t start[4] = {};
  if (pread(fd, start, sizeof start,
            static_cast<off_t>(fats + layout.activeFat * layout.fatBytes)) != sizeof start ||
      !detail::FatBeginsWithMedia(start, layout)) {
    why = "its FAT does not begin with the media byte";
    return false;
  }
  if (!layout.mirrored) return true;
  const uint64_t used = layout.UsedBytes();
  std::vector<uint8_t> first(64 * 1024), other(first.size());
  for (unsigned copy = 1; copy < layout.fats; ++copy) {
    for (uint64_t at = layout.bits == 12 ? 3 : layout.bits / 4; at < used; at += first.size()) {
      const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(first.size(), used - at));
      if (pread(fd, first.data(), n, static_cast<off_t>(fats + at)) != static_cast<ssize_t>(n) ||
          pread(fd, other.data(), n, static_cast<off_t>(fats + copy * layout.fatBytes + at)) !=
              static_cast<ssize_t>(n)) {
        why = "its FATs cannot be read";
        return false;
      }
      if (std::memcmp(first.data(), other.data(), n) != 0) {
        why = "its two FATs differ";
        return false;
      }
    }
  }
  return true;
}

}  // namespace

void Complain(char letter, const std::string& path, const std::string& why) {
  const std::string complaint =
      "drive " + std::string(1, letter) + ": disk image " + path + ": " + why;
  if (letter >= 'A' && letter <= 'Z') g_drives.complaints[letter - 'A'] = complaint;
  if (!g_drives.complaintsHeld) std::fprintf(stderr, "quorven: %s\n", complaint.c_str());
}

bool OpenDrive(char letter, const std::string& mapped) {
  const int index = detail::UpperAscii(letter) - 'A';
  if (index < 0 || index >= 26) return false;
  g_drives.images[index].reset();
  std::string path = mapped;
  int partition = 0;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    // "PATH:N" chooses partition N, counted from 1.
    const std::size_t colon = mapped.rfind(':');
    if (colon == std::string::npos || colon + 1 >= mapped.size()) return false;
    path = mapped.substr(0, colon);
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const std::string number = mapped.substr(colon + 1);
    if (number.size() > 3 || number.find_first_not_of("0123456789") != std::string::npos ||
        std::atoi(number.c_str()) == 0) {
      Complain(detail::UpperAscii(letter), path, "has no partition " + number);
      return false;
    }
    partition = std::atoi(number.c_str());
  }
  if (!S_ISREG(st.st_mode)) return false;
  // A disk in an emulator's own format (qcow2, VHD, VDI, VMDK) is read and
  // written through its raw view; messages still name the disk.
  std::string file;
  {
    std::string why;
    if (!RawFileOf(path, file, why) || (file != path && stat(file.c_str(), &st) != 0)) {
      Complain(detail::UpperAscii(letter), path, why.empty() ? std::strerror(errno) : why);
      return false;
    }
  }
  auto d = std::make_unique<Image>();
  d->letter = static_cast<char>('A' + index);
  d->path = path;
  // An image without write permission is a write-protected disk, for root
  // too, whom the permission bits would not stop.
  // Another partition of an image that this run has open already is a
  // drive of its own on the same open file, under the locks taken for it.
  std::vector<const Image*> siblings;
  for (const auto& other : g_drives.images) {
    struct stat os;
    if (other && fstat(other->fd, &os) == 0 && os.st_dev == st.st_dev && os.st_ino == st.st_ino)
      siblings.push_back(other.get());
  }
  const Image* sibling = siblings.empty() ? nullptr : siblings.front();
  if (sibling) {
    d->fd = fcntl(sibling->fd, F_DUPFD_CLOEXEC, 0);
    d->writable = sibling->writable;
  } else {
    d->fd = (st.st_mode & 0222) != 0 ? open(file.c_str(), O_RDWR | O_CLOEXEC) : -1;
    d->writable = d->fd >= 0;
    if (d->fd < 0) d->fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (d->fd < 0) {
    Complain(d->letter, path, std::string("cannot be read (") + std::strerror(errno) + ")");
    return false;
  }
  // The record lock that QEMU and other emulators test for, then the lock
  // mtools takes on a drive it writes: while this run has the image, no
  // other program changes it. Another run takes them in the same order, so
  // one that holds the second holds the first, which tells it apart.
  if (!sibling) {
    const RecordLock taken = TakeRecordLock(d->fd, d->writable);
    if (taken != RecordLock::kTaken ||
        flock(d->fd, (d->writable ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      Complain(d->letter, path,
               taken == RecordLock::kHeldByARun
                   ? "is in use by another run of the program"
                   : "is locked by another program (is an emulator running on it?)");
      close(d->fd);
      return false;
    }
  }
  uint8_t sector[512] = {};
  const ssize_t got = pread(d->fd, sector, sizeof sector, 0);
  uint64_t offset = 0, size = 0;
  std::string why;
  detail::FatLayout layout;
  if (got < 0) {
    why = std::string("cannot be read (") + std::strerror(errno) + ")";
  } else if (detail::ChoosePartition(sector, static_cast<std::size_t>(got),
                                     static_cast<uint64_t>(st.st_size), partition, offset, size,
                                     why)) {
    uint8_t boot[512] = {};
    uint64_t fsBytes = 0;
    std::string damage;
    if (pread(d->fd, boot, sizeof boot, static_cast<off_t>(offset)) != sizeof boot ||
        !detail::IsFatBootSector(boot, sizeof boot, fsBytes)) {
      why = partition ? "partition " + std::to_string(partition) + " is not a FAT file system"
                      : "not a FAT file system";
    } else if (fsBytes > size) {
      why = "is truncated (the file system is larger than the image)";
    } else if (!detail::ReadFatLayout(boot, layout, damage) ||
               !FatsSound(d->fd, offset, layout, damage)) {
      why = "the file system is damaged (" + damage + ")";
    }
  }
  // One file system as two drives would keep two views of it, each
  // blind to what the other writes.
  for (const Image* other : siblings)
    if (why.empty() && other->offset == offset)
      why = std::string("is already open as drive ") + other->letter + ":";
  if (!why.empty()) {
    Complain(d->letter, path, why);
    close(d->fd);
    return false;
  }
  d->offset = offset;
  d->clusters = layout.clusters;
  d->clusterBytes = layout.clusterBytes;
  // The root is listed now: it proves mtools can read the image, and it
  // completes a replacement that a stop left half done.
  DosError rc = kDosOk;
  const std::string shown = d->path;
  const char shownLetter = d->letter;
  Image* raw = d.get();
  g_drives.images[index] = std::move(d);
  if (!ListDirectory(*raw, "", rc)) {
    // Refused, it has said why.
    if (!raw->refused.empty()) {
      close(raw->fd);
      g_drives.images[index].reset();
      return false;
    }
    const detail::MtoolsRun probe = Run(*raw, "mdir", {"-a", "-f", "::/"});
    const std::string said = FirstLine(probe.err);
    Complain(shownLetter, shown,
             "mtools cannot read it (" + (said.empty() ? "its listing is not whole" : said) + ")");
    close(raw->fd);
    g_drives.images[index].reset();
    return false;
  }
  return true;
}

Image* ImageAt(char letter) {
  const int index = detail::UpperAscii(letter) - 'A';
  return index >= 0 && index < 26 ? g_drives.images[index].get() : nullptr;
}

bool IsImageDrive(char letter) {
  const int index = detail::UpperAscii(letter) - 'A';
  return index >= 0 && index < 26 && g_drives.images[index] != nullptr;
}

bool IsImagePath(const std::string& path) {
  return IsImageDrive(detail::DriveLetterOf(path));
}

void CloseDrives() {
  // The files open on them have been abandoned first (their staged copies
  // removed), so none is left here.
  OpenFiles().clear();
  bool anyImage = false;
  for (auto& d : g_drives.images) {
    if (!d) continue;
    anyImage = true;
    // A last try for the files this run gave up.
    const auto leftovers = std::move(d->leftovers);
    d->leftovers.clear();
    for (const auto& [key, names] : leftovers)
      if (d->writable) RemoveOwn(*d, key, std::vector<std::string>(names.begin(), names.end()));
    const auto stages = d->stages;
    for (const std::string& key : stages)
      if (d->writable) RemoveStage(*d, key);
    if (d->fd >= 0) close(d->fd);
    d.reset();
  }
  // No host copy outlives the images it came from, whatever way out left it.
  RemoveTempDirs();
  // And none that a killed run left stays for good.
  if (anyImage) RemoveStaleTempDirs();
  EndExports();
}

DosError ImageDrive::FindFiles(const std::string& pattern, uint8_t attributeMask,
                               std::vector<FindEntry>& found) {
  found.clear();
  if (DosError rc = detail::InjectedFault(FileOp::kFind, pattern)) return rc;
  Where w;
  if (DosError rc = Resolve(pattern, w, true)) return rc;
  if (w.root()) return kDosNoMoreFiles;
  auto wanted = [&](const Entry& e) {
    const uint8_t special = e.attributes & (kAttrHidden | kAttrSystem | kAttrDirectory);
    return (special & ~attributeMask) == 0;
  };
  auto add = [&](const Entry& e) {
    FindEntry f;
    f.attributes = e.attributes;
    f.packedTime = e.time;
    f.size = e.directory() ? 0 : e.size;
    f.name = e.name;
    found.push_back(f);
  };
  if (w.name.find_first_of("*?") == std::string::npos) {
    if (DosError rc = KnowAttributes(w)) return rc;
    if (!w.exists || !wanted(w.entry)) return kDosFileNotFound;
    add(w.entry);
    return kDosOk;
  }
  DosError rc = kDosOk;
  Directory* dir = ListDirectory(*w.drive, w.dirKey, rc);
  if (!dir) return rc;
  if (DosError rc = KnowAttributes(*w.drive)) return rc;
  for (const Entry& e : dir->entries)
    if (detail::MatchDosPattern(w.name, e.name) && wanted(e)) add(e);
  return found.empty() ? kDosNoMoreFiles : kDosOk;
}

DosError ImageDrive::OpenFile(const std::string& path, OpenMode mode,
                              std::unique_ptr<detail::File>& file) {
  if (DosError rc = detail::InjectedFault(FileOp::kOpen, path)) return rc;
  Where w;
  if (DosError rc = ResolveExistingFile(path, w)) return rc;
  const bool writing = mode != OpenMode::kRead;
  if (writing) {
    if (DosError rc = CheckWritable(w)) return rc;
  }
  return OpenHandle(w, writing, true, false, file);
}

DosError ImageDrive::OpenFileTransacted(const std::string& path,
                                        std::unique_ptr<detail::File>& file) {
  // Every write-back to an image already goes the replacing way.
  return OpenFile(path, OpenMode::kReadWrite, file);
}

DosError ImageDrive::CreateFile(const std::string& path, std::unique_ptr<detail::File>& file) {
  if (DosError rc = detail::InjectedFault(FileOp::kCreate, path)) return rc;
  Where w;
  if (DosError rc = Resolve(path, w)) return rc;
  if (DosError rc = CheckWritable(w)) return rc;
  return OpenHandle(w, true, false, false, file);
}

DosError ImageDrive::CreateReplacement(const std::string& target,
                                       std::unique_ptr<detail::File>& file, bool readOnlyToo) {
  if (DosError rc = detail::InjectedFault(FileOp::kCreate, target)) return rc;
  Where w;
  if (DosError rc = Resolve(target, w)) return rc;
  if (DosError rc = CheckWritable(w, readOnlyToo)) return rc;
  return OpenHandle(w, true, false, true, file);
}

ImageDrive& Kind() {
  static ImageDrive drive;
  return drive;
}

DosError ImageDrive::CommitFiles(const std::vector<std::unique_ptr<detail::File>>& files,
                                 const std::vector<bool>& phaseEnds, std::size_t& committed,
                                 bool& syncFailed) {
  // No host directory to sync: a phase ends with the mtools call of its
  // last step.
  syncFailed = false;
  return CommitTogether(files, phaseEnds, committed);
}

DosError ImageDrive::RenameFile(const std::string& from, const std::string& to) {
  if (DosError rc = detail::InjectedFault(FileOp::kRename, from)) return rc;
  Where source, target;
  if (DosError rc = Resolve(from, source)) return rc;
  if (DosError rc = Resolve(to, target)) return rc == kDosFileNotFound ? kDosPathNotFound : rc;
  if (!source.exists) return kDosFileNotFound;
  if (source.letter != target.letter) return kDosNotSameDevice;
  if (source.root() || target.root() || target.exists || !MtoolsKeepsName(target.name))
    return kDosAccessDenied;
  Image& d = *source.drive;
  if (!d.writable) return kDosWriteProtected;
  const detail::MtoolsRun moved =
      source.dirKey == target.dirKey
          ? Run(d, "mren", {MtoolsPath(source.key()), MtoolsPath(target.key())})
          : Run(d, "mmove", {"-D", "s", MtoolsPath(source.key()), MtoolsPath(target.key())});
  d.directories.erase(source.dirKey);
  d.directories.erase(target.dirKey);
  if (!moved.done()) return ErrorOf(moved);
  // Ended with 0, it may have renamed nothing (a write into the image that
  // failed): a fresh listing shows the old name gone and the new one there.
  // (Without a listing even when asked twice, a run that said nothing is
  // taken at its word.)
  std::vector<std::string> keys{source.dirKey};
  if (target.dirKey != source.dirKey) keys.push_back(target.dirKey);
  std::vector<std::vector<Entry>> now;
  auto named = [](const std::vector<Entry>& entries, const std::string& name) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const Entry& e) { return e.name == name; });
  };
  const bool renamed = ListNow(d, keys, now)
                           ? !named(now.front(), source.name) && named(now.back(), target.name)
                           : moved.clean();
  if (!renamed) {
    CheckAfterFailedWrite(d, std::set<std::string>(keys.begin(), keys.end()));
    return ErrorOf(moved, kDosGeneralFailure);
  }
  const auto content = d.contents.find(source.key());
  if (content != d.contents.end()) {
    d.contents[target.key()] = std::move(content->second);
    d.contents.erase(source.key());
  }
  if (source.entry.directory()) {
    // Everything kept below the old name is looked up afresh.
    const std::string below = source.key() + "\\";
    for (auto it = d.directories.begin(); it != d.directories.end();)
      it = it->first.compare(0, below.size(), below) == 0 || it->first == source.key()
               ? d.directories.erase(it)
               : std::next(it);
  }
  return kDosOk;
}

DosError ImageDrive::DeleteFile(const std::string& path) {
  if (DosError rc = detail::InjectedFault(FileOp::kDelete, path)) return rc;
  Where w;
  if (DosError rc = ResolveExistingFile(path, w)) return rc;
  if (DosError rc = CheckWritable(w)) return rc;
  Image& d = *w.drive;
  const detail::MtoolsRun removed = Run(d, "mdel", {MtoolsPath(w.key())});
  // mdel can end with 0 having removed nothing (a write into the image that
  // failed), or fail after the delete: whatever it ended with, the delete
  // counts when a fresh listing lacks the file. (Without a listing even
  // when asked twice, a run that ended with 0 and said nothing is taken at
  // its word.)
  std::vector<std::vector<Entry>> now;
  const bool gone =
      removed.started &&
      (ListNow(d, {w.dirKey}, now) ? std::none_of(now[0].begin(), now[0].end(),
                                                  [&](const Entry& e) { return e.name == w.name; })
                                   : removed.clean());
  if (!gone) {
    if (removed.started) CheckAfterFailedWrite(d, {w.dirKey});
    d.directories.erase(w.dirKey);
    d.contents.erase(w.key());
    return removed.done() ? ErrorOf(removed, kDosGeneralFailure) : ErrorOf(removed);
  }
  d.directories[w.dirKey].Remove(w.name);
  d.contents.erase(w.key());
  return kDosOk;
}

std::vector<std::string> AttributeArguments(uint8_t attributes) {
  std::vector<std::string> args;
  const std::pair<uint8_t, const char*> flags[] = {
      {kAttrArchive, "a"}, {kAttrHidden, "h"}, {kAttrReadOnly, "r"}, {kAttrSystem, "s"}};
  for (const auto& [bit, letter] : flags)
    args.push_back(std::string(attributes & bit ? "+" : "-") + letter);
  return args;
}

DosError ImageDrive::GetAttributes(const std::string& path, uint8_t& attributes) {
  if (DosError rc = detail::InjectedFault(FileOp::kStat, path)) return rc;
  Where w;
  if (DosError rc = Resolve(path, w)) return rc;
  if (!w.exists) return kDosFileNotFound;
  if (DosError rc = KnowAttributes(w)) return rc;
  attributes = w.entry.attributes;
  return kDosOk;
}

DosError ImageDrive::SetAttributes(const std::string& path, uint8_t attributes) {
  if (DosError rc = detail::InjectedFault(FileOp::kSetAttributes, path)) return rc;
  Where w;
  if (DosError rc = Resolve(path, w)) return rc;
  if (!w.exists) return kDosFileNotFound;
  if (w.directory()) attributes &= static_cast<uint8_t>(~kAttrDirectory);
  if (w.root() || (attributes & (kAttrVolume | kAttrDirectory))) return kDosAccessDenied;
  Image& d = *w.drive;
  if (!d.writable) return kDosWriteProtected;
  std::vector<std::string> args = AttributeArguments(attributes);
  args.push_back(MtoolsPath(w.key()));
  const detail::MtoolsRun set = Run(d, "mattrib", args);
  if (!set.clean()) {
    d.directories.erase(w.dirKey);
    return ErrorOf(set, set.done() ? kDosGeneralFailure : kDosAccessDenied);
  }
  Entry e = w.entry;
  e.attributes = static_cast<uint8_t>((e.attributes & kAttrDirectory) | attributes);
  d.directories[w.dirKey].Put(e);
  return kDosOk;
}

DosError ImageDrive::GetFileTime(const std::string& path, uint32_t& packedTime) {
  if (DosError rc = detail::InjectedFault(FileOp::kStat, path)) return rc;
  Where w;
  if (DosError rc = Resolve(path, w)) return rc;
  if (!w.exists) return kDosFileNotFound;
  packedTime = w.entry.time;
  return kDosOk;
}

DosError ImageDrive::SetFileTime(const std::string& path, uint32_t packedTime) {
  if (DosError rc = detail::InjectedFault(FileOp::kSetTime, path)) return rc;
  Where w;
  if (DosError rc = ResolveExistingFile(path, w)) return rc;
  if (!w.drive->writable) return kDosWriteProtected;
  if (ToTheMinute(packedTime) == w.entry.time) return kDosOk;
  if (DosError rc = KnowAttributes(w)) return rc;
  // mtools has no call that only stamps a file: it is written again with
  // the time, keeping its attributes.
  std::string data;
  if (DosError rc = Content(*w.drive, w, data)) return rc;
  if (DosError rc = Store(*w.drive, w.dirKey, w.name, data, true, packedTime)) return rc;
  const uint8_t kept = w.entry.attributes;
  return kept == kAttrArchive ? kDosOk : SetAttributes(w.dos(), kept);
}

DosError ImageDrive::MakeDirectory(const std::string& path) {
  if (DosError rc = detail::InjectedFault(FileOp::kMakeDirectory, path)) return rc;
  Where w;
  if (DosError rc = Resolve(path, w)) return rc;
  if (w.root() || w.exists || !MtoolsKeepsName(w.name)) return kDosAccessDenied;
  Image& d = *w.drive;
  if (!d.writable) return kDosWriteProtected;
  const detail::MtoolsRun made = Run(d, "mmd", {MtoolsPath(w.key())});
  d.directories.erase(w.dirKey);
  if (!made.clean()) return ErrorOf(made, made.done() ? kDosGeneralFailure : kDosAccessDenied);
  d.directories[w.key()] = Directory{};
  return kDosOk;
}

DosError ImageDrive::RemoveDirectory(const std::string& path) {
  if (DosError rc = detail::InjectedFault(FileOp::kRemoveDirectory, path)) return rc;
  Where w;
  if (DosError rc = Resolve(path, w)) return rc;
  if (!w.exists) return kDosPathNotFound;
  if (w.root() || !w.directory()) return kDosAccessDenied;
  std::string current;
  // The drive was just resolved, so it has a current directory.
  IgnoreResult(CurrentDirectory(w.letter, current));
  const std::string mine = w.dos().substr(2);
  if (current == mine || current.compare(0, mine.size() + 1, mine + "\\") == 0)
    return kDosAccessDenied;
  Image& d = *w.drive;
  if (!d.writable) return kDosWriteProtected;
  const detail::MtoolsRun removed = Run(d, "mrd", {MtoolsPath(w.key())});
  d.directories.erase(w.dirKey);
  d.directories.erase(w.key());
  return removed.clean() ? kDosOk
                         : ErrorOf(removed, removed.done() ? kDosGeneralFailure : kDosAccessDenied);
}

void NoteDamagedInRun() {
  g_drives.damagedInRun = true;
}

bool DamagedInRun() {
  return g_drives.damagedInRun;
}

void HoldComplaints(bool hold) {
  g_drives.complaintsHeld = hold;
  for (std::string& complaint : g_drives.complaints) complaint.clear();
}

std::string Complaint(char letter) {
  const int index = detail::UpperAscii(letter) - 'A';
  return index >= 0 && index < 26 ? g_drives.complaints[index] : std::string();
}

DosError ImageDrive::LocateDirectory(const std::string& path,
                                     std::vector<std::string>& components) {
  Where w;
  if (DosError rc = Resolve(path, w)) return rc;
  if (!w.directory()) return kDosPathNotFound;
  components = w.components;
  return kDosOk;
}

DosError ImageDrive::HostPath(const std::string&, std::string&) {
  return kDosInvalidFunction;  // no host file stands for it
}

}  // namespace platform::image

namespace platform {

void SetImageLockWait(int milliseconds) {
  image::g_lockWaitMs = milliseconds;
}

}  // namespace platform
