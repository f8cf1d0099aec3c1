// Directory enumeration as DOS find first / find next sees it.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/drives/directory_drive.h"
#include "platform/host_files.h"

namespace platform::dirdrive {

namespace {

bool Wanted(uint8_t attributes, uint8_t mask) {
  const uint8_t special = attributes & (kAttrHidden | kAttrSystem | kAttrDirectory);
  return (special & ~mask) == 0;
}

// The entry `name` of the opened directory `dir` (host path hostDir); a link
// is followed only while it stays below root. 0, or the host errno of a stat
// that failed: Unreachable ones mean no such entry, any other fails the
// lookup.
int EntryOf(int dir, const std::string& root, const std::string& hostDir, const std::string& name,
            const std::string& dosName, FindEntry& entry) {
  struct stat st;
  const std::string host = detail::JoinHost(hostDir, name);
  if (int error = detail::InjectedHostFault(FileOp::kStatEntry, root, host)) return error;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  detail::HostAt linked;
  if (S_ISLNK(st.st_mode)) {
    int error = detail::ReachBeneath(root, host, true, linked);
    if (error == 0) error = detail::StatReached(linked, st);
    // A link into a directory this user cannot search leads nowhere on the
    // drive either.
    if (error) return error == EACCES ? ENOENT : error;
  }
  const bool directory = S_ISDIR(st.st_mode);
  entry.attributes = linked.dir.valid() ? detail::HostAttributes(linked, st)
                                        : detail::HostAttributes(dir, name, st);
  entry.packedTime = PackTime(st.st_mtime);
  // DOS sizes are 32 bits; a larger host file shows the largest size.
  entry.size = directory ? 0 : static_cast<uint32_t>(std::min<uint64_t>(st.st_size, UINT32_MAX));
  entry.name = dosName;
  return 0;
}

}  // namespace

DosError LookupError(int hostError) {
  return detail::Unreachable(hostError) ? kDosFileNotFound : detail::DosErrorOf(hostError);
}

DosError DirectoryDrive::FindFiles(const std::string& pattern, uint8_t attributeMask,
                                   std::vector<FindEntry>& found) {
  found.clear();
  if (DosError rc = detail::InjectedFault(FileOp::kFind, pattern)) return rc;
  detail::Located where;
  if (DosError rc = detail::Locate(pattern, where, true)) return rc;
  return FindLocated(where, attributeMask, found);
}

DosError FindLocated(const detail::Located& where, uint8_t attributeMask,
                     std::vector<FindEntry>& found) {
  found.clear();
  if (where.isRoot()) return kDosNoMoreFiles;  // "C:\" names no entry
  const std::string& last = where.components.back();
  const bool wildcard = last.find_first_of("*?") != std::string::npos;
  if (!wildcard) {
    // One name: found through the lookup, aliases and NAME.EXE included.
    if (!where.exists) return kDosFileNotFound;
    FindEntry entry;
    detail::HostAt at;
    if (int error = detail::Reach(where, false, at)) return LookupError(error);
    if (int error = EntryOf(at.dir.get(), detail::RootOf(where.drive), where.parentHost, at.name,
                            last, entry))
      return LookupError(error);
    if (!Wanted(entry.attributes, attributeMask)) return kDosFileNotFound;
    found.push_back(entry);
    return kDosOk;
  }
  const std::string& root = detail::RootOf(where.drive);
  const auto table = detail::DirTableOf(where.parentHost, root);
  // A directory that is not there is error 3; one that fails to be read is
  // the failure, never an empty or shorter list.
  if (!table) return detail::DosErrorOf(errno, kDosPathNotFound);
  const detail::HostFd dir = detail::OpenedDirectory(where.parentHost, root);
  if (!dir.valid()) return detail::DosErrorOf(errno, kDosPathNotFound);
  // The table's DOS-name order is the order DOS lists them in here.
  for (const std::size_t index : table->dosOrder) {
    const detail::DirEntry& e = table->entries[index];
    if (!detail::MatchDosPattern(last, e.dos)) continue;
    FindEntry entry;
    if (int error = EntryOf(dir.get(), root, where.parentHost, e.host, e.dos, entry)) {
      if (detail::Unreachable(error)) continue;  // gone since the directory was read
      found.clear();
      return detail::DosErrorOf(error);
    }
    if (Wanted(entry.attributes, attributeMask)) found.push_back(entry);
  }
  return found.empty() ? kDosNoMoreFiles : kDosOk;
}

}  // namespace platform::dirdrive
