// Writing to an image: new files copied in beside their targets, staged in
// batches and moved into place at the commit; the image drive's files.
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
  if (copy.done() && WrittenAsMeant(d, dirKey, files)) {
    for (const NewFile& f : files) Rewritten(d, dirKey, f.name);
    return kDosOk;
  }
  // Whatever mcopy left of the new files goes; the targets are untouched.
  // (Not started, it wrote nothing.)
  if (copy.started) {
    std::vector<std::string> names;
    for (const NewFile& f : files) names.push_back(f.name);
    RemoveOwn(d, dirKey, names);
  }
  d.directories.erase(dirKey);
  return copy.done() ? ErrorOf(copy, kDosGeneralFailure) : ErrorOf(copy, kDosDiskFull);
}

// What a file just written on the image holds, kept as a listing would.
void Remember(Image& d, const std::string& dirKey, const std::string& name, const std::string& data,
              uint32_t packed) {
  Entry e;
  e.name = name;
  e.attributes = kAttrArchive;
  e.size = static_cast<uint32_t>(data.size());
  e.time = ToTheMinute(packed);
  const auto dir = d.directories.find(dirKey);
  if (dir != d.directories.end()) dir->second.Put(e);
  d.contents[Join(dirKey, name)] = data;
}

// The new file beside NAME takes its place: mmove removes the old file and
// renames the new one in one call; a stop between the two leaves the new
// file without its target, which the next listing renames.
DosError Install(Image& d, const std::string& dirKey, const std::string& name,
                 const std::string& data, uint32_t packed) {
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
  const detail::MtoolsRun moved =
      Run(d, "mmove", {"-D", "o", beside, MtoolsPath(Join(dirKey, name))});
  if (!moved.done()) {
    d.directories.erase(dirKey);
    d.contents.erase(Join(dirKey, name));
    // Not started, or only renaming, it removed nothing: the new file goes
    // now and the target stays as it was. Else it may have removed the old
    // file: the next listing finds out and completes the move or removes
    // the new file.
    if (!moved.started || !replacing) RemoveOwn(d, dirKey, {besideName});
    return ErrorOf(moved);
  }
  Rewritten(d, dirKey, name);
  Remember(d, dirKey, name, data, packed);
  return kDosOk;
}

// Puts a file's new content on the image. A new name is one mcopy; an
// existing file is replaced by the new file written beside it under its
// "quorven-new" name and moved over it, so that a stop anywhere leaves the
// old file or the new (the next listing completes the move).
DosError Store(Image& d, const std::string& dirKey, const std::string& name,
               const std::string& data, bool timeSet, uint32_t time) {
  if (!d.writable) return kDosWriteProtected;
  DosError rc = kDosOk;
  Directory* dir = ListDirectory(d, dirKey, rc);
  if (!dir) return rc;
  const Entry* old = dir->Find(name);
  if (old && old->directory()) return kDosAccessDenied;
  const uint32_t packed = timeSet ? time : NowPacked();
  if (old) {
    if (DosError rc = CopyIn(d, dirKey, {{BesideName(name, data.size()), &data, packed}}))
      return rc;
    return Install(d, dirKey, name, data, packed);
  }
  if (DosError rc = CopyIn(d, dirKey, {{name, &data, packed}})) return rc;
  Remember(d, dirKey, name, data, packed);
  return kDosOk;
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
    files.push_back(
        {BesideName(h->name, h->data.size()), &h->data, h->timeSet ? h->time : NowPacked()});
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

DosError CheckWritable(Where& w) {
  if (!w.drive->writable) return kDosWriteProtected;
  if (w.root() || w.directory()) return kDosAccessDenied;
  if (!w.exists && !MtoolsKeepsName(w.name)) return kDosAccessDenied;
  if (DosError rc = KnowAttributes(w)) return rc;
  if (w.exists && (w.entry.attributes & kAttrReadOnly)) return kDosAccessDenied;
  return kDosOk;
}

namespace {

// A file open on an image: its content held here until it is stored.
class ImageFile final : public detail::File {
 public:
  explicit ImageFile(FileRecord h) : h_(std::move(h)) {
    auto& open = OpenFiles();
    while (open.count(slot_)) ++slot_;
    open[slot_] = &h_;
  }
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
    Leave();
    FileRecord& closing = h_;
    if (DosError rc = detail::InjectedFault(FileOp::kCommit, closing.dos)) {
      Unstage(closing);
      return rc;
    }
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
        return Store(d, closing.dirKey, closing.name, closing.data, closing.timeSet, closing.time);
      if (DosError rc = Stage(closing)) return rc;
    }
    return Install(d, closing.dirKey, closing.name, closing.data, closing.stagedPacked);
  }

  DosError Discard() override { return Abandon(); }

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

}  // namespace platform::image
