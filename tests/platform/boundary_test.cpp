// The drive boundary under attack: names swapped for links out of the drive
// while they are used, hard links to files outside, links that climb out.
// Nothing outside the drive may change, and nothing outside may be read.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/host_files.h"
#include "read_back.h"
#include "support/temp_drive.h"

namespace {

const char kOutside[] = "outside content";

int WriteThrough(int rc, int handle, const std::string& content, bool commit = false) {
  if (rc != platform::kDosOk) return rc;
  std::size_t done = 0;
  EXPECT_EQ(platform::WriteFile(handle, content.data(), content.size(), done), platform::kDosOk);
  return commit ? platform::CommitReplacement(handle) : platform::CloseFile(handle);
}

int OpenAndWrite(const std::string& path, const std::string& content) {
  int handle = -1;
  const int rc = platform::OpenFile(path, platform::OpenMode::kReadWrite, handle);
  return WriteThrough(rc, handle, content);
}

int CreateAndWrite(const std::string& path, const std::string& content) {
  int handle = -1;
  const int rc = platform::CreateFile(path, handle);
  return WriteThrough(rc, handle, content);
}

int ReplaceWith(const std::string& path, const std::string& content) {
  int handle = -1;
  const int rc = platform::CreateReplacement(path, handle);
  return WriteThrough(rc, handle, content, true);
}

struct HostState {
  std::string content;
  mode_t mode = 0;
  time_t modified = 0;
  bool operator==(const HostState&) const = default;
};

void PrintTo(const HostState& state, std::ostream* os) {
  *os << "\"" << state.content << "\" mode " << std::oct << state.mode << std::dec << " time "
      << state.modified;
}

HostState StateOf(const std::string& host) {
  HostState state;
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return state;
  state.mode = st.st_mode;
  state.modified = st.st_mtime;
  if (FILE* f = std::fopen(host.c_str(), "rb")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) state.content.append(buffer, n);
    std::fclose(f);
  }
  return state;
}

struct Operation {
  const char* name;
  std::function<void(const std::string& dosPath)> run;
};

// What the program does with a stored file: each must leave the outside file
// alone whatever the name is at that moment. Reads must never see its content.
std::vector<Operation> Operations() {
  return {
      {"read", [](const std::string& p) { EXPECT_NE(ReadAll(p), kOutside) << "read outside"; }},
      {"open and write", [](const std::string& p) { OpenAndWrite(p, "written"); }},
      {"create", [](const std::string& p) { CreateAndWrite(p, "created"); }},
      {"replace", [](const std::string& p) { ReplaceWith(p, "replaced"); }},
      // Each operation may well be refused: what counts is the outside file.
      {"read-only",
       [](const std::string& p) {
         platform::IgnoreResult(platform::SetAttributes(p, platform::kAttrReadOnly));
         platform::IgnoreResult(platform::SetAttributes(p, platform::kAttrArchive));
       }},
      {"time",
       [](const std::string& p) {
         platform::IgnoreResult(platform::SetFileTime(p, platform::PackTime(86400 * 400)));
       }},
      {"handle time",
       [](const std::string& p) {
         for (platform::OpenMode mode :
              {platform::OpenMode::kRead, platform::OpenMode::kReadWrite}) {
           int handle = -1;
           if (platform::OpenFile(p, mode, handle) != platform::kDosOk) continue;
           platform::IgnoreResult(platform::SetHandleTime(handle, platform::PackTime(86400 * 500)));
           platform::IgnoreResult(platform::CloseFile(handle));
         }
       }},
      {"attributes and time",
       [](const std::string& p) {
         uint8_t attributes;
         uint32_t time;
         platform::IgnoreResult(platform::GetAttributes(p, attributes));
         platform::IgnoreResult(platform::GetFileTime(p, time));
       }},
  };
}

class Boundary : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    platform::detail::AllowKernelWalk(GetParam());
    outside_.WriteHostFile("secret.txt", kOutside);
    secret_ = outside_.HostPathOf("secret.txt");
    before_ = StateOf(secret_);
  }
  void TearDown() override {
    platform::detail::AllowKernelWalk(true);
    EXPECT_EQ(StateOf(secret_), before_) << "the file outside the drive changed";
  }

  TempDrive outside_{'D'};
  TempDrive c_;
  std::string secret_;
  HostState before_;
};

// A second process swaps CONFIG/CWORK between a plain file and a link to
// the outside file as fast as it can, while each operation runs in a loop.
TEST_P(Boundary, NameSwappedForALinkOutsideIsNeverFollowed) {
  c_.WriteHostFile("CONFIG/CWORK", "inside");
  const std::string name = c_.HostPathOf("CONFIG/CWORK");
  const std::string link = c_.HostPathOf("CONFIG/swap.lnk");
  const std::string file = c_.HostPathOf("CONFIG/swap.reg");
  const pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    for (;;) {
      unlink(link.c_str());
      if (symlink(secret_.c_str(), link.c_str()) == 0) rename(link.c_str(), name.c_str());
      if (FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fputs("inside", f);
        std::fclose(f);
        rename(file.c_str(), name.c_str());
      }
    }
  }
  for (const Operation& op : Operations()) {
    SCOPED_TRACE(op.name);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
    while (std::chrono::steady_clock::now() < end) op.run("C:\\CONFIG\\CWORK");
    EXPECT_EQ(StateOf(secret_), before_) << "changed outside the drive";
  }
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);
}

// A hard link shares the outside file's content: every change makes the
// stored file one of its own first.
TEST_P(Boundary, HardLinkToAFileOutsideIsReplacedNotWrittenThrough) {
  c_.MakeHostDirectory("CONFIG");
  const std::string name = c_.HostPathOf("CONFIG/CWORK");
  for (const Operation& op : Operations()) {
    if (op.name == std::string("read")) continue;  // its content is the stored file's
    SCOPED_TRACE(op.name);
    unlink(name.c_str());
    ASSERT_EQ(link(secret_.c_str(), name.c_str()), 0);
    op.run("C:\\CONFIG\\CWORK");
    EXPECT_EQ(StateOf(secret_), before_);
  }
  unlink(name.c_str());
  ASSERT_EQ(link(secret_.c_str(), name.c_str()), 0);
  EXPECT_EQ(OpenAndWrite("C:\\CONFIG\\CWORK", "written"), platform::kDosOk);
  EXPECT_EQ(c_.ReadHostFile("CONFIG/CWORK"), "written" + std::string(kOutside).substr(7));
  unlink(name.c_str());
  ASSERT_EQ(link(secret_.c_str(), name.c_str()), 0);
  EXPECT_EQ(CreateAndWrite("C:\\CONFIG\\CWORK", "created"), platform::kDosOk);
  EXPECT_EQ(c_.ReadHostFile("CONFIG/CWORK"), "created");
}

// Links are followed while they stay on the drive, relative or absolute, to
// files and directories; those that climb or point out are refused.
TEST_P(Boundary, LinksAreFollowedOnlyWhileTheyStayOnTheDrive) {
  c_.WriteHostFile("DATA/INSIDE.TXT", "inside");
  c_.MakeHostDirectory("SUB/DEEP");
  struct Case {
    const char* link;
    std::string target;
    const char* expected;
  };
  const Case cases[] = {
      {"SUB/REL.TXT", "../DATA/INSIDE.TXT", "inside"},
      {"SUB/DEEP/ABS.TXT", c_.HostPathOf("DATA/INSIDE.TXT"), "inside"},
      {"SUB/DIRLINK", "../DATA", nullptr},  // read through below
      {"SUB/CLIMB.TXT",
       "../../" + outside_.Root().substr(outside_.Root().rfind('/') + 1) + "/secret.txt",
       "<missing>"},
      {"SUB/DEEP/UP.TXT", "../../../secret.txt", "<missing>"},
      {"SUB/OUT.TXT", secret_, "<missing>"},
      {"SUB/LOOP.TXT", "LOOP.TXT", "<missing>"},
  };
  for (const Case& c : cases)
    ASSERT_EQ(symlink(c.target.c_str(), c_.HostPathOf(c.link).c_str()), 0) << c.link;
  for (const Case& c : cases) {
    if (!c.expected) continue;
    std::string dos = c.link;
    for (char& ch : dos)
      if (ch == '/') ch = '\\';
    EXPECT_EQ(ReadAll("C:\\" + dos), c.expected) << c.link;
    if (std::string(c.expected) == "<missing>") {
      EXPECT_NE(OpenAndWrite("C:\\" + dos, "x"), platform::kDosOk) << c.link;
      EXPECT_NE(CreateAndWrite("C:\\" + dos, "x"), platform::kDosOk) << c.link;
    }
  }
  EXPECT_EQ(ReadAll("C:\\SUB\\DIRLINK\\INSIDE.TXT"), "inside");
  EXPECT_EQ(CreateAndWrite("C:\\SUB\\DIRLINK\\NEW.TXT", "new"), platform::kDosOk);
  EXPECT_EQ(c_.ReadHostFile("DATA/NEW.TXT"), "new");
  EXPECT_EQ(OpenAndWrite("C:\\SUB\\REL.TXT", "INSIDE"), platform::kDosOk);
  EXPECT_EQ(c_.ReadHostFile("DATA/INSIDE.TXT"), "INSIDE");
}

// A directory on the way swapped for a link out of the drive: nothing is
// created, listed or removed outside.
TEST_P(Boundary, DirectorySwappedForALinkOutsideIsNeverEntered) {
  c_.WriteHostFile("CONFIG/CWORK", "inside");
  std::vector<platform::FindEntry> found;
  ASSERT_EQ(platform::FindFiles("C:\\CONFIG\\*.*", 0, found), platform::kDosOk);
  const std::string dir = c_.HostPathOf("CONFIG");
  ASSERT_EQ(rename(dir.c_str(), c_.HostPathOf("KEPT").c_str()), 0);
  ASSERT_EQ(symlink(outside_.Root().c_str(), dir.c_str()), 0);
  EXPECT_NE(CreateAndWrite("C:\\CONFIG\\NEW", "x"), platform::kDosOk);
  EXPECT_NE(platform::MakeDirectory("C:\\CONFIG\\NEWDIR"), platform::kDosOk);
  EXPECT_NE(platform::DeleteFile("C:\\CONFIG\\SECRET.TXT"), platform::kDosOk);
  EXPECT_NE(platform::RenameFile("C:\\CONFIG\\SECRET.TXT", "C:\\MOVED.TXT"), platform::kDosOk);
  EXPECT_NE(platform::FindFiles("C:\\CONFIG\\*.*", 0, found), platform::kDosOk);
  EXPECT_FALSE(outside_.HostExists("NEW"));
  EXPECT_FALSE(outside_.HostExists("NEWDIR"));
  EXPECT_FALSE(c_.HostExists("MOVED.TXT"));
}

INSTANTIATE_TEST_SUITE_P(Walks, Boundary, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Kernel" : "ByHand"; });

}  // namespace
