// Writing to an image: new files copied in beside their targets, staged in
// batches and moved into place at the commit, or, committed together, put
// in place through a staging directory; the image drive's files.
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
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

// Whether files just written into one directory hold what was written, as
// a new mtools run finds them: mcopy can end with 0 after a failed write of
// the FAT or of the data (EIO, or ENOSPC on the host), leaving a file short
// or broken. Small files are read back whole in one mcopy, larger ones
// checked by the size the listing gives. The listing is taken as it
// stands, so that new files beside their targets are not taken for
// replacements cut short.
bool WrittenAsMeant(Image& d, const std::string& dirKey, const std::vector<NewFile>& files) {
  std::vector<const NewFile*> small, large;
  for (const NewFile& f : files)
    (f.data->size() <= kPrefetchFileLimit ? small : large).push_back(&f);
  if (!large.empty()) {
    const detail::MtoolsRun listing =
        Run(d, "mdir", {"-a", "-f", dirKey.empty() ? "::/" : MtoolsPath(dirKey) + "/"});
    std::vector<Entry> entries;
    if (!listing.ok() || !ParseListing(listing.out, entries)) return false;
    for (const NewFile* f : large) {
      const std::string name = detail::UpperAscii(f->name);
      const bool sized = std::any_of(entries.begin(), entries.end(), [&](const Entry& e) {
        return (e.name == name || detail::UpperAscii(e.longName) == name) &&
               e.size == f->data->size();
      });
      if (!sized) return false;
    }
  }
  if (small.empty()) return true;
  const std::string temp = MakeTempDir();
  if (temp.empty()) return false;
  std::vector<std::string> args{"-n", "-b"};
  for (const NewFile* f : small) args.push_back(MtoolsPath(Join(dirKey, f->name)));
  args.push_back(temp + "/");
  const detail::MtoolsRun back = Run(d, "mcopy", args);
  // mcopy names the copy of a file given by name by that name.
  std::map<std::string, std::string> copies;
  bool same = CopiesIn(temp, copies) && back.done();
  for (const NewFile* f : small) {
    const auto it = copies.find(detail::UpperAscii(f->name));
    std::string bytes;
    same = same && it != copies.end() && ReadHostFile(it->second, bytes) && bytes == *f->data;
  }
  RemoveTree(temp);
  return same;
}

// Gives new files just written into one directory the attributes they
// are to have in place (mcopy gives the archive attribute only): one
// mattrib for each other set of attributes.
bool MarkAttributes(Image& d, const std::string& dirKey, const std::vector<NewFile>& files) {
  std::map<uint8_t, std::vector<std::string>> byAttributes;
  for (const NewFile& f : files)
    if (f.attributes != kAttrArchive)
      byAttributes[f.attributes].push_back(MtoolsPath(Join(dirKey, f.name)));
  for (auto& [attributes, paths] : byAttributes) {
    std::vector<std::string> args = AttributeArguments(attributes);
    args.insert(args.end(), paths.begin(), paths.end());
    if (!Run(d, "mattrib", args).clean()) return false;
  }
  return true;
}

// Puts new files into one directory of the image in one mcopy and checks
// them. On failure nothing of them stays.
DosError CopyIn(Image& d, const std::string& dirKey, const std::vector<NewFile>& files) {
  const std::string temp = MakeTempDir();
  if (temp.empty()) return detail::DosErrorOf(errno);
  std::vector<std::string> args{"-m", "-D", "o"};
  for (const NewFile& f : files) {
    const std::string host = temp + "/" + f.name;
    if (!WriteHostFile(host, *f.data, UnpackTime(f.packed))) {
      const DosError error = detail::DosErrorOf(errno);
      RemoveTree(temp);
      return error;
    }
    args.push_back(host);
  }
  args.push_back(MtoolsPath(dirKey) + (dirKey.empty() ? "" : "/"));
  const detail::MtoolsRun copy = Run(d, "mcopy", args);
  RemoveTree(temp);
  if (copy.done() && WrittenAsMeant(d, dirKey, files) && MarkAttributes(d, dirKey, files)) {
    for (const NewFile& f : files) Rewritten(d, dirKey, f.name);
    return kDosOk;
  }
  // Whatever mcopy left of the new files goes; the targets are untouched.
  // (Not started, it wrote nothing.)
  if (copy.started) {
    CheckAfterFailedWrite(d, {dirKey});
    std::vector<std::string> names;
    for (const NewFile& f : files) names.push_back(f.name);
    RemoveOwn(d, dirKey, names);
  }
  d.directories.erase(dirKey);
  return copy.done() ? ErrorOf(copy, kDosGeneralFailure) : ErrorOf(copy, kDosDiskFull);
}

// What a file just written on the image holds, kept as a listing would.
void Remember(Image& d, const std::string& dirKey, const std::string& name, const std::string& data,
              uint32_t packed, uint8_t attributes) {
  Entry e;
  e.name = name;
  e.attributes = attributes;
  e.size = static_cast<uint32_t>(data.size());
  e.time = ToTheMinute(packed);
  const auto dir = d.directories.find(dirKey);
  if (dir != d.directories.end()) dir->second.Put(e);
  d.contents[Join(dirKey, name)] = data;
}

namespace {

// The file NAME (its 8.3 name) in a listing, null when it is not there.
const Entry* FileIn(const std::vector<Entry>& entries, const std::string& name) {
  for (const Entry& e : entries)
    if (!e.directory() && e.name == name) return &e;
  return nullptr;
}

// Whether an entry of a listing has the long name `longName`.
bool LongNameIn(const std::vector<Entry>& entries, const std::string& longName) {
  const std::string wanted = detail::UpperAscii(longName);
  return std::any_of(entries.begin(), entries.end(),
                     [&](const Entry& e) { return detail::UpperAscii(e.longName) == wanted; });
}

}  // namespace

// The new file beside NAME takes its place: mmove removes the old file and
// renames the new one in one call; a stop between the two leaves the new
// file without its target, which the next listing renames. mmove can end
// with 0 having moved nothing (a write into the image that failed), or fail
// after the move: whatever it ended with, the move counts when a fresh
// listing shows the target with the new size and the new file's name gone.
// (Without a listing even when asked twice, a run that ended with 0 and
// said nothing is taken at its word.)
DosError Install(Image& d, const std::string& dirKey, const std::string& name,
                 const std::string& data, uint32_t packed, uint8_t attributes) {
  const std::string besideName = BesideName(name, data.size());
  const std::string beside = MtoolsPath(Join(dirKey, besideName));
  DosError rc = kDosOk;
  Directory* dir = ListDirectory(d, dirKey, rc);
  const Entry* old = dir ? dir->Find(name) : nullptr;
  if (!dir || (old && old->directory())) {
    // mmove would put the file into that directory.
    RemoveOwn(d, dirKey, {besideName});
    return dir ? kDosAccessDenied : rc;
  }
  const bool replacing = old != nullptr;
  if (replacing) d.replacing = {Join(dirKey, name)};
  const detail::MtoolsRun moved =
      Run(d, "mmove", {"-D", "o", beside, MtoolsPath(Join(dirKey, name))});
  std::vector<std::vector<Entry>> now;
  const bool listed = moved.started && ListNow(d, {dirKey}, now);
  const Entry* target = listed ? FileIn(now[0], name) : nullptr;
  const bool waiting = listed && LongNameIn(now[0], besideName);
  const bool inPlace = listed ? target && target->size == data.size() && !waiting : moved.clean();
  if (moved.started && !inPlace) CheckAfterFailedWrite(d, {dirKey});
  d.replacing.clear();
  if (!inPlace) {
    d.directories.erase(dirKey);
    d.contents.erase(Join(dirKey, name));
    // Not started, only renaming, or with the target still beside the new
    // file, it removed nothing: the new file goes now and the target stays
    // as it was. Else it may have removed the old file: the next listing
    // finds out and completes the move or removes the new file.
    if (!moved.started || !replacing || (waiting && target)) RemoveOwn(d, dirKey, {besideName});
    return moved.done() ? ErrorOf(moved, kDosGeneralFailure) : ErrorOf(moved);
  }
  Rewritten(d, dirKey, name);
  Remember(d, dirKey, name, data, packed, attributes);
  return kDosOk;
}

// Puts a file's new content on the image: written beside its target under
// its "quorven-new" name (with its attributes) and moved over it, so that a
// stop anywhere leaves the old file or the new (the next listing completes
// the move). A file of a new name goes the same way, renamed once it reads
// back whole: a write that fails between its entry and the FAT then leaves
// a "quorven-new" name, which the next start checks before anything else
// is written, never a file of its own name on free clusters.
DosError Store(Image& d, const std::string& dirKey, const std::string& name,
               const std::string& data, bool timeSet, uint32_t time, uint8_t attributes) {
  if (!d.writable) return kDosWriteProtected;
  DosError rc = kDosOk;
  Directory* dir = ListDirectory(d, dirKey, rc);
  if (!dir) return rc;
  const Entry* old = dir->Find(name);
  if (old && old->directory()) return kDosAccessDenied;
  const uint32_t packed = timeSet ? time : NowPacked();
  if (DosError rc = CopyIn(d, dirKey, {{BesideName(name, data.size()), &data, packed, attributes}}))
    return rc;
  return Install(d, dirKey, name, data, packed, attributes);
}

// A staged replacement that will not be committed as staged: its new file
// goes.
void Unstage(FileRecord& h) {
  if (!h.staged) return;
  h.staged = false;
  RemoveOwn(*h.drive, h.dirKey, {BesideName(h.name, h.stagedSize)});
}

// Puts the committing replacement and every other one still waiting for
// its commit in the same directory onto the image beside their targets, in
// one mcopy: an activation writes all its files before it commits them one
// by one, and each commit is then a single mmove. A stop before a commit
// leaves the new file beside an old one, which the next listing removes.
DosError Stage(FileRecord& committing) {
  Image& d = *committing.drive;
  std::vector<FileRecord*> batch{&committing};
  // One new file beside each target.
  std::vector<std::string> names{committing.name};
  for (auto& [slot, h] : OpenFiles())
    if (h->staged && h->drive == &d && h->dirKey == committing.dirKey) names.push_back(h->name);
  for (auto& [slot, h] : OpenFiles()) {
    if (!h->replacement || h->staged || h->drive != &d || h->dirKey != committing.dirKey ||
        std::find(names.begin(), names.end(), h->name) != names.end())
      continue;
    names.push_back(h->name);
    batch.push_back(h);
  }
  std::vector<NewFile> files;
  for (FileRecord* h : batch)
    files.push_back({BesideName(h->name, h->data.size()), &h->data,
                     h->timeSet ? h->time : NowPacked(), h->attributes});
  if (DosError rc = CopyIn(d, committing.dirKey, files)) return rc;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    batch[i]->staged = true;
    batch[i]->changedSinceStaged = false;
    batch[i]->stagedSize = batch[i]->data.size();
    batch[i]->stagedPacked = files[i].packed;
  }
  return kDosOk;
}

DosError OpenHandle(const Where& w, bool writing, bool keepContent, bool replacement,
                    std::unique_ptr<detail::File>& file) {
  FileRecord h;
  h.drive = w.drive;
  h.dos = w.dos();
  h.dirKey = w.dirKey;
  h.name = w.name;
  h.writing = writing;
  h.replacement = replacement;
  h.mustStore = writing && !keepContent;
  if (keepContent) {
    if (DosError rc = Content(*w.drive, w, h.data)) return rc;
  }
  file = FileOf(std::move(h));
  return kDosOk;
}

// mtools writes every DOS name as its short name except one holding an
// apostrophe, which it keeps only as a long name over a short name of its
// own making: a new entry of that name would get another DOS name.
bool MtoolsKeepsName(const std::string& name) {
  return name.find('\'') == std::string::npos;
}

DosError CheckWritable(Where& w, bool readOnlyToo) {
  if (!w.drive->writable) return kDosWriteProtected;
  if (w.root() || w.directory()) return kDosAccessDenied;
  if (!w.exists && !MtoolsKeepsName(w.name)) return kDosAccessDenied;
  if (readOnlyToo) return kDosOk;
  if (DosError rc = KnowAttributes(w)) return rc;
  if (w.exists && (w.entry.attributes & kAttrReadOnly)) return kDosAccessDenied;
  return kDosOk;
}

namespace {

// A file open on an image: its content held here until it is stored.
class ImageFile final : public detail::File {
 public:
  explicit ImageFile(FileRecord h) : h_(std::move(h)) { Join(); }
  ~ImageFile() override { Leave(); }

  DosError Read(void* buffer, std::size_t count, std::size_t& done) override {
    done = 0;
    if (DosError rc = detail::InjectedFault(FileOp::kRead, h_.dos)) return rc;
    if (h_.position < h_.data.size()) {
      done = std::min(count, h_.data.size() - h_.position);
      std::memcpy(buffer, h_.data.data() + h_.position, done);
      h_.position += done;
    }
    return kDosOk;
  }

  DosError Write(const void* buffer, std::size_t count, std::size_t& done) override {
    done = 0;
    if (!h_.writing) return kDosAccessDenied;
    if (DosError rc = detail::InjectedFault(FileOp::kWrite, h_.dos)) return rc;
    // DOS sizes are 32 bits.
    if (h_.position + count > UINT32_MAX) return kDosDiskFull;
    if (h_.data.size() < h_.position + count) h_.data.resize(h_.position + count, '\0');
    std::memcpy(h_.data.data() + h_.position, buffer, count);
    h_.position += count;
    done = count;
    h_.mustStore = true;
    h_.changedSinceStaged = h_.staged;
    return kDosOk;
  }

  DosError Seek(int64_t offset, int whence, uint64_t& position) override {
    if (DosError rc = detail::InjectedFault(FileOp::kSeek, h_.dos)) return rc;
    if (whence < 0 || whence > 2) return kDosInvalidFunction;
    const int64_t base = whence == 0   ? 0
                         : whence == 1 ? static_cast<int64_t>(h_.position)
                                       : static_cast<int64_t>(h_.data.size());
    if (base + offset < 0) return kDosInvalidFunction;
    h_.position = static_cast<std::size_t>(base + offset);
    position = h_.position;
    return kDosOk;
  }

  DosError Truncate() override {
    if (!h_.writing) return kDosAccessDenied;
    if (DosError rc = detail::InjectedFault(FileOp::kTruncate, h_.dos)) return rc;
    h_.data.resize(h_.position, '\0');
    h_.mustStore = true;
    h_.changedSinceStaged = h_.staged;
    return kDosOk;
  }

  DosError Size(uint64_t& size) override {
    size = h_.data.size();
    return kDosOk;
  }

  DosError GetTime(uint32_t& packedTime) override {
    if (h_.timeSet) {
      packedTime = h_.time;
      return kDosOk;
    }
    DosError rc = kDosOk;
    Directory* dir = ListDirectory(*h_.drive, h_.dirKey, rc);
    if (!dir) return rc;
    const Entry* e = dir->Find(h_.name);
    packedTime = e && !h_.mustStore ? e->time : ToTheMinute(NowPacked());
    return kDosOk;
  }

  DosError SetTime(uint32_t packedTime) override {
    if (DosError rc = detail::InjectedFault(FileOp::kSetTime, h_.dos)) return rc;
    if (!h_.writing && !h_.drive->writable) return kDosWriteProtected;
    h_.timeSet = true;
    h_.time = packedTime;
    h_.changedSinceStaged = h_.staged;
    return kDosOk;
  }

  bool Replacement() const override { return h_.replacement; }
  bool Discardable() const override { return h_.writing; }

  // Given to the new file as it is written beside its target.
  DosError SetNewAttributes(uint8_t attributes) override {
    if (DosError rc = detail::InjectedFault(FileOp::kSetAttributes, h_.dos)) return rc;
    if (!h_.drive->writable) return kDosWriteProtected;
    h_.attributes = attributes;
    h_.changedSinceStaged = h_.staged;
    return kDosOk;
  }

  // Each end leaves the open files first, so that what it does to the
  // others (staging a batch) no longer counts this one among them.
  DosError Close() override {
    Leave();
    FileRecord& closing = h_;
    if (DosError rc = detail::InjectedFault(FileOp::kClose, closing.dos)) return rc;
    // Closing a replacement without its commit keeps the target.
    Unstage(closing);
    if (closing.replacement || !(closing.mustStore || closing.timeSet)) return kDosOk;
    return Store(*closing.drive, closing.dirKey, closing.name, closing.data, closing.timeSet,
                 closing.time);
  }

  DosError Commit() override {
    if (DosError rc = CommitFault()) return rc;
    return CommitRest();
  }

  // The first part of a commit: the file leaves the open files, and a fault
  // made to fail the commit ends it here (its staged copy removed).
  DosError CommitFault() {
    Leave();
    if (DosError rc = detail::InjectedFault(FileOp::kCommit, h_.dos)) {
      Unstage(h_);
      return rc;
    }
    return kDosOk;
  }

  // The rest: the new content put in place.
  DosError CommitRest() {
    FileRecord& closing = h_;
    Image& d = *closing.drive;
    if (closing.changedSinceStaged) Unstage(closing);
    if (!closing.staged) {
      // Another handle's new file beside the same target would be taken for
      // this one's: it goes, and is staged again at that handle's commit.
      for (auto& [slot, other] : OpenFiles())
        if (other->staged && other->drive == &d && other->dirKey == closing.dirKey &&
            other->name == closing.name)
          Unstage(*other);
      const bool alone =
          std::none_of(OpenFiles().begin(), OpenFiles().end(), [&](const auto& other) {
            return other.second->replacement && !other.second->staged &&
                   other.second->drive == &d && other.second->dirKey == closing.dirKey;
          });
      if (alone)
        return Store(d, closing.dirKey, closing.name, closing.data, closing.timeSet, closing.time,
                     closing.attributes);
      if (DosError rc = Stage(closing)) return rc;
    }
    return Install(d, closing.dirKey, closing.name, closing.data, closing.stagedPacked,
                   closing.attributes);
  }

  DosError Discard() override { return Abandon(); }

  FileRecord& Record() { return h_; }

  // Back among the open files, after a commit that did not come to it.
  void Join() {
    auto& open = OpenFiles();
    const auto it = open.find(slot_);
    if (it != open.end() && it->second == &h_) return;
    slot_ = 0;
    while (open.count(slot_)) ++slot_;
    open[slot_] = &h_;
  }

  DosError Abandon() override {
    Leave();
    Unstage(h_);
    return kDosOk;
  }

 private:
  void Leave() {
    auto& open = OpenFiles();
    const auto it = open.find(slot_);
    if (it != open.end() && it->second == &h_) open.erase(it);
  }

  FileRecord h_;
  int slot_ = 0;
};

}  // namespace

std::unique_ptr<detail::File> FileOf(FileRecord h) {
  return std::make_unique<ImageFile>(std::move(h));
}

namespace {

std::string DirectoryArgument(const std::string& key) {
  return key.empty() ? "::/" : MtoolsPath(key) + "/";
}

}  // namespace

// The staging directory beside the targets goes with what is left in it.
// One that cannot be removed now is removed by the next listing of its
// directory or, at the latest, when the image is closed.
bool RemoveStage(Image& d, const std::string& key) {
  if (Run(d, "mdeltree", {MtoolsPath(Join(key, kStageName))}).clean()) {
    d.stages.erase(key);
    return true;
  }
  d.stages.insert(key);
  d.directories.erase(key);
  return false;
}

namespace {

// The files of the staging directory as mdir lists them; false when the
// listing is not whole.
bool ListStage(Image& d, const std::string& key, std::vector<Entry>& entries) {
  const detail::MtoolsRun listing =
      Run(d, "mdir", {"-a", "-f", DirectoryArgument(Join(key, kStageName))});
  return listing.ok() && ParseListing(listing.out, entries);
}

// Puts the new files of `files` (replacements of distinct targets in one
// directory, gone from the open files) in place in their order with as few
// mtools calls as the order allows: all are copied into the staging
// directory beside their targets in one mcopy and read back in one more,
// then moved over their targets in one mmove, which is split only where a
// new name would come before the replacement of an existing one (a new
// name can fail for want of room in the directory while mmove goes on
// with the next), and at the end of each phase (`phaseEnds`): the files of
// a later phase are moved only once a fresh listing shows every file of the
// phases before in place, since mmove goes on after a file it could not
// move. `committed` counts those in place; on a failure the staged copies
// go, and the targets from the failed one on are kept.
DosError CommitStaged(const std::vector<ImageFile*>& files, const std::vector<bool>& phaseEnds,
                      std::size_t& committed) {
  committed = 0;
  FileRecord& lead = files.front()->Record();
  Image& d = *lead.drive;
  const std::string key = lead.dirKey;
  DosError rc = kDosOk;
  Directory* dir = d.writable ? ListDirectory(d, key, rc) : nullptr;
  bool fallBack = !dir;
  std::vector<bool> existed;
  for (ImageFile* f : files) {
    const Entry* old = dir ? dir->Find(f->Record().name) : nullptr;
    fallBack = fallBack || (old && old->directory());
    existed.push_back(old != nullptr);
  }
  if (fallBack) {
    // One by one, each with the answer a commit of its own gives.
    for (ImageFile* f : files) {
      if (DosError rc = f->CommitRest()) return rc;
      ++committed;
    }
    return kDosOk;
  }
  const std::string temp = MakeTempDir();
  if (temp.empty()) return detail::DosErrorOf(errno);
  const std::string folder = temp + "/" + kStageName;
  std::vector<NewFile> staged;
  std::string note;
  bool written = mkdir(folder.c_str(), 0700) == 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    FileRecord& h = files[i]->Record();
    const uint32_t packed = h.timeSet ? h.time : NowPacked();
    staged.push_back({h.name, &h.data, packed, h.attributes});
    if (existed[i]) note += std::to_string(h.data.size()) + " " + h.name + "\r\n";
    written = written && WriteHostFile(folder + "/" + h.name, h.data, UnpackTime(packed));
  }
  note += kStageNoteEnd + "\r\n";
  written = written && WriteHostFile(folder + "/" + kStageNote, note, std::time(nullptr));
  if (!written) {
    const DosError error = detail::DosErrorOf(errno);
    RemoveTree(temp);
    return error;
  }
  const detail::MtoolsRun copy =
      Run(d, "mcopy", {"-s", "-m", "-D", "o", folder, DirectoryArgument(key)});
  RemoveTree(temp);
  const std::string stageKey = Join(key, kStageName);
  if (!copy.done() || !WrittenAsMeant(d, stageKey, staged) ||
      !MarkAttributes(d, stageKey, staged)) {
    // Nothing of them stays; the targets are untouched. (Not started, it
    // wrote nothing.)
    if (copy.started && CheckAfterFailedWrite(d, {key})) RemoveStage(d, key);
    return copy.done() ? ErrorOf(copy, kDosGeneralFailure) : ErrorOf(copy, kDosDiskFull);
  }
  auto placed = [&](std::size_t i) {
    FileRecord& h = files[i]->Record();
    Rewritten(d, key, h.name);
    Remember(d, key, h.name, h.data, staged[i].packed, h.attributes);
    ++committed;
  };
  auto endsPhase = [&](std::size_t i) { return i < phaseEnds.size() && phaseEnds[i]; };
  // How many files from the first on a fresh listing of the directory and
  // the staging directory shows in place (the target of the new size, the
  // new file gone from the staging directory); `upTo` when all of them are.
  // (Without a listing even when asked twice, the moves that said nothing
  // are taken at their word.) firstSuspect: the first file of the first
  // move that ended with 0 and said something.
  std::size_t firstSuspect = files.size();
  auto inPlace = [&](std::size_t upTo) {
    std::vector<std::vector<Entry>> now;
    if (!ListNow(d, {key, stageKey}, now)) return std::min(firstSuspect, upTo);
    std::size_t n = 0;
    while (n < upTo) {
      const FileRecord& h = files[n]->Record();
      const Entry* target = FileIn(now[0], h.name);
      if (!target || target->size != h.data.size() || FileIn(now[1], h.name)) break;
      ++n;
    }
    return n;
  };
  auto fail = [&](std::size_t kept, DosError error) {
    committed = kept;
    // A move that did not do what it was to may have freed a target's
    // clusters: the staging directory then stays, for the next start to
    // check again.
    if (CheckAfterFailedWrite(d, {key})) RemoveStage(d, key);
    d.replacing.clear();
    d.directories.erase(key);
    for (std::size_t i = committed; i < files.size(); ++i)
      d.contents.erase(Join(key, files[i]->Record().name));
    return error;
  };
  // How many of the files before `end` are in place, when `end` ends a
  // phase followed by another (`end` otherwise): a phase is in place before
  // the next one is started.
  auto phaseShown = [&](std::size_t end) {
    return end == files.size() || !endsPhase(end - 1) ? end : inPlace(end);
  };
  for (std::size_t at = 0; at < files.size();) {
    std::size_t end = at + 1;
    bool anyNew = !existed[at];
    while (end < files.size() && !endsPhase(end - 1) && !(existed[end] && anyNew)) {
      anyNew = anyNew || !existed[end];
      ++end;
    }
    std::vector<std::string> args{"-D", "o"};
    d.replacing.clear();
    for (std::size_t i = at; i < end; ++i) {
      args.push_back(MtoolsPath(Join(stageKey, files[i]->Record().name)));
      if (existed[i]) d.replacing.insert(Join(key, files[i]->Record().name));
    }
    args.push_back(DirectoryArgument(key));
    const detail::MtoolsRun moved = Run(d, "mmove", args);
    if (moved.done()) {
      if (!moved.clean()) firstSuspect = std::min(firstSuspect, at);
      for (std::size_t i = at; i < end; ++i) placed(i);
      if (const std::size_t shown = phaseShown(end); shown < end)
        return fail(shown, kDosGeneralFailure);
      at = end;
      continue;
    }
    // mmove goes on after a file it could not move: those still in the
    // staging directory were not moved. Each of them is tried once more on
    // its own, in order; the first that fails again ends the commit, and
    // those in place before it count as committed.
    std::vector<Entry> left;
    bool retried = moved.started && ListStage(d, key, left);
    for (std::size_t i = at; i < end && retried; ++i) {
      const std::string& name = files[i]->Record().name;
      const bool waiting =
          std::any_of(left.begin(), left.end(), [&](const Entry& e) { return e.name == name; });
      retried = !waiting ||
                Run(d, "mmove",
                    {"-D", "o", MtoolsPath(Join(stageKey, name)), MtoolsPath(Join(key, name))})
                    .done();
      if (retried) placed(i);
    }
    if (retried) {
      const std::size_t shown = phaseShown(end);
      if (shown < end) return fail(shown, kDosGeneralFailure);
      at = end;
      continue;
    }
    return fail(committed, ErrorOf(moved));
  }
  // Every mmove ended with 0, which alone proves nothing: those in place
  // before the first that is not count as committed.
  const std::size_t shown = inPlace(files.size());
  if (shown < files.size()) return fail(shown, kDosGeneralFailure);
  d.replacing.clear();
  // Only the note is left.
  RemoveStage(d, key);
  return kDosOk;
}

}  // namespace

// The staging directory of a commit that a stop cut short, found in the
// listing `entries` of its directory: a file in it whose target is gone
// (the stop fell inside the move, between the delete and the rename) is
// complete where the note gives its size, and takes its target's place;
// every other is a new file whose commit did not come, and goes with the
// directory. False when a complete file could not take its place: the
// listing would lack it.
bool CompleteStage(Image& d, const std::string& key, const std::vector<Entry>& entries,
                   std::vector<Entry>& kept) {
  const std::string stageKey = Join(key, kStageName);
  std::vector<Entry> waiting;
  if (!ListStage(d, key, waiting)) return false;
  waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                               [](const Entry& e) {
                                 return e.directory() || detail::UpperAscii(e.longName) ==
                                                             detail::UpperAscii(kStageNote);
                               }),
                waiting.end());
  std::vector<Entry> complete;
  if (!waiting.empty()) {
    std::map<std::string, uint32_t> sizes;
    const std::string temp = MakeTempDir();
    if (temp.empty()) return false;
    const detail::MtoolsRun copy =
        Run(d, "mcopy", {"-n", "-b", MtoolsPath(Join(stageKey, kStageNote)), temp + "/"});
    std::string note;
    if (copy.done() && ReadHostFile(temp + "/" + kStageNote, note)) {
      std::istringstream lines(note);
      std::string line;
      std::map<std::string, uint32_t> read;
      while (std::getline(lines, line)) {
        line = Trim(line);
        if (line == kStageNoteEnd) {
          sizes = std::move(read);  // only a whole note counts
          break;
        }
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos || blank == 0 ||
            line.find_first_not_of("0123456789") != blank)
          break;
        read[detail::UpperAscii(line.substr(blank + 1))] =
            static_cast<uint32_t>(std::strtoul(line.substr(0, blank).c_str(), nullptr, 10));
      }
    }
    RemoveTree(temp);
    for (const Entry& e : waiting) {
      const auto size = sizes.find(e.name);
      const bool present = std::any_of(entries.begin(), entries.end(),
                                       [&](const Entry& o) { return o.name == e.name; });
      if (!present && e.longName.empty() && size != sizes.end() && size->second == e.size)
        complete.push_back(e);
    }
  }
  if (!complete.empty()) {
    std::vector<std::string> args{"-D", "o"};
    for (const Entry& e : complete) args.push_back(MtoolsPath(Join(stageKey, e.name)));
    args.push_back(DirectoryArgument(key));
    // Left in place, the only copies wait for a later listing.
    if (!Run(d, "mmove", args).clean()) return false;
    for (Entry e : complete) {
      e.attributes = kAttrArchive;
      kept.push_back(e);
    }
  }
  RemoveStage(d, key);  // what stays is removed by a later listing
  return true;
}

DosError CommitTogether(const std::vector<std::unique_ptr<detail::File>>& files,
                        const std::vector<bool>& phaseEnds, std::size_t& committed) {
  committed = 0;
  std::vector<ImageFile*> all;
  // The image drive opens only its own files.
  for (const auto& f : files) all.push_back(static_cast<ImageFile*>(f.get()));
  for (std::size_t i = 0; i < all.size();) {
    // The files from i on that go together: replacements in one directory
    // of one image, not yet on it, each of its own target, whose names
    // mtools writes as they are.
    const FileRecord& lead = all[i]->Record();
    std::set<std::string> names;
    std::size_t end = i;
    while (end < all.size()) {
      const FileRecord& h = all[end]->Record();
      if (!h.replacement || h.staged || h.drive != lead.drive || h.dirKey != lead.dirKey ||
          !MtoolsKeepsName(h.name) || !names.insert(h.name).second)
        break;
      ++end;
    }
    if (end - i < 2) {
      if (DosError rc = all[i]->Commit()) return rc;
      ++committed;
      ++i;
      continue;
    }
    // A commit made to fail ends the group before it.
    std::size_t fault = i;
    DosError faultRc = kDosOk;
    while (fault < end && !(faultRc = all[fault]->CommitFault())) ++fault;
    std::size_t done = 0;
    DosError rc = kDosOk;
    if (fault - i >= 2) {
      const auto ends = [&](std::size_t k) { return k < phaseEnds.size() && phaseEnds[k]; };
      std::vector<bool> groupEnds;
      for (std::size_t k = i; k < fault; ++k) groupEnds.push_back(ends(k));
      rc = CommitStaged(std::vector<ImageFile*>(all.begin() + i, all.begin() + fault), groupEnds,
                        done);
    } else if (fault > i) {
      rc = all[i]->CommitRest();
      done = rc ? 0 : 1;
    }
    committed += done;
    if (rc || faultRc) {
      // The ones after the failed one stay open.
      for (std::size_t k = committed + 1; k < all.size(); ++k) all[k]->Join();
      return rc ? rc : faultRc;
    }
    i = end;
  }
  return kDosOk;
}

}  // namespace platform::image
