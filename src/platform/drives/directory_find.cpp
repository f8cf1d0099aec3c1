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
// is followed only while it stays below root.
bool EntryOf(int dir, const std::string& root, const std::string& hostDir, const std::string& name,
             const std::string& dosName, FindEntry& entry) {
  struct stat st;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  detail::HostAt linked;
  if (S_ISLNK(st.st_mode)) {
    if (detail::ReachBeneath(root, detail::JoinHost(hostDir, name), true, linked) != 0 ||
        detail::StatAt(linked, st) != 0)
      return false;
  }
  const bool directory = S_ISDIR(st.st_mode);
  entry.attributes = linked.dir.valid() ? detail::HostAttributes(linked, st)
                                        : detail::HostAttributes(dir, name, st);
  entry.packedTime = PackTime(st.st_mtime);
  // DOS sizes are 32 bits; a larger host file shows the largest size.
  entry.size = directory ? 0 : static_cast<uint32_t>(std::min<uint64_t>(st.st_size, UINT32_MAX));
  entry.name = dosName;
  return true;
}

}  // namespace

DosError DirectoryDrive::FindFiles(const std::string& pattern, uint8_t attributeMask,
                                   std::vector<FindEntry>& found) {
  found.clear();
  if (DosError rc = detail::InjectedFault(FileOp::kFind, pattern)) return rc;
  detail::Located where;
  if (DosError rc = detail::Locate(pattern, where, true)) return rc;
  if (where.isRoot()) return kDosNoMoreFiles;  // "C:\" names no entry
  const std::string& last = where.components.back();
  const bool wildcard = last.find_first_of("*?") != std::string::npos;
  if (!wildcard) {
    // One name: found through the lookup, aliases and NAME.EXE included.
    FindEntry entry;
    detail::HostAt at;
    if (!where.exists || detail::Reach(where, false, at) != 0 ||
        !EntryOf(at.dir.get(), detail::RootOf(where.drive), where.parentHost, at.name, last,
                 entry) ||
        !Wanted(entry.attributes, attributeMask)) {
      return kDosFileNotFound;
    }
    found.push_back(entry);
    return kDosOk;
  }
  const std::string& root = detail::RootOf(where.drive);
  const auto table = detail::DirTableOf(where.parentHost, root);
  if (!table) return kDosPathNotFound;
  detail::HostAt parent;
  if (detail::ReachBeneath(root, where.parentHost, true, parent) != 0) return kDosPathNotFound;
  const detail::HostFd dir(detail::OpenAt(parent, O_PATH | O_DIRECTORY));
  if (!dir.valid()) return kDosPathNotFound;
  // The table's DOS-name order is the order DOS lists them in here.
  for (const std::size_t index : table->dosOrder) {
    const detail::DirEntry& e = table->entries[index];
    FindEntry entry;
    if (detail::MatchDosPattern(last, e.dos) &&
        EntryOf(dir.get(), root, where.parentHost, e.host, e.dos, entry) &&
        Wanted(entry.attributes, attributeMask)) {
      found.push_back(entry);
    }
  }
  return found.empty() ? kDosNoMoreFiles : kDosOk;
}

}  // namespace platform::dirdrive
