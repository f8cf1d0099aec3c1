// The cluster chains of an image's files, as mshowfat shows them, and the
// image refused for writes once one of them is broken. mtools can leave an
// entry pointing into free clusters when its own write into the image fails
// or it is stopped between the entries and the FAT; a later write would take
// those clusters again (files cross-linked), and mdel walking such a chain
// overwrites the FAT. So after a write that failed, and before a start
// settles what a stop left, the chains are checked, and a broken one is
// left as it is for fsck.fat.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/images/image_internal.h"
#include "platform/images/mtools.h"

namespace platform::image {

namespace {

struct Range {
  uint32_t first = 0;
  uint32_t last = 0;
};

// One file's part of mshowfat's output: its chain as ranges, and whether
// the chain ran into a free cluster ("<0>").
struct Chain {
  std::vector<Range> ranges;
  bool intoFree = false;
};

bool ParseNumber(const std::string& text, uint32_t& n) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  n = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
  return true;
}

// "<3-5> <7> <0>" after the path.
bool ParseRanges(const std::string& text, Chain& chain) {
  std::istringstream words(text);
  std::string word;
  bool any = false;
  while (words >> word) {
    if (word.size() < 3 || word.front() != '<' || word.back() != '>') return false;
    const std::string inside = word.substr(1, word.size() - 2);
    const std::size_t dash = inside.find('-');
    Range r;
    if (!ParseNumber(inside.substr(0, dash), r.first)) return false;
    r.last = r.first;
    if (dash != std::string::npos &&
        (!ParseNumber(inside.substr(dash + 1), r.last) || r.last < r.first))
      return false;
    any = true;
    if (r.first == 0) {
      if (r.last != 0) return false;
      chain.intoFree = true;
      continue;
    }
    chain.ranges.push_back(r);
  }
  return any;
}

// mshowfat's output for `paths`, each given by name: a line for each in
// their order, "PATH <ranges>" or, for an empty file, "PATH Root directory
// or empty file" (then an empty line). Anything else is no answer.
bool ParseShown(const std::string& out, const std::vector<std::string>& paths,
                std::vector<Chain>& chains) {
  chains.assign(paths.size(), Chain{});
  std::istringstream lines(out);
  std::string line;
  std::size_t next = 0;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    if (next == paths.size()) return false;
    const std::string& path = paths[next];
    if (line.compare(0, path.size() + 1, path + " ") != 0) return false;
    const std::string rest = line.substr(path.size() + 1);
    if (rest != "Root directory or empty file" && !ParseRanges(rest, chains[next])) return false;
    ++next;
  }
  return next == paths.size();
}

std::string ParentKey(const std::string& key) {
  const std::size_t slash = key.rfind('\\');
  return slash == std::string::npos ? "" : key.substr(0, slash);
}

std::string LastComponent(const std::string& key) {
  const std::size_t slash = key.rfind('\\');
  return slash == std::string::npos ? key : key.substr(slash + 1);
}

bool IsStage(const Entry& e) {
  return e.directory() && detail::UpperAscii(e.longName) == detail::UpperAscii(kStageName);
}

}  // namespace

std::set<std::string> KeysOfArguments(const std::vector<std::string>& args) {
  std::set<std::string> keys;
  for (const std::string& arg : args) {
    if (arg.compare(0, 3, "::/") != 0) continue;
    std::string key = arg.substr(3);
    std::replace(key.begin(), key.end(), '/', '\\');
    const bool directory = !key.empty() && key.back() == '\\';
    if (directory) key.pop_back();
    std::set<std::string> named{ParentKey(key)};
    if (directory || key.empty()) named.insert(key);
    // A staging directory is found through the directory it is in, which
    // lists it while it is there.
    for (std::string k : named) {
      if (detail::UpperAscii(LastComponent(k)) == detail::UpperAscii(kStageName)) k = ParentKey(k);
      keys.insert(k);
    }
  }
  return keys;
}

bool Writes(const std::string& program, const std::vector<std::string>& args) {
  if (program == "mdir" || program == "mshowfat") return false;
  if (program == "mattrib")
    return std::any_of(args.begin(), args.end(), [](const std::string& a) {
      return !a.empty() && (a.front() == '+' || a.front() == '-') && a != "-i";
    });
  // mcopy writes into the image when its target is there.
  if (program == "mcopy") return !args.empty() && args.back().compare(0, 2, "::") == 0;
  return true;
}

// Every file of the directories `keys` as a fresh listing shows them, and of
// a staging directory any of them holds, checked in one mshowfat: a chain is
// whole when it runs into no free cluster, has as many clusters as the
// file's size takes (a directory: one at least), and shares none with
// another file checked. `file` names the first that is not (its DOS path,
// long name where it has one), `directory` says whether it is one.
Chains CheckChains(Image& d, const std::set<std::string>& keys, std::string& file,
                   bool& directory) {
  file.clear();
  directory = false;
  const std::vector<std::string> asked(keys.begin(), keys.end());
  std::vector<std::vector<Entry>> listings;
  if (asked.empty() || d.clusterBytes == 0 || !ListNow(d, asked, listings)) return Chains::kUnknown;
  std::vector<std::string> all = asked;
  std::vector<std::string> stages;
  for (std::size_t i = 0; i < asked.size(); ++i)
    for (const Entry& e : listings[i])
      if (IsStage(e) && !keys.count(Join(asked[i], kStageName)))
        stages.push_back(Join(asked[i], kStageName));
  if (!stages.empty()) {
    std::vector<std::vector<Entry>> more;
    if (!ListNow(d, stages, more)) return Chains::kUnknown;
    all.insert(all.end(), stages.begin(), stages.end());
    listings.insert(listings.end(), more.begin(), more.end());
  }
  // A directory's entry is checked as a file's is, but for its length,
  // which its listing does not give: it needs one cluster at least.
  std::vector<std::string> paths, shown;
  std::vector<uint32_t> sizes;
  std::vector<bool> directories;
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (const Entry& e : listings[i]) {
      paths.push_back(MtoolsPath(Join(all[i], e.name)));
      shown.push_back(Join(all[i], e.longName.empty() ? e.name : e.longName));
      sizes.push_back(e.size);
      directories.push_back(e.directory());
    }
  }
  if (paths.empty()) return Chains::kWhole;
  const detail::MtoolsRun run = Run(d, "mshowfat", paths);
  std::vector<Chain> chains;
  if (!run.started || !run.whole || !ParseShown(run.out, paths, chains)) return Chains::kUnknown;
  struct Owned {
    Range range;
    std::size_t file;
  };
  std::vector<Owned> owned;
  std::size_t firstBroken = paths.size();
  for (std::size_t i = 0; i < chains.size(); ++i) {
    uint64_t count = 0;
    bool inside = true;
    for (const Range& r : chains[i].ranges) {
      count += uint64_t{r.last} - r.first + 1;
      inside = inside && r.first >= 2 && uint64_t{r.last} < uint64_t{d.clusters} + 2;
      owned.push_back({r, i});
    }
    const uint64_t needed = (uint64_t{sizes[i]} + d.clusterBytes - 1) / d.clusterBytes;
    const bool length = directories[i] ? count > 0 : count == needed;
    if (chains[i].intoFree || !inside || !length) firstBroken = std::min(firstBroken, i);
  }
  // A cluster in two chains, or twice in one (a loop).
  std::sort(owned.begin(), owned.end(),
            [](const Owned& a, const Owned& b) { return a.range.first < b.range.first; });
  for (std::size_t i = 1; i < owned.size(); ++i) {
    if (owned[i].range.first <= owned[i - 1].range.last) {
      firstBroken = std::min({firstBroken, owned[i].file, owned[i - 1].file});
    }
    if (owned[i].range.last < owned[i - 1].range.last)
      owned[i].range.last = owned[i - 1].range.last;
  }
  if (firstBroken < paths.size()) {
    file = shown[firstBroken];
    directory = directories[firstBroken];
    return Chains::kBroken;
  }
  // Whole as far as it printed, but a run that failed or said something
  // (a loop it stopped at) proves nothing.
  return run.clean() ? Chains::kWhole : Chains::kUnknown;
}

bool ChainsChecked(Image& d, const std::set<std::string>& keys) {
  if (!d.refused.empty()) return false;
  std::set<std::string> checked = keys;
  checked.insert("");
  std::string file;
  bool directory = false;
  const Chains found = CheckChains(d, checked, file, directory);
  d.checkedSinceWrite = true;
  if (found == Chains::kWhole) return true;
  if (found == Chains::kUnknown) {
    d.refused = "the cluster chains of its files cannot be checked (check the image with fsck.fat)";
  } else {
    d.refused = (directory ? "the directory " : "the file ") + file + " has a broken cluster chain";
    if (d.replacing.count(file))
      d.refused += ", and what it held cannot be put back through mtools";
    d.refused += " (repair the image with fsck.fat)";
  }
  Complain(d.letter, d.path, d.refused);
  return false;
}

bool CheckAfterFailedWrite(Image& d, const std::set<std::string>& keys) {
  if (!d.refused.empty()) return false;
  if (d.checkedSinceWrite || ChainsChecked(d, keys)) return true;
  NoteDamagedInRun();
  return false;
}

}  // namespace platform::image
