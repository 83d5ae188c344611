// Formatting a disc: the interleave, every track's sector IDs, the read-back,
// the empty volume at the end, discs formatted again, and every failure.
#include <array>
#include <cstring>
#include <functional>

#include "platform/dos.h"
#include "core/state.h"
#include "console/input.h"
#include "volume/initialize.h"
#include "volume/records.h"
#include "volume/sector_io.h"
#include "volume_support.h"

namespace {

using voltest::Bytes;

// Each table lists sector IDs by their position on the track. Consecutive IDs lie the given number
// of positions apart, modulo 16, and a position already taken moves on to the next. In STEP_3 IDs
// 0 to 5 go to positions 0, 3, 6, 9, 12 and 15, then ID 6 wraps to position 2. In STEP_2 ID 8
// would fall on position 0 again, so it takes position 1.
const std::vector<int> STEP_1 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const std::vector<int> STEP_2 = {0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15};
const std::vector<int> STEP_3 = {0, 11, 6, 1, 12, 7, 2, 13, 8, 3, 14, 9, 4, 15, 10, 5};
const std::vector<int> STEP_4 = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};

// Kind 3 numbers its sectors from 1, the other kinds from 0. The list is taken by value, so the
// shared tables stay as they are.
std::vector<int> plus_one(std::vector<int> ids) {
  for (int& id : ids) ++id;
  return ids;
}

struct Geometry {
  int cylinders, heads;
};
// Tracks in all: 80 for kind 1, 70 for kind 2 and 154 for kind 3. A kind other than 1 or 2 gets
// the geometry of kind 3.
Geometry geometry(int kind) { return kind == 1 ? Geometry{40, 2} : kind == 2 ? Geometry{70, 1} : Geometry{77, 2}; }

class InitializeTest : public voltest::VolumeTest {
 protected:
  void SetUp() override {
    voltest::VolumeTest::SetUp();
    // In command mode the messages go to the captured streams, which the tests compare word for
    // word.
    enter_cmd_mode();
    kvr::drive_number = 0;
    kvr::drive_letter = 'A';
    kvr::drive_type = 1;
  }
  // Both globals are set on each call because the interleave is written back in reduced form; a
  // value left by an earlier format would otherwise carry over. The default of -1 selects a step
  // of 2.
  int format(int kind, int interleave = -1) {
    kvr::medium_kind = kind;
    kvr::interleave = interleave;
    return kvr::format_disc();
  }
  // The label and first directory sector of the disc in A:, read back.
  void expect_empty_volume(int kind) {
    Bytes label(256), dir(256);
    // A good read returns the byte count, 256. A failed assertion leaves only this helper, and the
    // calling test goes on.
    ASSERT_EQ(kvr::vtd_rsector(0, label.data(), 0, 1), 256);
    EXPECT_EQ(Bytes(label.begin() + 2, label.begin() + 8), (Bytes{'K', 'V', 'R', '_', 'A', ' '}));
    EXPECT_EQ(kvr::get_be32(label.data() + kvr::LABEL_DIR_LENGTH), kind == 3 ? 16u : 14u);
    EXPECT_EQ(kvr::get_be32(label.data() + kvr::LABEL_SECTORS_PER_TRACK), kind == 3 ? 2464u : 1056u);
    // The directory starts at sector 2. An end entry in its first 32 bytes means that it lists no
    // files.
    ASSERT_EQ(kvr::vtd_rsector(0, dir.data(), 2, 1), 256);
    EXPECT_EQ(Bytes(dir.begin(), dir.begin() + 32), Bytes(kvr::END_ENTRY, kvr::END_ENTRY + 32));
  }
};

TEST_F(InitializeTest, InterleaveSteps) {
  struct Case {
    int kind, interleave;
    std::vector<int> ids;
    // The value left in kvr::interleave. Steps are reduced modulo 16 and a remainder of 0 becomes
    // 1, so 19 is stored as 3, and 16 and 17 as 1. Both -1 and 0 stand for the default step of 2;
    // they are kept unchanged and print nothing.
    int stored;
    const char* printed;
  };
  const Case cases[] = {
      {1, -1, STEP_2, -1, ""},
      {1, 0, STEP_2, 0, ""},
      {2, 1, STEP_1, 1, "interleave is set at 1\n"},
      {1, 3, STEP_3, 3, "interleave is set at 3\n"},
      {2, 4, STEP_4, 4, "interleave is set at 4\n"},
      {1, 16, STEP_1, 1, "interleave is set at 1\n"},
      {1, 17, STEP_1, 1, "interleave is set at 1\n"},
      {1, 19, STEP_3, 3, "interleave is set at 3\n"},
      {3, -1, plus_one(STEP_2), -1, ""},
      {3, 4, plus_one(STEP_4), 4, "interleave is set at 4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.interleave));
    streams.clear();
    kvr::medium_kind = c.kind;
    kvr::interleave = c.interleave;
    kvr::build_interleave();
    EXPECT_EQ(std::vector<int>(kvr::interleave_table, kvr::interleave_table + 16), c.ids);
    EXPECT_EQ(kvr::interleave, c.stored);
    EXPECT_EQ(streams.out, c.printed);
  }
  // The message is for the command line only.
  kvr::cmd_mode = 0;
  streams.clear();
  // A step above 0 would be announced in command mode, so an empty stream here comes from the mode
  // and not from the value.
  kvr::interleave = 5;
  kvr::build_interleave();
  EXPECT_EQ(streams.out, "");
}

TEST_F(InitializeTest, EachKindOntoANewImage) {
  struct Case {
    int kind;
    const char* name;
    int interleave;
    // Left empty for the raw images, which store no sector IDs; those are checked by file size
    // instead.
    std::vector<int> ids;
  };
  const Case cases[] = {
      {1, "k1.imd", -1, STEP_2},          {2, "k2.imd", -1, STEP_2},           {3, "k3.imd", -1, plus_one(STEP_2)},
      {1, "k1s3.imd", 3, STEP_3},         {2, "k2s1.imd", 1, STEP_1},          {3, "k3s4.imd", 4, plus_one(STEP_4)},
      {1, "k1.img", -1, {}},              {2, "k2.img", -1, {}},               {3, "k3.img", -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = temp(c.name);
    map_image('A', path);
    // The drive starts out as kind 1, so for kinds 2 and 3 the check of drive_medium below proves
    // that the format changed it.
    kvr::set_medium(0, 1);
    streams.clear();
    ASSERT_EQ(format(c.kind, c.interleave), 0) << streams.err;
    EXPECT_EQ(streams.err, "");
    EXPECT_EQ(kvr::drive_medium[0], c.kind);
    Geometry g = geometry(c.kind);
    Bytes file = kvrtest::read_file(path);
    if (c.ids.empty()) {
      // A track is 16 sectors of 256 bytes, 4096 in all.
      EXPECT_EQ(file.size(), static_cast<std::size_t>(g.cylinders * g.heads) * 4096);
    } else {
      voltest::ParsedImd parsed = voltest::parse_imd(file);
      ASSERT_TRUE(parsed.ok);
      ASSERT_EQ(parsed.tracks.size(), static_cast<std::size_t>(g.cylinders * g.heads));
      for (int cyl = 0; cyl < g.cylinders; ++cyl) {
        for (int head = 0; head < g.heads; ++head) {
          const auto* t = parsed.find(cyl, head);
          ASSERT_NE(t, nullptr) << cyl << "/" << head;
          EXPECT_EQ(t->ids, c.ids) << cyl << "/" << head;
          EXPECT_EQ(t->sizes, std::vector<int>(16, 256));
          // Mode 5 in an IMD track header is MFM at 250 kbps.
          EXPECT_EQ(t->mode, 5);
        }
      }
      // Past the directory every sector holds the fill byte.
      EXPECT_EQ(parsed.find(g.cylinders - 1, g.heads - 1)->data[7], Bytes(256, 0xFF));
    }
    expect_empty_volume(c.kind);
    // Progress: two lines a track, then the closing lines.
    std::string expected = c.interleave > 0 ? "interleave is set at " + std::to_string(c.interleave) + "\n" : "";
    for (int cyl = 0; cyl < g.cylinders; ++cyl) {
      for (int head = 0; head < g.heads; ++head) {
        // Each side is verified before the next is formatted, so the two lines alternate. The
        // verifying line names no side and appears twice for a cylinder of a double-sided disc.
        expected += "Formatting track " + std::to_string(cyl) + " side " + std::to_string(head) + "        \n";
        expected += "Verifying track " + std::to_string(cyl) + "\n";
      }
    }
    expected += "Creating a VTD directory.\nFormatting is completed.\n";
    EXPECT_EQ(streams.out, expected);
  }
}

TEST_F(InitializeTest, TheFirstPassesOfA35InchDiscUse512ByteSectors) {
  struct Case {
    int kind;
    // Order counts, as the lists are compared whole. Kind 3 has its second pass on cylinder 1,
    // head 1, not on the other side of cylinder 0.
    std::vector<std::array<int, 2>> primed;  // cylinder and head of each 9-sector pass
  };
  const Case cases[] = {{1, {}}, {2, {{0, 0}}}, {3, {{0, 0}, {1, 1}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    map_image('A', temp("p" + std::to_string(c.kind) + ".imd"));
    record_bios();
    // Forgets the calls of the case before, which would otherwise add their passes to this one's
    // list.
    bios.calls.clear();
    ASSERT_EQ(format(c.kind), 0);
    std::vector<std::array<int, 2>> primed;
    for (const auto& f : bios.of('f')) {
      // The BIOS takes four bytes for each sector to format: cylinder, head, ID and size code.
      // Nine sectors make 36 bytes and sixteen make 64, which tells the two passes apart. Size
      // code 2 means 512 bytes.
      if (f.fields.size() == 9 * 4) {
        primed.push_back({f.cylinder, f.head});
        for (int i = 0; i < 9; ++i) {
          EXPECT_EQ(f.fields[i * 4 + 2], i + 1);
          EXPECT_EQ(f.fields[i * 4 + 3], 2);
        }
      } else {
        EXPECT_EQ(f.fields.size(), 16u * 4);
        EXPECT_TRUE(f.own_table);  // the main pass runs under the program's table
      }
    }
    EXPECT_EQ(primed, c.primed);
  }
}

TEST_F(InitializeTest, ReadBackTakesWhatTheWorkBufferHolds) {
  map_image('A', temp("small.img"));
  // Room for 12 sectors of 256 bytes, so of the 16 on a track only IDs 0 to 11 are read back.
  kvr::work_buffer_size = 3072;
  record_bios();
  ASSERT_EQ(format(1), 0);
  std::vector<int> ids;
  bool formatted = false;
  // Collects the reads between the format of cylinder 5, head 1 and the next format call, which
  // are that track's read-back alone.
  for (const auto& c : bios.calls) {
    if (c.op == 'f' && c.cylinder == 5 && c.head == 1) formatted = true;
    if (formatted && c.op == 'f' && !(c.cylinder == 5 && c.head == 1)) break;
    if (formatted && c.op == 'r') ids.push_back(c.sector_id);
  }
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST_F(InitializeTest, DiscsFormattedAgain) {
  // A raw kind-3 disc full of data becomes a kind-1 disc.
  std::string raw = temp("again.img");
  kvrtest::write_file(raw, voltest::raw_disc(3));
  map_image('A', raw);
  ASSERT_EQ(format(1), 0) << streams.err;
  // Down from 630784 bytes: the image is cut to the size of the new kind, not just overwritten at
  // its start.
  EXPECT_EQ(kvrtest::read_file(raw).size(), 327680u);
  EXPECT_EQ(kvr::detect_medium(0), 1);
  expect_empty_volume(1);

  // An 80-cylinder high-density DOS disc image becomes a kind-3 disc; its
  // header and comment stay, its tracks beyond the new format go, and every
  // track is recorded at the double-density rate.
  std::vector<voltest::ImdTrackPlan> dos;
  for (int c = 0; c < 80; ++c) {
    for (int h = 0; h < 2; ++h) {
      voltest::ImdTrackPlan t;
      t.mode = 3;
      t.cylinder = static_cast<std::uint8_t>(c);
      t.head = static_cast<std::uint8_t>(h);
      for (int id = 1; id <= 9; ++id) t.sectors.push_back({static_cast<std::uint8_t>(id), 1, Bytes(512, 0x33), 512});
      dos.push_back(t);
    }
  }
  std::string imd = temp("again.imd");
  kvrtest::write_file(imd, voltest::imd_file(dos));
  map_image('A', imd);
  ASSERT_EQ(format(3), 0) << streams.err;
  voltest::ParsedImd parsed = voltest::parse_imd(kvrtest::read_file(imd));
  ASSERT_TRUE(parsed.ok);
  EXPECT_EQ(parsed.prefix, voltest::IMD_HEADER + voltest::IMD_COMMENT + "\x1A");
  // 77 cylinders with two sides. Cylinders 77 to 79 of the old disc are gone, and 76 is the last
  // one left.
  EXPECT_EQ(parsed.tracks.size(), 154u);
  EXPECT_EQ(parsed.find(79, 1), nullptr);
  EXPECT_EQ(parsed.find(76, 1)->ids, plus_one(STEP_2));
  for (const auto& t : parsed.tracks) EXPECT_EQ(t.mode, 5) << t.cylinder << "/" << t.head;
  expect_empty_volume(3);

  // A kind-2 format over a double-sided disc leaves no second side behind.
  ASSERT_EQ(format(2), 0) << streams.err;
  EXPECT_EQ(kvr::drive_medium[0], 2);
  EXPECT_EQ(voltest::parse_imd(kvrtest::read_file(imd)).tracks.size(), 70u);
  // Only again.img and again.imd are there, so rewriting an image leaves no extra file beside it.
  EXPECT_EQ(voltest::files_in(images_.path()).size(), 2u);
}

TEST_F(InitializeTest, QuietModeShowsNothing) {
  map_image('A', temp("q.img"));
  kvr::quiet_mode = 1;
  // Outside quiet mode a step of 3 would print its own line ahead of the progress lines, so this
  // covers both kinds of output.
  ASSERT_EQ(format(2, 3), 0);
  EXPECT_EQ(streams.out, "");
  EXPECT_EQ(streams.err, "");
}

TEST_F(InitializeTest, Failures) {
  std::string locked_raw = temp("locked.img"), locked_imd = temp("locked.imd");
  kvrtest::write_file(locked_raw, voltest::raw_disc(3));
  kvrtest::write_file(locked_imd, voltest::imd_file(voltest::vtd_tracks(1)));
  kvrtest::make_read_only(locked_raw);
  kvrtest::make_read_only(locked_imd);
  // Kept in a named string because the case table holds only a pointer to its characters.
  const std::string bad_track =
      "Bad sector(s) on track 5: this disc can't be used as a VTD disc.\r\nYou may be able to use it as a DOS disc.\n";
  struct Case {
    const char* what;
    std::function<void()> insert;
    // Gives the BIOS status to report for a call, or -1 to let the call go through; a null
    // function injects no faults.
    std::function<int(const voltest::BiosCall&)> fault;
    const char* message;
    // The bad sector is on cylinder 5, head 1: ten tracks on cylinders 0 to 4 and both sides of
    // cylinder 5 make 12 calls. The other discs fail on the very first call, and the hard disc is
    // refused before any.
    int formats;  // format calls of the main pass made
    int drive = 0;
  };
  const Case cases[] = {
      {"empty drive", [] {}, nullptr, "No disc drive present!\n", 1},
      {"write-protected raw", [&] { map_image('A', locked_raw); }, nullptr, "Formatting failed.\n", 1},
      {"write-protected imd", [&] { map_image('A', locked_imd); }, nullptr, "Formatting failed.\n", 1},
      {"DOS disc", [&] { map_directory('A', host("dos")); }, nullptr, "Formatting failed.\n", 1},
      {"bad sector", [&] { map_image('A', temp("bad.img")); },
       [](const voltest::BiosCall& c) { return c.op == 'r' && c.cylinder == 5 && c.head == 1 && c.sector_id == 3 ? 0x10 : -1; },
       bad_track.c_str(), 12},
      {"the hard disc", [] {}, nullptr, "ERROR: you can't format a harddisc or external floppy.\n", 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Takes out the disc of the case before, so that the empty-drive case and those that insert
    // nothing really find none.
    kvr::map_drive(0, kvr::DriveKind::absent, "");
    c.insert();
    record_bios();
    bios.calls.clear();
    bios.fault = c.fault;
    streams.clear();
    // A marker for the diskette parameter vector. The format puts its own table there for the main
    // pass and must put the old pointer back on failure too; comparing the address shows that it
    // did. It is static so the vector never points at a dead local.
    static const std::uint8_t table[11] = {};
    kvr::set_vector(kvr::VECTOR_DISKETTE_PARAMETERS, table);
    kvr::drive_number = c.drive;
    EXPECT_EQ(format(1), -1);
    EXPECT_EQ(streams.err, c.message);
    int main_pass = 0;
    // Counts the 16-sector calls only; each true comparison adds one.
    for (const auto& f : bios.of('f')) main_pass += f.fields.size() == 16 * 4;
    EXPECT_EQ(main_pass, c.formats);
    EXPECT_EQ(kvr::get_vector(0x1E), table);
    // The label and directory are written only after every track has passed, so a failed format
    // writes no sectors.
    EXPECT_EQ(bios.count('w'), 0);
  }
  EXPECT_EQ(kvrtest::read_file(locked_raw), voltest::raw_disc(3));
  EXPECT_EQ(voltest::files_in(host("dos")).size(), 0u);
  // Leaves no pointer to the test's table behind for later tests.
  kvr::set_vector(0x1E, nullptr);
}

TEST_F(InitializeTest, AnUnreadableLastSectorFailsTheFormat) {
  map_image('A', temp("last.img"));
  record_bios();
  int reads_of_last = 0;
  // Sector 1279 of a kind-1 disc: cylinder 39, head 1, ID 15. It reads well
  // during the track's read-back and fails when read at the end.
  bios.fault = [&](const voltest::BiosCall& c) {
    // The counter comes last in the condition, so it moves only for reads of this one sector. The
    // first read passes and each later one fails, which means a retry can't rescue it. Status 0x04
    // is "sector not found".
    if (c.op == 'r' && c.cylinder == 39 && c.head == 1 && c.sector_id == 15 && ++reads_of_last > 1) return 0x04;
    return -1;
  };
  EXPECT_EQ(format(1), -1);
  EXPECT_EQ(streams.err, "Formatting failed.\n");
  // The closing read comes before the volume is written, so its failure leaves the disc without a
  // label or directory.
  EXPECT_EQ(bios.count('w'), 0);
}

TEST_F(InitializeTest, AFailingVolumeWriteEndsWithoutAFurtherMessage) {
  map_image('A', temp("vol.img"));
  record_bios();
  // Sector ID 2 on the first track is where the directory begins, as kind 2 counts from 0. The
  // tracks are all formatted and verified by then; only the return value and the absent closing
  // line tell of the failure.
  bios.fault = [](const voltest::BiosCall& c) { return c.op == 'w' && c.sector_id == 2 ? 0x04 : -1; };
  EXPECT_EQ(format(2), -1);
  EXPECT_EQ(streams.err, "");
  EXPECT_EQ(streams.out.find("Formatting is completed."), std::string::npos);
}

}  // namespace
