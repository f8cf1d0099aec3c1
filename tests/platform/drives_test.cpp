#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dos.h"
#include "read_back.h"
#include "support/temp_drive.h"

namespace {

using platform::FindEntry;

std::vector<std::string> NamesOf(const std::string& pattern,
                                 uint8_t mask = platform::kAttrDirectory) {
  std::vector<FindEntry> found;
  // An empty listing is "no more files"; the names found are what counts.
  platform::IgnoreResult(platform::FindFiles(pattern, mask, found));
  std::vector<std::string> names;
  for (const FindEntry& e : found) names.push_back(e.name);
  return names;
}

int WriteNew(const std::string& path, const std::string& content) {
  int handle = -1;
  if (int rc = platform::CreateFile(path, handle)) return rc;
  std::size_t done = 0;
  const int rc = platform::WriteFile(handle, content.data(), content.size(), done);
  EXPECT_EQ(platform::CloseFile(handle), platform::kDosOk);
  return rc;
}

TEST(Drives, LookupIgnoresCaseAndCreateReusesTheExistingEntry) {
  TempDrive c;
  c.WriteHostFile("Config/Old.Sys", "old");
  EXPECT_EQ(ReadAll("c:\\CONFIG\\old.sys"), "old");
  EXPECT_EQ(ReadAll("C:/config/OLD.SYS"), "old");

  ASSERT_EQ(WriteNew("C:\\CONFIG\\OLD.SYS", "new"), platform::kDosOk);
  ASSERT_EQ(WriteNew("C:\\config\\fresh.txt", "x"), platform::kDosOk);
  std::vector<std::string> host;
  for (const auto& e : std::filesystem::directory_iterator(c.HostPathOf("Config"))) {
    host.push_back(e.path().filename().string());
  }
  std::sort(host.begin(), host.end());
  EXPECT_EQ(host, (std::vector<std::string>{"FRESH.TXT", "Old.Sys"}));
  EXPECT_EQ(c.ReadHostFile("Config/Old.Sys"), "new");
  EXPECT_EQ(platform::MakeDirectory("C:\\config"), platform::kDosAccessDenied);
}

TEST(Drives, AliasesAreStableListedAndAcceptedInPaths) {
  TempDrive c;
  for (const char* name :
       {"longfilename.text", "longfile-second.text", ".profile", "a.b.c", "Readme"}) {
    c.WriteHostFile(std::string("dir/") + name, name);
  }
  c.WriteHostFile("dir/README", "capitals");
  const std::vector<std::string> expected = {"AB~1.C",   "LONGFI~1.TEX", "LONGFI~2.TEX",
                                             "PROFIL~1", "README",       "README~1"};
  EXPECT_EQ(NamesOf("C:\\DIR\\*.*"), expected);
  EXPECT_EQ(NamesOf("C:\\DIR\\*.*"), expected) << "aliases must not change between listings";
  // Sorted host names: "longfile-second.text" < "longfilename.text".
  EXPECT_EQ(ReadAll("C:\\DIR\\LONGFI~1.TEX"), "longfile-second.text");
  EXPECT_EQ(ReadAll("C:\\DIR\\longfi~2.tex"), "longfilename.text");
  EXPECT_EQ(ReadAll("C:\\DIR\\README"), "capitals");
  EXPECT_EQ(ReadAll("C:\\DIR\\README~1"), "Readme");
  EXPECT_EQ(ReadAll("C:\\DIR\\PROFIL~1"), ".profile");
  EXPECT_EQ(ReadAll("C:\\DIR\\longfilename.text"), "<missing>")
      << "a host long name is no DOS name";
  // Within a run an alias keeps its entry when a name sorting before it comes.
  c.WriteHostFile("dir/longfile-first.text", "first");
  EXPECT_EQ(ReadAll("C:\\DIR\\LONGFI~1.TEX"), "longfile-second.text");
  EXPECT_EQ(ReadAll("C:\\DIR\\LONGFI~3.TEX"), "first");
}

// The DOS name of one host path is the one the whole table gives, also
// where aliases meet each other and the names of the directory: a valid
// name taking an alias's first number, an unlisted entry holding one, a
// name that lost its own form to a twin, stems that part only after five
// characters (their aliases from ~10 on are the same), and others around.
TEST(Drives, OneHostPathIsNamedAsTheWholeTableNamesIt) {
  TempDrive c;
  std::vector<std::string> names = {"Long File.txt", "longfi~1.txt", "Long Fish.txt",
                                    "long.txt",      "LONG.TXT",     "Long.txt",
                                    "other.text",    "l.txt",        "Lz~1.txt"};
  for (int i = 0; i < 11; ++i) {
    names.push_back("abcdefgh" + std::to_string(i) + ".txt");
    names.push_back("abcdexgh" + std::to_string(i) + ".txt");
  }
  for (const std::string& name : names) c.WriteHostFile("dir/" + name, name);
  ASSERT_EQ(symlink("nowhere", c.HostPathOf("dir/longfi~2.txt").c_str()), 0);
  platform::Reset();
  std::vector<std::pair<std::string, std::string>> named;  // DOS path, host path
  for (const std::string& dos : NamesOf("C:\\DIR\\*.*")) {
    std::string host;
    ASSERT_EQ(platform::HostPath("C:\\DIR\\" + dos, host), platform::kDosOk) << dos;
    named.emplace_back("C:\\DIR\\" + dos, host);
  }
  ASSERT_EQ(named.size(), names.size());
  for (const auto& [dos, host] : named) {
    platform::Reset();  // no alias given before
    EXPECT_EQ(platform::DosPathOfHost(host), dos) << host;
  }
}

TEST(Drives, DotDotAtTheRootStaysThere) {
  TempDrive c;
  c.WriteHostFile("top.txt", "top");
  c.MakeHostDirectory("sub");
  std::string q;
  ASSERT_EQ(platform::QualifyPath("C:\\..\\..\\TOP.TXT", q), platform::kDosOk);
  EXPECT_EQ(q, "C:\\TOP.TXT");
  EXPECT_EQ(ReadAll("C:\\SUB\\..\\..\\..\\TOP.TXT"), "top");
  ASSERT_EQ(platform::ChangeDirectory("C:\\SUB"), platform::kDosOk);
  EXPECT_EQ(ReadAll("..\\..\\TOP.TXT"), "top");
  std::string host;
  ASSERT_EQ(platform::HostPath("..\\..\\..", host), platform::kDosOk);
  EXPECT_EQ(host, c.Root());
}

TEST(Drives, SymbolicLinksLeavingTheDriveAreRefused) {
  TempDrive c;
  TempDrive outside('D');
  outside.WriteHostFile("secret.txt", "secret");
  ASSERT_EQ(symlink(outside.Root().c_str(), c.HostPathOf("out").c_str()), 0);
  ASSERT_EQ(symlink(outside.HostPathOf("secret.txt").c_str(), c.HostPathOf("leak.txt").c_str()), 0);
  ASSERT_EQ(symlink(c.HostPathOf("inside.txt").c_str(), c.HostPathOf("alias.txt").c_str()), 0);
  c.WriteHostFile("inside.txt", "inside");

  EXPECT_EQ(ReadAll("C:\\OUT\\SECRET.TXT"), "<missing>");
  EXPECT_EQ(ReadAll("C:\\LEAK.TXT"), "<missing>");
  EXPECT_EQ(ReadAll("C:\\ALIAS.TXT"), "inside") << "a link within the drive is followed";
  EXPECT_EQ(NamesOf("C:\\*.*"), (std::vector<std::string>{"ALIAS.TXT", "INSIDE.TXT"}));
  // Creating through the refused names must neither write outside nor make
  // a second entry beside the link.
  EXPECT_EQ(WriteNew("C:\\LEAK.TXT", "overwritten"), platform::kDosAccessDenied);
  EXPECT_EQ(WriteNew("C:\\OUT\\NEW.TXT", "x"), platform::kDosPathNotFound);
  EXPECT_EQ(outside.ReadHostFile("secret.txt"), "secret");
  EXPECT_FALSE(outside.HostExists("NEW.TXT"));
}

TEST(Drives, BadNamesAndPathsGiveErrors) {
  TempDrive c;
  c.MakeHostDirectory("dir");
  const struct {
    const char* path;
    int error;
  } cases[] = {
      {"C:\\TOOLONGNAME.TXT", platform::kDosPathNotFound},
      {"C:\\NAME.LONG", platform::kDosPathNotFound},
      {"C:\\A.B.C", platform::kDosPathNotFound},
      {"C:\\A+B", platform::kDosPathNotFound},
      {"C:\\\xE4.TXT", platform::kDosPathNotFound},
      {"C:\\DIR\\*.TXT", platform::kDosPathNotFound},
      {"C:\\NODIR\\FILE.TXT", platform::kDosPathNotFound},
      {"C:\\DIR\\MISSING.TXT", platform::kDosFileNotFound},
      {"Q:\\FILE.TXT", platform::kDosInvalidDrive},
      {"1:\\FILE.TXT", platform::kDosInvalidDrive},
      {"C:\\DIR", platform::kDosAccessDenied},
      {"C:\\DIR\\..\\..\\DIR\\NO\\..\\X", platform::kDosFileNotFound},
  };
  for (const auto& t : cases) {
    int handle = -1;
    EXPECT_EQ(platform::OpenFile(t.path, platform::OpenMode::kRead, handle), t.error) << t.path;
  }
  const std::string withNul("C:\\A\0B", 6);
  int handle = -1;
  EXPECT_EQ(platform::CreateFile(withNul, handle), platform::kDosPathNotFound);
  EXPECT_EQ(platform::ChangeDirectory("C:\\DIR\\NONE"), platform::kDosPathNotFound);
  EXPECT_EQ(platform::SetCurrentDrive('Q'), platform::kDosInvalidDrive);
}

TEST(Drives, CurrentDirectoryIsKeptPerDrive) {
  TempDrive c;
  TempDrive d('D');
  c.MakeHostDirectory("conf/old");
  ASSERT_EQ(platform::ChangeDirectory("C:\\CONF\\OLD"), platform::kDosOk);
  ASSERT_EQ(platform::SetCurrentDrive('d'), platform::kDosOk);
  std::string dir;
  ASSERT_EQ(platform::CurrentDirectory('C', dir), platform::kDosOk);
  EXPECT_EQ(dir, "\\CONF\\OLD");
  ASSERT_EQ(platform::CurrentDirectory(0, dir), platform::kDosOk);
  EXPECT_EQ(dir, "\\");
  std::string q;
  ASSERT_EQ(platform::QualifyPath("C:x.sys", q), platform::kDosOk);
  EXPECT_EQ(q, "C:\\CONF\\OLD\\X.SYS");
  EXPECT_EQ(platform::RemoveDirectory("C:\\CONF"), platform::kDosAccessDenied) << "current on C:";
}

TEST(Drives, InitStartsInTheHostWorkingDirectory) {
  TempDrive c;
  c.MakeHostDirectory("work/Long Directory");
  const auto saved = std::filesystem::current_path();
  std::filesystem::current_path(c.HostPathOf("work/Long Directory"));
  platform::InitDrives();
  std::filesystem::current_path(saved);
  EXPECT_EQ(platform::CurrentDrive(), 'C');
  std::string dir;
  EXPECT_EQ(platform::CurrentDirectory('C', dir), platform::kDosOk);
  EXPECT_EQ(dir, "\\WORK\\LONGDI~1");
  EXPECT_EQ(platform::DosPathOfHost(c.HostPathOf("work/Long Directory/new.txt")),
            "C:\\WORK\\LONGDI~1\\NEW.TXT");
  EXPECT_EQ(platform::DosPathOfHost("/"), platform::DriveExists('Z') ? "Z:\\" : "");
}

// In a directory of many entries a host path is named by looking up each
// way of writing a name in small and capital letters, not by reading the
// directory: the names are still exactly the ones its listing gives, with
// a twin in other letters, or an unlisted entry holding the name, costing
// the name its own form.
TEST(Drives, HostPathsInALargeDirectoryGetTheNamesItsListingGives) {
  TempDrive c;
  for (int i = 0; i < 400; ++i) c.WriteHostFile("big/some-long-host-name-" + std::to_string(i), "");
  for (const char* name : {"quorven", "123", "Tool", "TOOL", "sock", "Ab.d"})
    c.WriteHostFile(std::string("big/") + name, "x");
  c.MakeHostDirectory("big/aB.D");
  ASSERT_EQ(symlink("nowhere", c.HostPathOf("big/SOCK").c_str()), 0);
  struct stat big;
  ASSERT_EQ(stat(c.HostPathOf("big").c_str(), &big), 0);
  ASSERT_GT(big.st_size, 4096) << "a directory of several blocks";
  struct Case {
    const char* host;
    const char* dos;
    bool listed;  // the directory is read for it
  };
  const Case cases[] = {
      {"quorven", "QUORVEN", false}, {"123", "123", false},    {"TOOL", "TOOL", false},
      {"Tool", "TOOL~1", true},      {"sock", "SOCK~1", true}, {"Ab.d", "AB.D", false},
      {"aB.D", "AB~1.D", true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.host);
    platform::InitDrives();
    int listings = 0;
    platform::SetFaultInjector([&](platform::FileOp op, const std::string& path) {
      listings += op == platform::FileOp::kListDirectory && path == "C:\\BIG";
      return 0;
    });
    EXPECT_EQ(platform::DosPathOfHost(c.HostPathOf(std::string("big/") + test.host)),
              std::string("C:\\BIG\\") + test.dos);
    EXPECT_EQ(listings > 0, test.listed);
    platform::SetFaultInjector(nullptr);
  }
  const std::vector<std::string> listed = NamesOf("C:\\BIG\\*.*");
  for (const Case& test : cases)
    EXPECT_NE(std::find(listed.begin(), listed.end(), test.dos), listed.end()) << test.dos;
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "SOCK"), 0);
}

// Directory tables are kept between lookups once a directory has been quiet
// for a moment; every change, by the layer or on the host, must show at once.
TEST(Drives, KeptDirectoryTablesFollowEveryChange) {
  TempDrive c;
  c.WriteHostFile("CONFIG/CW1", "one");
  c.WriteHostFile("CONFIG/long name.txt", "long");
  int handle = -1;
  auto commitNew = [&](const char* target) {
    if (platform::DosError rc = platform::CreateReplacement(target, handle)) return rc;
    return platform::CommitReplacement(handle);
  };
  struct Step {
    const char* what;
    std::function<int()> change;
    std::vector<std::string> listing;  // C:\CONFIG\*.*, directories too
  };
  const Step steps[] = {
      {"as found", [] { return 0; }, {"CW1", "LONGNA~1.TXT"}},
      {"create", [] { return WriteNew("C:\\CONFIG\\NEW", "n"); }, {"CW1", "LONGNA~1.TXT", "NEW"}},
      {"rename",
       [] { return platform::RenameFile("C:\\CONFIG\\NEW", "C:\\CONFIG\\AW1"); },
       {"AW1", "CW1", "LONGNA~1.TXT"}},
      {"delete", [] { return platform::DeleteFile("C:\\CONFIG\\CW1"); }, {"AW1", "LONGNA~1.TXT"}},
      {"mkdir",
       [] { return platform::MakeDirectory("C:\\CONFIG\\OLD"); },
       {"AW1", "LONGNA~1.TXT", "OLD"}},
      {"rmdir",
       [] { return platform::RemoveDirectory("C:\\CONFIG\\OLD"); },
       {"AW1", "LONGNA~1.TXT"}},
      {"replacement", [&] { return commitNew("C:\\CONFIG\\CW2"); }, {"AW1", "CW2", "LONGNA~1.TXT"}},
      {"host create",
       [&] {
         c.WriteHostFile("CONFIG/host", "h");
         return 0;
       },
       {"AW1", "CW2", "HOST", "LONGNA~1.TXT"}},
      {"host rename, same length",
       [&] {
         return std::rename(c.HostPathOf("CONFIG/host").c_str(),
                            c.HostPathOf("CONFIG/hoss").c_str());
       },
       {"AW1", "CW2", "HOSS", "LONGNA~1.TXT"}},
      {"host alias before the kept one",
       [&] {
         c.WriteHostFile("CONFIG/long nab.txt", "nab");
         return 0;
       },
       {"AW1", "CW2", "HOSS", "LONGNA~1.TXT", "LONGNA~2.TXT"}},
  };
  for (const Step& step : steps) {
    // Let the directory age past the host's time stamp resolution, so the
    // lookup below keeps its table and the change has to replace it.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    ASSERT_FALSE(NamesOf("C:\\CONFIG\\*.*").empty());
    ASSERT_EQ(step.change(), 0) << step.what;
    EXPECT_EQ(NamesOf("C:\\CONFIG\\*.*"), step.listing) << step.what;
    for (const std::string& name : step.listing) {
      uint8_t attributes = 0;
      EXPECT_EQ(platform::GetAttributes("C:\\CONFIG\\" + name, attributes), platform::kDosOk)
          << step.what << ": " << name;
    }
  }
  EXPECT_EQ(ReadAll("C:\\CONFIG\\LONGNA~1.TXT"), "long") << "the alias stays with its entry";
  EXPECT_EQ(ReadAll("C:\\CONFIG\\LONGNA~2.TXT"), "nab");
  EXPECT_EQ(ReadAll("C:\\CONFIG\\CW1"), "<missing>");
}

// A listing that fails after its first entries, or a stat of a listed
// entry that fails, is the lookup's failure: never a shorter list, never
// "not found", and no table of the failed read is kept. A link that
// dangles is no failure: it is just not listed.
TEST(Drives, AFailingListingOrStatIsAnErrorNeverAShorterList) {
  TempDrive c;
  for (const char* name : {"CONFIG/AWORK", "CONFIG/CWORK", "CONFIG/AZOLD", "CONFIG/CZOLD"})
    c.WriteHostFile(name, "x");
  ASSERT_EQ(symlink("nowhere", c.HostPathOf("CONFIG/dangling").c_str()), 0);
  const std::vector<std::string> whole = {"AWORK", "AZOLD", "CWORK", "CZOLD"};
  struct Case {
    const char* what;
    platform::FileOp op;
    std::string path;  // the DOS path the injector is asked with
    std::string pattern;
    platform::DosError error;
  };
  const Case cases[] = {
      {"listing", platform::FileOp::kListDirectory, "C:\\CONFIG", "C:\\CONFIG\\*.*",
       platform::kDosGeneralFailure},
      {"listing on the way", platform::FileOp::kListDirectory, "C:\\CONFIG", "C:\\CONFIG\\CWORK",
       platform::kDosAccessDenied},
      {"stat in a listing", platform::FileOp::kStatEntry, "C:\\CONFIG\\CWORK", "C:\\CONFIG\\*.*",
       platform::kDosGeneralFailure},
      {"stat of one name", platform::FileOp::kStatEntry, "C:\\CONFIG\\CWORK", "C:\\CONFIG\\CWORK",
       platform::kDosGeneralFailure},
      {"stat of a link", platform::FileOp::kStatEntry, "C:\\CONFIG\\DANGLING", "C:\\CONFIG\\*.*",
       platform::kDosDiskFull},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // Old enough to be kept: a failed read must not replace the kept table
    // nor leave one of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    platform::InitDrives();
    int asked = 0;
    platform::SetFaultInjector([&](platform::FileOp op, const std::string& path) {
      if (op != test.op || path != test.path) return 0;
      ++asked;
      return static_cast<int>(test.error);
    });
    std::vector<FindEntry> found;
    EXPECT_EQ(platform::FindFiles(test.pattern, 0, found), test.error);
    EXPECT_TRUE(found.empty());
    EXPECT_GT(asked, 0);
    platform::SetFaultInjector(nullptr);
    EXPECT_EQ(NamesOf("C:\\CONFIG\\*.*"), whole);
  }
}

// What a lookup and an open for reading give together: whether the lookup
// found the file, the result, and what the file holds when it opened.
struct LookedAndOpened {
  bool found = false;
  int result = 0;
  std::string content;
  bool operator==(const LookedAndOpened&) const = default;
};

std::ostream& operator<<(std::ostream& out, const LookedAndOpened& r) {
  return out << (r.found ? "found, " : "not found, ") << r.result << ", \"" << r.content << "\"";
}

std::string ReadOpened(int handle) {
  std::string text;
  char buffer[64];
  std::size_t done = 0;
  while (platform::ReadFile(handle, buffer, sizeof buffer, done) == platform::kDosOk && done > 0)
    text.append(buffer, done);
  EXPECT_EQ(platform::CloseFile(handle), platform::kDosOk);
  return text;
}

LookedAndOpened InTwoSteps(const std::string& path) {
  LookedAndOpened r;
  std::vector<FindEntry> found;
  r.result = platform::FindFiles(
      path, platform::kAttrReadOnly | platform::kAttrHidden | platform::kAttrSystem, found);
  if (r.result != platform::kDosOk) return r;
  r.found = true;
  int handle = -1;
  r.result = platform::OpenFile(path, platform::OpenMode::kRead, handle);
  if (r.result == platform::kDosOk) r.content = ReadOpened(handle);
  return r;
}

LookedAndOpened InOneStep(const std::string& path) {
  LookedAndOpened r;
  int handle = -1;
  r.result = platform::FindAndOpenFile(path, handle, r.found);
  if (r.result == platform::kDosOk) r.content = ReadOpened(handle);
  return r;
}

// The host descriptors open in the process (the drive's root, which its
// first lookup opens, stays open for good).
std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(std::distance(
      std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{}));
}

// The lookup and the open in one step answer as the two calls do, for every
// kind of name (aliases, links on and off the drive, directories,
// patterns), inside a hold of the listings and outside one, and leave no
// host descriptor behind.
TEST(Drives, FindAndOpenAnswersAsTheLookupAndTheOpen) {
  TempDrive c;
  TempDrive outside('D');
  outside.WriteHostFile("secret.txt", "secret");
  c.WriteHostFile("CONFIG/AWORK", "work");
  c.WriteHostFile("CONFIG/long name.txt", "long");
  c.WriteHostFile("inside.txt", "inside");
  c.MakeHostDirectory("CONFIG/SUB");
  ASSERT_EQ(symlink(c.HostPathOf("inside.txt").c_str(), c.HostPathOf("CONFIG/linked").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", c.HostPathOf("CONFIG/dangling").c_str()), 0);
  ASSERT_EQ(symlink(outside.HostPathOf("secret.txt").c_str(), c.HostPathOf("CONFIG/leak").c_str()),
            0);
  ASSERT_EQ(symlink(c.HostPathOf("CONFIG/SUB").c_str(), c.HostPathOf("CONFIG/tosub").c_str()), 0);
  struct Case {
    const char* path;
    LookedAndOpened expected;
  };
  const Case cases[] = {
      {"C:\\CONFIG\\AWORK", {true, platform::kDosOk, "work"}},
      {"C:\\CONFIG\\awork", {true, platform::kDosOk, "work"}},
      {"C:\\CONFIG\\LONGNA~1.TXT", {true, platform::kDosOk, "long"}},
      {"C:\\CONFIG\\LINKED", {true, platform::kDosOk, "inside"}},
      {"C:\\CONFIG\\MISSING", {false, platform::kDosFileNotFound, ""}},
      {"C:\\CONFIG\\SUB", {false, platform::kDosFileNotFound, ""}},
      {"C:\\CONFIG\\TOSUB", {false, platform::kDosFileNotFound, ""}},
      {"C:\\CONFIG\\DANGLING", {false, platform::kDosFileNotFound, ""}},
      {"C:\\CONFIG\\LEAK", {false, platform::kDosFileNotFound, ""}},
      {"C:\\NODIR\\AWORK", {false, platform::kDosPathNotFound, ""}},
      {"C:\\CONFIG\\A*", {true, platform::kDosPathNotFound, ""}},
      {"C:\\CONFIG\\Z*", {false, platform::kDosNoMoreFiles, ""}},
      {"C:\\", {false, platform::kDosNoMoreFiles, ""}},
  };
  ASSERT_EQ(InTwoSteps("C:\\CONFIG\\AWORK").result, platform::kDosOk);
  for (const bool held : {false, true}) {
    const std::size_t descriptors = OpenDescriptors();
    if (held) platform::HoldListings();
    for (const Case& test : cases) {
      SCOPED_TRACE(std::string(test.path) + (held ? ", held" : ""));
      EXPECT_EQ(InTwoSteps(test.path), test.expected);
      EXPECT_EQ(InOneStep(test.path), test.expected);
    }
    if (held) platform::ReleaseListings();
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
}

// A fault of the lookup fails it as the lookup's failure, nothing found; a
// fault of the open fails a file found. Each is asked once, for a plain
// file and for a link alike, and nothing is left open.
TEST(Drives, FindAndOpenAsksTheInjectorAsTheLookupAndTheOpenDo) {
  TempDrive c;
  c.WriteHostFile("CONFIG/AWORK", "work");
  c.WriteHostFile("inside.txt", "inside");
  ASSERT_EQ(symlink(c.HostPathOf("inside.txt").c_str(), c.HostPathOf("CONFIG/linked").c_str()), 0);
  struct Case {
    platform::FileOp op;
    bool found;
  };
  const Case cases[] = {
      {platform::FileOp::kFind, false},
      {platform::FileOp::kStatEntry, false},
      {platform::FileOp::kOpen, true},
  };
  ASSERT_EQ(InTwoSteps("C:\\CONFIG\\AWORK").result, platform::kDosOk);
  for (const char* path : {"C:\\CONFIG\\AWORK", "C:\\CONFIG\\LINKED"}) {
    for (const Case& test : cases) {
      SCOPED_TRACE(std::string(path) + " op " + std::to_string(static_cast<int>(test.op)));
      const std::size_t descriptors = OpenDescriptors();
      int asked = 0;
      platform::SetFaultInjector([&](platform::FileOp op, const std::string& at) {
        if (op != test.op || at != path) return 0;
        ++asked;
        return static_cast<int>(platform::kDosGeneralFailure);
      });
      int handle = -1;
      bool found = !test.found;
      EXPECT_EQ(platform::FindAndOpenFile(path, handle, found), platform::kDosGeneralFailure);
      platform::SetFaultInjector(nullptr);
      EXPECT_EQ(found, test.found);
      EXPECT_EQ(asked, 1);
      EXPECT_EQ(OpenDescriptors(), descriptors);
    }
  }
}

// The directories a hold of the listings opens stay the drive's: after the
// layer's own rename of a directory in the hold, a name in the directory
// now there is opened there, not in the one renamed away.
TEST(Drives, AHeldDirectoryFollowsTheLayersOwnChanges) {
  TempDrive c;
  c.WriteHostFile("CONFIG/AWORK", "old");
  ASSERT_EQ(InTwoSteps("C:\\CONFIG\\AWORK").result, platform::kDosOk);
  const std::size_t descriptors = OpenDescriptors();
  platform::HoldListings();
  EXPECT_EQ(InOneStep("C:\\CONFIG\\AWORK"), (LookedAndOpened{true, platform::kDosOk, "old"}));
  ASSERT_EQ(platform::RenameFile("C:\\CONFIG", "C:\\BEFORE"), platform::kDosOk);
  ASSERT_EQ(platform::MakeDirectory("C:\\CONFIG"), platform::kDosOk);
  ASSERT_EQ(WriteNew("C:\\CONFIG\\AWORK", "new"), platform::kDosOk);
  EXPECT_EQ(InOneStep("C:\\CONFIG\\AWORK"), (LookedAndOpened{true, platform::kDosOk, "new"}));
  EXPECT_EQ(InOneStep("C:\\BEFORE\\AWORK"), (LookedAndOpened{true, platform::kDosOk, "old"}));
  platform::ReleaseListings();
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

// C: of the built-in default beside a drive the user gave is worth a word:
// the start-up files go to C:.
TEST(Drives, TheBuiltInBootDriveIsToldApartFromGivenOnes) {
  TempDrive a('A');
  const char* before = std::getenv("DOS_DRIVE_C");
  const std::string kept = before ? before : "";
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const std::string keptXdg = xdg ? xdg : "";
  const std::string home = a.HostPathOf("home");
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  unsetenv("DOS_DRIVE_C");
  platform::InitDrives();
  EXPECT_TRUE(platform::BuiltInBootDriveBesideGivenDrives());
  setenv("DOS_DRIVE_C", a.Root().c_str(), 1);
  platform::InitDrives();
  EXPECT_FALSE(platform::BuiltInBootDriveBesideGivenDrives());
  if (before) {
    setenv("DOS_DRIVE_C", kept.c_str(), 1);
  } else {
    unsetenv("DOS_DRIVE_C");
  }
  if (xdg) {
    setenv("XDG_DATA_HOME", keptXdg.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
  platform::InitDrives();
}

// DOS reads a trailing dot as "no extension": "C." is the file C.
TEST(Drives, TrailingDotNamesTheFileWithoutExtension) {
  TempDrive c;
  c.WriteHostFile("CONFIG/C", "empty name");
  EXPECT_EQ(ReadAll("C:\\\\CONFIG\\\\C."), "empty name");
  EXPECT_EQ(ReadAll("C:\\CONFIG.\\c."), "empty name") << "directories too";
  EXPECT_EQ(NamesOf("C:\\CONFIG\\C."), (std::vector<std::string>{"C"}));
  uint8_t attributes = 0;
  EXPECT_EQ(platform::GetAttributes("C:\\CONFIG\\C.", attributes), platform::kDosOk);

  ASSERT_EQ(WriteNew("C:\\CONFIG\\A.", "new"), platform::kDosOk);
  EXPECT_EQ(c.ReadHostFile("CONFIG/A"), "new");
  ASSERT_EQ(platform::RenameFile("C:\\CONFIG\\A.", "C:\\CONFIG\\B."), platform::kDosOk);
  EXPECT_TRUE(c.HostExists("CONFIG/B"));
  EXPECT_FALSE(c.HostExists("CONFIG/B."));
  EXPECT_EQ(platform::DeleteFile("C:\\CONFIG\\B."), platform::kDosOk);
  EXPECT_FALSE(c.HostExists("CONFIG/B"));
  int handle = -1;
  EXPECT_EQ(platform::CreateFile("C:\\CONFIG\\A..", handle), platform::kDosPathNotFound);
  EXPECT_EQ(platform::CreateFile("C:\\CONFIG\\.", handle), platform::kDosAccessDenied)
      << "\".\" is the directory itself";
}

}  // namespace
