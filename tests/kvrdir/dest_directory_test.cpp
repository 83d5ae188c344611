// The destination directory: opening or creating its directory file, the
// append point, and entries written a sector at a time.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dir_fixture.h"
#include "kvrdir/dir_lock.h"
#include "kvrdir/directory_file.h"
#include "platform/dos.h"
#include "platform/host.h"
#include "core/state.h"
#include "support/harness.h"
#include "volume/records.h"

namespace {

using kvrdirtest::Bytes;
using kvrdirtest::DirFile;
using kvrdirtest::Entry;

// Entry types as they stand in a directory entry: one live type, the mark of a purged entry, and
// the mark that ends the directory.
constexpr std::uint16_t PROG = 0xE950;
constexpr std::uint16_t PURGED = 0;
constexpr std::uint16_t END = 0xFFFF;

// The code under test keeps its state in globals of kvr, so each test starts with drive C's root
// as the destination and must leave no directory file open for the next one.
class DestDirectoryTest : public kvrtest::KvrTest {
 protected:
  void SetUp() override {
    kvrtest::KvrTest::SetUp();
    enter_cmd_mode();
    // The path ends with a backslash because the file name is joined straight onto it, giving
    // C:\KVRVTD.DIR.
    std::strcpy(kvr::dest_dir, "C:\\");
  }
  // Closes the directory file a test left open, also when an ASSERT ended it early. A handle of 0
  // means none is open, so a test that closes the file itself sets dest_dir_fd to 0, or the same
  // handle would be closed twice.
  void TearDown() override {
    if (kvr::dest_dir_fd > 0) kvr::best_effort(kvr::dos_close(kvr::dest_dir_fd));
    kvr::dest_dir_fd = 0;
    kvrtest::KvrTest::TearDown();
  }
  // Puts the file in place read-only, so that a test opening it also goes through the step that
  // makes it writable.
  void write_dir(const DirFile& dir) {
    kvrtest::write_file(host("KVRVTD.DIR"), dir.bytes());
    kvrtest::make_read_only(host("KVRVTD.DIR"));
  }
  Bytes dir_bytes() { return kvrtest::read_file(host("KVRVTD.DIR")); }
};

// One size of drive and the file expected on it. The figures hang together: the label and sector
// 1, then the directory, then a name table half as long. With 12 directory sectors that is 2 + 12
// + 6 = 20 sectors, with 24 it is 2 + 24 + 12 = 38.
struct CreateCase {
  std::int64_t free_bytes;  // as DOS reports it: 100 clusters of sectors_per_cluster x 500 bytes
  std::size_t file_sectors;
  int dir_length;
  // In both rows this is the free space in whole 256-byte sectors less the name table: 200000 /
  // 256 gives 781, less 6 is 775; 5000000 / 256 gives 19531, less 12 is 19519.
  std::uint32_t capacity;
};

TEST_F(DestDirectoryTest, CreatesAnEmptyDirectoryFileSizedByTheFreeSpace) {
  const CreateCase cases[] = {
      {200000, 20, 12, 775},
      {5000000, 38, 24, 19519},
  };
  for (const CreateCase& c : cases) {
    // Dividing by 50000 (500 bytes x 100 clusters) gives the sectors per cluster: 4 for 200000
    // bytes and 100 for 5000000. The next line checks that the product comes back exactly, since
    // the expected sizes depend on it.
    kvr::set_drive_allocation(2, static_cast<int>(c.free_bytes / 50000), 500, 100);
    ASSERT_EQ(kvr::free_disc_bytes(2), c.free_bytes);
    ASSERT_EQ(kvr::open_dest_directory(), 0) << c.free_bytes;
    EXPECT_EQ(kvr::dest_created, 1);
    EXPECT_STREQ(kvr::dest_dir_path, "C:\\KVRVTD.DIR");
    EXPECT_EQ(kvr::dir_sector, 2);
    EXPECT_EQ(kvr::dir_sectors_left, c.dir_length);
    EXPECT_EQ(kvr::name_table_sector, 2 + c.dir_length);
    // An empty directory places its first file right where the name table number points, at 2 + 12
    // = 14 in the first row.
    EXPECT_EQ(kvr::next_start, 2 + c.dir_length);
    kvr::best_effort(kvr::dos_close(kvr::dest_dir_fd));
    kvr::dest_dir_fd = 0;

    Bytes file = dir_bytes();
    ASSERT_EQ(file.size(), c.file_sectors * 256) << c.free_bytes;
    // The low byte of the big-endian directory length at offset 16; both lengths fit in it.
    EXPECT_EQ(file[19], c.dir_length);
    EXPECT_EQ(kvr::get_be32(file.data() + 32), c.capacity) << "sectors_per_track";
    // The first slot of sector 2 holds the end mark, so a walk over the new directory finds no
    // entries.
    EXPECT_EQ(kvrdirtest::type_at(file, 2, 0), END);
    EXPECT_EQ(streams.err, "");
    // DOS does not delete a read-only file, so the attribute is cleared first. The file has to go,
    // or the next case would open it instead of creating one.
    kvr::best_effort(kvr::dos_set_attr("C:\\KVRVTD.DIR", kvr::ATTR_READ_WRITE));
    kvr::best_effort(kvr::dos_delete("C:\\KVRVTD.DIR"));
  }
}

TEST_F(DestDirectoryTest, RefusesToCreateWithoutEnoughSpace) {
  // One cluster of one sector of 5887 bytes is all the free space, one byte less than 23 x 256 =
  // 5888.
  kvr::set_drive_allocation(2, 1, 5887, 1);
  EXPECT_EQ(kvr::open_dest_directory(), -1);
  EXPECT_EQ(streams.err, "There is not enough disc space left.\n");
  EXPECT_FALSE(kvrtest::file_exists(host("KVRVTD.DIR")));
  // Exactly the 23 sectors a new directory file asks for are enough.
  streams.clear();
  kvr::set_drive_allocation(2, 1, 5888, 1);
  EXPECT_EQ(kvr::open_dest_directory(), 0);
  EXPECT_EQ(streams.err, "");
  kvr::best_effort(kvr::dos_close(kvr::dest_dir_fd));
  kvr::dest_dir_fd = 0;
}

TEST_F(DestDirectoryTest, DeletesAHalfMadeDirectoryFile) {
  kvr::set_free_space(2, 200000);
  // The third write is the first directory sector, after the label and sector 1. It stops after
  // 100 of its 256 bytes, and the file begun by then must be removed again.
  kvr::inject_file_fault({kvr::FileCall::write, 3, kvr::FileFault::short_transfer, 0, 100});
  EXPECT_EQ(kvr::open_dest_directory(), -1);
  EXPECT_EQ(streams.err, "Cannot create KVRVTD.DIR.\n");
  EXPECT_FALSE(kvrtest::file_exists(host("KVRVTD.DIR")));
}

TEST_F(DestDirectoryTest, OpensAnExistingReadOnlyDirectoryFile) {
  DirFile dir;
  // A length other than the 12 or 24 of a new file shows that the geometry comes from the label:
  // the name table follows at 2 + 16 = 18.
  dir.dir_length = 16;
  write_dir(dir);
  ASSERT_EQ(kvr::open_dest_directory(), 0);
  EXPECT_EQ(kvr::dest_created, 0);
  EXPECT_EQ(kvr::dir_sectors_left, 16);
  EXPECT_EQ(kvr::name_table_sector, 18);
  EXPECT_FALSE(kvrtest::is_read_only(host("KVRVTD.DIR")));  // writable while the operation works
  // Opening changes the attribute but none of the bytes.
  EXPECT_EQ(dir_bytes(), dir.bytes());
}

TEST_F(DestDirectoryTest, ReportsDirectoryFilesItCannotUse) {
  // A file too short to hold a label is kept, and read-only again.
  kvrtest::write_file(host("KVRVTD.DIR"), Bytes(20, 7));
  kvrtest::make_read_only(host("KVRVTD.DIR"));
  EXPECT_EQ(kvr::open_dest_directory(), -1);
  EXPECT_EQ(streams.err, "Cannot access C:\\KVRVTD.DIR.\n");
  EXPECT_EQ(dir_bytes(), Bytes(20, 7));
  EXPECT_TRUE(kvrtest::is_read_only(host("KVRVTD.DIR")));

  streams.clear();
  // Here the directory itself is missing, so the file can be neither opened nor created; the
  // message gives the full path that was tried.
  std::strcpy(kvr::dest_dir, "C:\\NODIR\\");
  EXPECT_EQ(kvr::open_dest_directory(), -1);
  EXPECT_EQ(streams.err, "Cannot access C:\\NODIR\\KVRVTD.DIR.\n");
}

// Copies and check in write entries and name records through the label's
// geometry: a label whose directory does not fit the file is refused before
// anything is written.
TEST_F(DestDirectoryTest, RefusesALabelWhoseDirectoryDoesNotFit) {
  // The label fields to damage in an otherwise sound file, and the size to cut it to.
  struct Case {
    const char* what;
    std::uint16_t dir_start;
    std::uint16_t dir_length;
    std::size_t cut_to;  // 0: the whole file
  };
  // The third length wraps in 16 bits: 2 + 0xFFFF = 0x10001, which leaves 1, so a check on the
  // wrapped sum alone would let it pass. In the last case the name table starts at sector 2 + 12 =
  // 14, and the file ends 100 bytes into that sector.
  const Case cases[] = {
      {"no directory sector", 2, 0, 0},
      {"directory over the label", 0, 12, 0},
      {"name table wraps round to sector 1", 2, 0xFFFF, 0},
      {"file cut inside its name table", 2, 12, 14 * 256 + 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    streams.clear();
    DirFile dir;
    dir.entries = {{"P", PROG, 14, 1}};
    Bytes bytes = dir.bytes();
    // The label's numbers are big-endian: the start is at offset 8 and the length at 16, so these
    // are their low bytes. One byte is enough for the starts 0 and 2, while 0xFFFF needs two.
    bytes[11] = static_cast<std::uint8_t>(c.dir_start);
    bytes[18] = static_cast<std::uint8_t>(c.dir_length >> 8);
    bytes[19] = static_cast<std::uint8_t>(c.dir_length);
    if (c.cut_to != 0) bytes.resize(c.cut_to);
    kvrtest::make_directory(host("D"));
    // The pass before left this file read-only, so it is removed rather than written over. On the
    // first pass there is nothing to remove, which is no error.
    std::filesystem::remove(host("D/KVRVTD.DIR"));
    kvrtest::write_file(host("D/KVRVTD.DIR"), bytes);
    kvrtest::make_read_only(host("D/KVRVTD.DIR"));
    std::strcpy(kvr::dest_dir, "C:\\D\\");

    EXPECT_EQ(kvr::open_dest_directory(), -1);
    EXPECT_EQ(streams.err, "The label of C:\\D\\KVRVTD.DIR is damaged. Nothing is changed.\n");
    // The refusal must come before any write, and the file must be read-only again although
    // opening it for use makes it writable.
    EXPECT_EQ(kvrtest::read_file(host("D/KVRVTD.DIR")), bytes);
    EXPECT_TRUE(kvrtest::is_read_only(host("D/KVRVTD.DIR")));
  }
}

TEST_F(DestDirectoryTest, ANewDirectoryFileWithoutItsWholeNameTableIsNotUsed) {
  kvr::set_free_space(2, 200000);
  // The label, sector 1 and 12 directory sectors, then the first table sector.
  kvr::inject_file_fault({kvr::FileCall::write, 15, kvr::FileFault::short_transfer, 0, 100});
  EXPECT_EQ(kvr::open_dest_directory(), -1);
  EXPECT_EQ(streams.err, "Cannot create KVRVTD.DIR.\n");
  EXPECT_FALSE(kvrtest::file_exists(host("KVRVTD.DIR")));
}

// A directory and the append point expected in it: entry_index counts slots from 0 over the whole
// directory, and next_start is the sector where the next file goes.
struct AppendCase {
  const char* what;
  std::uint16_t dir_length;
  std::vector<Entry> entries;
  int entry_index;
  std::int32_t next_start;
  int dir_sector;
  int sectors_left;
};

// Live entries of two sectors each, laid end to end, so the first free sector after them is
// first_start + 2 x count: 9 entries from 14 end at 32.
std::vector<Entry> live_entries(int count, std::uint32_t first_start) {
  std::vector<Entry> entries;
  for (int i = 0; i < count; ++i) entries.push_back({"F" + std::to_string(i), PROG, first_start + 2u * i, 2});
  return entries;
}

TEST_F(DestDirectoryTest, AppendPointFollowsTheLastLiveEntry) {
  // Fifteen live entries from sector 6 end at 36, and a purged one takes slot 15, the last of a
  // two-sector directory. That slot and its sectors are free to use again.
  std::vector<Entry> last_purged = live_entries(15, 6);
  last_purged.push_back({"GONE", PURGED, 36, 2});
  // The slot is the one after the last live entry before the end mark, and the start is the
  // highest end among the live entries, which may belong to an earlier one: A ends at 30 + 5 = 35,
  // B at 16, so slot 2 and sector 35. The sector is 2 + slot / 8. In the signed case Z ends at
  // 0xFFFFFFF1, which is -15 and below A's 16.
  const AppendCase cases[] = {
      {"empty", 12, {}, 0, 14, 2, 12},
      {"live, purged, end", 12, {{"P", PROG, 14, 3}, {"Q", PURGED, 17, 2}}, 1, 17, 2, 12},
      {"second sector", 12, live_entries(9, 14), 9, 32, 3, 11},
      {"last slot purged", 2, last_purged, 15, 36, 3, 1},
      {"entries after the end marker", 12, {{"P", PROG, 14, 3}, {"", END, 0, 0}, {"X", PROG, 90, 9}}, 1, 17, 2, 12},
      {"sharing the highest end", 12, {{"A", PROG, 14, 6}, {"B", PROG, 20, 0}, {"C", PURGED, 20, 4}}, 2, 20, 2, 12},
      {"live entry after the highest", 12, {{"A", PROG, 30, 5}, {"B", PROG, 14, 2}}, 2, 35, 2, 12},
      {"end sectors compare signed", 12, {{"A", PROG, 14, 2}, {"Z", PROG, 0xFFFFFFF0u, 1}}, 2, 16, 2, 12},
  };
  for (const AppendCase& c : cases) {
    DirFile dir;
    dir.dir_length = c.dir_length;
    dir.entries = c.entries;
    write_dir(dir);
    ASSERT_EQ(kvr::open_dest_directory(), 0) << c.what;
    ASSERT_EQ(kvr::find_append_point(), 0) << c.what;
    EXPECT_EQ(kvr::entry_index, c.entry_index) << c.what;
    EXPECT_EQ(kvr::next_start, c.next_start) << c.what;
    EXPECT_EQ(kvr::dir_sector, c.dir_sector) << c.what;
    EXPECT_EQ(kvr::dir_sectors_left, c.sectors_left) << c.what;
    // The walk leaves the append point's sector in the buffer, unchanged, so that add_entry can
    // fill in its slot without reading it again.
    EXPECT_EQ(kvr::sector_clean, 1) << c.what;
    Bytes file = dir.bytes();
    EXPECT_EQ(0, std::memcmp(kvr::sector_buffer, file.data() + c.dir_sector * 256, 256)) << c.what;
    kvr::best_effort(kvr::dos_close(kvr::dest_dir_fd));
    kvr::dest_dir_fd = 0;
  }
  EXPECT_EQ(streams.err, "");
}

// The walk for the append point notes every live entry's name: the first
// live entry of a name is found again by a read of its own entry, while the
// directory file stays open under the same locks and nothing was added.
TEST_F(DestDirectoryTest, TheAppendPointWalkFindsANameWithoutAnotherWalk) {
  DirFile dir;
  dir.entries = {{"P", PROG, 14, 3}, {"Q", PURGED, 17, 2}, {"R", PROG, 19, 1}, {"Q", PROG, 20, 1}, {"Q", PROG, 21, 1}};
  write_dir(dir);
  ASSERT_EQ(kvr::open_dest_directory(), 0);
  ASSERT_EQ(kvr::find_append_point(), 0);
  kvr::reset_file_call_counts();
  // The result is the slot counted from 1, with 0 for a name that was not noted and -2 when the
  // notes do not hold for this handle or moment. The purged Q in slot 1 is passed over and the
  // live one in slot 3 gives 4, not the later one in slot 4. Names are padded to ten characters.
  EXPECT_EQ(kvr::find_noted_name("Q         ", kvr::dest_dir_fd), 4);
  EXPECT_EQ(kvr::file_call_count(kvr::FileCall::read), 1);
  EXPECT_EQ(kvr::find_noted_name("S         ", kvr::dest_dir_fd), 0);
  EXPECT_EQ(kvr::find_noted_name("Q         ", kvr::dest_dir_fd + 1), -2);
  // Another entry, or locks given back, and the walk tells nothing more.
  const Bytes added = kvrdirtest::entry_bytes({"S", 0xE971, 999, 1});
  ASSERT_EQ(kvr::add_entry(added.data()), 0);
  EXPECT_EQ(kvr::find_noted_name("S         ", kvr::dest_dir_fd), -2);
  // A fresh walk makes the notes valid again, until the locks are given back below.
  ASSERT_EQ(kvr::find_append_point(), 0);
  EXPECT_EQ(kvr::find_noted_name("R         ", kvr::dest_dir_fd), 3);
  kvr::release_directory_locks();
  EXPECT_EQ(kvr::find_noted_name("R         ", kvr::dest_dir_fd), -2);
}

TEST_F(DestDirectoryTest, AFullDirectoryHasNoAppendPoint) {
  DirFile dir;
  dir.dir_length = 2;
  // Two directory sectors of eight slots, all sixteen live, with no purged slot or end mark to
  // append at.
  dir.entries = live_entries(16, 4);
  write_dir(dir);
  ASSERT_EQ(kvr::open_dest_directory(), 0);
  EXPECT_EQ(kvr::find_append_point(), -1);
  EXPECT_EQ(streams.err, "The destination KVR directory file is full!\n");
}

TEST_F(DestDirectoryTest, ReportsADirectorySectorItCannotRead) {
  DirFile dir;
  write_dir(dir);
  ASSERT_EQ(kvr::open_dest_directory(), 0);
  // The fault is set after the open, so it hits the walk's first read, which comes one byte short
  // of a sector.
  kvr::inject_file_fault({kvr::FileCall::read, 1, kvr::FileFault::short_transfer, 0, 255});
  EXPECT_EQ(kvr::find_append_point(), -1);
  EXPECT_EQ(streams.err, "An error has occurred while reading C:\\KVRVTD.DIR.\n");
}

TEST_F(DestDirectoryTest, AddedEntriesAreWrittenOneSectorPerEightEntries) {
  DirFile dir;
  dir.entries = live_entries(6, 14);  // next_start 26, slot 6 of sector 2
  write_dir(dir);
  ASSERT_EQ(kvr::open_dest_directory(), 0);
  ASSERT_EQ(kvr::find_append_point(), 0);
  kvr::reset_file_call_counts();

  std::vector<Bytes> added;
  for (int i = 0; i < 11; ++i) {
    added.push_back(kvrdirtest::entry_bytes({"NEW" + std::to_string(i), 0xE971, 999, static_cast<std::uint32_t>(i + 1)}));
    ASSERT_EQ(kvr::add_entry(added.back().data()), 0) << i;
    // A sector is written when its eighth slot is filled. The first new entry goes into slot 6,
    // the second fills slot 7 and writes sector 2, and the tenth fills slot 15 and writes sector
    // 3.
    long expected_writes = i < 1 ? 0 : (i < 9 ? 1 : 2);
    EXPECT_EQ(kvr::file_call_count(kvr::FileCall::write), expected_writes) << i;
  }
  // 6 + 11 = 17 entries: two full sectors behind, and one entry in sector 4 that is still only in
  // the buffer, hence sector_clean 0 until the flush.
  EXPECT_EQ(kvr::entry_index, 17);
  EXPECT_EQ(kvr::dir_sector, 4);
  EXPECT_EQ(kvr::dir_sectors_left, 10);
  EXPECT_EQ(kvr::sector_clean, 0);
  ASSERT_EQ(kvr::flush_dir_sector(), 0);
  EXPECT_EQ(kvr::file_call_count(kvr::FileCall::write), 3);
  EXPECT_EQ(kvr::flush_dir_sector(), 0);  // nothing left to write
  EXPECT_EQ(kvr::file_call_count(kvr::FileCall::write), 3);
  kvr::best_effort(kvr::dos_close(kvr::dest_dir_fd));
  kvr::dest_dir_fd = 0;

  Bytes file = dir_bytes();
  std::uint32_t start = 26;
  const std::uint8_t stamp[6] = {0x89, 0x03, 0x05, 0x14, 0x07, 0x09};
  // The start of 999 passed in is replaced: the files are laid end to end from 26, so the starts
  // run 26, 27, 29 and so on up to next_start 26 + 66 = 92. The stamp at offset 20 is replaced
  // too, and the rest of the entry is stored as given.
  for (int i = 0; i < 11; ++i) {
    Bytes stored = kvrdirtest::entry_at(file, 2, 6 + i);
    Bytes expected = added[i];
    kvr::put_be32(expected.data() + 12, start);
    std::memcpy(expected.data() + 20, stamp, 6);
    EXPECT_EQ(stored, expected) << i;
    start += static_cast<std::uint32_t>(i + 1);
  }
  EXPECT_EQ(kvr::next_start, static_cast<std::int32_t>(start));
  EXPECT_EQ(kvrdirtest::type_at(file, 2, 17), END);  // the directory stays terminated
  for (int i = 0; i < 6; ++i) EXPECT_EQ(kvrdirtest::entry_at(file, 2, i), kvrdirtest::entry_at(dir.bytes(), 2, i));
}

TEST_F(DestDirectoryTest, AddEntryNeverWritesPastTheDirectory) {
  DirFile dir;
  // One directory sector has eight slots, and the name table follows at once in sector 3. A ninth
  // entry written there would destroy the name record KEEP.
  dir.dir_length = 1;
  dir.names[0] = kvrdirtest::name_record("KEEP");
  write_dir(dir);
  ASSERT_EQ(kvr::open_dest_directory(), 0);
  ASSERT_EQ(kvr::find_append_point(), 0);
  Bytes entry = kvrdirtest::entry_bytes({"X", PROG, 0, 1});
  for (int i = 0; i < 8; ++i) ASSERT_EQ(kvr::add_entry(entry.data()), 0);
  EXPECT_EQ(kvr::dir_sectors_left, 0);
  EXPECT_EQ(kvr::add_entry(entry.data()), -1);
  // The eighth entry already had the sector written, and the refused ninth left nothing to flush.
  EXPECT_EQ(kvr::flush_dir_sector(), 0);
  kvr::best_effort(kvr::dos_close(kvr::dest_dir_fd));
  kvr::dest_dir_fd = 0;
  Bytes file = dir_bytes();
  EXPECT_EQ(kvrdirtest::record_at(file, 3, 0), kvrdirtest::name_record("KEEP"));
  EXPECT_EQ(file.size(), dir.bytes().size());
}

TEST_F(DestDirectoryTest, FailedSectorWritesAreReported) {
  DirFile dir;
  // Seven entries leave slot 7 free, so the very next add fills the sector and has to write it.
  dir.entries = live_entries(7, 14);
  write_dir(dir);
  ASSERT_EQ(kvr::open_dest_directory(), 0);
  ASSERT_EQ(kvr::find_append_point(), 0);
  Bytes entry = kvrdirtest::entry_bytes({"X", PROG, 0, 1});
  kvr::inject_file_fault({kvr::FileCall::write, 1, kvr::FileFault::short_transfer, 0, 128});
  EXPECT_EQ(kvr::add_entry(entry.data()), -1);
  EXPECT_EQ(kvr::add_entry(entry.data()), -1);  // slot 0 of the unwritten sector stays untouched
  // The sector still counts as unwritten after a failed write. This flush fails as well, and the
  // one after it finds the entry still in the buffer.
  kvr::inject_file_fault({kvr::FileCall::write, 1, kvr::FileFault::fail});
  EXPECT_EQ(kvr::flush_dir_sector(), -1);
  EXPECT_EQ(kvr::flush_dir_sector(), 0);  // the entry is written on the next try
  kvr::best_effort(kvr::dos_close(kvr::dest_dir_fd));
  kvr::dest_dir_fd = 0;
  EXPECT_EQ(kvrdirtest::name_in(kvrdirtest::entry_at(dir_bytes(), 2, 7)), "X");
}

TEST_F(DestDirectoryTest, DiscSpaceTest) {
  kvr::set_free_space(2, 10240);  // a whole number of DOS sectors
  // Returns 1 when the space is enough, an exact fit included, 0 with a message when it is not,
  // and -1 without one when the path's free space cannot be found out, which leaves the report to
  // the caller.
  EXPECT_EQ(kvr::check_disc_space("C:\\", 10240), 1);
  EXPECT_EQ(streams.err, "");
  EXPECT_EQ(kvr::check_disc_space("C:\\", 10241), 0);
  EXPECT_EQ(streams.err, "There is not enough disc space left.\n");
  streams.clear();
  EXPECT_EQ(kvr::check_disc_space("NODIR\\", 1), -1);
  EXPECT_EQ(kvr::check_disc_space("Q:\\", 1), -1);
  EXPECT_EQ(streams.err, "");
  // Asking about other paths and drives must leave the current drive as it was; 2 is C, counted
  // from A as 0.
  EXPECT_EQ(kvr::current_drive(), 2);
}

}  // namespace
