// HFE images in a drive, built and read back by the tests' own encoder and
// decoder: every medium against its raw image, tracks laid out as other tools
// lay them, damaged fields that fail instead of giving wrong bytes, writes that
// touch only their side of their cylinder, new images made by formatting, and
// the files that are refused.
#include <cstring>
#include <functional>

#include "console/input.h"
#include "core/state.h"
#include "images/bios_disc.h"
#include "platform/dos.h"
#include "support/hfe_images.h"
#include "volume/initialize.h"
#include "volume/sector_io.h"
#include "volume_support.h"

namespace {

using voltest::Bytes;
using kvrtest::HfePlan;
using kvrtest::HfeSectorPlan;
using kvrtest::ParsedHfe;

int first_id(int kind) { return kind == 3 ? 1 : 0; }

// Problems handed up by the drives.
class Problems : public kvr::DiscReports {
 public:
  Problems() : before_(&kvr::disc_reports()) { kvr::set_disc_reports(this); }
  ~Problems() override { kvr::set_disc_reports(before_); }
  void image_problem(const std::string&, const std::string& text) override { seen.push_back(text); }
  std::vector<std::string> seen;

 private:
  kvr::DiscReports* before_;  // the reports the test ran with, given back
};

class HfeImageTest : public voltest::VolumeTest {
 protected:
  void SetUp() override {
    voltest::VolumeTest::SetUp();
    enter_cmd_mode();
    kvr::drive_number = 0;
    kvr::drive_letter = 'A';
    kvr::drive_type = 1;
    kvr::quiet_mode = 1;
    std::memcpy(table_, kvr::diskette_parameters, sizeof table_);
  }
  std::string put(const std::string& name, const Bytes& file) {
    std::string path = temp(name);
    kvrtest::write_file(path, file);
    map_image('A', path);
    return path;
  }
  // The whole disc of the kind read sector by sector: the status of each
  // sector, and the bytes of those read.
  Bytes read_disc(int kind, std::vector<int>* failed = nullptr) {
    EXPECT_EQ(kvr::detect_medium(0), kind);
    Bytes out(static_cast<std::size_t>(kvrtest::KIND_SECTORS[kind]) * 256, 0);
    for (int s = 0; s < kvrtest::KIND_SECTORS[kind]; ++s) {
      if (kvr::vtd_rsector(0, out.data() + static_cast<std::size_t>(s) * 256, static_cast<std::uint32_t>(s), 1) != 256) {
        if (failed) failed->push_back(s);
      }
    }
    return out;
  }
  static Bytes sectors_of(const Bytes& raw, int first, int count) {
    return Bytes(raw.begin() + first * 256, raw.begin() + (first + count) * 256);
  }
  // One sector through the BIOS services, the program's parameter table in
  // force.
  int bios_read(int head, int cylinder, int id, Bytes* out) {
    out->assign(512, 0);
    kvr::set_vector(kvr::VECTOR_DISKETTE_PARAMETERS, table_);
    int status = kvr::bios_disc().read_sector(0, head, cylinder, id, out->data());
    kvr::set_vector(kvr::VECTOR_DISKETTE_PARAMETERS, nullptr);
    return status;
  }
  int bios_write(int head, int cylinder, int id, const Bytes& data) {
    kvr::set_vector(kvr::VECTOR_DISKETTE_PARAMETERS, table_);
    int status = kvr::bios_disc().write_sector(0, head, cylinder, id, data.data());
    kvr::set_vector(kvr::VECTOR_DISKETTE_PARAMETERS, nullptr);
    return status;
  }
  std::uint8_t table_[11];
};

TEST_F(HfeImageTest, EveryMediumReadsAsItsRawImage) {
  for (int kind = 1; kind <= 3; ++kind) {
    SCOPED_TRACE(kind);
    const Bytes raw = kvrtest::raw_disc(kind);
    put("disc" + std::to_string(kind) + ".hfe", kvrtest::hfe_disc(kind, raw, 2));
    ASSERT_EQ(kvr::detect_medium(0), kind);
    std::vector<int> failed;
    EXPECT_EQ(read_disc(kind, &failed), raw);
    EXPECT_TRUE(failed.empty());
    // A run of a whole track and beyond in one transfer.
    Bytes run(40 * 256);
    ASSERT_EQ(kvr::vtd_rsector(0, run.data(), 10, 40), 40 * 256);
    EXPECT_EQ(run, sectors_of(raw, 10, 40));
    ASSERT_EQ(kvr::flush_disc_images(), kvr::BIOS_OK);
  }
}

// Tracks as other machines and tools lay them out, one changed track on a
// disc of the third kind; the whole disc must read as the raw image.
TEST_F(HfeImageTest, TracksOfOtherLayoutsReadRight) {
  struct Case {
    const char* what;
    std::function<void(kvrtest::HfeCylinderPlan&)> change;
  };
  const Case cases[] = {
      {"tight gaps, short syncs, no index mark",
       [](kvrtest::HfeCylinderPlan& c) {
         c.side[1].gap4a = 16;
         c.side[1].gap1 = 10;
         c.side[1].gap2 = 30;
         c.side[1].gap3 = 12;
         c.side[1].sync = 6;
         c.side[1].index_mark = false;
       }},
      {"sectors in another order", [](kvrtest::HfeCylinderPlan& c) { std::reverse(c.side[1].sectors.begin(), c.side[1].sectors.end()); }},
      {"the stream starts inside a data field",
       // Sector fields begin at 146 + 372k data bytes: this is 100 bytes into
       // the data of the fifth sector.
       [](kvrtest::HfeCylinderPlan& c) { c.side[1].rotate_cells = (146 + 372 * 4 + 60 + 100) * 16; }},
      {"the stream starts inside the sync marks of an ID",
       [](kvrtest::HfeCylinderPlan& c) { c.side[1].rotate_cells = (146 + 372 * 9 + 12) * 16 + 21; }},
      {"the stream starts part way through a cell word",
       [](kvrtest::HfeCylinderPlan& c) { c.side[1].rotate_cells = 12345; }},
      {"a longer revolution of an odd length", [](kvrtest::HfeCylinderPlan& c) { c.side_bytes = 12801; }},
      {"sectors claiming another cylinder number stay apart",
       [](kvrtest::HfeCylinderPlan& c) {
         HfeSectorPlan stray = c.side[1].sectors[3];
         stray.cylinder = 9;
         stray.data.assign(256, 0xEE);
         c.side[1].sectors.insert(c.side[1].sectors.begin(), stray);
         c.side[1].gap3 = 40;
       }},
      {"a second copy of a sector is not read",
       [](kvrtest::HfeCylinderPlan& c) {
         HfeSectorPlan copy = c.side[1].sectors[0];
         copy.data.assign(256, 0x77);
         c.side[1].sectors.push_back(copy);
         c.side[1].gap3 = 40;
       }},
  };
  const Bytes raw = kvrtest::raw_disc(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HfePlan plan = kvrtest::hfe_plan(3, raw);
    c.change(plan.cylinders[5]);
    put(std::string(c.what) + ".hfe", kvrtest::hfe_file(plan));
    ASSERT_EQ(kvr::detect_medium(0), 3);
    std::vector<int> failed;
    EXPECT_EQ(read_disc(3, &failed), raw);
    EXPECT_TRUE(failed.empty()) << failed.size() << " failed, the first " << failed[0];
    ASSERT_EQ(kvr::flush_disc_images(), kvr::BIOS_OK);
  }
}

// A damaged field is a failed sector, never other bytes; the rest of its
// track reads right.
TEST_F(HfeImageTest, DamagedFieldsFailTheirSectorOnly) {
  struct Case {
    const char* what;
    std::function<void(kvrtest::HfeCylinderPlan&)> change;
    std::vector<int> failing_ids;  // on cylinder 2 head 0 (IDs 1 to 16)
    int status;                    // of the BIOS read of the first of them
    bool cut = false;              // both sides of the cylinder
  };
  const Case cases[] = {
      {"a bad ID CRC", [](kvrtest::HfeCylinderPlan& c) { c.side[0].sectors[4].bad_id_crc = true; }, {5}, kvr::BIOS_DATA_ERROR},
      {"a bad data CRC", [](kvrtest::HfeCylinderPlan& c) { c.side[0].sectors[6].bad_data_crc = true; }, {7}, kvr::BIOS_DATA_ERROR},
      {"a missing sector", [](kvrtest::HfeCylinderPlan& c) { c.side[0].sectors.erase(c.side[0].sectors.begin() + 9); }, {10},
       kvr::BIOS_SECTOR_NOT_FOUND},
      {"an ID without data", [](kvrtest::HfeCylinderPlan& c) { c.side[0].sectors[0].no_data = true; }, {1},
       kvr::BIOS_NO_ADDRESS_MARK},
      {"a deleted-data mark reads as data", [](kvrtest::HfeCylinderPlan& c) { c.side[0].sectors[3].deleted = true; }, {}, 0},
      // 146 + 372 x 10 data bytes hold ten sectors and the ID of the
      // eleventh; its data field is cut off.
      {"a track cut short", [](kvrtest::HfeCylinderPlan& c) { c.side_bytes = 2 * (146 + 372 * 10 + 40); }, {11, 12, 13, 14, 15, 16},
       kvr::BIOS_NO_ADDRESS_MARK, true},
  };
  const Bytes raw = kvrtest::raw_disc(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HfePlan plan = kvrtest::hfe_plan(3, raw);
    c.change(plan.cylinders[2]);
    put(std::string(c.what) + ".hfe", kvrtest::hfe_file(plan));
    std::vector<int> failed;
    Bytes disc = read_disc(3, &failed);
    std::vector<int> expected;
    for (int id : c.failing_ids) expected.push_back(4 * 16 + id - 1);  // cylinder 2 head 0 is track 4
    if (c.cut) {
      for (int id : c.failing_ids) expected.push_back(5 * 16 + id - 1);  // and head 1 track 5
    }
    EXPECT_EQ(failed, expected);
    for (int s = 0; s < 2464; ++s) {
      if (std::find(expected.begin(), expected.end(), s) == expected.end()) {
        ASSERT_EQ(sectors_of(disc, s, 1), sectors_of(raw, s, 1)) << "sector " << s;
      }
    }
    if (!c.failing_ids.empty()) {
      Bytes sector;
      EXPECT_EQ(bios_read(0, 2, c.failing_ids[0], &sector), c.status);
      EXPECT_EQ(sector, Bytes(512, 0));  // nothing handed over
      // A transfer of the track fails with the sector's status.
      Bytes track(16 * 256);
      EXPECT_EQ(kvr::vtd_rsector(0, track.data(), 64, 16), c.status - 256);
    }
    ASSERT_EQ(kvr::flush_disc_images(), kvr::BIOS_OK);
  }
}

// One sector written: only the halves of its side in its cylinder's blocks
// change, the track keeps its order and the sector states of its neighbours,
// and the header's other fields stay.
TEST_F(HfeImageTest, AWriteChangesOnlyItsSide) {
  const Bytes raw = kvrtest::raw_disc(3);
  HfePlan plan = kvrtest::hfe_plan(3, raw, 3);
  plan.interface_mode = 0x00;
  plan.header_patch = {{17, 0x5A}, {20, 0x00}, {21, 0x00}, {300, 0x12}};
  auto& side = plan.cylinders[30].side[1];
  side.gap3 = 30;
  side.rotate_cells = 7777;
  side.sectors[2].deleted = true;
  side.sectors[5].bad_data_crc = true;
  side.sectors[8].no_data = true;
  const std::string path = put("w.hfe", kvrtest::hfe_file(plan));
  const Bytes before = kvrtest::read_file(path);
  const ParsedHfe old = kvrtest::parse_hfe(before);
  ASSERT_TRUE(old.ok);
  ASSERT_EQ(kvr::detect_medium(0), 3);

  Bytes sector(256, 0xA1);  // tempts a false sync
  sector[0] = 0xC2;
  const int written_id = side.sectors[0].id;
  const int vtd_sector = (30 * 2 + 1) * 16 + written_id - 1;
  ASSERT_EQ(kvr::vtd_wsector(0, sector.data(), static_cast<std::uint32_t>(vtd_sector), 1), 256);
  ASSERT_EQ(kvr::flush_disc_images(), kvr::BIOS_OK);

  const Bytes after = kvrtest::read_file(path);
  ASSERT_EQ(after.size(), before.size());
  std::size_t changed = 0;
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i] == before[i]) continue;
    ++changed;
    ASSERT_TRUE(kvrtest::hfe_side_owns(old, 30, 1, i)) << "byte " << i << " changed";
  }
  EXPECT_GT(changed, 0u);
  const ParsedHfe now = kvrtest::parse_hfe(after);
  ASSERT_TRUE(now.ok);
  EXPECT_EQ(now.header, old.header);
  const auto& track = now.tracks[30][1];
  EXPECT_EQ(track.order, old.tracks[30][1].order);
  EXPECT_EQ(track.sectors.at({30, 1, written_id}), sector);
  EXPECT_TRUE(track.deleted.count({30, 1, side.sectors[2].id}));
  EXPECT_FALSE(track.sectors.count({30, 1, side.sectors[5].id}));  // still failing
  EXPECT_FALSE(track.sectors.count({30, 1, side.sectors[8].id}));
  EXPECT_EQ(track.sectors.size(), 14u);

  // Through the drive too: the neighbours as they were.
  Bytes got;
  EXPECT_EQ(bios_read(1, 30, side.sectors[2].id, &got), kvr::BIOS_OK);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 256), side.sectors[2].data);
  EXPECT_EQ(bios_read(1, 30, side.sectors[5].id, &got), kvr::BIOS_DATA_ERROR);
  // The sector without a data field gets one when it is written.
  ASSERT_EQ(bios_write(1, 30, side.sectors[8].id, sector), kvr::BIOS_OK);
  ASSERT_EQ(kvr::flush_disc_images(), kvr::BIOS_OK);
  EXPECT_EQ(kvrtest::parse_hfe(kvrtest::read_file(path)).tracks[30][1].sectors.at({30, 1, side.sectors[8].id}), sector);
}

// A track whose sectors no longer fit its length with the standard gaps moves
// to the end of the file at its full length; the other cylinders stay.
TEST_F(HfeImageTest, ATrackTooShortForItsSectorsMovesWhenWritten) {
  const Bytes raw = kvrtest::raw_disc(3);
  HfePlan plan = kvrtest::hfe_plan(3, raw);
  auto& cyl = plan.cylinders[4];
  for (auto& s : cyl.side) {
    s.gap4a = 10;
    s.gap1 = 10;
    s.gap3 = 4;
    s.sync = 4;
    s.index_mark = false;
  }
  cyl.side_bytes = 2 * (20 + 16 * (256 + 62 - 16 + 4) + 10);
  const std::string path = put("short.hfe", kvrtest::hfe_file(plan));
  const Bytes before = kvrtest::read_file(path);
  ASSERT_EQ(read_disc(3), raw);
  Bytes sector(256, 0x3C);
  ASSERT_EQ(kvr::vtd_wsector(0, sector.data(), 8 * 16 + 3, 1), 256);
  ASSERT_EQ(kvr::flush_disc_images(), kvr::BIOS_OK);
  const Bytes after = kvrtest::read_file(path);
  ParsedHfe parsed = kvrtest::parse_hfe(after);
  ASSERT_TRUE(parsed.ok);
  Bytes expected = raw;
  std::memcpy(expected.data() + (8 * 16 + 3) * 256, sector.data(), 256);
  EXPECT_EQ(parsed.vtd_sectors(1), expected);
  EXPECT_EQ(parsed.tracks[4][0].length, 25000u);
  EXPECT_GE(parsed.tracks[4][0].block * 512, before.size());
  const ParsedHfe old = kvrtest::parse_hfe(before);
  for (std::size_t i = 1024; i < before.size(); ++i) {
    if (!kvrtest::hfe_side_owns(old, 4, 0, i) && !kvrtest::hfe_side_owns(old, 4, 1, i)) {
      ASSERT_EQ(after[i], before[i]) << i;
    }
  }
  kvr::forget_disc_images();
  EXPECT_EQ(read_disc(3), expected);
}

// Every sector of each medium written through the drive onto a new image
// and read back, by the program and by the tests' own decoder.
TEST_F(HfeImageTest, RawToHfeToRawForEveryMedium) {
  for (int kind = 1; kind <= 3; ++kind) {
    SCOPED_TRACE(kind);
    const std::string path = temp("round" + std::to_string(kind) + ".hfe");
    map_image('A', path);
    kvr::medium_kind = kind;
    kvr::interleave = -1;
    ASSERT_EQ(kvr::format_disc(), 0);
    Bytes raw(static_cast<std::size_t>(kvrtest::KIND_SECTORS[kind]) * 256);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 9));
    std::memset(raw.data() + 5 * 256, 0xA1, 256);  // sectors that tempt false syncs
    std::memset(raw.data() + 6 * 256, 0x4E, 256);
    for (int s = 0; s < kvrtest::KIND_SECTORS[kind]; s += 16) {
      ASSERT_EQ(kvr::vtd_wsector(0, raw.data() + s * 256, static_cast<std::uint32_t>(s), 16), 16 * 256);
    }
    ASSERT_EQ(kvr::flush_disc_images(), kvr::BIOS_OK);
    ParsedHfe parsed = kvrtest::parse_hfe(kvrtest::read_file(path));
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.vtd_sectors(first_id(kind)), raw);
    kvr::forget_disc_images();
    EXPECT_EQ(read_disc(kind), raw);
  }
}

// A new image made by formatting: the medium's cylinders and sides, the
// interleave given, 250 kbit/s at 300 rpm, the file laid out block by block.
TEST_F(HfeImageTest, FormattingMakesANewImageOfTheMedium) {
  struct Case {
    int kind, interleave;
    std::vector<int> order;
    int cylinders, sides;
    std::size_t size;
  };
  const Case cases[] = {
      {3, -1, {1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 8, 16}, 77, 2, 1932800},
      {2, 3, {0, 11, 6, 1, 12, 7, 2, 13, 8, 3, 14, 9, 4, 15, 10, 5}, 70, 1, 1024 + 70 * 49 * 512},
      {1, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 40, 2, 1024 + 40 * 49 * 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string path = temp("new" + std::to_string(c.kind) + ".HFE");
    map_image('A', path);
    kvr::medium_kind = c.kind;
    kvr::interleave = c.interleave;
    ASSERT_EQ(kvr::format_disc(), 0);
    const Bytes file = kvrtest::read_file(path);
    EXPECT_EQ(file.size(), c.size);
    ParsedHfe parsed = kvrtest::parse_hfe(file);
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.signature, "HXCPICFE");
    EXPECT_EQ(parsed.cylinders, c.cylinders);
    EXPECT_EQ(parsed.sides, c.sides);
    EXPECT_EQ(Bytes(file.begin() + 8, file.begin() + 26),
              (Bytes{0, static_cast<std::uint8_t>(c.cylinders), static_cast<std::uint8_t>(c.sides), 0, 250, 0, 0x2C, 1, 7,
                     0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    for (int cyl = 0; cyl < c.cylinders; ++cyl) {
      EXPECT_EQ(parsed.tracks[static_cast<std::size_t>(cyl)][0].block, 2u + 49u * static_cast<unsigned>(cyl));
      EXPECT_EQ(parsed.tracks[static_cast<std::size_t>(cyl)][0].length, 25000u);
      for (int h = 0; h < c.sides; ++h) {
        ASSERT_EQ(parsed.tracks[static_cast<std::size_t>(cyl)][static_cast<std::size_t>(h)].order, c.order)
            << "cylinder " << cyl << " head " << h;
      }
    }
    // Side 0 of cylinder 0 as the stored bytes of the format's worked example:
    // gap 4a, sync, the index mark, gap 1, then the first ID's sync marks and
    // mark.
    Bytes start;
    for (int i = 0; i < 80; ++i) start.insert(start.end(), {0x49, 0x2A});
    for (int i = 0; i < 12; ++i) start.insert(start.end(), {0x55, 0x55});
    start.insert(start.end(), {0x4A, 0x24, 0x4A, 0x24, 0x4A, 0x24, 0xAA, 0x4A});
    for (int i = 0; i < 50; ++i) start.insert(start.end(), {0x49, 0x2A});
    for (int i = 0; i < 12; ++i) start.insert(start.end(), {0x55, 0x55});
    start.insert(start.end(), {0x22, 0x91, 0x22, 0x91, 0x22, 0x91, 0xAA, 0x2A, 0x55, 0x55, 0x55, 0x55});
    EXPECT_EQ(Bytes(file.begin() + 0x400, file.begin() + 0x400 + 256), Bytes(start.begin(), start.begin() + 256));
    ASSERT_GT(start.size(), 256u);
    const long rest = static_cast<long>(start.size() - 256);  // the next 256 bytes of side 0 are in the next block
    EXPECT_EQ(Bytes(file.begin() + 0x600, file.begin() + 0x600 + rest), Bytes(start.begin() + 256, start.end()));
    // The label the format pass wrote, read by the tests' decoder.
    const Bytes& label = parsed.tracks[0][0].sectors.at({0, 0, first_id(c.kind)});
    EXPECT_EQ(Bytes(label.begin() + 2, label.begin() + 8), (Bytes{'K', 'V', 'R', '_', 'A', ' '}));
  }
}

// Formatting an HFE image again makes a new disc in it; the fields of the
// header that set up the emulator stay.
TEST_F(HfeImageTest, FormattingAgainKeepsTheEmulatorSettings) {
  HfePlan plan = kvrtest::hfe_plan(1, kvrtest::raw_disc(1));
  plan.interface_mode = 0x00;
  plan.header_patch = {{20, 0x00}, {21, 0x00}, {400, 0x42}};
  const std::string path = put("again.hfe", kvrtest::hfe_file(plan));
  kvr::medium_kind = 3;
  kvr::interleave = -1;
  ASSERT_EQ(kvr::format_disc(), 0);
  const Bytes file = kvrtest::read_file(path);
  EXPECT_EQ(file.size(), 1932800u);
  EXPECT_EQ(file[9], 77);
  EXPECT_EQ(file[16], 0x00);
  EXPECT_EQ(file[20], 0x00);
  EXPECT_EQ(file[21], 0x00);
  EXPECT_EQ(file[400], 0x42);
  ASSERT_EQ(kvr::detect_medium(0), 3);
}

// What a file holds decides its format, never its name: a raw disc named .hfe
// stays raw when written and formatted, an HFE file named .img stays HFE.
TEST_F(HfeImageTest, TheFileNotItsNameTellsTheFormat) {
  const Bytes raw = kvrtest::raw_disc(3);
  const std::string raw_path = put("raw.hfe", raw);
  ASSERT_EQ(read_disc(3), raw);
  Bytes sector(256, 0x99);
  ASSERT_EQ(kvr::vtd_wsector(0, sector.data(), 40, 1), 256);
  ASSERT_EQ(kvr::flush_disc_images(), kvr::BIOS_OK);
  Bytes expected = raw;
  std::memcpy(expected.data() + 40 * 256, sector.data(), 256);
  EXPECT_EQ(kvrtest::read_file(raw_path), expected);
  kvr::medium_kind = 3;
  kvr::interleave = -1;
  ASSERT_EQ(kvr::format_disc(), 0);
  EXPECT_EQ(kvrtest::read_file(raw_path).size(), raw.size());

  const Bytes hfe = kvrtest::hfe_disc(3, raw);
  const std::string hfe_path = put("hfe.img", hfe);
  ASSERT_EQ(kvr::vtd_wsector(0, sector.data(), 40, 1), 256);
  ASSERT_EQ(kvr::flush_disc_images(), kvr::BIOS_OK);
  EXPECT_EQ(kvrtest::parse_hfe(kvrtest::read_file(hfe_path)).vtd_sectors(1), expected);
}

// Files this format does not read are refused, with the feature named, and
// nothing is written to them.
TEST_F(HfeImageTest, UnreadableEncodingsAndDamagedFilesAreRefused) {
  const Bytes raw = kvrtest::raw_disc(1);
  auto with = [&](const std::function<void(HfePlan&)>& change) {
    HfePlan plan = kvrtest::hfe_plan(1, raw);
    change(plan);
    return kvrtest::hfe_file(plan);
  };
  // A version-3 file whose track holds a control code in the middle of a gap.
  auto v3_with_code = [&](std::uint8_t code) {
    Bytes file = with([](HfePlan& p) { p.signature = "HXCHFEV3"; });
    file[(2 + 49 * 3) * 512 + 256 + 100] = code;
    return file;
  };
  Bytes short_table = with([](HfePlan&) {});
  short_table.resize(600);
  Bytes overlap = with([](HfePlan&) {});
  overlap[512 + 4] = 1;  // cylinder 1 starts over the track table
  Bytes over_header = with([](HfePlan&) {});
  over_header[512 + 8] = 0;  // cylinder 2 starts over the header, one block long
  over_header[512 + 10] = 0x00;
  over_header[512 + 11] = 0x02;
  struct Case {
    const char* what;
    Bytes file;
    std::string message;
  };
  const Case cases[] = {
      {"fm", with([](HfePlan& p) { p.encoding = 0x02; }),
       "cannot be used: its tracks are recorded in ISO/IBM FM; only ISO/IBM MFM tracks are read."},
      {"emulator fm", with([](HfePlan& p) { p.encoding = 0x03; }),
       "cannot be used: its tracks are recorded in FM (emulator); only ISO/IBM MFM tracks are read."},
      {"amiga", with([](HfePlan& p) { p.encoding = 0x01; }),
       "cannot be used: its tracks are recorded in Amiga MFM; only ISO/IBM MFM tracks are read."},
      {"gcr", with([](HfePlan& p) { p.encoding = 0x12; }),
       "cannot be used: its tracks are recorded in the track encoding 0x12; only ISO/IBM MFM tracks are read."},
      {"fm track 0", with([](HfePlan& p) { p.header_patch = {{22, 0x00}, {23, 0x02}}; }),
       "cannot be used: track 0 side 0 is recorded in ISO/IBM FM; only ISO/IBM MFM tracks are read."},
      {"bit rate code", v3_with_code(0xF2),
       "cannot be used: its tracks hold HFE version 3 control codes (0xF2, set bit rate, on cylinder 3 side 1), which "
       "this program does not read."},
      {"index code stored turned round", v3_with_code(0x8F),
       "cannot be used: its tracks hold HFE version 3 control codes (0xF1, set index, on cylinder 3 side 1), which "
       "this program does not read."},
      {"another version", with([](HfePlan& p) { p.signature = "HXCHFEV4"; }),
       "cannot be used: it is an HFE image of a version this program does not read (signature HXCHFEV4)."},
      {"three sides", with([](HfePlan& p) { p.header_patch = {{10, 3}}; }),
       "is not a sound HFE image: it says it has 3 sides."},
      {"table outside", short_table, "is not a sound HFE image: its track table lies outside the file."},
      {"overlap", overlap, "is not a sound HFE image: the data of cylinder 1 lies over the header or the track table."},
      {"over the header", over_header,
       "is not a sound HFE image: the data of cylinder 2 lies over the header or the track table."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Problems problems;
    const std::string path = put(std::string(c.what) + ".hfe", c.file);
    Bytes sector;
    EXPECT_EQ(bios_read(0, 0, 0, &sector), kvr::BIOS_DATA_ERROR);
    EXPECT_EQ(bios_write(0, 0, 1, sector), kvr::BIOS_DATA_ERROR);
    kvr::medium_kind = 1;
    EXPECT_EQ(kvr::format_disc(), -1);
    kvr::flush_disc_images();
    ASSERT_FALSE(problems.seen.empty());
    EXPECT_EQ(problems.seen[0], c.message);
    EXPECT_EQ(kvrtest::read_file(path), c.file);
    EXPECT_EQ(voltest::files_in(images_.path()).size(), 1u) << "nothing made beside it";
    std::remove(path.c_str());
  }
  // A version-3 file without control codes reads as any other.
  put("v3.hfe", with([](HfePlan& p) { p.signature = "HXCHFEV3"; }));
  EXPECT_EQ(read_disc(1), raw);
}

}  // namespace
