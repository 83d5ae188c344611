// The directory side of check in: where a new entry goes and what it marks,
// a replaced entry and the start sectors behind it, the name search, and the
// entry fields of each type.
#include <gtest/gtest.h>

#include "checkin_fixture.h"
#include "checkio/checkin_entry.h"
#include "core/state.h"
#include "platform/dos.h"
#include "volume/records.h"

namespace citest {
namespace {

using kvr::TYPE_BIN;
using kvr::TYPE_PROG;
using kvr::TYPE_PURGED;

// Apart from the name search, these tests run a whole check in against a prepared directory file
// and then read the resulting entries back from its bytes.
class CheckinEntry : public CheckinTest {
 protected:
  void SetUp() override {
    CheckinTest::SetUp();
    enter_cmd_mode(true);
  }
  // Checks in C:\SRC (bytes) into C:\LIB as a BIN file.
  int check_in_bin(const Bytes& bytes, bool replace = false, const std::string& name = "") {
    make_file("SRC", bytes);
    Presets p;
    p.type = TYPE_BIN;
    p.replace = replace;
    p.name = name;
    return command_check_in("C:\\SRC", "C:\\LIB\\", p);
  }
};

// n live one-sector files from sector first on, named F00, F01, ...
Volume live_files(int dir_length, int n, std::uint32_t first) {
  Volume v(dir_length);
  for (int i = 0; i < n; ++i) {
    v.set_entry(i, Entry{"F" + std::string(i < 10 ? "0" : "") + std::to_string(i), TYPE_BIN, first + i, 1});
  }
  return v;
}

// A sector holds eight entries, so entry 15 is the last slot of the second directory sector and
// the end mark has to go into the sector behind it. Only entry 16 may become the end mark; the
// purged entry 17 stays. The new start is 6 + 15 = 21.
TEST_F(CheckinEntry, SlotSevenOfAMiddleSectorEndsTheNextSector) {
  Volume v = live_files(4, 15, 6);
  v.set_entry(16, Entry{"OLD", TYPE_PURGED, 0, 1});
  v.set_entry(17, Entry{"OLDER", TYPE_PURGED, 0, 1});
  make_kvr_directory("LIB", v);
  ASSERT_EQ(check_in_bin(counting(100)), 0) << streams.err;
  Bytes e = entry("LIB", 15);
  EXPECT_EQ(entry_name(e), "SRC       ");
  EXPECT_EQ(entry_start(e), 21u);
  EXPECT_EQ(entry_type_of(entry("LIB", 16)), kvr::TYPE_END);
  EXPECT_EQ(entry_type_of(entry("LIB", 17)), TYPE_PURGED);
  EXPECT_EQ(stored_name("LIB", 15), "SRC");
}

// Two directory sectors hold 16 entries, so entry 15 is the last one possible. An end mark at
// index 16 would land on byte 512 + 16 * 32 = 1024, where the name table begins, and overwrite the
// first name records.
TEST_F(CheckinEntry, SlotSevenOfTheLastSectorWritesNothingBeyond) {
  Volume v = live_files(2, 15, 4);
  make_kvr_directory("LIB", v);
  Bytes before = file("LIB/KVRVTD.DIR");
  ASSERT_EQ(check_in_bin(counting(100)), 0) << streams.err;
  Bytes after = file("LIB/KVRVTD.DIR");
  EXPECT_EQ(entry_start(entry("LIB", 15)), 19u);
  // Only entry 15 and its name record (index 15 of the table in sector 4) changed.
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    // Entry 15 covers bytes 992 to 1023 and its name record bytes 1264 to 1279.
    bool entry15 = i >= 2 * 256 + 15 * 32 && i < 2 * 256 + 16 * 32;
    bool record15 = i >= 4 * 256 + 15 * 16 && i < 4 * 256 + 16 * 16;
    if (!entry15 && !record15) {
      ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
  }
}

// The new file takes the first purged slot. Its start is the sector behind the last live file, 14
// + 3 = 17, and 300 bytes count as two sectors. The purged entry R behind it is turned into the
// end mark.
TEST_F(CheckinEntry, ANewEntryTakesAPurgedSlotAndEndsTheDirectory) {
  Volume v(12);
  v.set_entry(0, Entry{"P", TYPE_BIN, 14, 3});
  v.set_entry(1, Entry{"Q", TYPE_PURGED, 17, 2});
  v.set_entry(2, Entry{"R", TYPE_PURGED, 19, 2});
  make_kvr_directory("LIB", v, {{"P", filled(768, 1)}});
  ASSERT_EQ(check_in_bin(counting(300)), 0) << streams.err;
  EXPECT_EQ(entry_name(entry("LIB", 1)), "SRC       ");
  EXPECT_EQ(entry_start(entry("LIB", 1)), 17u);
  EXPECT_EQ(entry_count(entry("LIB", 1)), 2u);
  EXPECT_EQ(entry_type_of(entry("LIB", 2)), kvr::TYPE_END);
}

// PROG (4 sectors) between others, a purged entry among those behind it.
Volume replaceable() {
  Volume v(12);
  v.set_entry(0, Entry{"A", TYPE_BIN, 14, 2});
  v.set_entry(1, Entry{"PROG", TYPE_BIN, 16, 4});
  v.set_entry(2, Entry{"B", TYPE_BIN, 20, 3});
  v.set_entry(3, Entry{"C", TYPE_PURGED, 23, 1});
  v.set_entry(4, Entry{"D", TYPE_BIN, 24, 5});
  v.set_name_record(1, "PROG____._01");
  return v;
}

// 1500 bytes need six sectors where PROG had four, so every start behind it moves up by two: 20 to
// 22, 23 to 25 and 24 to 26. The purged entry moves as well, while A in front of PROG and the
// start of PROG itself stay.
TEST_F(CheckinEntry, AReplacementThatGrewMovesEveryFollowingStart) {
  make_kvr_directory("LIB", replaceable(), {{"PROG____._01", filled(1024, 7)}});
  ASSERT_EQ(check_in_bin(counting(1500), true, "PROG"), 0) << streams.err;
  Bytes prog = entry("LIB", 1);
  EXPECT_EQ(entry_start(prog), 16u);
  EXPECT_EQ(entry_count(prog), 6u);
  EXPECT_EQ(entry_start(entry("LIB", 0)), 14u);
  EXPECT_EQ(entry_start(entry("LIB", 2)), 22u);
  EXPECT_EQ(entry_start(entry("LIB", 3)), 25u);
  EXPECT_EQ(entry_start(entry("LIB", 4)), 26u);
  EXPECT_EQ(entry_type_of(entry("LIB", 5)), kvr::TYPE_END);
  // The stored DOS name stays the file's name.
  EXPECT_EQ(stored_name("LIB", 1), "PROG____._01");
  // Six sectors are 1536 bytes, which leaves 36 bytes of fill.
  EXPECT_EQ(file("LIB/PROG____._01"), cat(counting(1500), filled(36, 0xFF)));
  EXPECT_FALSE(exists("LIB/PROG"));
}

// 400 bytes need only two of the four sectors. The starts behind are not pulled back, so B stays
// at 20 and sectors 18 and 19 belong to no entry.
TEST_F(CheckinEntry, AReplacementThatShrankChangesNoOtherEntry) {
  make_kvr_directory("LIB", replaceable(), {{"PROG____._01", filled(1024, 7)}});
  Bytes before = file("LIB/KVRVTD.DIR");
  ASSERT_EQ(check_in_bin(counting(400), true, "PROG"), 0) << streams.err;
  EXPECT_EQ(entry_count(entry("LIB", 1)), 2u);
  EXPECT_EQ(entry_start(entry("LIB", 1)), 16u);
  Bytes after = file("LIB/KVRVTD.DIR");
  for (int i : {0, 2, 3, 4, 5}) {
    EXPECT_EQ(Bytes(after.begin() + 512 + i * 32, after.begin() + 544 + i * 32),
              Bytes(before.begin() + 512 + i * 32, before.begin() + 544 + i * 32))
        << "entry " << i;
  }
}

// The result is the position counted from 1, with 0 for not found. PLOT gives 3 because the purged
// PLOT at index 0 is passed over. The search stops at the end mark, so BEHIND is not found
// although its entry is live, and case matters. Names are passed padded to ten characters, as they
// are stored.
TEST_F(CheckinEntry, FindsLiveNamesUpToTheEnd) {
  Volume v(12);
  v.set_entry(0, Entry{"PLOT", TYPE_PURGED, 14, 1});
  v.set_entry(1, Entry{"X", TYPE_PURGED, 15, 1});
  v.set_entry(2, Entry{"PLOT", TYPE_BIN, 16, 1});
  v.set_entry(3, Entry{"LATE", TYPE_BIN, 17, 1});
  v.set_entry(4, Entry{"", kvr::TYPE_END, 0, 0});
  v.set_entry(5, Entry{"BEHIND", TYPE_BIN, 18, 1});
  make_kvr_directory("LIB", v);
  int fd = kvr::dos_open("C:\\LIB\\KVRVTD.DIR", kvr::DOS_READ);
  ASSERT_GT(fd, 0);
  EXPECT_EQ(kvr::find_kvr_name("PLOT      ", fd), 3);
  EXPECT_EQ(kvr::find_kvr_name("LATE      ", fd), 4);
  EXPECT_EQ(kvr::find_kvr_name("BEHIND    ", fd), 0);
  EXPECT_EQ(kvr::find_kvr_name("plot      ", fd), 0);
  kvr::best_effort(kvr::dos_close(fd));
}

// What the last four bytes hold depends on the type. OMRA stores its byte size, 1000 = 0x03E8;
// SYSTM stores the execution address; BDAT, TEXT and converted DOS text store half the record
// size, so 128 gives 0x40 and 256 gives 0x80. CODE and DATA are given a record size and an
// execution address but must store neither.
TEST_F(CheckinEntry, FieldsOfEachType) {
  const struct {
    const char* what;
    int type;
    Bytes source;
    int record_size;
    std::uint32_t exec;
    std::uint16_t stored_type;
    std::uint32_t count;
    Bytes tail;
  } cases[] = {
      {"OMRA keeps its byte size", kvr::TYPE_OMRA, counting(1000), 0, 0, kvr::TYPE_OMRA, 4, {0, 0, 0x03, 0xE8}},
      {"SYSTM keeps its execution address", kvr::TYPE_SYSTM, counting(300), 0, 0xFFFBCEE2, kvr::TYPE_SYSTM, 2,
       {0xFF, 0xFB, 0xCE, 0xE2}},
      {"BDAT with record size 128", kvr::TYPE_BDAT, cat(kvrtest::bdat_header(2), filled(256, 1)), 128, 0,
       kvr::TYPE_BDAT, 2, {0x20, 0x20, 0x00, 0x40}},
      {"PROG from the command line", kvr::TYPE_PROG, counting(10), 0, 0, kvr::TYPE_PROG, 1, {0x20, 0x20, 0, 0}},
      {"DOS text becomes ASCII", kvr::TYPE_DOS_TEXT, bytes_of("A\r\n"), 256, 0, kvr::TYPE_ASCII, 1,
       {0, 0, 0x00, 0x80}},
      {"TEXT", kvr::TYPE_TEXT, counting(10), 256, 0, kvr::TYPE_TEXT, 1, {0, 0, 0x00, 0x80}},
      {"CODE", kvr::TYPE_CODE, counting(10), 256, 7, kvr::TYPE_CODE, 1, {0, 0, 0, 0}},
      {"DATA", kvr::TYPE_DATA, counting(10), 256, 7, kvr::TYPE_DATA, 1, {0, 0, 0, 0}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets directories of its own, so its entry is always index 0 and the name SRC is
    // never a duplicate.
    const std::string dir = "T" + std::to_string(++n);
    make_file(dir + "/SRC", c.source);
    kvrtest::make_directory(host(dir + "/OUT"));
    Presets p;
    p.type = c.type;
    p.record_size = c.record_size;
    // Set for every row, yet no expected tail contains it: the load address does not belong in the
    // entry.
    p.load = 0x1000;
    p.exec = c.exec;
    ASSERT_EQ(command_check_in("C:\\" + dir + "\\SRC", "C:\\" + dir + "\\OUT\\", p), 0) << streams.err;
    Bytes e = entry(dir + "/OUT", 0);
    EXPECT_EQ(entry_type_of(e), c.stored_type);
    EXPECT_EQ(entry_count(e), c.count);
    EXPECT_EQ(entry_tail(e), c.tail);
    // Bytes 20 to 27 must be the same in every row, whatever the type.
    EXPECT_EQ(Bytes(e.begin() + 20, e.begin() + 28), Bytes({0x89, 0x03, 0x05, 0x14, 0x07, 0x09, 0x80, 0x01}));
  }
}

}  // namespace
}  // namespace citest
