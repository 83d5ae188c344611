// Teledisk images in a drive, written by the tests' own writer of the format:
// every sector reads as the same disc's raw image reads, damaged and flagged
// sectors read as failed, sectors of other formats stay out of the disc, and
// nothing ever writes to the file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "images/bios_disc.h"
#include "images/image_format.h"
#include "images/td0_image.h"
#include "platform/dos.h"
#include "support/disc_images.h"
#include "support/platform_harness.h"
#include "support/td0_files.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using kvrtest::Td0SectorPlan;
using kvrtest::Td0TrackPlan;

class SectorSize {
 public:
  explicit SectorSize(std::uint8_t code) {
    table_[3] = code;
    kvr::set_vector(kvr::VECTOR_DISKETTE_PARAMETERS, table_);
  }
  ~SectorSize() { kvr::set_vector(kvr::VECTOR_DISKETTE_PARAMETERS, nullptr); }

 private:
  std::uint8_t table_[11] = {0xDF, 0x02, 0x25, 0x01, 0x10, 0x2A, 0xFF, 0x50, 0xE5, 0x0F, 0x02};
};

class RecordedReports : public kvr::DiscReports {
 public:
  RecordedReports() { kvr::set_disc_reports(this); }
  ~RecordedReports() override { kvr::set_disc_reports(nullptr); }
  void image_problem(const std::string&, const std::string& text) override { problems.push_back(text); }
  void read_only_disc(const std::string& notice) override { notices.push_back(notice); }
  std::vector<std::string> problems, notices;
};

class Td0ImageTest : public kvrtest::PlatformTest {
 protected:
  kvr::BiosDisc& disc() { return kvr::bios_disc(); }
  std::string put_image(const std::string& name, const Bytes& bytes) {
    const std::string path = host(name);
    kvrtest::write_file(path, bytes);
    map_image('A', path);
    kvr::forget_disc_images();
    return path;
  }
  int read(int head, int cylinder, int id, Bytes& out) {
    out.assign(out.size(), 0);
    return disc().read_sector(0, head, cylinder, id, out.data());
  }
};

Bytes noise(std::size_t n, unsigned seed) {
  Bytes out(n);
  for (auto& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return out;
}

Td0SectorPlan sector(int cylinder, int head, int id, Bytes data, std::uint8_t flags = 0, int size_code = 1) {
  Td0SectorPlan s;
  s.cylinder = static_cast<std::uint8_t>(cylinder);
  s.head = static_cast<std::uint8_t>(head);
  s.id = static_cast<std::uint8_t>(id);
  s.size_code = static_cast<std::uint8_t>(size_code);
  s.flags = flags;
  if ((flags & 0x30) == 0) s.data = std::move(data);
  return s;
}

// The check value the format uses, on its known values and against the
// tests' own bit-by-bit one on every length around the program's blocks.
TEST(Td0CheckValue, MatchesTheKnownValuesAndABitwiseOne) {
  const Bytes track = {0x10, 0x00, 0x00};
  EXPECT_EQ(kvr::td0_crc(track.data(), track.size()), 0x6940);
  const Bytes zeros(256, 0);
  EXPECT_EQ(kvr::td0_crc(zeros.data(), zeros.size()), 0x0000);
  const Bytes bytes = noise(40, 3);
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    EXPECT_EQ(kvr::td0_crc(bytes.data(), n, 0x1234), kvrtest::td0_check(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n)), 0x1234)) << n;
  }
}

// Every sector of whole discs of each kind, stored in each coding and also
// packed (with a comment, and enough codes that the packer's tree is rebuilt
// several times), reads as the raw image of the same disc reads.
TEST_F(Td0ImageTest, EverySectorOfAWholeDiscReadsAsTheRawImageDoes) {
  SectorSize size(1);
  struct Case {
    int kind;
    bool advanced;
    bool noisy;
  };
  for (const Case& c : {Case{1, false, false}, Case{2, false, false}, Case{3, false, false}, Case{1, true, true},
                        Case{3, true, false}}) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + (c.advanced ? " packed" : ""));
    Bytes raw = kvrtest::raw_disc(c.kind);
    if (c.noisy) {
      Bytes more = noise(raw.size() / 2, 7);
      std::memcpy(raw.data() + raw.size() / 2, more.data(), more.size());
    }
    // Runs of pairs and of four-byte fragments, and a sector of one pair.
    for (std::size_t i = 0; i < 256; ++i) raw[3 * 256 + i] = "ABCD"[i % 4];
    std::memset(raw.data() + 5 * 256, 0x20, 256);
    int symbols = 0;
    kvrtest::Td0Options options;
    options.advanced = c.advanced;
    options.comment = c.advanced ? "Archive of a test disc\nsecond line\n" : "";
    options.symbols = &symbols;
    put_image("disc.td0", kvrtest::td0_file(kvrtest::td0_tracks_of_raw(c.kind, raw), options));
    if (c.noisy) {
      EXPECT_GT(symbols, 3 * 0x8000);
    }
    const int first = c.kind == 3 ? 1 : 0, heads = c.kind == 2 ? 1 : 2;
    Bytes got(256);
    for (std::size_t s = 0; s < raw.size() / 256; ++s) {
      const int track = static_cast<int>(s / 16);
      ASSERT_EQ(read(track % heads, track / heads, first + static_cast<int>(s % 16), got), kvr::BIOS_OK) << s;
      ASSERT_EQ(0, std::memcmp(got.data(), raw.data() + s * 256, 256)) << "sector " << s;
    }
    EXPECT_EQ(read(0, 0, first + 16, got), kvr::BIOS_SECTOR_NOT_FOUND);
  }
}

// One track holding what real archives hold: each sector reads as its flags
// and check values say, and the sectors of no disc format stay out of it.
TEST_F(Td0ImageTest, DamagedFlaggedAndForeignSectorsReadAsFailedOrNotThere) {
  SectorSize size(1);
  auto data = [](int id) { return kvrtest::sector_pattern(static_cast<unsigned>(id)); };
  Td0TrackPlan t0;  // cylinder 0 head 0, IDs from 0
  for (int id = 0; id < 16; ++id) t0.sectors.push_back(sector(0, 0, id, data(id)));
  t0.sectors[2].bad_crc = true;                     // damaged in the archive
  t0.sectors[3].flags = 0x02;                       // read with a data error
  t0.sectors[4].flags = 0x04;                       // deleted data
  t0.sectors[5] = sector(0, 0, 5, {}, 0x20);        // an ID but no data
  t0.sectors[6] = sector(0, 0, 6, {}, 0x10);        // skipped as free
  t0.sectors[8] = sector(0, 0, 116, data(8), 0x40);  // invented, sector 8 missing
  t0.sectors.push_back(sector(0, 0, 17, Bytes(128, 0x11), 0, 0));  // a short sector among them
  // Sector 9 twice: a copy that cannot be read, then a good one.
  Td0SectorPlan broken = sector(0, 0, 9, Bytes(256, 0x99));
  broken.bad_crc = true;
  t0.sectors.insert(t0.sectors.begin() + 9, broken);
  Td0TrackPlan t1;  // the other side in a PC format
  t1.head = 1;
  for (int id = 1; id <= 9; ++id) t1.sectors.push_back(sector(0, 1, id, Bytes(512, static_cast<std::uint8_t>(id)), 0, 2));
  Td0TrackPlan t2;  // a track whose header fails its check
  t2.cylinder = 1;
  t2.bad_crc = true;
  for (int id = 0; id < 16; ++id) t2.sectors.push_back(sector(1, 0, id, data(16 + id)));
  const std::string path = put_image("odd.td0", kvrtest::td0_file({t0, t1, t2}));
  const Bytes before = kvrtest::read_file(path);

  struct Case {
    int head, cylinder, id;
    int status;
    int expected_pattern;  // -1: no bytes to compare
  };
  for (const Case& c : std::vector<Case>{{0, 0, 0, kvr::BIOS_OK, 0},
                                         {0, 0, 2, kvr::BIOS_DATA_ERROR, -1},
                                         {0, 0, 3, kvr::BIOS_DATA_ERROR, 3},
                                         {0, 0, 4, kvr::BIOS_OK, 4},
                                         {0, 0, 5, kvr::BIOS_SECTOR_NOT_FOUND, -1},
                                         {0, 0, 6, kvr::BIOS_SECTOR_NOT_FOUND, -1},
                                         {0, 0, 8, kvr::BIOS_SECTOR_NOT_FOUND, -1},
                                         {0, 0, 116, kvr::BIOS_SECTOR_NOT_FOUND, -1},
                                         {0, 0, 9, kvr::BIOS_OK, 9},
                                         {0, 0, 17, kvr::BIOS_SECTOR_NOT_FOUND, -1},
                                         {1, 0, 1, kvr::BIOS_SECTOR_NOT_FOUND, -1},
                                         {0, 1, 0, kvr::BIOS_DATA_ERROR, -1},
                                         {0, 1, 15, kvr::BIOS_DATA_ERROR, -1},
                                         {0, 2, 0, kvr::BIOS_SECTOR_NOT_FOUND, -1}}) {
    SCOPED_TRACE("cylinder " + std::to_string(c.cylinder) + " head " + std::to_string(c.head) + " sector " +
                 std::to_string(c.id));
    Bytes got(256, 0);
    EXPECT_EQ(read(c.head, c.cylinder, c.id, got), c.status);
    if (c.expected_pattern >= 0) {
      EXPECT_EQ(got, data(c.expected_pattern));
    } else {
      EXPECT_EQ(got, Bytes(256, 0));  // never bytes of a sector that cannot be read
    }
  }
  {
    SectorSize other(2);  // the PC side at its own size, and the short one at its own
    Bytes got(512);
    EXPECT_EQ(read(1, 0, 1, got), kvr::BIOS_OK);
    EXPECT_EQ(got, Bytes(512, 1));
  }
  {
    SectorSize other(0);
    Bytes got(128);
    EXPECT_EQ(read(0, 0, 17, got), kvr::BIOS_OK);
    EXPECT_EQ(got, Bytes(128, 0x11));
  }

  // The whole disc as CONVERT takes it: the invented sector is left out and said.
  kvr::DiscImage whole;
  std::string why;
  ASSERT_TRUE(kvr::read_whole_disc(0, &whole, &why)) << why;
  ASSERT_EQ(whole.tracks.size(), 3u);
  EXPECT_EQ(whole.tracks[0].sectors.size(), 17u);  // 18 records, the invented one out
  ASSERT_EQ(whole.left_out.size(), 1u);
  EXPECT_NE(whole.left_out[0].find("sector 116"), std::string::npos);
  EXPECT_EQ(whole.tracks[1].sectors[0].data, Bytes(512, 1));
  EXPECT_EQ(whole.tracks[2].sectors[0].state, kvr::SectorState::unreadable);
  ASSERT_EQ(kvr::flush_disc_images(), kvr::BIOS_OK);
  EXPECT_EQ(kvrtest::read_file(path), before);
}

// Writing, formatting and claiming the disc for a change are all refused,
// with a notice that names the format and the way to a copy, and the file
// keeps every byte.
TEST_F(Td0ImageTest, NothingWritesToATelediskImage) {
  SectorSize size(1);
  RecordedReports reports;
  const std::string path =
      put_image("game.td0", kvrtest::td0_file(kvrtest::td0_tracks_of_raw(1, kvrtest::raw_disc(1))));
  const Bytes before = kvrtest::read_file(path);
  EXPECT_FALSE(kvr::claim_disc(0, false));
  EXPECT_FALSE(kvr::claim_disc(0, true));
  ASSERT_EQ(reports.notices.size(), 2u);
  EXPECT_EQ(reports.notices[0], path + " is a Teledisk image, which kvrutil reads but never writes: make a copy to "
                                       "write with \"kvrutil CONVERT " + path + " COPY.IMD\" and use the copy.");
  Bytes data(256, 0x55);
  EXPECT_EQ(disc().write_sector(0, 0, 0, 0, data.data()), kvr::BIOS_WRITE_PROTECTED);
  Bytes fields;
  for (int id = 0; id < 16; ++id) fields.insert(fields.end(), {0, 0, static_cast<std::uint8_t>(id), 1});
  EXPECT_EQ(disc().format_track(0, 0, 0, 16, fields.data()), kvr::BIOS_WRITE_PROTECTED);
  EXPECT_EQ(kvr::flush_disc_images(), kvr::BIOS_OK);
  EXPECT_EQ(kvrtest::read_file(path), before);
}

// A file that is not a sound Teledisk image is refused whole, with the reason.
TEST_F(Td0ImageTest, AnUnsoundFileIsRefusedWithItsReason) {
  SectorSize size(1);
  Td0TrackPlan t;
  for (int id = 0; id < 16; ++id) t.sectors.push_back(sector(0, 0, id, kvrtest::sector_pattern(0)));
  const Bytes good = kvrtest::td0_file({t});
  kvrtest::Td0Options bad_header;
  bad_header.bad_header_crc = true;
  Bytes packed_damage = kvrtest::td0_file({t}, kvrtest::Td0Options{true, "note", false, 0, nullptr});
  packed_damage[14] ^= 0x5A;
  // A second track cut short: the first still reads.
  Td0TrackPlan t1 = t;
  t1.cylinder = 1;
  for (auto& sec : t1.sectors) sec.cylinder = 1;
  const Bytes two_tracks = kvrtest::td0_file({t, t1});
  const Bytes two_tracks_cut(two_tracks.begin(), two_tracks.end() - 100);
  Bytes second_volume = good;
  second_volume[2] = 1;
  second_volume[10] = static_cast<std::uint8_t>(kvrtest::td0_check(Bytes(second_volume.begin(), second_volume.begin() + 10)));
  second_volume[11] = static_cast<std::uint8_t>(kvrtest::td0_check(Bytes(second_volume.begin(), second_volume.begin() + 10)) >> 8);
  // More sector data than any floppy disc holds, in a small file.
  std::vector<Td0TrackPlan> huge(5);
  for (std::size_t i = 0; i < huge.size(); ++i) {
    huge[i].cylinder = static_cast<std::uint8_t>(i);
    for (int id = 0; id < 220; ++id) {
      Td0SectorPlan s = sector(static_cast<int>(i), 0, id, Bytes(8192, 0x5A), 0, 6);
      s.coding = kvrtest::Td0Coding::pattern;
      huge[i].sectors.push_back(s);
    }
  }
  struct Case {
    Bytes file;
    std::string reason;
  };
  for (const Case& c : std::vector<Case>{
           {kvrtest::td0_file(huge), "it holds more data than any floppy disc"},
           {kvrtest::td0_file({t}, bad_header), "the check value of its header is wrong"},
           {Bytes(good.begin(), good.end() - 100), "it is cut short in a sector's data (cylinder 0 head 0)"},
           {Bytes(good.begin(), good.end() - 4), "it is cut short before its end mark"},
           {two_tracks_cut, "it is cut short in a sector's data (cylinder 1 head 0)"},
           {packed_damage, "the advanced compression cannot be unpacked (damaged, or a kind that is not read)"},
           {second_volume, "it is a further volume of a set of image files, which is not read"}}) {
    RecordedReports reports;
    put_image("bad.td0", c.file);
    // A track not met yet: the damage is reached (a damage after the first
    // track only then), and said.
    Bytes got(256);
    EXPECT_EQ(read(1, 0, 0, got), kvr::BIOS_DATA_ERROR);
    EXPECT_EQ(reports.problems, std::vector<std::string>{"is not a sound Teledisk image: " + c.reason + "."});
    kvr::DiscImage whole;
    std::string why;
    EXPECT_FALSE(kvr::read_whole_disc(0, &whole, &why));
    if (c.file == two_tracks_cut) {
      EXPECT_EQ(read(0, 0, 0, got), kvr::BIOS_OK);
      EXPECT_EQ(got, kvrtest::sector_pattern(0));
    }
  }
}

}  // namespace
