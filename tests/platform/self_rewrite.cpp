// A program that appends to its own program file while it runs, the way
// the settings record is written, and checks that it reads the new bytes.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dos.h"

int main(int argc, char** argv) {
  platform::SetArguments(argc, argv);
  platform::InitDrives();
  const std::string self = platform::ProgramPath();
  const char tail[] = "SELFTAIL";
  int handle = -1;
  uint64_t position = 0;
  std::size_t done = 0;
  if (platform::OpenFile(self, platform::OpenMode::kReadWrite, handle) != 0) return 2;
  if (platform::SeekFile(handle, 0, 2, position) != 0) return 3;
  if (platform::WriteFile(handle, tail, 8, done) != 0 || done != 8) return 4;
  if (platform::CloseFile(handle) != 0) return 5;
  char back[8] = {};
  if (platform::OpenFile(self, platform::OpenMode::kRead, handle) != 0) return 6;
  platform::IgnoreResult(platform::SeekFile(handle, -8, 2, position));
  platform::IgnoreResult(platform::ReadFile(handle, back, 8, done));
  platform::IgnoreResult(platform::CloseFile(handle));
  if (done != 8 || std::memcmp(back, tail, 8) != 0) return 7;
  std::printf("rewritten %s\n", self.c_str());
  return 0;
}
