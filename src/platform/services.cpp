// The file services of dos.h over drives of any kind: a call on a path goes
// to the drive its letter names, a call on a handle to the open file the
// handle stands for. Nothing above the platform layer knows which kind a
// drive is, and no handle number tells it.
#include <map>
#include <memory>

#include "platform/dos.h"
#include "platform/drives/directory_drive.h"
#include "platform/drives/drive.h"
#include "platform/images/image_drive.h"

namespace platform {

namespace {

// What a handle stands for: the open file, and the drive that opened it.
struct Handle {
  std::unique_ptr<detail::File> file;
  detail::Drive* drive = nullptr;
};

// The open files by handle, and whether the end action that removes the
// uncommitted copies is in place (ending the run drops the end actions, so
// the first copy of each run adds it again). Reset abandons every file.
struct OpenFiles {
  std::map<int, Handle> handles;
  bool discardAtEndAdded = false;
};

// Never destroyed: files still open in static records are let go after it
// at the process exit.
OpenFiles& TheOpenFiles() {
  static auto* open = new OpenFiles;
  return *open;
}

std::map<int, Handle>& Handles() {
  return TheOpenFiles().handles;
}

// A copy or new file that was not committed when the run ends is removed
// with its handle: the file it stood for keeps its old content, and no copy
// (of the program file: its whole size) is left beside it.
void DiscardCopiesAtEnd() {
  TheOpenFiles().discardAtEndAdded = false;
  auto& handles = Handles();
  for (auto it = handles.begin(); it != handles.end();) {
    if (!it->second.file->CopyOnHost()) {
      ++it;
      continue;
    }
    IgnoreResult(it->second.file->Abandon());  // the run is ending: nobody to tell
    it = handles.erase(it);
  }
}

// DOS handles 0 to 4 are the standard devices; files start at 5.
DosError AddHandle(DosError opened, std::unique_ptr<detail::File>& file, detail::Drive& drive,
                   int& handle) {
  if (opened != kDosOk) return opened;
  if (file->CopyOnHost() && !TheOpenFiles().discardAtEndAdded) {
    TheOpenFiles().discardAtEndAdded = true;
    AddEndAction(DiscardCopiesAtEnd);
  }
  auto& handles = Handles();
  int number = 5;
  while (handles.count(number)) ++number;
  handles[number] = Handle{std::move(file), &drive};
  handle = number;
  return kDosOk;
}

detail::File* FileOf(int handle) {
  auto& handles = Handles();
  const auto it = handles.find(handle);
  return it == handles.end() ? nullptr : it->second.file.get();
}

// Ends the handle's file through `end` (the handle goes, also when that
// fails).
template <typename End>
DosError EndHandle(int handle, End end) {
  auto& handles = Handles();
  const auto it = handles.find(handle);
  if (it == handles.end()) return kDosInvalidHandle;
  std::unique_ptr<detail::File> file = std::move(it->second.file);
  handles.erase(it);
  return end(*file);
}

}  // namespace

namespace detail {

DosError Drive::CommitFiles(const std::vector<std::unique_ptr<File>>& files,
                            const std::vector<bool>& phaseEnds, std::size_t& committed,
                            bool& syncFailed) {
  committed = 0;
  syncFailed = false;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (DosError rc = files[i]->Commit()) return rc;
    ++committed;
    if (i >= phaseEnds.size() || !phaseEnds[i]) continue;
    if (DosError rc = SyncHeldDirectories()) {
      syncFailed = true;
      return rc;
    }
  }
  return kDosOk;
}

void AbandonAllFiles() {
  // Abandoning commits nothing, so there is no failure to report.
  while (!Handles().empty())
    IgnoreResult(EndHandle(Handles().begin()->first, [](File& f) { return f.Abandon(); }));
}

void AbandonFilesOf(const Drive& drive) {
  auto& handles = Handles();
  for (auto it = handles.begin(); it != handles.end();) {
    if (it->second.drive != &drive) {
      ++it;
      continue;
    }
    IgnoreResult(it->second.file->Abandon());  // its drive goes: nothing is stored
    it = handles.erase(it);
  }
}

Drive* MountOther(char letter, const std::string& mapped) {
  return image::OpenDrive(letter, mapped) ? &image::Kind() : nullptr;
}

void UnmountOthers() {
  // The files open on images go with them, their staged copies removed.
  AbandonFilesOf(image::Kind());
  image::CloseDrives();
}

}  // namespace detail

void HoldDriveComplaints(bool hold) {
  image::HoldComplaints(hold);
}

std::string DriveComplaint(char letter) {
  return image::Complaint(letter);
}

using detail::DriveOfPath;

DosError FindFiles(const std::string& pattern, uint8_t attributeMask,
                   std::vector<FindEntry>& found) {
  return DriveOfPath(pattern).FindFiles(pattern, attributeMask, found);
}
DosError OpenFile(const std::string& path, OpenMode mode, int& handle) {
  detail::Drive& drive = DriveOfPath(path);
  std::unique_ptr<detail::File> file;
  return AddHandle(drive.OpenFile(path, mode, file), file, drive, handle);
}
DosError FindAndOpenFile(const std::string& path, int& handle, bool& found) {
  detail::Drive& drive = DriveOfPath(path);
  std::unique_ptr<detail::File> file;
  return AddHandle(drive.FindAndOpenFile(path, file, found), file, drive, handle);
}
DosError CreateFile(const std::string& path, int& handle) {
  detail::Drive& drive = DriveOfPath(path);
  std::unique_ptr<detail::File> file;
  return AddHandle(drive.CreateFile(path, file), file, drive, handle);
}
DosError OpenFileTransacted(const std::string& path, int& handle) {
  detail::Drive& drive = DriveOfPath(path);
  std::unique_ptr<detail::File> file;
  return AddHandle(drive.OpenFileTransacted(path, file), file, drive, handle);
}
DosError CreateReplacement(const std::string& target, int& handle, bool readOnlyToo) {
  detail::Drive& drive = DriveOfPath(target);
  std::unique_ptr<detail::File> file;
  return AddHandle(drive.CreateReplacement(target, file, readOnlyToo), file, drive, handle);
}
DosError CreateLinkedReplacement(const std::string& source, const std::string& target, int& handle,
                                 bool readOnlyToo) {
  detail::Drive& drive = DriveOfPath(target);
  std::unique_ptr<detail::File> file;
  return AddHandle(drive.CreateLinkedReplacement(source, target, file, readOnlyToo), file, drive,
                   handle);
}
DosError CommitReplacement(int handle) {
  detail::File* file = FileOf(handle);
  if (!file || !file->Replacement()) return kDosInvalidHandle;
  return EndHandle(handle, [](detail::File& f) { return f.Commit(); });
}
DosError CommitReplacements(const std::vector<int>& handles, const std::vector<bool>& phaseEnds,
                            std::size_t& committed, bool& syncFailed) {
  committed = 0;
  syncFailed = false;
  auto& open = Handles();
  std::size_t i = 0;
  while (i < handles.size()) {
    // The handles from i on that stand for replacements on one drive go to
    // that drive together, taken out of the table as a commit ends them.
    const auto first = open.find(handles[i]);
    if (first == open.end() || !first->second.file->Replacement()) return kDosInvalidHandle;
    detail::Drive* drive = first->second.drive;
    std::vector<std::unique_ptr<detail::File>> files;
    std::vector<bool> ends;
    std::size_t next = i;
    for (; next < handles.size(); ++next) {
      const auto it = open.find(handles[next]);
      if (it == open.end() || it->second.drive != drive || !it->second.file->Replacement()) break;
      files.push_back(std::move(it->second.file));
      ends.push_back(next < phaseEnds.size() && phaseEnds[next]);
      open.erase(it);
    }
    std::size_t done = 0;
    const DosError rc = drive->CommitFiles(files, ends, done, syncFailed);
    committed += done;
    if (rc != kDosOk) {
      // The ones after the failed one (after the phase whose sync failed)
      // are open as they were.
      for (std::size_t k = syncFailed ? done : done + 1; k < files.size(); ++k)
        open[handles[i + k]] = Handle{std::move(files[k]), drive};
      return rc;
    }
    i = next;
  }
  return kDosOk;
}
DosError DiscardReplacement(int handle) {
  detail::File* file = FileOf(handle);
  if (!file || !file->Discardable()) return kDosInvalidHandle;
  return EndHandle(handle, [](detail::File& f) { return f.Discard(); });
}
DosError ReadFile(int handle, void* buffer, std::size_t count, std::size_t& done) {
  detail::File* file = FileOf(handle);
  if (!file) {
    done = 0;
    return kDosInvalidHandle;
  }
  return file->Read(buffer, count, done);
}
DosError WriteFile(int handle, const void* buffer, std::size_t count, std::size_t& done) {
  detail::File* file = FileOf(handle);
  if (!file) {
    done = 0;
    return kDosInvalidHandle;
  }
  return file->Write(buffer, count, done);
}
DosError SeekFile(int handle, int64_t offset, int whence, uint64_t& position) {
  detail::File* file = FileOf(handle);
  return file ? file->Seek(offset, whence, position) : kDosInvalidHandle;
}
DosError TruncateFile(int handle) {
  detail::File* file = FileOf(handle);
  return file ? file->Truncate() : kDosInvalidHandle;
}
DosError FileSizeOf(int handle, uint64_t& size) {
  detail::File* file = FileOf(handle);
  return file ? file->Size(size) : kDosInvalidHandle;
}
DosError CloseFile(int handle) {
  return EndHandle(handle, [](detail::File& f) { return f.Close(); });
}
DosError AbandonFile(int handle) {
  return EndHandle(handle, [](detail::File& f) { return f.Abandon(); });
}
DosError GetHandleTime(int handle, uint32_t& packedTime) {
  detail::File* file = FileOf(handle);
  return file ? file->GetTime(packedTime) : kDosInvalidHandle;
}
DosError SetHandleTime(int handle, uint32_t packedTime) {
  detail::File* file = FileOf(handle);
  return file ? file->SetTime(packedTime) : kDosInvalidHandle;
}
DosError SetReplacementAttributes(int handle, uint8_t attributes) {
  detail::File* file = FileOf(handle);
  if (!file || !file->Replacement()) return kDosInvalidHandle;
  return file->SetNewAttributes(attributes);
}
DosError RenameFile(const std::string& from, const std::string& to) {
  // A rename stays on its drive's kind; across kinds it is across devices.
  detail::Drive& drive = DriveOfPath(from);
  if (&drive != &DriveOfPath(to)) return kDosNotSameDevice;
  return drive.RenameFile(from, to);
}
DosError DeleteFile(const std::string& path) {
  return DriveOfPath(path).DeleteFile(path);
}
DosError GetAttributes(const std::string& path, uint8_t& attributes) {
  return DriveOfPath(path).GetAttributes(path, attributes);
}
DosError SetAttributes(const std::string& path, uint8_t attributes) {
  return DriveOfPath(path).SetAttributes(path, attributes);
}
DosError GetFileTime(const std::string& path, uint32_t& packedTime) {
  return DriveOfPath(path).GetFileTime(path, packedTime);
}
DosError SetFileTime(const std::string& path, uint32_t packedTime) {
  return DriveOfPath(path).SetFileTime(path, packedTime);
}
DosError MakeDirectory(const std::string& path) {
  return DriveOfPath(path).MakeDirectory(path);
}
DosError RemoveDirectory(const std::string& path) {
  return DriveOfPath(path).RemoveDirectory(path);
}

}  // namespace platform
