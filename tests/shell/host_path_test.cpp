// Host paths on the command line, as a Linux user types them: a path is never
// read as a switch; inside a drive it names its own place, outside every drive
// it is refused, and nothing changes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/volume_builder.h"
#include "core/file_types.h"

namespace {

using kvrtest::file_exists;
using kvrtest::files_in;
using kvrtest::run_kvrutil;

struct Places {
  kvrtest::TempDir work;   // the working directory: C:
  kvrtest::TempDir other;  // outside C:
  Places() {
    kvrtest::make_directory(work / "LIB");
    kvrtest::make_directory(work / "www");
    kvrtest::make_directory(other / "lib");
    kvrtest::write_file(work / "game.bin", std::string(300, 'g'));
    kvrtest::write_file(other / "game.bin", std::string(300, 'h'));
  }
};

TEST(HostPaths, NameTheirOwnPlaceInADrive) {
  Places p;
  const std::map<std::string, std::string> d_drive = {{"KVRUTIL_D", p.other.path()}};
  // Into C:'s LIB by its absolute path: the source stays as it is.
  auto in = run_kvrutil({"CI", "game.bin", p.work / "LIB", "/B", "/Q"}, p.work.path());
  EXPECT_EQ(in.exit_code, 0) << in.err;
  EXPECT_EQ(files_in(p.work / "LIB"), (std::vector<std::string>{"GAMEBIN", "KVRVTD.DIR"}));
  EXPECT_EQ(kvrtest::read_file(p.work / "game.bin"), std::vector<std::uint8_t>(300, 'g'));
  EXPECT_FALSE(file_exists(p.work / "KVRVTD.DIR"));

  // A file and a directory of another drive, both by host path.
  auto other = run_kvrutil({"ci", p.other / "game.bin", p.other / "lib/", "/B", "/Q"}, p.work.path(), d_drive);
  EXPECT_EQ(other.exit_code, 0) << other.err;
  EXPECT_EQ(kvrtest::read_file(p.other / "lib/GAMEBIN").size(), 512u);

  // PACK of the absolute path packs LIB, not the working directory.
  auto pack = run_kvrutil({"PACK", p.work / "LIB"}, p.work.path());
  EXPECT_EQ(pack.exit_code, 0) << pack.err;
  EXPECT_TRUE(file_exists(p.work / "LIB/KVRVTD.OLD"));
  EXPECT_FALSE(file_exists(p.work / "KVRVTD.DIR"));

  // A W inside a path is no wait switch (the run would end in "Input ended.").
  auto copy = run_kvrutil({"D2D", p.work / "LIB", p.work / "www", "/Q"}, p.work.path());
  EXPECT_EQ(copy.exit_code, 0) << copy.err;
  EXPECT_TRUE(file_exists(p.work / "www/GAMEBIN"));

  // CHECKOUT to a host directory path.
  auto out = run_kvrutil({"CO", p.work / "www", "GAMEBIN", p.other / "lib", "/Q"}, p.work.path(), d_drive);
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_TRUE(file_exists(p.other / "lib/GAMEBINB"));
}

TEST(HostPaths, OutsideEveryDriveOrNoPlaceAtAllIsRefused) {
  Places p;
  kvrtest::write_file(p.work / "KVRVTD.DIR", std::string(1024, '\0'));  // not to be touched
  const std::string lib = p.other / "lib";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"PACK", lib}, lib + " is outside every drive: set KVRUTIL_D=" + lib + " and name it D:\\ instead.\n"},
      {{"CI", "game.bin", lib, "/B"},
       lib + " is outside every drive: set KVRUTIL_D=" + lib + " and name it D:\\ instead.\n"},
      {{"CI", p.other / "game.bin", "/B"}, p.other / "game.bin" + " is outside every drive: set KVRUTIL_D=" +
                                               p.other.path() + " and name it D:\\game.bin instead.\n"},
      {{"V2D", "A:", lib + "/new"},
       lib + "/new is outside every drive: set KVRUTIL_D=" + lib + " and name it D:\\new instead.\n"},
      // A single name after "/" that is no host file or directory and no
      // switch of the command: refused, not taken as the current directory.
      {{"PACK", "/nowhere-at-all"}, "Invalid parameter value!\n"},
      {{"VTDCAT", "/nowhere-at-all"}, "Invalid parameter value!\n"},
      {{"CO", "LIB", "GAMEBIN", "/srvx"}, "Invalid parameter value!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    auto r = run_kvrutil(c.args, p.work.path());
    EXPECT_EQ(r.exit_code, 1);
    // The message first; a line with the cause and the usage may follow.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(files_in(p.work.path()), (std::vector<std::string>{"KVRVTD.DIR", "LIB", "game.bin", "www"}));
    EXPECT_EQ(files_in(lib), std::vector<std::string>{});
  }
}

TEST(HostPaths, TheImageFileOfAFloppyDriveNamesTheDrive) {
  kvrtest::TempDir work;
  const std::map<std::string, std::string> a_drive = {{"KVRUTIL_A", work / "disc.imd"}};
  ASSERT_EQ(run_kvrutil({"INIT", "A", "/3"}, work.path(), a_drive, "\n").exit_code, 0);
  auto cat = run_kvrutil({"VTDCAT", work / "disc.imd"}, work.path(), a_drive);
  EXPECT_EQ(cat.exit_code, 0) << cat.err;
  EXPECT_NE(cat.out.find("VOLUME LABEL"), std::string::npos) << cat.out;
}

// Directories whose names differ in case alone: a host path names exactly
// its own, but the DOS path it becomes could stand for either, so every run
// naming one of them (by host path or by DOS path) is refused with both
// named, and none of them changes. A name with no such twin is reached as
// ever.
TEST(HostPaths, DirectoriesThatDifferOnlyInCaseAreNeverTakenForEachOther) {
  kvrtest::TempDir work;
  kvrtest::Volume v(12);
  v.set_entry(0, kvrtest::Entry{"OLD", kvr::TYPE_BIN, 14, 1});
  for (const char* d : {"games", "GAMES", "lower/in", "LOWER"}) {
    kvrtest::write_kvr_directory(work / d, v, {{"OLD", std::vector<std::uint8_t>(256, 'o')}});
  }
  kvrtest::make_directory(work / "only");
  kvrtest::write_file(work / "x.bin", std::string(300, 'x'));
  const std::vector<std::uint8_t> dir_file = kvrtest::read_file(work / "games/KVRVTD.DIR");
  const std::string games = work / "games", GAMES = work / "GAMES";
  const std::string lower = work / "lower", LOWER = work / "LOWER";
  const auto both = [](const std::string& named, const std::string& other, const std::string& dos) {
    return named + " and " + other + " are one name to DOS (" + dos + "): rename one of them to reach it.\n";
  };
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"PURGE", games, "OLD", "/Y"}, both(games, GAMES, "C:\\GAMES")},
      {{"PURGE", GAMES, "OLD", "/Y"}, both(GAMES, games, "C:\\GAMES")},
      {{"PUT", "x.bin", lower, "/B", "/NFRESH", "/Q"}, both(lower, LOWER, "C:\\LOWER")},
      {{"PUT", "x.bin", lower + "/in", "/B", "/NFRESH", "/Q"}, both(lower, LOWER, "C:\\LOWER")},
      {{"CI", work / "lower/in/OLD", "/B", "/NFRESH", "/Q"}, both(lower, LOWER, "C:\\LOWER")},
      // The DOS path says no more than the host path did.
      {{"PURGE", "games", "OLD", "/Y"},
       "Cannot open file GAMES\\KVRVTD.DIR.\nkvrutil: " + both(GAMES, games, "C:\\GAMES")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    auto r = run_kvrutil(c.args, work.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
    for (const char* d : {"games", "GAMES", "lower/in", "LOWER"}) {
      EXPECT_EQ(files_in(work / d), (std::vector<std::string>{"KVRVTD.DIR", "OLD"})) << d;
      EXPECT_EQ(kvrtest::read_file(work / (std::string(d) + "/KVRVTD.DIR")), dir_file) << d;
    }
  }
  auto only = run_kvrutil({"PUT", "x.bin", work / "only", "/B", "/NFRESH", "/Q"}, work.path());
  EXPECT_EQ(only.exit_code, 0) << only.err;
  EXPECT_EQ(files_in(work / "only"), (std::vector<std::string>{"FRESH", "KVRVTD.DIR"}));
}

}  // namespace
