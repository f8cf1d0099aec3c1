// A fresh temporary host directory mapped as a DOS drive for one test.
//
// The constructor maps the directory through DOS_DRIVE_<letter>, re-reads
// the drives and makes the drive current (at its root); the destructor
// removes the tree (also when files or directories in it were made
// read-only) and puts the previous mapping back.
#pragma once

#include <optional>
#include <string>

class TempDrive {
 public:
  explicit TempDrive(char letter = 'C');
  ~TempDrive();
  TempDrive(const TempDrive&) = delete;
  TempDrive& operator=(const TempDrive&) = delete;

  char Letter() const { return letter_; }
  // Host directory of the drive's root.
  const std::string& Root() const { return root_; }
  // "C:\" + relative with "/" turned into "\".
  std::string DosPath(const std::string& relative) const;
  // Host path below the root; relative uses "/" as separator.
  std::string HostPathOf(const std::string& relative) const;

  // Host-side helpers (they bypass the DOS layer on purpose, to set up and
  // inspect the tree). Parent directories are made as needed.
  void WriteHostFile(const std::string& relative, const std::string& content) const;
  std::string ReadHostFile(const std::string& relative) const;
  bool HostExists(const std::string& relative) const;
  void MakeHostDirectory(const std::string& relative) const;

 private:
  char letter_;
  std::string root_;
  std::string variable_;
  std::optional<std::string> previous_;
};
