// Reads a file back through the DOS layer, for the platform tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/dos.h"

// The whole content of a DOS file; "<missing>" when it cannot be opened.
inline std::string ReadAll(const std::string& path) {
  int handle = -1;
  if (platform::OpenFile(path, platform::OpenMode::kRead, handle) != platform::kDosOk)
    return "<missing>";
  std::string text;
  char buffer[4096];
  std::size_t done = 0;
  platform::DosError rc;
  while ((rc = platform::ReadFile(handle, buffer, sizeof buffer, done)) == platform::kDosOk &&
         done > 0)
    text.append(buffer, done);
  EXPECT_EQ(rc, platform::kDosOk);
  EXPECT_EQ(platform::CloseFile(handle), platform::kDosOk);
  return text;
}
