// --next NAME: one host boot with NAME, then back to the configuration it
// replaced, the record kept on the drive.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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

}  // namespace
