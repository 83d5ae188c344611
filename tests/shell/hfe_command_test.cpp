// Commands on HFE images as a user runs them: an image another tool made
// (its own gaps, order and a stream that starts part way through a sector)
// listed, read and written by the built program, and an image it cannot read
// refused with what it holds, left as it was.
#include "support/hfe_images.h"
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

}  // namespace
