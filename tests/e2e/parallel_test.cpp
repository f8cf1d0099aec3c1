// Runs side by side: activations at once, and an activation beside a writer
// of the stored files, always leave one whole configuration in force.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "configurations/state.h"
#include "forked_run.h"
#include "support/program_run.h"

namespace {

// Starts the sandbox's program with one argument, without a terminal, on
// the sandbox's drive C:.
pid_t Start(const ProgramSandbox& box, const std::string& argument) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  forked_run::SilenceStandardFiles();
  const std::string noKeys;
  forked_run::EnterSandboxEnvironment(box, &noKeys);
  if (chdir(box.DriveC().c_str()) != 0) _exit(126);
  execl(box.ProgramFile().c_str(), box.ProgramFile().c_str(), argument.c_str(),
        static_cast<char*>(nullptr));
  _exit(127);
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Config(char name, int version = 0) {
  return "FILES=" + std::string(1, name) + std::to_string(version) + "\r\n";
}
std::string StoredAutoexec(char name, int version = 0) {
  return "ECHO " + std::string(1, name) + std::to_string(version) + "\r\n";
}
std::string ActiveAutoexec(char name, int version = 0) {
  return "set SYS=" + std::string(1, name) + "\r\n" + StoredAutoexec(name, version) + ":! " +
         std::string(1, name) + "\r\n";
}

// Runs started together, round after round: each run's one argument by
// the round and its place.
struct RunsAtOnce {
  const char* name;
  int runs;
  std::string (*argument)(int round, int run);
};

void PrintTo(const RunsAtOnce& row, std::ostream* out) {
  *out << row.name;
}

const std::string kNames = "ABCD";

class SideBySideRounds : public ::testing::TestWithParam<RunsAtOnce> {};

// Every round leaves one whole configuration in force with the whole pair
// before it as the backups; a B= beside the activations stores one whole
// active pair, and no other stored file changes.
TEST_P(SideBySideRounds, EveryRoundLeavesWholePairs) {
  const RunsAtOnce& row = GetParam();
  ProgramSandbox box;
  std::map<std::string, std::string> stored;
  for (const char n : kNames) {
    stored[std::string("CONFIG/C") + n] = Config(n);
    stored[std::string("CONFIG/A") + n] = StoredAutoexec(n);
  }
  for (const auto& [name, content] : stored) box.WriteFile(name, content);
  box.WriteFile("CONFIG.SYS", Config('A'));
  box.WriteFile("AUTOEXEC.BAT", ActiveAutoexec('A'));
  std::mt19937 random(20261220);
  std::uniform_int_distribution<int> offset(0, 10000);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<pid_t> pids;
    // Seeded offsets of the starts sweep one run's changes over another's.
    for (int i = 0; i < row.runs; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(offset(random)));
      pids.push_back(Start(box, row.argument(round, i)));
    }
    for (const pid_t pid : pids) EXPECT_EQ(Wait(pid), 0);
    const std::string config = box.ReadFile("CONFIG.SYS");
    ASSERT_GE(config.size(), 7u) << config;
    const char in = config[6];
    EXPECT_EQ(config, Config(in));
    EXPECT_EQ(box.ReadFile("AUTOEXEC.BAT"), ActiveAutoexec(in));
    const std::string backup = box.ReadFile("CONFIG.BAK");
    ASSERT_GE(backup.size(), 7u) << backup;
    EXPECT_EQ(box.ReadFile("AUTOEXEC.BAK"), ActiveAutoexec(backup[6]));
    std::map<std::string, std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(box.DriveC() + "/CONFIG"))
      found["CONFIG/" + entry.path().filename().string()] =
          box.ReadFile("CONFIG/" + entry.path().filename().string());
    if (found.count("CONFIG/CSAVED")) {
      const std::string saved = found["CONFIG/CSAVED"];
      ASSERT_GE(saved.size(), 7u) << saved;
      EXPECT_EQ(saved, Config(saved[6]));
      EXPECT_EQ(found["CONFIG/ASAVED"], ActiveAutoexec(saved[6]));
      found.erase("CONFIG/CSAVED");
      found.erase("CONFIG/ASAVED");
    }
    EXPECT_EQ(found, stored);
    std::set<std::string> root;
    for (const auto& entry : std::filesystem::directory_iterator(box.DriveC()))
      root.insert(entry.path().filename().string());
    EXPECT_EQ(root, (std::set<std::string>{"AUTOEXEC.BAK", "AUTOEXEC.BAT", "CONFIG", "CONFIG.BAK",
                                           "CONFIG.SYS"}));
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SideBySideRounds,
    ::testing::Values(
        RunsAtOnce{"TwoActivations", 2,
                   [](int round, int run) { return "/N=" + kNames.substr((round + run) % 2, 1); }},
        RunsAtOnce{"FourActivations", 4,
                   [](int round, int run) { return "/N=" + kNames.substr((round + run) % 4, 1); }},
        // Two B= save the active pair under one name while two activations
        // replace it.
        RunsAtOnce{"SavesBesideActivations", 4,
                   [](int round, int run) {
                     return run % 2 == 0 ? std::string("/B=SAVED")
                                         : "/N=" + kNames.substr((round + run) % 4, 1);
                   }}),
    [](const ::testing::TestParamInfo<RunsAtOnce>& info) { return info.param.name; });

// The writer replaces both stored files of A, one after the other, while it
// holds the drive's lock, as the program's own writers do: an activation
// reads them both under that lock, never one of each version.
TEST(SideBySide, ActivationBesideAWriterOfTheStoredFilesTakesOneVersion) {
  ProgramSandbox box;
  box.WriteFile("CONFIG/CA", Config('A'));
  box.WriteFile("CONFIG/AA", StoredAutoexec('A'));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const int root = open(box.DriveC().c_str(), O_RDONLY | O_DIRECTORY);
    for (int version = 1; !stop; ++version) {
      flock(root, LOCK_EX);
      for (const std::string name : {"CONFIG/CA", "CONFIG/AA"})
        unlink((box.DriveC() + "/" + name).c_str());
      box.WriteFile("CONFIG/CA", Config('A', version % 10));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      box.WriteFile("CONFIG/AA", StoredAutoexec('A', version % 10));
      flock(root, LOCK_UN);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(root);
  });
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(Wait(Start(box, "/N=A")), 0);
    const std::string config = box.ReadFile("CONFIG.SYS");
    ASSERT_GE(config.size(), 8u) << config;
    EXPECT_EQ(box.ReadFile("AUTOEXEC.BAT"), ActiveAutoexec('A', config[7] - '0'));
  }
  stop = true;
  writer.join();
}

// A run that finds the drive's lock held by another program waits its
// bounded time, then ends with error 3 and a line saying why, having
// changed nothing; once the lock is free the same run goes through. The
// held run is the program's entry in a child given a short wait, so that
// the test does not sit through the ten seconds a user's run waits.
struct LockedRun {
  const char* name;
  std::vector<std::string> arguments;
  std::string keys;
};

void PrintTo(const LockedRun& run, std::ostream* out) {
  *out << run.name;
}

class LockHeld : public ::testing::TestWithParam<LockedRun> {};

TEST_P(LockHeld, TheRunWaitsThenEndsWithError3AndChangesNothing) {
  const LockedRun& run = GetParam();
  ProgramSandbox box;
  box.WriteFile("CONFIG.SYS", Config('A'));
  box.WriteFile("AUTOEXEC.BAT", ActiveAutoexec('A'));
  box.WriteFile("CONFIG/CB", Config('B'));
  box.WriteFile("CONFIG/AB", StoredAutoexec('B'));
  box.WriteFile("WINDOWS/SYSTEM.INI", "[boot]\r\n");
  box.WriteFile("WINDOWS/WIN.INI", "[windows]\r\n");
  box.WriteFile("CONFIG/SB", "[boot]\r\nshell=b\r\n");
  box.WriteFile("CONFIG/WB", "[windows]\r\nrun=b\r\n");
  auto files = [&] {
    std::map<std::string, std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(box.DriveC()))
      if (entry.is_regular_file())
        found[std::filesystem::relative(entry.path(), box.DriveC()).string()] =
            box.ReadFile(std::filesystem::relative(entry.path(), box.DriveC()).string());
    return found;
  };
  const auto before = files();
  RunOptions options;
  options.keys = run.keys;
  options.timeoutSeconds = 60;

  const int root = open(box.DriveC().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(root, LOCK_EX), 0);
  const RunResult held = forked_run::RunCapturing(
      box, run.arguments, run.keys, [] { configurations::State.LockWaitMilliseconds = 300; });
  close(root);
  EXPECT_EQ(held.exitCode, 3) << held.out << held.err;
  EXPECT_NE(held.out.find(
                "Drive C: is being changed by another run of the program; nothing was changed."),
            std::string::npos)
      << held.out;
  EXPECT_NE(held.out.find("Error 3 : File error with read or write"), std::string::npos)
      << held.out;
  EXPECT_EQ(files(), before);

  const RunResult free = box.Run(run.arguments, options);
  EXPECT_EQ(free.exitCode, 0) << free.out << free.err;
  EXPECT_NE(files(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LockHeld,
    ::testing::Values(LockedRun{"Activation", {"/N=B"}, ""}, LockedRun{"Saving", {"/B=NEW"}, ""},
                      LockedRun{"IniModeActivation", {"/D"}, "F2 n Esc"},
                      LockedRun{"EditorDelete", {"/D"}, "Alt+K Esc"},
                      LockedRun{"EditorInfo", {"/D"}, "Alt+I 'new' Enter Esc"}),
    [](const ::testing::TestParamInfo<LockedRun>& info) { return info.param.name; });

}  // namespace
