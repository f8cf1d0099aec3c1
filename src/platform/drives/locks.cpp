// Advisory locks on drives, so that two programs never change the same
// drive's start-up files and stored configurations at once.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/dos.h"
#include "platform/drives/drive.h"
#include "platform/host_files.h"

namespace platform {

namespace {

struct DriveLock {
  int fd = -1;
  int depth = 0;
};

// The locks this process holds, by drive letter.
std::array<DriveLock, 26> g_locks;

DriveLock& LockOf(char letter) {
  return g_locks[letter - 'A'];
}

bool ValidLetter(char letter) {
  return letter >= 'A' && letter <= 'Z';
}

}  // namespace

DosError LockDrive(char letter, int timeoutMs) {
  letter = detail::UpperAscii(letter);
  if (!ValidLetter(letter)) return kDosInvalidDrive;
  DriveLock& lock = LockOf(letter);
  if (lock.depth > 0) {
    ++lock.depth;
    return kDosOk;
  }
  // A drive that is no host directory only counts: an image is locked whole
  // by this run from its opening on, a drive in memory is this run's alone.
  if (const detail::Drive* drive = detail::DriveAt(letter); drive && !drive->HostDirectory()) {
    lock.fd = -1;
    lock.depth = 1;
    return kDosOk;
  }
  const std::string root = DriveRoot(letter);
  if (root.empty()) return kDosInvalidDrive;
  // The root directory itself carries the lock: nothing is created on the
  // drive, and every program that maps the same host directory meets it.
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return detail::DosErrorOf(errno, kDosPathNotFound);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    const int error = errno;
    if (error != EWOULDBLOCK && error != EINTR) {
      close(fd);
      return detail::DosErrorOf(error);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      close(fd);
      return kDosLockViolation;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  lock.fd = fd;
  lock.depth = 1;
  // Another run's changes made under the lock until now may lie in the same
  // clock tick as a listing kept from before: the listings of the drive's
  // directories are read anew (those above its root it does not change).
  detail::DirectoryMoved(root);
  return kDosOk;
}

void UnlockDrive(char letter) {
  letter = detail::UpperAscii(letter);
  if (!ValidLetter(letter)) return;
  DriveLock& lock = LockOf(letter);
  if (lock.depth == 0 || --lock.depth > 0) return;
  if (lock.fd >= 0) close(lock.fd);  // closing the only descriptor releases the lock
  lock.fd = -1;
}

}  // namespace platform
