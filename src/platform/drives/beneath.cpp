// Reaching host entries below a drive's root through opened directories.
//
// A name checked in a listing can be swapped for a link before it is used,
// so no host call of a drive acts on a path string: each starts from the
// opened root and walks the components itself. The kernel does the walk
// where it can (openat2 with RESOLVE_BENEATH); elsewhere, and for links the
// kernel refuses there (an absolute link that stays on the drive), every
// component is opened without following a link, and each link met is read
// and followed by hand, only while it stays below the root.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/host_files.h"

namespace platform::detail {

HostFd& HostFd::operator=(HostFd&& other) noexcept {
  if (this != &other) {
    Reset();
    fd_ = std::exchange(other.fd_, -1);
    owned_ = other.owned_;
    kept_ = std::move(other.kept_);
  }
  return *this;
}

void HostFd::Reset(int fd) {
  if (fd_ >= 0 && owned_) {
    const int saved = errno;
    close(fd_);
    errno = saved;
  }
  fd_ = fd;
  owned_ = true;
  kept_.reset();
}

namespace {

// What the walk keeps: whether the kernel may walk for it (tests turn that
// off), and each drive root opened once for the present mapping, so that a
// root replaced meanwhile is not taken for the drive.
struct Boundary {
  bool kernelWalkAllowed = true;
  std::unordered_map<std::string, std::shared_ptr<HostFd>> roots;
};

Boundary g_boundary;

bool& KernelWalkAllowed() {
  return g_boundary.kernelWalkAllowed;
}

std::unordered_map<std::string, std::shared_ptr<HostFd>>& Roots() {
  return g_boundary.roots;
}

HostFd RootOfDrive(const std::string& root) {
  auto& roots = Roots();
  auto it = roots.find(root);
  if (it == roots.end()) {
    auto fd = std::make_shared<HostFd>(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd->valid()) return HostFd();
    it = roots.emplace(root, std::move(fd)).first;
  }
  return HostFd::Shared(it->second);
}

// Links followed in one lookup at most, as the host allows.
constexpr int kMaxLinks = 40;

void SplitInto(const std::string& path, std::deque<std::string>& parts, bool front) {
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    const std::size_t next = path.find('/', pos);
    const std::size_t end = next == std::string::npos ? path.size() : next;
    if (end > pos) pieces.push_back(path.substr(pos, end - pos));
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  if (front) {
    parts.insert(parts.begin(), pieces.begin(), pieces.end());
  } else {
    parts.insert(parts.end(), pieces.begin(), pieces.end());
  }
}

// The part of hostPath below root ("" for the root itself); false when the
// path does not lie below root by name.
bool RelativeBelow(const std::string& root, const std::string& hostPath, std::string& relative) {
  if (root == "/") {
    if (hostPath.empty() || hostPath[0] != '/') return false;
    relative = hostPath.substr(1);
    return true;
  }
  if (hostPath == root) {
    relative.clear();
    return true;
  }
  if (hostPath.size() > root.size() && hostPath.compare(0, root.size(), root) == 0 &&
      hostPath[root.size()] == '/') {
    relative = hostPath.substr(root.size() + 1);
    return true;
  }
  return false;
}

int OpenDirectoryAt(int dir, const std::string& name) {
  const int fd = openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    close(fd);
    errno = ENOTDIR;
    return -1;
  }
  return fd;
}

// The directory part of relative opened by the kernel in one step, refusing
// any escape; -1 when the kernel cannot or will not (the caller walks).
int KernelDirectory(int root, const std::string& directory) {
#ifdef SYS_openat2
  if (!KernelWalkAllowed()) return -1;
  struct open_how how {};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const std::string path = directory.empty() ? "." : directory;
  for (;;) {
    const long fd = syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != EAGAIN && errno != EINTR) return -1;
  }
#else
  (void)root;
  (void)directory;
  return -1;
#endif
}

}  // namespace

void ForgetRoots() {
  Roots().clear();
}

void AllowKernelWalk(bool allowed) {
  KernelWalkAllowed() = allowed;
}

int ReachBeneath(const std::string& root, const std::string& hostPath, bool followLast,
                 HostAt& at) {
  at = HostAt{};
  std::string relative;
  if (root.empty() || !RelativeBelow(root, hostPath, relative)) return EXDEV;
  HostFd rootFd = RootOfDrive(root);
  if (!rootFd.valid()) return errno;

  std::deque<std::string> pending;
  SplitInto(relative, pending, false);
  // The opened directories from the root down, with their names; always the
  // real path, as links are replaced by what they name.
  std::vector<HostFd> stack;
  std::vector<std::string> names;

  // The directories on the way in one kernel step when nothing odd is met.
  if (pending.size() > 1) {
    std::string directory;
    for (std::size_t i = 0; i + 1 < pending.size(); ++i) directory += (i ? "/" : "") + pending[i];
    HostFd fd(KernelDirectory(rootFd.get(), directory));
    if (fd.valid()) {
      stack.push_back(std::move(fd));
      names.push_back(directory);
      pending.erase(pending.begin(), pending.end() - 1);
    }
  }
  if (stack.empty()) {
    stack.push_back(std::move(rootFd));
    names.push_back("");
  }
  // The kernel's directory is an opened directory below the root, but not
  // the root for "..": a walk that has to climb starts over from the root.
  bool restartable = names.size() == 1 && !names[0].empty();

  int links = 0;
  std::string leaf;
  struct stat leafStat {};
  bool leafStatted = false;
  while (!pending.empty()) {
    const std::string name = pending.front();
    pending.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (restartable) {
        // Start over from the root with the kernel's directories spelled out.
        std::deque<std::string> again;
        SplitInto(names[0], again, false);
        again.push_back("..");
        again.insert(again.end(), pending.begin(), pending.end());
        pending = std::move(again);
        stack.clear();
        names.clear();
        stack.push_back(RootOfDrive(root));
        if (!stack.back().valid()) return errno;
        names.push_back("");
        restartable = false;
        continue;
      }
      if (stack.size() == 1) return EXDEV;  // above the root
      stack.pop_back();
      names.pop_back();
      continue;
    }
    const bool last = pending.empty();
    if (last && !followLast) {
      leaf = name;
      break;
    }
    struct stat st;
    if (fstatat(stack.back().get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (last && errno == ENOENT) {
        leaf = name;  // a name to be made
        break;
      }
      return errno;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return ELOOP;
      char target[PATH_MAX];
      const ssize_t n = readlinkat(stack.back().get(), name.c_str(), target, sizeof target - 1);
      if (n < 0) return errno;
      const std::string text(target, static_cast<std::size_t>(n));
      if (!text.empty() && text[0] == '/') {
        std::string below;
        if (!RelativeBelow(root, text, below)) return EXDEV;
        stack.resize(1);
        names.resize(1);
        if (restartable) {
          stack[0] = RootOfDrive(root);
          if (!stack[0].valid()) return errno;
          names[0].clear();
          restartable = false;
        }
        SplitInto(below, pending, true);
      } else {
        SplitInto(text, pending, true);
      }
      if (pending.empty()) pending.push_back(".");
      continue;
    }
    if (last) {
      leaf = name;
      leafStat = st;
      leafStatted = true;
      break;
    }
    HostFd fd(OpenDirectoryAt(stack.back().get(), name));
    if (!fd.valid()) return errno;
    stack.push_back(std::move(fd));
    names.push_back(name);
  }
  if (leaf.empty()) {
    // The path ends at a directory: name it from its parent, the root as ".".
    if (stack.size() > 1 && !names.back().empty() && names.back().find('/') == std::string::npos) {
      leaf = names.back();
      stack.pop_back();
    } else {
      leaf.assign(1, '.');
    }
  }
  // The caller may keep it past a change of the drive mapping: a root is
  // shared with it.
  at.dir = std::move(stack.back());
  at.name = leaf;
  at.statKnown = leafStatted;
  if (leafStatted) at.st = leafStat;
  return 0;
}

int Reach(const Located& where, bool followLast, HostAt& at) {
  return ReachBeneath(RootOf(where.drive), where.host, followLast, at);
}

int OpenAt(int dir, const std::string& name, int flags, mode_t mode) {
  struct stat st;
  return OpenStatAt(dir, name, flags, st, mode);
}

int OpenStatAt(int dir, const std::string& name, int flags, struct stat& st, mode_t mode) {
  // Never blocks on a FIFO or a device put in the file's place, and opens
  // nothing else than a file or a directory, where O_NONBLOCK has no effect.
  const int fd = openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

int StatAt(int dir, const std::string& name, struct stat& st) {
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  return S_ISLNK(st.st_mode) ? ELOOP : 0;
}

int StatBeneath(const std::string& root, const std::string& hostPath, struct stat& st) {
  HostAt at;
  if (int error = ReachBeneath(root, hostPath, true, at)) return error;
  return StatReached(at, st);
}

}  // namespace platform::detail
