// --next NAME: one host boot with NAME, then back to the configuration it
// replaced, the record kept on the drive.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "forked_run.h"
#include "support/disk_image.h"
#include "support/program_run.h"

namespace {

namespace fs = std::filesystem;

class NextBoot : public ::testing::Test {
 protected:
  void SetUp() override {
    box.WriteFile("CONFIG.SYS", "REM root\r\n");
    box.WriteFile("AUTOEXEC.BAT", "REM root\r\n");
    box.WriteFile("CONFIG/CWORK", "DEVICE=WORK.SYS\r\n");
    box.WriteFile("CONFIG/AWORK", ":* Work\r\nPATH C:\\WORK\r\n");
    box.WriteFile("CONFIG/CGAMES", "DEVICE=GAMES.SYS\r\n");
    box.WriteFile("CONFIG/AGAMES", ":* Games\r\nPATH C:\\GAMES\r\n");
    // WORK is the newest, first in the boot menu.
    const auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const char* name : {"CGAMES", "AGAMES"})
      fs::last_write_time(box.DriveC() + "/CONFIG/" + name, hourAgo);
  }
  // The name marker of the active AUTOEXEC.BAT.
  std::string Current() const {
    const std::vector<std::string> lines = DosLines(box.ReadFile("AUTOEXEC.BAT"));
    return lines.empty() ? "" : lines.back();
  }
  std::string CallLine() const { return DosLines(box.ReadFile("AUTOEXEC.BAT")).front(); }
  nlohmann::json Json() const {
    const RunResult r = box.Run({"--status", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return nlohmann::json::parse(r.out);
  }
  ProgramSandbox box;
};

TEST_F(NextBoot, OneBootWithTheNamedConfigurationThenBackWithTheMenu) {
  // WORK from the boot menu: AUTOEXEC.BAT gets the call line with /T=7.
  RunOptions menu;
  menu.keys = "K wait:30";
  menu.restart = "true";
  ASSERT_EQ(box.Run({"/T=7"}, menu).exitCode, 0);
  ASSERT_EQ(Current(), ":! WORK");
  const std::string callLine = CallLine();
  ASSERT_NE(callLine.find("/T=7"), std::string::npos) << callLine;

  RunResult r = box.Run({"--next", "games"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  nlohmann::json doc = Json();
  EXPECT_EQ(doc["next"], "GAMES");
  EXPECT_EQ(doc["return_to"], "WORK");
  EXPECT_TRUE(box.Run({"--status"}).HasOutLine("Next boot, once:         GAMES"));

  // The boot after it: GAMES at once, no menu (an empty key script would
  // end a key wait with 124), the call line kept for the boots after it.
  RunOptions boot;
  r = box.Run({"--boot"}, boot);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(r.screens.empty() || !r.screens.back().Contains("BOOT Menu"));
  EXPECT_EQ(Current(), ":! GAMES");
  EXPECT_EQ(CallLine(), callLine);
  doc = Json();
  EXPECT_EQ(doc["current"], "GAMES");
  EXPECT_TRUE(doc["next"].is_null());
  EXPECT_EQ(doc["return_to"], "WORK");
  // Stored configurations are what they were: the record is no configuration.
  EXPECT_EQ(doc["configurations"].size(), 2u);

  // Another one-shot boot before the return keeps the way back to WORK.
  ASSERT_EQ(box.Run({"--next", "GAMES"}).exitCode, 0);
  EXPECT_EQ(Json()["return_to"], "WORK");
  r = box.Run({"--boot"}, boot);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(Current(), ":! GAMES");
  EXPECT_EQ(Json()["return_to"], "WORK");

  // The next boot: WORK again, then the boot menu as the call line says.
  boot.keys = "Esc";
  r = box.Run({"--boot"}, boot);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  ASSERT_FALSE(r.screens.empty());
  EXPECT_TRUE(r.screens.front().Contains("BOOT Menu"));
  EXPECT_NE(r.screens.front().Row(1).find("Still 07 seconds"), std::string::npos);
  EXPECT_EQ(Current(), ":! WORK");
  EXPECT_EQ(CallLine(), callLine);
  doc = Json();
  EXPECT_TRUE(doc["next"].is_null());
  EXPECT_TRUE(doc["return_to"].is_null());
  EXPECT_FALSE(box.Exists("CONFIG/QUORVEN.NXT"));
}

TEST_F(NextBoot, UnknownNamesAreError8AndDashClears) {
  ASSERT_EQ(box.Run({"N=WORK"}).exitCode, 0);
  RunResult r = box.Run({"--next", "NOPE"});
  EXPECT_EQ(r.exitCode, 8);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "quorven: NOPE: No or wrong configuration name (error 8); quorven --list shows the "
            "configurations of C:\\CONFIG\n");
  EXPECT_FALSE(box.Exists("CONFIG/QUORVEN.NXT"));
  EXPECT_EQ(box.Run({"--next"}).exitCode, 1);

  ASSERT_EQ(box.Run({"--next", "GAMES"}).exitCode, 0);
  ASSERT_EQ(box.Run({"--next", "-"}).exitCode, 0);
  EXPECT_FALSE(box.Exists("CONFIG/QUORVEN.NXT"));
  EXPECT_TRUE(Json()["next"].is_null());
  // Cleared: the boot is the usual one, the menu counting down.
  RunOptions boot;
  r = box.Run({"--boot"}, boot);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Current(), ":! WORK");
  ASSERT_FALSE(r.screens.empty());
  EXPECT_TRUE(r.screens.front().Contains("BOOT Menu"));

  // A configuration that went away before its boot: the usual boot, said
  // on standard error, the record gone.
  ASSERT_EQ(box.Run({"--next", "GAMES"}).exitCode, 0);
  fs::remove(box.DriveC() + "/CONFIG/CGAMES");
  fs::remove(box.DriveC() + "/CONFIG/AGAMES");
  r = box.Run({"--boot"}, boot);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "quorven: GAMES: no longer stored; booting as usual\n");
  EXPECT_EQ(Current(), ":! WORK");
  EXPECT_FALSE(box.Exists("CONFIG/QUORVEN.NXT"));
}

// A one-shot boot cut short: the record names GAMES until GAMES's files
// are in place, and the next boot then activates it (saying so when its
// files were already there); the way back to WORK is kept throughout.
TEST_F(NextBoot, ABootStoppedBeforeOrAfterTheActivationStillBootsTheNamedOneOnce) {
  ASSERT_EQ(box.Run({"N=WORK"}).exitCode, 0);
  const std::string workConfig = box.ReadFile("CONFIG.SYS");
  const std::string workAutoexec = box.ReadFile("AUTOEXEC.BAT");
  const struct {
    const char* what;
    std::string record;  // as a stopped --boot left it
    std::string config;  // CONFIG.SYS it left
    bool activated;      // AUTOEXEC.BAT is GAMES's already
  } cases[] = {
      {"stopped before the activation", "BOOTING=GAMES\r\nRETURN=WORK\r\n", workConfig, false},
      {"stopped between the two start-up files", "BOOTING=GAMES\r\nRETURN=WORK\r\n",
       "DEVICE=GAMES.SYS\r\n", false},
      {"stopped after the activation", "BOOTING=GAMES\r\nRETURN=WORK\r\n", "DEVICE=GAMES.SYS\r\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(box.Run({"N=WORK"}).exitCode, 0);
    box.WriteFile("CONFIG/QUORVEN.NXT", c.record);
    if (c.config != workConfig) {
      // The stopped boot had put the backups in place, then CONFIG.SYS.
      box.WriteFile("CONFIG.BAK", workConfig);
      box.WriteFile("AUTOEXEC.BAK", workAutoexec);
      box.WriteFile("CONFIG.SYS", c.config);
    }
    if (c.activated) box.WriteFile("AUTOEXEC.BAT", ":* Games\r\nPATH C:\\GAMES\r\n:! GAMES\r\n");
    nlohmann::json doc = Json();
    EXPECT_EQ(doc["next"], "GAMES");
    EXPECT_EQ(doc["return_to"], "WORK");
    RunResult r = box.Run({"--boot"}, RunOptions{});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.screens.empty() || !r.screens.back().Contains("BOOT Menu"));
    EXPECT_EQ(r.err, c.activated ? "quorven: GAMES: the boot before was stopped after "
                                   "activating it; its files are in place\n"
                                 : "");
    EXPECT_EQ(Current(), ":! GAMES");
    EXPECT_EQ(box.ReadFile("CONFIG.SYS"), "DEVICE=GAMES.SYS\r\n");
    // The backups hold the pair from before the boot, WORK's, as the
    // stopped boot left them or as this one takes them; a CONFIG.SYS that
    // the stopped boot had put in place is not taken for the one before.
    EXPECT_EQ(box.ReadFile("CONFIG.BAK"), workConfig);
    EXPECT_EQ(box.ReadFile("AUTOEXEC.BAK"), workAutoexec);
    doc = Json();
    EXPECT_TRUE(doc["next"].is_null());
    EXPECT_EQ(doc["return_to"], "WORK");
    // --next while a cut-short record stands names the new one plainly.
    box.WriteFile("CONFIG/QUORVEN.NXT", c.record);
    ASSERT_EQ(box.Run({"--next", "WORK"}).exitCode, 0);
    EXPECT_EQ(box.ReadFile("CONFIG/QUORVEN.NXT").find("BOOTING="), std::string::npos);
    fs::remove(box.DriveC() + "/CONFIG/QUORVEN.NXT");
  }
}

// Killed at any moment, a one-shot boot never loses GAMES's boot: either
// GAMES's files are in place with only the way back recorded, or the record
// still names GAMES, and the next boot activates it.
TEST_F(NextBoot, KilledAtSeededMomentsTheOneBootIsNeverLost) {
  ASSERT_EQ(box.Run({"N=WORK"}).exitCode, 0);
  const std::string workConfig = box.ReadFile("CONFIG.SYS");
  const std::string workAutoexec = box.ReadFile("AUTOEXEC.BAT");
  auto prepare = [&] {
    box.WriteFile("CONFIG.SYS", workConfig);
    box.WriteFile("AUTOEXEC.BAT", workAutoexec);
    box.WriteFile("CONFIG/QUORVEN.NXT", "NEXT=GAMES\r\n");
  };
  auto start = [&] {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      forked_run::SilenceStandardFiles();
      forked_run::EnterSandboxEnvironment(box, nullptr);
      if (chdir(box.DriveC().c_str()) != 0) _exit(126);
      std::string program = box.ProgramFile(), option = "--boot";
      char* argv[] = {program.data(), option.data(), nullptr};
      execv(argv[0], argv);
      _exit(127);
    }
    return pid;
  };
  // The kills spread over the time a whole run takes here (a little beyond).
  prepare();
  const auto begin = std::chrono::steady_clock::now();
  int status = 0;
  const pid_t whole = start();
  ASSERT_GE(whole, 0);
  waitpid(whole, &status, 0);
  ASSERT_EQ(forked_run::StatusOf(status), 0);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - begin);
  int killed = 0;
  constexpr int kRuns = 40;
  for (int run = 0; run < kRuns; ++run) {
    prepare();
    const pid_t pid = start();
    ASSERT_GE(pid, 0);
    std::this_thread::sleep_for(took * (run + 0.5) * 1.2 / kRuns);
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    killed += forked_run::StatusOf(status) == -SIGKILL;
    const std::string record =
        box.Exists("CONFIG/QUORVEN.NXT") ? box.ReadFile("CONFIG/QUORVEN.NXT") : "";
    SCOPED_TRACE("run " + std::to_string(run) + ", record " + record);
    const bool pending = record.find("GAMES") != std::string::npos;
    if (!pending) {
      EXPECT_EQ(Current(), ":! GAMES");
      EXPECT_EQ(box.ReadFile("CONFIG.SYS"), "DEVICE=GAMES.SYS\r\n");
    }
    if (!pending || record.find("BOOTING=") != std::string::npos) {
      EXPECT_NE(record.find("RETURN=WORK"), std::string::npos);
    }
    const RunResult r = box.Run({"--boot"}, RunOptions{});
    if (pending) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(Current(), ":! GAMES");
    }
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(killed, 0) << "no run was killed in time";
}

// On an image, a listing of the configuration directory that fails says
// nothing about the record: the boot ends with error 3, said on standard
// error, the record kept, rather than booting as usual.
TEST(NextBootImage, AFailedLookupOfTheRecordIsAnError) {
  DiskImage image(DiskImage::Kind::kFloppy);
  ProgramSandbox box;
  image.Put("CONFIG.SYS", "REM root\r\n");
  image.Put("AUTOEXEC.BAT", "REM root\r\n");
  image.MakeDirectory("CONFIG");
  image.Put("CONFIG/CGAMES", "DEVICE=GAMES.SYS\r\n");
  image.Put("CONFIG/AGAMES", ":* Games\r\n");
  image.Put("CONFIG/QUORVEN.NXT", "NEXT=GAMES\r\n");
  const std::string bin = image.Directory() + "/fake-mattrib";
  fs::create_directories(bin);
  const char* const failing[] = {"exit 1", "exit 0"};
  for (const char* body : failing) {
    SCOPED_TRACE(body);
    {
      std::ofstream(bin + "/mattrib") << "#!/bin/sh\nfor a; do case \"$a\" in */CONFIG/*) " << body
                                      << ";; esac; done\nexec /usr/bin/mattrib \"$@\"\n";
    }
    fs::permissions(bin + "/mattrib", fs::perms::owner_all);
    RunOptions o;
    o.keys = "Esc";
    o.environment["DOS_DRIVE_C"] = image.File();
    o.environment["PATH"] = bin + ":/usr/bin:/bin";
    const RunResult r = box.Run({"--boot"}, o);
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("quorven: C:\\CONFIG\\QUORVEN.NXT: cannot be looked up (error 3)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(image.Read("CONFIG/QUORVEN.NXT"), "NEXT=GAMES\r\n");
    EXPECT_EQ(image.Read("AUTOEXEC.BAT"), "REM root\r\n");
  }
}

}  // namespace
