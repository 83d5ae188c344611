// The records of a volume: big-endian fields, time stamps, type texts and the
// empty volume on a disc and in a new directory file, byte by byte.
#include <cstring>

#include "platform/dos.h"
#include "core/state.h"
#include "volume/records.h"
#include "volume/sector_io.h"
#include "volume_support.h"

namespace {

using voltest::Bytes;

// Pins down the bytes of the volume records, from single big-endian fields up to a whole empty
// volume. The first tests call the conversions directly and need no fixture. The RecordsTest ones
// that build a volume hand make_empty_volume either a drive or an open file handle, then read the
// host file back and compare it with what expected_label and end_sector build. expected_label
// spells most of the label out by hand, so a change to the label layout has to be made there too.
TEST(BigEndian, FieldsAreMostSignificantByteFirst) {
  std::uint8_t b[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  kvr::put_be32(b, 2464);
  EXPECT_EQ(Bytes(b, b + 4), (Bytes{0x00, 0x00, 0x09, 0xA0}));
  // Only the second byte is set, so the value is 1 * 65536; read in the opposite byte order it
  // would be 256.
  const std::uint8_t n[4] = {0x00, 0x01, 0x00, 0x00};
  EXPECT_EQ(kvr::get_be32(n), 65536u);
  // All four bytes have their top bit set, so a byte widened as a signed value would spoil the
  // round trip.
  kvr::put_be32(b, 0xFEDCBA98u);
  EXPECT_EQ(kvr::get_be32(b), 0xFEDCBA98u);
  kvr::put_be16(b, 0xE961);
  EXPECT_EQ(b[0], 0xE9);
  EXPECT_EQ(kvr::get_be16(b), 0xE961);
}

TEST(EndEntry, IsTenBlanksTypeEndAndZeros) {
  Bytes expected(32, 0);
  std::memset(expected.data(), ' ', 10);
  expected[10] = expected[11] = 0xFF;
  EXPECT_EQ(Bytes(kvr::END_ENTRY, kvr::END_ENTRY + 32), expected);
  EXPECT_EQ(kvr::entry_type(kvr::END_ENTRY), kvr::TYPE_END);
}

TEST(TypeTexts, BothSpellings) {
  struct Case {
    std::uint16_t code;
    const char* catalog;  // nullptr: the catalog prints the number
    const char* statistics;
  };
  // The two columns part for a purged entry, NULL against UNKNOWN, and for codes without a name,
  // where the catalog text is a null pointer but the statistics text is still a string.
  const Case cases[] = {
      {kvr::TYPE_PURGED, "NULL", "UNKNOWN"}, {kvr::TYPE_ASCII, "ASCII", "ASCII"}, {kvr::TYPE_SYSTM, "SYSTM", "SYSTM"},
      {kvr::TYPE_OMRA, "Om-ra", "Om-ra"},    {kvr::TYPE_PROG, "PROG", "PROG"},    {kvr::TYPE_BDAT, "BDAT", "BDAT"},
      {kvr::TYPE_BIN, "BIN", "BIN"},         {kvr::TYPE_DATA, "Data", "Data"},    {kvr::TYPE_CODE, "Code", "Code"},
      {kvr::TYPE_TEXT, "Text", "Text"},      {0x1234, nullptr, "UNKNOWN"},        {0x8001, nullptr, "UNKNOWN"},
      {kvr::TYPE_DOS_TEXT, nullptr, "UNKNOWN"}, {kvr::TYPE_END, nullptr, "UNKNOWN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const char* catalog = kvr::catalog_type_text(c.code);
    if (c.catalog == nullptr) {
      EXPECT_EQ(catalog, nullptr);
    } else {
      ASSERT_NE(catalog, nullptr);
      EXPECT_STREQ(catalog, c.catalog);
    }
    EXPECT_STREQ(kvr::statistics_type_text(c.code), c.statistics);
  }
}

class RecordsTest : public voltest::VolumeTest {};

// Each byte holds two decimal digits, so 14 hours become 0x14 and not 0x0E. The year keeps its
// last two digits: 1989 gives 0x89 and 2000 gives 0x00. The last value of a moment, 55 or 99 here,
// leaves no trace in the six bytes.
TEST_F(RecordsTest, TimeStampIsBcdWithTheYearInItsCentury) {
  struct Case {
    kvr::DosDateTime moment;
    Bytes stamp;
  };
  const Case cases[] = {
      {{1989, 3, 5, 14, 7, 9, 55}, {0x89, 0x03, 0x05, 0x14, 0x07, 0x09}},
      {{2024, 12, 31, 23, 59, 58, 99}, {0x24, 0x12, 0x31, 0x23, 0x59, 0x58}},
      {{2000, 1, 1, 0, 0, 0, 0}, {0x00, 0x01, 0x01, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    kvr::set_clock([m = c.moment] { return m; });
    std::uint8_t stamp[6] = {};
    kvr::stamp_time(stamp);
    EXPECT_EQ(Bytes(stamp, stamp + 6), c.stamp);
  }
}

// The label the system writes: name KVR_ and the drive letter, dir_start 2,
// system_id 0x1000, dir_length, version 1, geometry 1 x 1 x capacity, time stamp.
Bytes expected_label(char letter, int dir_length, std::uint32_t capacity) {
  Bytes l(256, 0);
  const std::uint8_t head[] = {0x80, 0x00, 'K', 'V', 'R', '_', static_cast<std::uint8_t>(letter), ' ',
                               0, 0, 0, 2, 0x10, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(dir_length), 0, 1};
  std::memcpy(l.data(), head, sizeof head);
  // Bytes 27 and 31 are the low ends of two four-byte big-endian fields, both 1. Whatever is not
  // set here stays zero, so comparing the full sector also checks bytes 42 to 255.
  l[27] = 1;
  l[31] = 1;
  kvr::put_be32(l.data() + 32, capacity);
  const std::uint8_t stamp[] = {0x89, 0x03, 0x05, 0x14, 0x07, 0x09};  // the test clock
  std::memcpy(l.data() + 36, stamp, 6);
  return l;
}

Bytes end_sector() {
  Bytes s;
  for (int i = 0; i < 8; ++i) s.insert(s.end(), kvr::END_ENTRY, kvr::END_ENTRY + 32);
  return s;
}

// Sectors count from 0, so n = 2 gives bytes 512 to 767. The image must hold at least n + 1
// sectors.
Bytes sector_of(const Bytes& image, int n) {
  return Bytes(image.begin() + n * 256, image.begin() + (n + 1) * 256);
}

TEST_F(RecordsTest, EmptyVolumeOnADiscOfEachKind) {
  struct Case {
    int kind;
    char letter;
    int dir_length;
    std::uint32_t capacity;
  };
  const Case cases[] = {{1, 'A', 14, 1056}, {2, 'B', 14, 1056}, {3, 'A', 16, 2464}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::string path = temp("disc" + std::to_string(c.kind) + ".img");
    // The 0xE5 fill differs from the zeros and end entries of an empty volume, so a sector that
    // was not written shows up. Kind 1 takes 2 + 14 sectors, and everything from byte 4096 on must
    // keep the fill.
    Bytes old(static_cast<std::size_t>(voltest::KIND_SECTORS[c.kind]) * 256, 0xE5);
    kvrtest::write_file(path, old);
    int drive = c.letter - 'A';
    map_image(c.letter, path);
    kvr::set_medium(drive, c.kind);
    ASSERT_EQ(kvr::make_empty_volume(1, drive, c.kind), 0);

    Bytes image = kvrtest::read_file(path);
    ASSERT_EQ(image.size(), old.size());
    EXPECT_EQ(sector_of(image, 0), expected_label(c.letter, c.dir_length, c.capacity));
    EXPECT_EQ(sector_of(image, 1), Bytes(256, 0));
    for (int s = 2; s < 2 + c.dir_length; ++s) EXPECT_EQ(sector_of(image, s), end_sector()) << "sector " << s;
    // Nothing past the directory is touched.
    EXPECT_TRUE(std::equal(image.begin() + (2 + c.dir_length) * 256, image.end(), old.begin()));
  }
}

// The result is 3 - 256, the same value vtd_wsector gives for a write-protected disc.
TEST_F(RecordsTest, EmptyVolumeOnAWriteProtectedDiscReturnsTheWriteCode) {
  std::string path = temp("locked.img");
  Bytes old(2464 * 256, 0xE5);
  kvrtest::write_file(path, old);
  kvrtest::make_read_only(path);
  map_image('A', path);
  kvr::set_medium(0, 3);
  EXPECT_EQ(kvr::make_empty_volume(1, 0, 3), -253);
  EXPECT_EQ(kvrtest::read_file(path), old);
}

// The fault answers every write to ID 5, so repeated tries fail as well and the result is 16 - 256
// = -240. The sectors go out in ascending order, which is why 3 is already new while 4 and 5 keep
// their old fill.
TEST_F(RecordsTest, EmptyVolumeStopsAtTheFirstFailingDiscWrite) {
  std::string path = temp("disc.img");
  Bytes old(2464 * 256, 0xE5);
  kvrtest::write_file(path, old);
  map_image('A', path);
  kvr::set_medium(0, 3);
  record_bios();
  // Sector 4 of a kind-3 disc has ID 5.
  bios.fault = [](const voltest::BiosCall& c) { return c.op == 'w' && c.sector_id == 5 ? 0x10 : -1; };
  EXPECT_EQ(kvr::make_empty_volume(1, 0, 3), 0x10 - 256);
  Bytes image = kvrtest::read_file(path);
  EXPECT_EQ(sector_of(image, 3), end_sector());  // written before the failure stays written
  EXPECT_EQ(sector_of(image, 4), Bytes(256, 0xE5));
  EXPECT_EQ(sector_of(image, 5), Bytes(256, 0xE5));
}

TEST_F(RecordsTest, EmptyDirectoryFileSizedByTheFreeSpace) {
  struct Case {
    std::int64_t free_bytes;  // whole 512-byte units, as DOS counts them
    int dir_length;
    std::uint32_t capacity;
    std::size_t sectors;
  };
  // The name table takes half as many sectors as the directory, and the capacity is the free space
  // in 256-byte sectors less that table. For 391 units: 782 sectors, a directory of 12, a table of
  // 6, capacity 776, and a file of 2 + 12 + 6 = 20 sectors.
  const Case cases[] = {
      {9765 * 512, 24, 19530 - 12, 38},  // 4,999,680 bytes: the directory is at its longest
      {391 * 512, 12, 782 - 6, 20},      // 200,192 bytes
      {511 * 512, 12, 1022 - 6, 20},     // just below 1024 sectors
      {512 * 512, 14, 1024 - 7, 23},     // 1024 sectors
  };
  map_directory('D', host("ddrive"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free_bytes);
    // Drives count from 0 for A, so 3 is the D that dest_dir names.
    kvr::set_free_space(3, c.free_bytes);
    std::strcpy(kvr::dest_dir, "D:\\");
    int handle = kvr::dos_create("D:\\KVRVTD.DIR", kvr::DOS_CREATE_TRUNCATE, kvr::ATTR_READ_WRITE);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(kvr::make_empty_volume(0, handle, 0), 0);
    kvr::best_effort(kvr::dos_close(handle));
    EXPECT_EQ(kvr::current_drive(), kvr::start_drive);

    Bytes file = kvrtest::read_file(host("ddrive/KVRVTD.DIR"));
    // A wrong size ends the test here, because sector_of slices without a range check.
    ASSERT_EQ(file.size(), c.sectors * 256);
    EXPECT_EQ(sector_of(file, 0), expected_label('D', c.dir_length, c.capacity));
    EXPECT_EQ(sector_of(file, 1), Bytes(256, 0));
    for (int s = 2; s < 2 + c.dir_length; ++s) EXPECT_EQ(sector_of(file, s), end_sector()) << "sector " << s;
    EXPECT_TRUE(std::all_of(file.begin() + (2 + c.dir_length) * 256, file.end(), [](std::uint8_t b) { return b == 0; }));
  }
}

TEST_F(RecordsTest, DirectoryFileFailures) {
  // About 781 sectors, which gives a directory of 12; the write numbers used for the faults below
  // depend on that length.
  kvr::set_free_space(2, 200000);
  int handle = kvr::dos_create("C:\\KVRVTD.DIR", kvr::DOS_CREATE_TRUNCATE, kvr::ATTR_READ_WRITE);
  ASSERT_GT(handle, 0);

  // A destination that cannot be reached, or a drive without a free-space
  // figure: nothing is written, and the start drive is current again.
  for (const char* dir : {"MISSING\\", "Q:\\"}) {
    SCOPED_TRACE(dir);
    std::strcpy(kvr::dest_dir, dir);
    // The failed call leaves the handle open: the next pass and the short write below use it
    // again.
    EXPECT_EQ(kvr::make_empty_volume(0, handle, 0), -1);
    EXPECT_EQ(kvr::current_drive(), kvr::start_drive);
    EXPECT_EQ(kvrtest::read_file(host("KVRVTD.DIR")).size(), 0u);
  }

  // A short write of a directory sector fails; one of the name table does not.
  std::strcpy(kvr::dest_dir, "C:\\");
  // Each sector is one write, first the label, then sector 1, so write 3 is the first sector of
  // the directory.
  kvr::inject_file_fault({kvr::FileCall::write, 3, kvr::FileFault::short_transfer, 0, 100});
  EXPECT_EQ(kvr::make_empty_volume(0, handle, 0), -1);
  kvr::clear_file_faults();
  kvr::best_effort(kvr::dos_close(handle));

  // Truncating again drops what the failed call wrote, so the final size comes from the second
  // call alone.
  handle = kvr::dos_create("C:\\KVRVTD.DIR", kvr::DOS_CREATE_TRUNCATE, kvr::ATTR_READ_WRITE);
  // Write 15 is the first sector of the name table. Ten bytes of it arrive, and the size of 14 *
  // 256 + 10 = 3594 shows that nothing is written after it.
  kvr::inject_file_fault({kvr::FileCall::write, 2 + 12 + 1, kvr::FileFault::short_transfer, 0, 10});
  EXPECT_EQ(kvr::make_empty_volume(0, handle, 0), 0);
  kvr::best_effort(kvr::dos_close(handle));
  EXPECT_EQ(kvrtest::read_file(host("KVRVTD.DIR")).size(), 14u * 256 + 10);
}

}  // namespace
