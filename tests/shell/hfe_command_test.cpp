// Commands on HFE images as a user runs them: an image another tool made
// (its own gaps, order and a stream that starts part way through a sector)
// listed, read and written by the built program, an image it cannot read
// refused with what it holds, left as it was, and CONVERT to and from HFE.
#include "support/disc_images.h"
#include "support/hfe_images.h"
#include "support/td0_files.h"
#include "volume/volume_support.h"

namespace {

using voltest::Bytes;

class HfeCommandTest : public voltest::VolumeTest {
 protected:
  kvrtest::RunResult run(const std::vector<std::string>& args, const std::string& path, const std::string& input = "") {
    return kvrtest::run_kvrutil(args, c_drive_.path(), {{"KVRUTIL_A", path}}, input);
  }
  // A disc of the third kind holding GAME (2 sectors of BIN) in sectors 18-19.
  static kvrtest::HfePlan game_disc() {
    kvrtest::Volume v(16, "GAMES ");
    v.set_entry(0, kvrtest::Entry{"GAME", 0xE971, 18, 2});
    Bytes raw = kvrtest::raw_disc(3, v);
    kvrtest::HfePlan plan = kvrtest::hfe_plan(3, raw, 3);
    for (auto& c : plan.cylinders) {
      c.side[0].gap3 = 24;
      c.side[0].index_mark = false;
      c.side[1].rotate_cells = 3333;
    }
    return plan;
  }
};

TEST_F(HfeCommandTest, AnImageFromAnotherToolIsListedReadAndWritten) {
  const std::string path = temp("other.hfe");
  kvrtest::write_file(path, kvrtest::hfe_file(game_disc()));
  const Bytes before = kvrtest::read_file(path);

  kvrtest::RunResult cat = run({"VTDCAT", "A:"}, path);
  EXPECT_EQ(cat.exit_code, 0) << cat.err;
  EXPECT_NE(cat.out.find("GAMES"), std::string::npos) << cat.out;
  EXPECT_NE(cat.out.find("GAME "), std::string::npos) << cat.out;

  kvrtest::make_directory(host("OUT"));
  kvrtest::RunResult get = run({"GET", "A:", "GAME", "C:\\OUT"}, path);
  ASSERT_EQ(get.exit_code, 0) << get.err;
  EXPECT_EQ(kvrtest::read_file(host("OUT/GAMEB")), kvrtest::pattern_run(18, 2));
  EXPECT_EQ(kvrtest::read_file(path), before);  // reading writes nothing

  kvrtest::write_file(host("notes.txt"), std::string("Hello\r\n"));
  kvrtest::RunResult put = run({"PUT", "C:\\notes.txt", "A:", "/T", "/NNOTES"}, path);
  ASSERT_EQ(put.exit_code, 0) << put.err;
  kvrtest::RunResult list = run({"LIST", "A:", "/C"}, path);
  EXPECT_NE(list.out.find("NOTES"), std::string::npos) << list.out;

  // Only the tracks PUT wrote changed: the directory's (cylinder 0 head 0)
  // and the new file's (sector 20: cylinder 0 head 1).
  const Bytes after = kvrtest::read_file(path);
  const kvrtest::ParsedHfe old = kvrtest::parse_hfe(before);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i] != before[i]) {
      ASSERT_TRUE(kvrtest::hfe_side_owns(old, 0, 0, i) || kvrtest::hfe_side_owns(old, 0, 1, i)) << "byte " << i;
    }
  }
  const kvrtest::ParsedHfe now = kvrtest::parse_hfe(after);
  ASSERT_TRUE(now.ok);
  EXPECT_EQ(now.tracks[0][0].order, old.tracks[0][0].order);
  EXPECT_EQ(now.tracks[0][1].order, old.tracks[0][1].order);
}

TEST_F(HfeCommandTest, AnImageOfFmTracksIsRefusedAndLeftAsItWas) {
  kvrtest::HfePlan plan = game_disc();
  plan.encoding = 0x02;
  const std::string path = temp("fm.hfe");
  const Bytes file = kvrtest::hfe_file(plan);
  kvrtest::write_file(path, file);
  kvrtest::write_file(host("notes.txt"), std::string("Hello\r\n"));
  kvrtest::make_directory(host("LIB"));
  ASSERT_EQ(kvrtest::run_kvrutil({"CI", "notes.txt", "LIB", "/T", "/Q"}, c_drive_.path()).exit_code, 0);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"VTDCAT", "A:"}, {"DOS2VTD", "C:\\LIB", "A:", "/Q"}}) {
    SCOPED_TRACE(args[0]);
    kvrtest::RunResult r = run(args, path, "Y\nY\nY\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Disc image " + path +
                         " cannot be used: its tracks are recorded in ISO/IBM FM; only ISO/IBM MFM tracks are read."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(kvrtest::read_file(path), file);
  }
}

// CONVERT to and from HFE: raw, ImageDisk and Teledisk discs of every medium
// into HFE images the tests' decoder reads sector for sector; HFE back to raw
// byte for byte and to ImageDisk with its order and failed sectors kept.
TEST_F(HfeCommandTest, ConvertMakesAndReadsHfeImages) {
  for (int kind = 1; kind <= 3; ++kind) {
    SCOPED_TRACE(kind);
    const std::string k = std::to_string(kind);
    kvrtest::Volume v(kind == 3 ? 16 : 14, "GAMES ");
    v.set_entry(0, kvrtest::Entry{"GAME", 0xE971, 18, 2});
    const Bytes raw = kvrtest::raw_disc(kind, v);
    kvrtest::write_file(host("disc" + k + ".img"), raw);
    kvrtest::write_file(host("disc" + k + ".td0"), kvrtest::td0_file(kvrtest::td0_tracks_of_raw(kind, raw)));
    // ImageDisk with sector 5 unreadable and the other tracks in order.
    kvrtest::write_file(host("disc" + k + ".imd"), kvrtest::imd_disc(kind, raw, {5}));
    for (const char* from : {".img", ".td0", ".imd"}) {
      SCOPED_TRACE(from);
      const std::string hfe = std::string("from") + (from + 1) + k + ".hfe";
      kvrtest::RunResult r = kvrtest::run_kvrutil({"CONVERT", "disc" + k + from, hfe, "/Q"}, c_drive_.path());
      ASSERT_EQ(r.exit_code, 0) << r.err;
      const kvrtest::ParsedHfe parsed = kvrtest::parse_hfe(kvrtest::read_file(host(hfe)));
      ASSERT_TRUE(parsed.ok);
      EXPECT_EQ(parsed.sides, kind == 2 ? 1 : 2);
      EXPECT_EQ(parsed.cylinders, kind == 1 ? 40 : kind == 2 ? 70 : 77);
      const int first = kind == 3 ? 1 : 0;
      if (std::string(from) == ".imd") {
        // The unreadable sector is an ID without data: the rest as the disc.
        EXPECT_TRUE(parsed.vtd_sectors(first).empty());
        EXPECT_EQ(parsed.tracks[0][0].order.size(), 16u);
        EXPECT_FALSE(parsed.tracks[0][0].sectors.count({0, 0, first + 5}));
        EXPECT_EQ(parsed.tracks[0][0].sectors.size(), 15u);
      } else {
        EXPECT_EQ(parsed.vtd_sectors(first), raw);
      }
    }
    // Back: raw byte for byte, and ImageDisk with the failed sector kept.
    ASSERT_EQ(kvrtest::run_kvrutil({"CONVERT", "fromimg" + k + ".hfe", "back" + k + ".img", "/Q"}, c_drive_.path()).exit_code, 0);
    EXPECT_EQ(kvrtest::read_file(host("back" + k + ".img")), raw);
    kvrtest::RunResult r = kvrtest::run_kvrutil({"CONVERT", "fromimd" + k + ".hfe", "back" + k + ".imd", "/Q"}, c_drive_.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const kvrtest::ParsedImd imd = kvrtest::parse_imd(kvrtest::read_file(host("back" + k + ".imd")));
    ASSERT_TRUE(imd.ok);
    ASSERT_FALSE(imd.tracks.empty());
    EXPECT_EQ(imd.tracks[0].types[5], 0);  // unavailable, as it was
    EXPECT_EQ(imd.tracks[0].data[6], Bytes(raw.begin() + 6 * 256, raw.begin() + 7 * 256));
  }
  // A data error and a deleted mark go into the HFE image and come back out.
  std::vector<kvrtest::ImdTrackPlan> tracks = kvrtest::vtd_tracks(3);
  tracks[0].sectors[2].type = 5;
  tracks[0].sectors[3].type = 3;
  kvrtest::write_file(host("marks.imd"), kvrtest::imd_file(tracks));
  ASSERT_EQ(kvrtest::run_kvrutil({"CONVERT", "marks.imd", "marks.hfe", "/Q"}, c_drive_.path()).exit_code, 0);
  const kvrtest::ParsedHfe parsed = kvrtest::parse_hfe(kvrtest::read_file(host("marks.hfe")));
  ASSERT_TRUE(parsed.ok);
  EXPECT_FALSE(parsed.tracks[0][0].sectors.count({0, 0, 3}));  // its data CRC fails
  EXPECT_TRUE(parsed.tracks[0][0].deleted.count({0, 0, 4}));
  ASSERT_EQ(kvrtest::run_kvrutil({"CONVERT", "marks.hfe", "marks2.imd", "/Q"}, c_drive_.path()).exit_code, 0);
  const kvrtest::ParsedImd back = kvrtest::parse_imd(kvrtest::read_file(host("marks2.imd")));
  ASSERT_TRUE(back.ok);
  ASSERT_FALSE(back.tracks.empty());
  EXPECT_EQ(back.tracks[0].types[2], 5);
  EXPECT_EQ(back.tracks[0].types[3], 3);
  EXPECT_EQ(back.tracks[0].data[2], tracks[0].sectors[2].data);
  EXPECT_EQ(back.tracks[0].data[3], tracks[0].sectors[3].data);
}

}  // namespace
