// Medium detection: the four trial reads in their order, what each kind of disc
// answers, discs that are no VTD discs, and Ctrl-Break.
#include <array>

#include "platform/dos.h"
#include "platform/host.h"
#include "volume/sector_io.h"
#include "volume_support.h"

namespace {

using voltest::Bytes;

class DetectTest : public voltest::VolumeTest {
 protected:
  // The distinct addresses (head, ID) of the trial reads, in order.
  std::vector<std::array<int, 2>> trials() const {
    std::vector<std::array<int, 2>> out;
    for (const auto& c : bios.of('r')) {
      std::array<int, 2> a{c.head, c.sector_id};
      if (out.empty() || out.back() != a) out.push_back(a);
    }
    return out;
  }
};

TEST_F(DetectTest, EachKindOnBothImageFormats) {
  for (int kind = 1; kind <= 3; ++kind) {
    for (bool imd : {false, true}) {
      SCOPED_TRACE(std::to_string(kind) + (imd ? " imd" : " raw"));
      std::string path = temp(imd ? "d.imd" : "d.img");
      kvrtest::write_file(path, imd ? voltest::imd_file(voltest::vtd_tracks(kind)) : voltest::raw_disc(kind));
      map_image('B', path);
      kvr::set_medium(1, 9);
      EXPECT_EQ(kvr::detect_medium(1), kind);
      EXPECT_EQ(kvr::drive_medium[1], kind);
    }
  }
}

TEST_F(DetectTest, TrialsComeInTheirOrder) {
  // A disc with IDs 1 to 16 whose every sector has a data error answers no
  // trial: the result is the status of the last one, and nothing is recorded.
  voltest::ImdTrackPlan track = voltest::vtd_track(3, 0, 0);
  for (auto& s : track.sectors) s.type = 0x05;
  kvrtest::write_file(temp("d.imd"), voltest::imd_file({track}));
  map_image('A', temp("d.imd"));
  kvr::set_medium(0, 2);
  record_bios();
  EXPECT_EQ(kvr::detect_medium(0), 0x10 - 256);
  EXPECT_EQ(kvr::drive_medium[0], 2);
  EXPECT_EQ(trials(), (std::vector<std::array<int, 2>>{{0, 1}, {1, 0}, {0, 0}, {0, 1}}));
  EXPECT_EQ(bios.count('r'), 12);  // three tries each
  for (const auto& c : bios.calls) EXPECT_TRUE(c.own_table);
}

TEST_F(DetectTest, DiscsWithoutA256ByteSectorOneAreKindZero) {
  // A DOS disc: a host directory in the drive, or an image of 512-byte sectors.
  voltest::ImdTrackPlan dos_track;
  for (int id = 1; id <= 9; ++id) dos_track.sectors.push_back({static_cast<std::uint8_t>(id), 2, {0xF6}, 512});
  kvrtest::write_file(temp("dos.imd"), voltest::imd_file({dos_track}));
  struct Case {
    const char* what;
    std::function<void()> insert;
  };
  const Case cases[] = {
      {"directory", [&] { map_directory('A', host("dosdisc")); }},
      {"512-byte sectors", [&] { map_image('A', temp("dos.imd")); }},
      {"blank disc", [&] { map_image('A', temp("never-made.img")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.insert();
    kvr::set_medium(0, 3);
    EXPECT_EQ(kvr::detect_medium(0), 0);
    EXPECT_EQ(kvr::drive_medium[0], 0);
  }
  EXPECT_FALSE(kvrtest::file_exists(temp("never-made.img")));
}

TEST_F(DetectTest, AnEmptyDriveAnswersAtOnce) {
  record_bios();
  kvr::set_medium(0, 3);
  EXPECT_EQ(kvr::detect_medium(0), -128);
  EXPECT_EQ(bios.count('r'), 1);
  EXPECT_EQ(kvr::drive_medium[0], 3);
}

TEST_F(DetectTest, CtrlBreakEndsTheDetectionNotTheProgram) {
  kvrtest::write_file(temp("d.img"), voltest::raw_disc(3));
  map_image('A', temp("d.img"));
  static const std::uint8_t table[11] = {};
  static const std::uint8_t break_exit = 0;
  kvr::set_vector(0x1E, table);
  kvr::set_vector(0x23, &break_exit);
  record_bios();
  bios.before = [](const voltest::BiosCall& c) {
    if (c.op == 'r' && c.head == 1) kvr::host_break();  // during trial B
  };
  kvr::set_medium(0, 2);
  EXPECT_EQ(kvr::detect_medium(0), kvr::DETECTION_BROKEN);
  EXPECT_EQ(kvr::drive_medium[0], 2);
  EXPECT_EQ(trials(), (std::vector<std::array<int, 2>>{{0, 1}, {1, 0}}));
  EXPECT_EQ(kvr::get_vector(0x1E), table);
  EXPECT_EQ(kvr::get_vector(0x23), &break_exit);
  EXPECT_FALSE(kvr::take_break());  // the break was the detection's

  // The next detection runs in full.
  bios.before = nullptr;
  EXPECT_EQ(kvr::detect_medium(0), 3);
  kvr::set_vector(0x1E, nullptr);
  kvr::set_vector(0x23, nullptr);
}

}  // namespace
