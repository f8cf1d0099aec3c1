// Directory enumeration as DOS find first / find next sees it.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/drive_kinds.h"
#include "platform/host_files.h"

namespace platform::dirdrive {

namespace {

bool Wanted(uint8_t attributes, uint8_t mask) {
  const uint8_t special = attributes & (kAttrHidden | kAttrSystem | kAttrDirectory);
  return (special & ~mask) == 0;
}

bool EntryOf(const std::string& root, const std::string& host, const std::string& dosName,
             FindEntry& entry) {
  detail::HostAt at;
  struct stat st;
  if (detail::ReachBeneath(root, host, true, at) != 0 || detail::StatAt(at, st) != 0) return false;
  const bool directory = S_ISDIR(st.st_mode);
  entry.attributes = detail::HostAttributes(at, st);
  entry.packedTime = PackTime(st.st_mtime);
  // DOS sizes are 32 bits; a larger host file shows the largest size.
  entry.size = directory ? 0 : static_cast<uint32_t>(std::min<uint64_t>(st.st_size, UINT32_MAX));
  entry.name = dosName;
  return true;
}

}  // namespace

int FindFiles(const std::string& pattern, uint8_t attributeMask, std::vector<FindEntry>& found) {
  found.clear();
  if (int rc = detail::InjectedFault(FileOp::kFind, pattern)) return rc;
  detail::Located where;
  if (int rc = detail::Locate(pattern, where, true)) return rc;
  if (where.isRoot()) return kDosNoMoreFiles;  // "C:\" names no entry
  const std::string& last = where.components.back();
  const bool wildcard = last.find_first_of("*?") != std::string::npos;
  if (!wildcard) {
    // One name: found through the lookup, aliases and NAME.EXE included.
    FindEntry entry;
    if (!where.exists || !EntryOf(detail::RootOf(where.drive), where.host, last, entry) ||
        !Wanted(entry.attributes, attributeMask)) {
      return kDosFileNotFound;
    }
    found.push_back(entry);
    return kDosOk;
  }
  const std::string& root = detail::RootOf(where.drive);
  const auto table = detail::DirTableOf(where.parentHost, root);
  if (!table) return kDosPathNotFound;
  // The table's DOS-name order is the order DOS lists them in here.
  for (const std::size_t index : table->dosOrder) {
    const detail::DirEntry& e = table->entries[index];
    FindEntry entry;
    if (detail::MatchDosPattern(last, e.dos) &&
        EntryOf(root, detail::JoinHost(where.parentHost, e.host), e.dos, entry) &&
        Wanted(entry.attributes, attributeMask)) {
      found.push_back(entry);
    }
  }
  return found.empty() ? kDosNoMoreFiles : kDosOk;
}

}  // namespace platform::dirdrive
