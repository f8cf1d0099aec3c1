// The running program: its file, its image end and its command line.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/host_files.h"

namespace platform {

namespace {

// The running program as the platform knows it: its arguments, the host
// file standing in for its own (SetProgramHostPath), and its DOS path,
// worked out once for the present drive mapping.
struct RunningProgram {
  std::vector<std::string> arguments;
  std::string hostPathOverride;
  bool dosPathKept = false;
  std::string dosPath;
  bool realHostKept = false;
  std::string realHost;
};

RunningProgram g_program;

std::vector<std::string>& ArgumentList() {
  return g_program.arguments;
}

std::string& ProgramOverride() {
  return g_program.hostPathOverride;
}

// The running program's file as the host names it, or why it cannot be
// named. Taken once: after the program file has been replaced,
// /proc/self/exe names the old, deleted file.
struct Executable {
  std::string path;
  std::string problem;
};

const Executable& RealExecutable() {
  static const Executable executable = [] {
    constexpr char kLink[] = "/proc/self/exe";
    char buffer[PATH_MAX];
    const ssize_t n = readlink(kLink, buffer, sizeof buffer - 1);
    if (n < 0)
      return Executable{"", std::string(kLink) + " cannot be read (" + std::strerror(errno) + ")"};
    // A name that fills the buffer may have been cut.
    if (n == 0 || static_cast<std::size_t>(n) >= sizeof buffer - 1)
      return Executable{"", std::string(kLink) + " names no file that can be used"};
    return Executable{std::string(buffer, static_cast<std::size_t>(n)), ""};
  }();
  return executable;
}

const std::string& ExecutablePath() {
  return ProgramOverride().empty() ? RealExecutable().path : ProgramOverride();
}

uint64_t Little(const uint8_t* p, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

// Image end of an ELF file from the bytes available: the header, the end of
// the program and section header tables, and the file extent of every
// segment and section whose header lies within the bytes.
bool ElfImageEnd(const uint8_t* h, std::size_t length, uint32_t& end) {
  const bool wide = h[4] == 2;
  if ((h[4] != 1 && h[4] != 2) || h[5] != 1) return false;  // 32/64-bit little-endian only
  const std::size_t need = wide ? 64 : 52;
  if (length < need) return false;
  const uint64_t phoff = wide ? Little(h + 0x20, 8) : Little(h + 0x1C, 4);
  const uint64_t shoff = wide ? Little(h + 0x28, 8) : Little(h + 0x20, 4);
  const uint64_t ehsize = Little(h + (wide ? 0x34 : 0x28), 2);
  const uint64_t phentsize = Little(h + (wide ? 0x36 : 0x2A), 2);
  const uint64_t phnum = Little(h + (wide ? 0x38 : 0x2C), 2);
  const uint64_t shentsize = Little(h + (wide ? 0x3A : 0x2E), 2);
  const uint64_t shnum = Little(h + (wide ? 0x3C : 0x30), 2);
  uint64_t furthest = std::max<uint64_t>(ehsize, need);
  if (phnum) furthest = std::max(furthest, phoff + phnum * phentsize);
  if (shnum) furthest = std::max(furthest, shoff + shnum * shentsize);
  const std::size_t phMin = wide ? 56 : 32;
  for (uint64_t i = 0; i < phnum && phentsize >= phMin; ++i) {
    const uint64_t at = phoff + i * phentsize;
    if (at > length || length - at < phMin) break;
    const uint8_t* p = h + at;
    const uint64_t offset = wide ? Little(p + 8, 8) : Little(p + 4, 4);
    const uint64_t filesz = wide ? Little(p + 32, 8) : Little(p + 16, 4);
    furthest = std::max(furthest, offset + filesz);
  }
  const std::size_t shMin = wide ? 64 : 40;
  for (uint64_t i = 0; i < shnum && shentsize >= shMin; ++i) {
    const uint64_t at = shoff + i * shentsize;
    if (at > length || length - at < shMin) break;
    const uint8_t* s = h + at;
    const uint64_t type = Little(s + 4, 4);
    const uint64_t offset = wide ? Little(s + 24, 8) : Little(s + 16, 4);
    const uint64_t size = wide ? Little(s + 32, 8) : Little(s + 20, 4);
    if (type != 8) furthest = std::max(furthest, offset + size);  // SHT_NOBITS has no file data
  }
  if (furthest > UINT32_MAX) return false;
  end = static_cast<uint32_t>(furthest);
  return true;
}

}  // namespace

namespace detail {

void ForgetProgramPath() {
  g_program.dosPathKept = false;
  g_program.realHostKept = false;
}

const std::string& ProgramRealHostPath() {
  if (!g_program.realHostKept) {
    std::string host = ExecutablePath();
    char realDir[PATH_MAX];
    if (realpath(HostParentOf(host).c_str(), realDir))
      host = JoinHost(realDir, host.substr(host.rfind('/') + 1));
    g_program.realHost = std::move(host);
    g_program.realHostKept = true;
  }
  return g_program.realHost;
}

const std::string& ProgramDosPath() {
  if (!g_program.dosPathKept) {
    // Computed before it is marked kept: the lookup may read the drives,
    // which forgets the kept path.
    std::string dos = DosPathOfHost(ExecutablePath());
    g_program.dosPath = std::move(dos);
    g_program.dosPathKept = true;
  }
  return g_program.dosPath;
}

}  // namespace detail

std::string ProgramHostPath() {
  return ExecutablePath();
}

std::string ProgramHostPathProblem() {
  return ProgramOverride().empty() ? RealExecutable().problem : std::string();
}

void SetProgramHostPath(const std::string& hostPath) {
  ProgramOverride() = hostPath;
  detail::ForgetProgramPath();
}

std::string ProgramPath() {
  return detail::ProgramDosPath();
}

bool ImageEnd(const uint8_t* header, std::size_t length, uint32_t& end) {
  if (!header) return false;
  if (length >= 4 && std::memcmp(header,
                                 "\x7F"
                                 "ELF",
                                 4) == 0)
    return ElfImageEnd(header, length, end);
  // Anything else is read as a DOS executable header; its signature is not
  // tested, as DOS does not test it either.
  if (length < 26) return false;
  const uint32_t lastPage = static_cast<uint32_t>(Little(header + 2, 2));
  const uint32_t pages = static_cast<uint32_t>(Little(header + 4, 2));
  if (pages == 0) return false;
  end = lastPage == 0 ? pages * 512 : (pages - 1) * 512 + lastPage;
  return true;
}

std::string CommandTail() {
  std::string tail;
  for (const std::string& argument : ArgumentList()) {
    if (!tail.empty()) tail += ' ';
    tail += argument;
  }
  if (tail.size() > kCommandTailMax) tail.resize(kCommandTailMax);
  return tail;
}

const std::vector<std::string>& Arguments() {
  return ArgumentList();
}

void SetArguments(int argc, char** argv) {
  ExecutablePath();
  ArgumentList().assign(argv + (argc > 0 ? 1 : 0), argv + std::max(argc, 0));
}

}  // namespace platform
