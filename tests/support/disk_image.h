// Disk images for tests, made and inspected with the tools a user has:
// mkfs.fat and fsck.fat (dosfstools), fdisk and mtools. Each image
// lives in a fresh temporary directory that is removed with the object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ToolRun {
  int status = -1;
  std::string out;  // standard output and standard error together
};

// Runs a host program with its arguments (no shell), output captured.
ToolRun RunTool(const std::vector<std::string>& argv);

class DiskImage {
 public:
  enum class Kind {
    kFloppy,    // 1.44 MB FAT12, no partition table
    kFat16Two,  // FAT16 hard disk with an MBR: partition 1, partition 2 (active)
    kFat32,     // FAT32 "superfloppy"
  };
  explicit DiskImage(Kind kind);
  ~DiskImage();
  DiskImage(const DiskImage&) = delete;
  DiskImage& operator=(const DiskImage&) = delete;

  // The image file and the value for DOS_DRIVE_<L> ("PATH", or "PATH:N").
  const std::string& File() const { return file_; }
  const std::string& Directory() const { return dir_; }
  // The offset of the file system the helpers work on, and the "-i"
  // argument of mtools that names it.
  uint64_t Offset() const { return offset_; }
  std::string Target() const;
  // The partition the file system helpers work on (0: the default one).
  void UsePartition(int partition);

  // Files in the image, by DOS path with "/" ("CONFIG/CWORK").
  void Put(const std::string& path, const std::string& content) const;
  std::string Read(const std::string& path) const;
  bool Exists(const std::string& path) const;
  void MakeDirectory(const std::string& path) const;
  // mattrib flags such as "+r", "+h".
  void Attrib(const std::string& flags, const std::string& path) const;
  // The names mdir lists in a directory (short names, capitals).
  std::vector<std::string> Names(const std::string& directory = "") const;
  // Copies a host directory tree into the image root.
  void PutTree(const std::string& hostDir) const;
  // fsck.fat -n: empty when it finds nothing to repair, else its report.
  std::string FsckProblems() const;

  // Damage as a faulty tool or disk leaves it, on a FAT32 image only, for
  // directories in the root ("CONFIG") and their subdirectories ("SUB"):
  // the subdirectory's entry made to point at its parent again, so that
  // CONFIG\SUB\SUB\... never ends; a directory's cluster chain made to
  // run in a circle.
  void LoopSubdirectoryToParent(const std::string& directory,
                                const std::string& subdirectory) const;
  void LoopClusterChain(const std::string& directory) const;
  // On a floppy (FAT12), a file's or a directory's chain broken in every
  // FAT: kFree frees all its clusters, as an mtools write stopped after the
  // directory entries and before the FAT, or a move that freed a target and
  // then failed; kLoop points its third cluster back at its first (a chain
  // of three clusters at least).
  enum class Break { kFree, kLoop };
  void BreakChain(const std::string& path, Break how = Break::kFree) const;

 private:
  std::string dir_;
  std::string file_;
  uint64_t offset_ = 0;
  uint64_t offsets_[3] = {0, 0, 0};
};
