// The host disc services over the disc image in a floppy drive: raw images
// and ImageDisk images, blank, write-protected and DOS discs, damaged images,
// and writes that reach the file whole before the call returns.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "platform/dos.h"
#include "core/state.h"
#include "volume/bios_disc.h"
#include "images/image_faults.h"
#include "volume/sector_io.h"
#include "support/hfe_images.h"
#include "volume_support.h"

namespace {

using voltest::Bytes;
using voltest::ImdSectorPlan;
using voltest::ImdTrackPlan;
using voltest::sector_pattern;

// The program's parameter table (256-byte sectors, fill byte 0xFF) for the
// length of a test, or a copy with another sector size.
class TableInPlace {
 public:
  explicit TableInPlace(int size_code = 1) {
    std::memcpy(table_, kvr::diskette_parameters, sizeof table_);
    table_[3] = static_cast<std::uint8_t>(size_code);
    kvr::set_vector(0x1E, table_);
  }
  ~TableInPlace() { kvr::set_vector(0x1E, nullptr); }

 private:
  std::uint8_t table_[11];
};

class DiscImageTest : public voltest::VolumeTest {
 protected:
  kvr::BiosDisc& disc() { return kvr::bios_disc(); }
  int read(int head, int cylinder, int id, Bytes* out = nullptr) {
    Bytes buffer(512, 0);
    int status = disc().read_sector(0, head, cylinder, id, buffer.data());
    if (out) *out = Bytes(buffer.begin(), buffer.begin() + 256);
    return status;
  }
  int write(int head, int cylinder, int id, const Bytes& data) {
    return disc().write_sector(0, head, cylinder, id, data.data());
  }
  static Bytes fields(int cylinder, int head, int first_id, int count, int size_code) {
    Bytes f;
    for (int i = 0; i < count; ++i) {
      f.insert(f.end(), {static_cast<std::uint8_t>(cylinder), static_cast<std::uint8_t>(head),
                         static_cast<std::uint8_t>(first_id + i), static_cast<std::uint8_t>(size_code)});
    }
    return f;
  }
  int format(int head, int cylinder, const Bytes& f) {
    return disc().format_track(0, head, cylinder, static_cast<int>(f.size() / 4), f.data());
  }
  std::string count_lines(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return std::to_string(n);
  }
};

TEST_F(DiscImageTest, RawGeometryComesFromTheSize) {
  struct Case {
    std::size_t size;
    int head, cylinder, id;
    int status;
    int sector;  // VTD sector expected at that address
  };
  const Case cases[] = {
      {286720, 0, 69, 15, 0, 1119}, {286720, 1, 0, 0, 4, 0},   {286720, 0, 0, 16, 4, 0},
      {286721, 1, 0, 0, 0, 16},     {286721, 1, 34, 15, 0, 1119}, {286721, 0, 0, 16, 4, 0},
      {327681, 0, 0, 1, 0, 0},      {327681, 1, 0, 1, 0, 16},  {327681, 0, 0, 0, 4, 0},
      {1000, 0, 0, 2, 0, 2},        {1000, 0, 0, 3, 4, 0},     // a sector cut short by the end
  };
  TableInPlace table;
  Bytes whole = voltest::raw_disc(3);
  whole.resize(330000);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " " + std::to_string(c.head) + "/" + std::to_string(c.cylinder) + "/" +
                 std::to_string(c.id));
    std::string path = temp("g" + std::to_string(c.size) + ".img");
    kvrtest::write_file(path, Bytes(whole.begin(), whole.begin() + static_cast<long>(c.size)));
    map_image('A', path);
    Bytes got;
    EXPECT_EQ(read(c.head, c.cylinder, c.id, &got), c.status);
    if (c.status == 0) {
      EXPECT_EQ(got, sector_pattern(c.sector));
    }
  }
}

TEST_F(DiscImageTest, RawImagesHoldOnly256ByteSectors) {
  kvrtest::write_file(temp("r.img"), voltest::raw_disc(1));
  map_image('A', temp("r.img"));
  {
    TableInPlace table(2);
    EXPECT_EQ(read(0, 0, 1), kvr::BIOS_SECTOR_NOT_FOUND);
  }
  TableInPlace table;
  Bytes before = kvrtest::read_file(temp("r.img"));
  EXPECT_EQ(format(0, 3, fields(3, 0, 1, 9, 2)), 0);  // a 512-byte pass leaves the image as it is
  EXPECT_EQ(kvrtest::read_file(temp("r.img")), before);
}

TEST_F(DiscImageTest, ImageDiskTracksAnswerAsStored) {
  Bytes a = sector_pattern(1), b = sector_pattern(2), big(512, 0x3C), d = sector_pattern(4), e = sector_pattern(5);
  ImdTrackPlan t0;  // interleaved IDs, one 512-byte sector among 256-byte ones
  t0.size_table = true;
  t0.sectors = {{3, 1, a, 256}, {1, 2, {0x5A}, 256}, {2, 3, b, 256}, {9, 1, big, 512}, {7, 4, {0x66}, 256}};
  ImdTrackPlan t1;  // IDs that say another cylinder and head
  t1.cylinder = 1;
  t1.head = 1;
  t1.cylinder_map = {7, 1};
  t1.head_map = {0, 1};
  t1.sectors = {{1, 1, a}, {2, 1, b}};
  ImdTrackPlan t2;  // sectors read with errors
  t2.cylinder = 2;
  t2.sectors = {{0, 5, d}, {1, 6, {0x11}}, {2, 0, {}}, {3, 7, e}, {4, 8, {0x22}}};
  kvrtest::write_file(temp("t.imd"), voltest::imd_file({t0, t1, t2}));
  map_image('A', temp("t.imd"));

  struct Case {
    int head, cylinder, id, size_code;
    int status;
    Bytes data;  // first 256 bytes read, when the status carries data
  };
  const Case cases[] = {
      {0, 0, 3, 1, 0x00, a},           {0, 0, 1, 1, 0x00, Bytes(256, 0x5A)}, {0, 0, 2, 1, 0x00, b},
      {0, 0, 7, 1, 0x00, Bytes(256, 0x66)},
      {0, 0, 9, 1, 0x04, {}},           // a 512-byte sector does not answer a 256-byte read
      {0, 0, 9, 2, 0x00, Bytes(256, 0x3C)},
      {0, 0, 4, 1, 0x04, {}},           {1, 1, 1, 1, 0x04, {}}, {1, 1, 2, 1, 0x00, b},
      {0, 2, 0, 1, 0x10, d},            {0, 2, 1, 1, 0x10, Bytes(256, 0x11)}, {0, 2, 2, 1, 0x04, {}},
      {0, 2, 3, 1, 0x10, e},            {0, 2, 4, 1, 0x10, Bytes(256, 0x22)},
      {1, 2, 0, 1, 0x04, {}},           {0, 3, 0, 1, 0x04, {}},  // tracks not in the image
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.head) + "/" + std::to_string(c.cylinder) + "/" + std::to_string(c.id));
    TableInPlace table(c.size_code);
    Bytes got;
    EXPECT_EQ(read(c.head, c.cylinder, c.id, &got), c.status);
    if (!c.data.empty()) {
      EXPECT_EQ(got, c.data);
    }
  }
}

// A written sector's record is compressed when all its bytes are equal, else
// full data, whatever it was; every other record, the tracks' order and the
// header and comment stay as stored. The file changes once, at the flush.
TEST_F(DiscImageTest, ImageDiskWritesFollowTheRecordRule) {
  Bytes x = sector_pattern(900);
  struct Case {
    const char* what;
    std::uint8_t type;  // record type stored
    Bytes written;
    int new_type;
  };
  const Case cases[] = {
      {"full data given varied bytes", 1, x, 1},
      {"full data given equal bytes", 1, Bytes(256, 0x77), 2},
      {"compressed given equal bytes", 2, Bytes(256, 0x78), 2},
      {"compressed given varied bytes", 2, x, 1},
      {"unavailable", 0, x, 1},
      {"deleted data", 3, Bytes(256, 0), 2},
      {"compressed deleted data", 4, x, 1},
      {"data error", 5, x, 1},
      {"compressed data error", 6, Bytes(256, 0xF6), 2},
      {"deleted data with an error", 7, x, 1},
      {"compressed deleted data with an error", 8, x, 1},
  };
  // Track 0 head 0: sector i has the case's type; its neighbours are kept.
  ImdTrackPlan track;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::uint8_t type = cases[i].type;
    Bytes data = type == 0 ? Bytes{} : type % 2 == 1 ? sector_pattern(static_cast<unsigned>(i)) : Bytes{0x41};
    track.sectors.push_back({static_cast<std::uint8_t>(i), type, data});
  }
  ImdTrackPlan other = voltest::vtd_track(1, 0, 1);
  other.sectors[3] = {3, 2, {0x5A}};
  ImdTrackPlan later = voltest::vtd_track(1, 1, 0);
  Bytes original = voltest::imd_file({track, other, later});
  std::string path = temp("disc.imd");
  kvrtest::write_file(path, original);
  map_image('A', path);
  TableInPlace table;
  for (std::size_t i = 0; i < std::size(cases); ++i) ASSERT_EQ(write(0, 0, static_cast<int>(i), cases[i].written), 0);
  Bytes got;
  EXPECT_EQ(read(0, 0, 1, &got), 0);  // the drive answers with what it holds
  EXPECT_EQ(got, Bytes(256, 0x77));
  EXPECT_EQ(kvrtest::read_file(path), original);  // nothing reaches the file before the flush point
  kvr::reset_image_call_counts();
  ASSERT_EQ(kvr::flush_disc_images(), 0);
  EXPECT_EQ(kvr::image_call_count(kvr::ImageCall::rename), 1);

  voltest::ParsedImd parsed = voltest::parse_imd(kvrtest::read_file(path));
  ASSERT_TRUE(parsed.ok);
  EXPECT_EQ(parsed.prefix, voltest::IMD_HEADER + voltest::IMD_COMMENT + "\x1A");
  ASSERT_EQ(parsed.tracks.size(), 3u);
  const auto& t0 = parsed.tracks[0];
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(t0.types[i], cases[i].new_type);
    EXPECT_EQ(t0.data[i], cases[i].written);
  }
  EXPECT_EQ(parsed.tracks[1].head, 1);
  EXPECT_EQ(parsed.tracks[1].types[3], 2);  // a track not written keeps its records
  EXPECT_EQ(parsed.tracks[1].data[4], sector_pattern(20));
  EXPECT_EQ(parsed.tracks[2].cylinder, 1);
  // The written image is what a fresh start of the program reads.
  kvr::forget_disc_images();
  EXPECT_EQ(read(0, 0, 0, &got), 0);
  EXPECT_EQ(got, x);
  EXPECT_EQ(write(0, 2, 3, x), kvr::BIOS_SECTOR_NOT_FOUND);
  EXPECT_EQ(voltest::files_in(images_.path()), std::vector<std::string>{"disc.imd"});  // no temporary files left
}

TEST_F(DiscImageTest, ProtectedDiscsAndDosDiscsAreNeverChanged) {
  std::string dos = map_directory('B', host("dosdisc"));
  kvrtest::write_file(dos + "/KEEP.TXT", "keep me");
  kvrtest::write_file(temp("ro.img"), voltest::raw_disc(1));
  kvrtest::write_file(temp("ro.imd"), voltest::imd_file(voltest::vtd_tracks(2)));
  kvrtest::make_read_only(temp("ro.img"));
  kvrtest::make_read_only(temp("ro.imd"));
  struct Case {
    const char* what;
    std::function<void()> insert;
    int write_status;
    int format_status;
  };
  const Case cases[] = {
      {"raw read-only", [&] { map_image('A', temp("ro.img")); }, 0x03, 0x03},
      {"imd read-only", [&] { map_image('A', temp("ro.imd")); }, 0x03, 0x03},
      {"DOS disc", [&] { map_directory('A', dos); }, 0x04, 0x03},
      {"empty drive", [&] { kvr::map_drive(0, kvr::DriveKind::absent, ""); }, 0x80, 0x80},
  };
  TableInPlace table;
  Bytes ro_img = kvrtest::read_file(temp("ro.img")), ro_imd = kvrtest::read_file(temp("ro.imd"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.insert();
    EXPECT_EQ(write(0, 0, 1, Bytes(256, 9)), c.write_status);
    EXPECT_EQ(format(0, 0, fields(0, 0, 0, 16, 1)), c.format_status);
    EXPECT_EQ(format(0, 5, fields(5, 0, 0, 16, 1)), c.format_status);
  }
  EXPECT_EQ(kvrtest::read_file(temp("ro.img")), ro_img);
  EXPECT_EQ(kvrtest::read_file(temp("ro.imd")), ro_imd);
  EXPECT_EQ(voltest::files_in(dos), std::vector<std::string>{"KEEP.TXT"});
  EXPECT_EQ(kvrtest::read_file(dos + "/KEEP.TXT"), Bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
}

TEST_F(DiscImageTest, ABlankDiscIsMadeByFormattingIt) {
  TableInPlace table;
  struct Case {
    std::string name;
    bool imd;
  };
  // The longest name a directory holds still leaves room for the new file
  // written beside the image.
  const std::string longest(251, 'n');
  for (const Case& c : {Case{"new.img", false}, Case{"new.IMD", true}, Case{"new.imd", true},
                        Case{longest + ".imd", true}}) {
    SCOPED_TRACE(c.name.size());
    std::string path = temp(c.name);
    map_image('A', path);
    EXPECT_EQ(read(0, 0, 0), kvr::BIOS_SECTOR_NOT_FOUND);
    EXPECT_EQ(write(0, 0, 0, Bytes(256, 1)), kvr::BIOS_SECTOR_NOT_FOUND);
    EXPECT_EQ(format(0, 0, fields(0, 0, 1, 9, 2)), 0);  // 512-byte sectors
    EXPECT_EQ(kvr::flush_disc_images(), 0);
    EXPECT_EQ(kvrtest::file_exists(path), c.imd);
    EXPECT_EQ(format(0, 0, fields(0, 0, 0, 16, 1)), 0);
    EXPECT_FALSE(kvrtest::file_exists(path) && !c.imd);  // made beside its name, at the flush
    EXPECT_EQ(kvr::flush_disc_images(), 0);
    ASSERT_TRUE(kvrtest::file_exists(path));
    Bytes file = kvrtest::read_file(path);
    if (c.imd) {
      voltest::ParsedImd parsed = voltest::parse_imd(file);
      ASSERT_TRUE(parsed.ok);
      EXPECT_EQ(parsed.prefix, "IMD 1.18: 05/03/1989 14:07:09\r\n\x1A");
      ASSERT_EQ(parsed.tracks.size(), 1u);  // the 512-byte track was formatted over
      EXPECT_EQ(parsed.tracks[0].types, std::vector<int>(16, 2));
      EXPECT_EQ(parsed.tracks[0].data[0], Bytes(256, 0xFF));
    } else {
      EXPECT_EQ(file, Bytes(4096, 0xFF));
    }
    Bytes got;
    EXPECT_EQ(read(0, 0, 15, &got), 0);
    EXPECT_EQ(got, Bytes(256, 0xFF));
  }
  // An empty file is a blank disc too; its name tells the kind it becomes.
  kvrtest::write_file(temp("empty.imd"), Bytes{});
  map_image('A', temp("empty.imd"));
  EXPECT_EQ(read(0, 0, 0), kvr::BIOS_SECTOR_NOT_FOUND);
  EXPECT_EQ(format(0, 0, fields(0, 0, 0, 16, 1)), 0);
  EXPECT_EQ(kvr::flush_disc_images(), 0);
  EXPECT_TRUE(voltest::parse_imd(kvrtest::read_file(temp("empty.imd"))).ok);
}

TEST_F(DiscImageTest, DamagedImagesGiveAnErrorReportedOnce) {
  ImdTrackPlan good = voltest::vtd_track(1, 0, 0);
  Bytes valid = voltest::imd_file({good});
  std::size_t header_end = valid.size() - (5 + 16 + 16 * 257);
  auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes b = valid;
    b[at] = value;
    return b;
  };
  Bytes twice = voltest::imd_file({good, good});
  ImdTrackPlan zero_size;
  zero_size.size_table = true;
  zero_size.sectors = {{1, 2, {0}, 0}};
  struct Case {
    const char* what;
    Bytes bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"no comment end", Bytes(valid.begin(), valid.begin() + static_cast<long>(header_end) - 1), "end mark"},
      {"cut in a track header", Bytes(valid.begin(), valid.begin() + static_cast<long>(header_end) + 3), "cut short"},
      {"cut in the maps", Bytes(valid.begin(), valid.begin() + static_cast<long>(header_end) + 9), "cut short"},
      {"cut in the data", Bytes(valid.begin(), valid.end() - 1), "cut short"},
      {"unknown mode", with(header_end, 6), "unknown mode 6"},
      {"impossible head", with(header_end + 2, 0x02), "impossible head"},
      {"size code 7", with(header_end + 4, 7), "size code 7"},
      {"unknown record type", with(header_end + 5 + 16, 9), "record type 9"},
      {"a track twice", twice, "appears twice"},
      {"a sector of no size", voltest::imd_file({zero_size}), "sector size 0"},
  };
  enter_cmd_mode();  // the reason goes to standard error
  TableInPlace table;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = temp(std::string(c.what) + ".imd");
    kvrtest::write_file(path, c.bytes);
    map_image('A', path);
    streams.clear();
    EXPECT_EQ(read(0, 0, 1), kvr::BIOS_DATA_ERROR);
    EXPECT_EQ(read(0, 0, 2), kvr::BIOS_DATA_ERROR);
    EXPECT_EQ(write(0, 0, 1, Bytes(256, 1)), kvr::BIOS_DATA_ERROR);
    EXPECT_EQ(format(0, 0, fields(0, 0, 0, 16, 1)), kvr::BIOS_DATA_ERROR);
    EXPECT_EQ(kvrtest::read_file(path), c.bytes);
    EXPECT_EQ(count_lines(streams.err, "\n"), "1") << streams.err;
    EXPECT_NE(streams.err.find(path), std::string::npos) << streams.err;
    EXPECT_NE(streams.err.find(c.reason), std::string::npos) << streams.err;
  }
  // In the menu the reason is kept off the screen.
  kvr::cmd_mode = 0;
  streams.clear();
  kvrtest::write_file(temp("menu.imd"), twice);
  map_image('A', temp("menu.imd"));
  EXPECT_EQ(read(0, 0, 1), kvr::BIOS_DATA_ERROR);
  EXPECT_EQ(streams.err, "");
  // Mended, the image is read again.
  kvrtest::write_file(temp("unknown mode.imd"), valid);
  map_image('A', temp("unknown mode.imd"));
  Bytes got;
  EXPECT_EQ(read(0, 0, 1, &got), 0);
  EXPECT_EQ(got, sector_pattern(1));
}

TEST_F(DiscImageTest, EveryCutOfAnImageIsReadSafely) {
  ImdTrackPlan first;
  first.sectors = {{0, 2, {0x41}}, {1, 1, sector_pattern(1)}};
  ImdTrackPlan second = voltest::vtd_track(1, 0, 1, {0, 1});
  second.size_table = true;
  Bytes whole = voltest::imd_file({first, second});
  std::size_t prefix = voltest::IMD_HEADER.size() + voltest::IMD_COMMENT.size() + 1;
  std::size_t first_end = voltest::imd_file({first}).size();
  TableInPlace table;
  std::string path = temp("cut.imd");
  map_image('A', path);
  for (std::size_t cut = 4; cut <= whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    kvrtest::write_file(path, Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
    Bytes got;
    int first_status = read(0, 0, 1, &got);
    int second_status = read(1, 0, 1);
    if (cut == prefix) {
      EXPECT_EQ(first_status, 0x04);
      EXPECT_EQ(second_status, 0x04);
    } else if (cut == first_end) {
      EXPECT_EQ(first_status, 0);
      EXPECT_EQ(got, sector_pattern(1));
      EXPECT_EQ(second_status, 0x04);
    } else if (cut == whole.size()) {
      EXPECT_EQ(first_status, 0);
      EXPECT_EQ(second_status, 0);
    } else {
      EXPECT_EQ(first_status, 0x10);
      EXPECT_EQ(second_status, 0x10);
    }
  }
  // Random damage is read without harm.
  std::mt19937 random(1989);
  for (int round = 0; round < 300; ++round) {
    Bytes damaged = whole;
    for (int n = 0; n < 3; ++n) damaged[prefix + random() % (damaged.size() - prefix)] = static_cast<std::uint8_t>(random());
    kvrtest::write_file(path, damaged);
    for (int id = 0; id < 3; ++id) {
      int status = read(0, 0, id);
      EXPECT_TRUE(status == 0 || status == 0x04 || status == 0x10) << status;
    }
  }
}

TEST_F(DiscImageTest, AnImageChangedBesideTheProgramIsReadAfresh) {
  TableInPlace table;
  std::string path = temp("swap.imd");
  map_image('A', path);
  ImdTrackPlan t;
  for (std::uint8_t value : {0x11, 0x22, 0x33}) {
    t.sectors = {{1, 2, {value}}};
    kvrtest::write_file(path, voltest::imd_file({t}));  // the same size every time
    Bytes got;
    ASSERT_EQ(read(0, 0, 1, &got), 0);
    EXPECT_EQ(got, Bytes(256, value));
  }
}

// A program killed at any moment leaves every flushed write in the file: an
// ImageDisk image as it stood at one flush point (the last one that returned
// or the one under way), a raw image with every sector old or new; and the
// next use of the image removes whatever the killed program left beside it.
TEST_F(DiscImageTest, AKilledWriterLeavesTheImageAsAtAFlushPoint) {
  constexpr unsigned SECTORS = 2464;
  constexpr unsigned PER_FLUSH = 64;
  std::mt19937 random(1987);
  for (const std::string kind : {"imd", "img", "hfe"}) {
    const bool imd = kind == "imd", hfe = kind == "hfe";
    for (int round = 0; round < 6; ++round) {
      int delay_us = static_cast<int>(random() % 60000);
      SCOPED_TRACE(kind + " " + std::to_string(delay_us));
      const std::string name = "crash." + kind;
      std::string path = temp(name);
      for (const char* other : {"crash.imd", "crash.img", "crash.hfe"}) std::remove(temp(other).c_str());
      if (hfe) {
        kvrtest::HfePlan plan = kvrtest::hfe_plan(3, Bytes(SECTORS * 256, 0xE5));
        kvrtest::write_file(path, kvrtest::hfe_file(plan));
      } else if (imd) {
        std::vector<ImdTrackPlan> tracks;
        for (int c = 0; c < 77; ++c) {
          for (int h = 0; h < 2; ++h) {
            ImdTrackPlan t;
            t.cylinder = static_cast<std::uint8_t>(c);
            t.head = static_cast<std::uint8_t>(h);
            for (int id = 1; id <= 16; ++id) t.sectors.push_back({static_cast<std::uint8_t>(id), 2, {0xE5}});
            tracks.push_back(t);
          }
        }
        kvrtest::write_file(path, voltest::imd_file(tracks));
      } else {
        kvrtest::write_file(path, Bytes(SECTORS * 256, 0xE5));
      }
      kvr::forget_disc_images();
      map_image('A', path);
      kvr::set_medium(0, 3);
      int done_pipe[2];
      ASSERT_EQ(pipe(done_pipe), 0);
      pid_t child = fork();
      if (child == 0) {
        close(done_pipe[0]);
        for (unsigned s = 0; s < SECTORS; ++s) {
          Bytes p = sector_pattern(s);
          if (kvr::vtd_wsector(0, p.data(), s, 1) != 256) _exit(2);
          if ((s + 1) % PER_FLUSH == 0 || s + 1 == SECTORS) {
            if (kvr::flush_disc_images() != 0) _exit(3);
            std::uint8_t done[2] = {static_cast<std::uint8_t>((s + 1) >> 8), static_cast<std::uint8_t>(s + 1)};
            if (::write(done_pipe[1], done, 2) != 2) _exit(4);
          }
        }
        _exit(0);
      }
      close(done_pipe[1]);
      usleep(static_cast<useconds_t>(delay_us));
      kill(child, SIGKILL);
      int status = 0;
      waitpid(child, &status, 0);
      long flushed = 0;  // sectors in the last flush the child saw return
      std::uint8_t done[2];
      while (::read(done_pipe[0], done, 2) == 2) flushed = done[0] << 8 | done[1];
      close(done_pipe[0]);

      Bytes file = kvrtest::read_file(path);
      std::vector<Bytes> sectors;
      if (hfe) {
        const kvrtest::ParsedHfe parsed = kvrtest::parse_hfe(file);
        ASSERT_TRUE(parsed.ok);
        const Bytes raw = parsed.vtd_sectors(1);
        ASSERT_EQ(raw.size(), SECTORS * 256);
        for (unsigned s = 0; s < SECTORS; ++s) sectors.emplace_back(raw.begin() + s * 256, raw.begin() + (s + 1) * 256);
      } else if (imd) {
        voltest::ParsedImd parsed = voltest::parse_imd(file);
        ASSERT_TRUE(parsed.ok);
        ASSERT_EQ(parsed.tracks.size(), 154u);
        for (const auto& t : parsed.tracks) {
          for (const auto& d : t.data) sectors.push_back(d);
        }
      } else {
        ASSERT_EQ(file.size(), SECTORS * 256);
        for (unsigned s = 0; s < SECTORS; ++s) sectors.emplace_back(file.begin() + s * 256, file.begin() + (s + 1) * 256);
      }
      ASSERT_EQ(sectors.size(), SECTORS);
      long new_sectors = 0;
      for (unsigned s = 0; s < SECTORS; ++s) {
        bool is_new = sectors[s] == sector_pattern(s);
        EXPECT_TRUE(is_new || sectors[s] == Bytes(256, 0xE5)) << "sector " << s;
        if (is_new) new_sectors = s + 1;
      }
      EXPECT_GE(new_sectors, flushed);  // every flush that returned is in the file
      EXPECT_LE(new_sectors, std::min<long>(flushed + PER_FLUSH, SECTORS));
      if (imd || hfe) {
        // An image written whole is one flush point's image, never a part of one.
        EXPECT_TRUE(new_sectors == flushed || new_sectors == std::min<long>(flushed + PER_FLUSH, SECTORS))
            << new_sectors;
      }
      // A fresh start of the program takes up the image and clears up.
      kvr::forget_disc_images();
      Bytes got(256);
      EXPECT_EQ(kvr::vtd_rsector(0, got.data(), 0, 1), 256);
      EXPECT_EQ(voltest::files_in(images_.path()), std::vector<std::string>{name});
    }
  }
}

}  // namespace
