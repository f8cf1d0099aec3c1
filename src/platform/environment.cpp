// The DOS environment and version seen by the program.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/dos.h"

namespace platform {

// Answers two things a DOS program asks for, its environment variables and the DOS version, from
// the host's environment at each call, so nothing is cached here. COMSPEC is the DOS path of the
// host shell whatever the host sets, PATH is translated entry by entry, and other names come back
// unchanged. An unset variable and an empty one both give an empty string.
std::string GetEnvironment(const std::string& name) {
  if (name == "COMSPEC") return DosPathOfHost("/bin/sh");
  const char* value = std::getenv(name.c_str());
  if (!value) return "";
  if (name != "PATH") return value;
  // Each host directory as its DOS path; those no drive holds are left out.
  std::string path;
  const std::string host = value;
  std::size_t pos = 0;
  while (pos <= host.size()) {
    const std::size_t colon = host.find(':', pos);
    const std::string dir =
        host.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    struct stat st;
    if (!dir.empty() && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      const std::string dos = DosPathOfHost(dir);
      if (!dos.empty()) path += (path.empty() ? "" : ";") + dos;
    }
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  return path;
}

// The defaults go in first, so a malformed DOS_VERSION changes neither output: "6.x", "6." and
// "300" all leave 5.0, while "6.2" gives 6 and 20.
void DosVersion(int& major, int& minor) {
  major = 5;
  minor = 0;
  const char* value = std::getenv("DOS_VERSION");
  if (!value) return;
  const std::string text = value;
  const std::size_t dot = text.find('.');
  const std::string high = text.substr(0, dot);
  const std::string low = dot == std::string::npos ? "" : text.substr(dot + 1);
  auto digits = [](const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
  };
  if (!digits(high) || high.size() > 3 ||
      (dot != std::string::npos && (!digits(low) || low.size() > 2)))
    return;
  const int m = std::stoi(high);
  if (m < 1 || m > 255) return;
  major = m;
  // "3.3" is 3.30, as a decimal version number reads.
  minor = low.empty() ? 0 : low.size() == 1 ? std::stoi(low) * 10 : std::stoi(low);
}

}  // namespace platform
