// Image files for a child program: copied out to a host directory before
// it runs and back in when it changed them.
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

// Lends files inside disk images to a child program that can open only host files. Before the
// child runs, each argument naming an existing image file is copied to a private host directory
// and the word is rewritten in place to the copy's path. The exported record carries the DOS path,
// host path and original bytes to the import afterwards, which writes back changed files and
// removes the directory.
DosError ExportForChild(std::vector<std::string>& words, Export& exported, bool needDirectory) {
  exported = Export{};
  if (needDirectory) {
    exported.hostDir = MakeTempDir();
    if (exported.hostDir.empty()) return detail::DosErrorOf(errno);
  }
  for (std::string& word : words) {
    // Options ("/C", "-x") and patterns name no file.
    if (word.empty() || word[0] == '/' || word[0] == '-' || !IsImagePath(word) ||
        word.find_first_of("*?") != std::string::npos)
      continue;
    Where w;
    if (Resolve(word, w) != kDosOk || !w.exists || w.directory()) continue;
    // With needDirectory false, the directory is made only once a first file needs it.
    if (exported.hostDir.empty()) exported.hostDir = MakeTempDir();
    if (exported.hostDir.empty()) return detail::DosErrorOf(errno);
    Export::File f;
    if (Content(*w.drive, w, f.content) != kDosOk) continue;
    f.dos = w.dos();
    f.host = exported.hostDir + "/" + w.name;
    if (!WriteHostFile(f.host, f.content, UnpackTime(w.entry.time))) continue;
    // Replaced only after the copy is written, so a word whose copy failed keeps its DOS path.
    word = f.host;
    exported.files.push_back(std::move(f));
  }
  return kDosOk;
}

void ImportAfterChild(Export& exported) {
  for (const Export::File& f : exported.files) {
    std::string now;
    // A copy the child deleted or left byte for byte the same leaves the image untouched.
    if (!ReadHostFile(f.host, now) || now == f.content) continue;
    Where w;
    if (Resolve(f.dos, w) == kDosOk && CheckWritable(w) == kDosOk)
      Store(*w.drive, w.dirKey, w.name, now, false, 0);
  }
  if (!exported.hostDir.empty()) RemoveTree(exported.hostDir);
  // Emptied, so a second call does nothing.
  exported = Export{};
}

}  // namespace platform::image
