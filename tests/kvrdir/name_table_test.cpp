// The name table: lookups that trust only plain stored names, the record
// writers, the size of an entry's DOS file, and the geometry of a label.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "dir_fixture.h"
#include "kvrdir/directory_file.h"
#include "platform/dos.h"
#include "core/state.h"
#include "support/harness.h"

namespace {

using kvrdirtest::Bytes;
using kvrdirtest::DirFile;
using kvrdirtest::name_record;
using kvrdirtest::NameRecord;

// Keeps at most one open directory file in fd_, where 0 means none. A test that closes the file
// itself sets fd_ back to 0, so that TearDown does not close the handle a second time.
class NameTableTest : public kvrtest::KvrTest {
 protected:
  // Writes the directory file and opens it read-only.
  int open_dir(const DirFile& dir) {
    kvrtest::write_file(host("KVRVTD.DIR"), dir.bytes());
    // The handle must allow writing, because the record writers are tested through it as well.
    int fd = kvr::dos_open("C:\\KVRVTD.DIR", kvr::DOS_READ_WRITE);
    EXPECT_GT(fd, 0);
    return fd;
  }
  void TearDown() override {
    if (fd_ > 0) kvr::best_effort(kvr::dos_close(fd_));
    kvrtest::KvrTest::TearDown();
  }
  int fd_ = 0;
};

// The derived name goes in and the expected name comes out through the same buffer.
struct LookupCase {
  const char* what;
  const char* derived;
  NameRecord record;
  const char* expected;
};

// The result is 0 whether or not the record is taken, so only the buffer tells the two apart. The
// comparison covers at most the first ten characters: "ABCDEFGH.IJ" accepts "ABCDEFGH.I1F"
// although the J differs, because a generated name overwrites that place with a digit.
// "KVRVTD.NEW" is plain and begins with "KVR", so it is refused only for being one of Pack's own
// files.
TEST_F(NameTableTest, LookupTakesOnlyPlainStoredNamesThatBeginWithTheDerivedName) {
  // With 'X' in the marker byte there is no zero in all 16 bytes, so a lookup that trusted the
  // record to be terminated would read past it.
  NameRecord unterminated{};
  std::memcpy(unterminated.data(), "PROGABCDEFGHIJK", 15);
  unterminated[15] = 'X';
  const LookupCase cases[] = {
      {"generated name", "PROG", name_record("PROG____._05"), "PROG____._05"},
      {"tenth character compared", "ABCDEFGH.IJ", name_record("ABCDEFGH.I1F"), "ABCDEFGH.I1F"},
      {"foreign record", "PROG", name_record("OTHER"), "PROG"},
      {"all zero", "PROG", NameRecord{}, "PROG"},
      {"backslash", "PROG", name_record("PROG\\..\\X"), "PROG"},
      {"slash", "PROG", name_record("PROG/../X"), "PROG"},
      {"dot dot", "PROG", name_record("PROG.."), "PROG"},
      {"drive", "C", name_record("C:\\AUTOEXEC.BA"), "C"},
      {"fifteen characters without terminator", "PROG", unterminated, "PROG"},
      {"too long", "PROG", name_record("PROGRAMME.TXT"), "PROG"},
      {"lower case", "PROG", name_record("PROGram"), "PROG"},
      {"the directory file", "KVRVTD", name_record("KVRVTD.DIR"), "KVRVTD"},
      {"the packed copy", "KVR", name_record("KVRVTD.NEW"), "KVR"},
      {"the backup", "KVRVTD", name_record("KVRVTD.OLD"), "KVRVTD"},
  };
  for (const LookupCase& c : cases) {
    DirFile dir;
    dir.names[3] = c.record;
    fd_ = open_dir(dir);
    char name[kvr::DOS_NAME_SIZE] = {};
    std::strcpy(name, c.derived);
    EXPECT_EQ(kvr::lookup_dos_name(name, fd_, 3, dir.table_sector()), 0) << c.what;
    EXPECT_STREQ(name, c.expected) << c.what;
    kvr::best_effort(kvr::dos_close(fd_));
    fd_ = 0;
  }
}

// A record that is not there leaves the derived name; one that cannot be read
// fails the lookup, so that no caller takes the derived name for the entry's.
TEST_F(NameTableTest, LookupOfARecordThatCannotBeRead) {
  struct Case {
    const char* what;
    bool name_table;
    std::optional<kvr::FileFault> fault;
    int result;
  };
  const Case cases[] = {
      {"beyond the end of the file", false, std::nullopt, 0},
      {"seek fails", true, kvr::FileFault{kvr::FileCall::seek, 1, kvr::FileFault::fail}, -1},
      {"read fails", true, kvr::FileFault{kvr::FileCall::read, 1, kvr::FileFault::fail}, -1},
      {"read is short", true, kvr::FileFault{kvr::FileCall::read, 1, kvr::FileFault::short_transfer, 0, 9}, -1},
  };
  for (const Case& c : cases) {
    DirFile dir;
    // Without a name table the file ends where the table would begin, so record 0 lies just past
    // its end.
    dir.name_table = c.name_table;
    dir.names[0] = name_record("PROG____._00");
    fd_ = open_dir(dir);
    // The fault is set only after the file has been written and opened, so that it strikes the
    // lookup's own calls.
    if (c.fault) kvr::inject_file_fault(*c.fault);
    char name[kvr::DOS_NAME_SIZE] = "PROG";
    EXPECT_EQ(kvr::lookup_dos_name(name, fd_, 0, dir.table_sector()), c.result) << c.what;
    EXPECT_STREQ(name, "PROG") << c.what;
    // Cleared before the close, so that a fault still pending cannot reach the next case.
    kvr::clear_file_faults();
    kvr::best_effort(kvr::dos_close(fd_));
    fd_ = 0;
  }
}

// Writes records 0 to 3 by the three writers, then reads the file afresh after the close. Record 4
// and the file's size must not change, which shows that a write stays within its 16 bytes.
TEST_F(NameTableTest, RecordWritersStoreNamesMarkersAndClearedRecords) {
  DirFile dir;
  dir.names[2] = name_record("OLD_NAME");
  fd_ = open_dir(dir);
  // The two store functions take no table position and rely on this call having been made;
  // write_name_record is given the sector instead.
  ASSERT_EQ(kvr::load_volume_geometry(fd_, nullptr), 0);  // sets name_table_sector

  std::uint8_t unique[16];
  kvr::make_unique_name(unique, "PROG", 1);
  EXPECT_EQ(kvr::store_plain_name_record(fd_, "PROG", 0, 0), 0);
  EXPECT_EQ(kvr::store_unique_name_record(fd_, unique, 1), 0);
  // A last argument of 1 clears the record: the name passed is not stored, and OLD_NAME gives way
  // to zeros.
  EXPECT_EQ(kvr::store_plain_name_record(fd_, "IGNORED", 2, 1), 0);
  std::uint8_t raw[16];
  std::memset(raw, 0xEE, sizeof raw);
  EXPECT_EQ(kvr::write_name_record(raw, fd_, 3, dir.table_sector()), 0);
  kvr::best_effort(kvr::dos_close(fd_));
  fd_ = 0;

  Bytes file = kvrtest::read_file(host("KVRVTD.DIR"));
  EXPECT_EQ(file.size(), dir.bytes().size());
  EXPECT_EQ(kvrdirtest::record_at(file, 14, 0), name_record("PROG", 0));
  EXPECT_EQ(kvrdirtest::record_at(file, 14, 1), name_record("PROG____._01", 1));
  EXPECT_EQ(kvrdirtest::record_at(file, 14, 2), NameRecord{});
  NameRecord expected_raw;
  expected_raw.fill(0xEE);
  EXPECT_EQ(kvrdirtest::record_at(file, 14, 3), expected_raw);
  EXPECT_EQ(kvrdirtest::record_at(file, 14, 4), NameRecord{});
}

// A write that is only partly done counts as a failure, just like a seek that fails. The geometry
// is loaded before the faults are set, so its own file calls are not the ones hit.
TEST_F(NameTableTest, RecordWriteFailuresAreReported) {
  DirFile dir;
  fd_ = open_dir(dir);
  ASSERT_EQ(kvr::load_volume_geometry(fd_, nullptr), 0);
  kvr::inject_file_fault({kvr::FileCall::write, 1, kvr::FileFault::short_transfer, 0, 15});
  EXPECT_EQ(kvr::store_plain_name_record(fd_, "PROG", 0, 0), -1);
  kvr::inject_file_fault({kvr::FileCall::seek, 1, kvr::FileFault::fail});
  std::uint8_t record[16] = {};
  EXPECT_EQ(kvr::write_name_record(record, fd_, 0, 14), -1);
}

// The two files differ in size so that the result shows which one was reached: 768 bytes for the
// stored name, 256 for the derived one. The entry's count of 3 sectors stays the same, so the size
// comes from the DOS file and not from the entry. A name passed by the caller goes before the
// record: "MISSING" fails although record 5 names a file that exists.
TEST_F(NameTableTest, DosFileSizeResolvesTheStoredNameAndLeavesTheFileReadOnly) {
  DirFile dir;
  dir.names[5] = name_record("PROG____._05");
  fd_ = open_dir(dir);
  ASSERT_EQ(kvr::load_volume_geometry(fd_, nullptr), 0);
  kvrtest::write_file(host("PROG____._05"), Bytes(768, 1));
  kvrtest::write_file(host("PROG"), Bytes(256, 1));
  // The directory that entry names are appended to; entry_path below shows the result.
  std::strcpy(kvr::catalog_target, "C:\\");
  Bytes entry = kvrdirtest::entry_bytes({"PROG", 0xE950, 14, 3});

  EXPECT_EQ(kvr::dos_file_size(entry.data(), nullptr, 5), 768);
  EXPECT_STREQ(kvr::entry_path, "C:\\PROG____._05");
  EXPECT_TRUE(kvrtest::is_read_only(host("PROG____._05")));
  EXPECT_EQ(kvr::dos_file_size(entry.data(), nullptr, 4), 256);  // no record: the derived name
  EXPECT_EQ(kvr::dos_file_size(entry.data(), "MISSING", 5), -1);
}

// The bytes set lie in the upper halves of the two fields, so the start stays 3 and the length 16.
// The name table follows the directory directly, at sector 3 + 16 = 19.
TEST_F(NameTableTest, GeometryComesFromTheLowSixteenBitsOfTheLabel) {
  DirFile dir;
  dir.dir_start = 3;
  dir.dir_length = 16;
  Bytes file = dir.bytes();
  file[8] = 0x01;   // dir_start 0x00010003
  file[16] = 0x7F;  // dir_length 0x7F000010
  kvrtest::write_file(host("KVRVTD.DIR"), file);
  fd_ = kvr::dos_open("C:\\KVRVTD.DIR", kvr::DOS_READ);
  // Moves the file position away from the start, so the load succeeds only if it seeks to the
  // label itself.
  kvr::best_effort(kvr::dos_seek(fd_, 100, kvr::DOS_SEEK_SET));
  ASSERT_EQ(kvr::load_volume_geometry(fd_, nullptr), 0);
  EXPECT_EQ(kvr::vol_fd, fd_);
  EXPECT_EQ(kvr::vol_dir_start, 3);
  EXPECT_EQ(kvr::vol_dir_length, 16);
  EXPECT_EQ(kvr::vol_name_table, 19);
  EXPECT_EQ(kvr::dir_sector, 3);
  EXPECT_EQ(kvr::dir_sectors_left, 16);
  EXPECT_EQ(kvr::name_table_sector, 19);
  EXPECT_EQ(kvr::next_start, 19);

  // A label already in memory is used without a file, and vol_fd becomes 0; the table is at 2 + 14
  // = 16.
  Bytes disc_label = DirFile{2, 14, {}, {}, true}.bytes();
  ASSERT_EQ(kvr::load_volume_geometry(0, disc_label.data()), 0);
  EXPECT_EQ(kvr::vol_fd, 0);
  EXPECT_EQ(kvr::vol_name_table, 16);

  // The start and length fields, bytes 8 to 19, would fit in 31 bytes, yet a label cut this short
  // is an error.
  kvrtest::write_file(host("SHORT.DIR"), Bytes(31, 0));
  int short_fd = kvr::dos_open("C:\\SHORT.DIR", kvr::DOS_READ);
  EXPECT_EQ(kvr::load_volume_geometry(short_fd, nullptr), -1);
  kvr::best_effort(kvr::dos_close(short_fd));
}

// A directory file's label must give a directory after the label, of at least
// one sector, whose directory and whole name table have 16-bit sector numbers
// and lie inside the file.
TEST_F(NameTableTest, DamagedGeometryIsToldApart) {
  struct Case {
    const char* what;
    std::uint32_t start;
    std::uint32_t length;
    long size_change;  // bytes added to (or cut from) the size the geometry needs
    int result;
  };
  // A table takes half a sector for each directory sector. With length 43689 it starts at sector
  // 43691 and takes 21845 sectors, the last being 65535; with 43690 it ends at 65536, one too
  // many. With 0xFFFF the sum 2 + 65535 wraps to 1 in 16 bits, which would put the table over the
  // label.
  const Case cases[] = {
      {"sound", 2, 12, 0, 0},
      {"one byte past the name table", 2, 12, 1, 0},
      {"odd length: the table ends in the middle of a sector", 2, 13, 0, 0},
      {"name table one byte short", 2, 12, -1, kvr::GEOMETRY_DAMAGED},
      {"cut inside the directory", 2, 12, -8 * 256, kvr::GEOMETRY_DAMAGED},
      {"directory over the label", 0, 12, 0, kvr::GEOMETRY_DAMAGED},
      {"no directory sector", 2, 0, 0, kvr::GEOMETRY_DAMAGED},
      {"last table sector is 65535", 2, 43689, 0, 0},
      {"table beyond sector 65535", 2, 43690, 0, kvr::GEOMETRY_DAMAGED},
      {"directory wraps the 16 bits", 2, 0xFFFF, 0, kvr::GEOMETRY_DAMAGED},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "G" + std::to_string(n++) + ".DIR";
    DirFile dir;
    kvrtest::write_file(host(name), dir.bytes());
    Bytes head = dir.bytes();
    // Only the label is written; resize_file below extends the file with zeros to the size under
    // test.
    head.resize(256);
    head[8] = static_cast<std::uint8_t>(c.start >> 24);
    head[9] = static_cast<std::uint8_t>(c.start >> 16);
    head[10] = static_cast<std::uint8_t>(c.start >> 8);
    head[11] = static_cast<std::uint8_t>(c.start);
    head[16] = static_cast<std::uint8_t>(c.length >> 24);
    head[17] = static_cast<std::uint8_t>(c.length >> 16);
    head[18] = static_cast<std::uint8_t>(c.length >> 8);
    head[19] = static_cast<std::uint8_t>(c.length);
    kvrtest::write_file(host(name), head);
    // Directory and label sectors count 256 bytes and the names 128 for each directory sector:
    // start 2 and length 12 need 14 x 256 + 12 x 128 = 5120 bytes. No rounding up to a whole
    // sector, so length 13 needs 5504 bytes, which ends in mid-sector.
    long needed = (static_cast<long>(c.start & 0xFFFF) + (c.length & 0xFFFF)) * 256 + static_cast<long>(c.length & 0xFFFF) * 128;
    std::filesystem::resize_file(host(name), static_cast<std::uintmax_t>(needed + c.size_change));
    int fd = kvr::dos_open(("C:\\" + name).c_str(), kvr::DOS_READ);
    ASSERT_GT(fd, 0) << c.what;
    EXPECT_EQ(kvr::load_volume_geometry(fd, nullptr), c.result) << c.what;
    kvr::best_effort(kvr::dos_close(fd));
    std::filesystem::remove(host(name));
  }
}

}  // namespace
